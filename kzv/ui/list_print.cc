/*
 * Prints a list view's rows as a paged, ruled table on a printer or into a PDF.
 * CListPrintJob::Print drives each job: PreparePrinting (the print dialog), then BeginPrinting,
 * then PrintPage for each page of the chosen range, then EndPrinting. Between pages it runs
 * pending events and stops if the list window has gone. CListPrint fills those steps in:
 * PreparePrinting takes the columns and the row count, BeginPrinting measures the fonts, the
 * printable area, the column edges and the page count, and PrintPage draws from that state, so the
 * three must run in that order. CPrinterSetup copies a page size and orientation to and from a
 * printer.
 */
#include "kzv/ui/list_print.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTreeView>
#include <algorithm>
#include <cstdio>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"

namespace {

constexpr unsigned kJobNameString = kzv::text_id::kEventLogPrintTitle;

}  // namespace

// --- the job ------------------------------------------------------------------

CListPrintJob::CListPrintJob() : document_name_(QString::fromStdString(kzv::LoadStringId(kJobNameString))) {}

CListPrintJob::~CListPrintJob() = default;

// With no message handler set, the text is dropped.
void CListPrintJob::Message(const char* text) const {
  if (message_) message_(text);
}

// The base job only runs the dialog; CListPrint first takes the columns and then runs the same
// dialog.
bool CListPrintJob::PreparePrinting(QPrinter& printer, CPrintInfo& info, QWidget* parent) {
  return DoPrintDialog(printer, info, parent);
}

void CPrinterSetup::ApplyTo(QPrinter& printer) const {
  // While no page size has been taken, the printer keeps its own size and orientation.
  if (!page_size_) return;
  printer.setPageSize(*page_size_);
  printer.setPageOrientation(orientation_);
}

void CPrinterSetup::TakeFrom(const QPrinter& printer) {
  const QPageLayout layout = printer.pageLayout();
  page_size_ = layout.pageSize();
  orientation_ = layout.orientation();
}

bool CListPrintJob::DoPrintDialog(QPrinter& printer, CPrintInfo& info, QWidget* parent) {
  // An end before the start is raised to the start, so from 3 to 1 becomes from 3 to 3; the
  // all-pages marker is left as it is.
  if (info.to != CPrintInfo::kAllPages && info.to < info.from) info.to = info.from;
  // A set runner replaces Qt's dialog entirely, range handling included.
  if (dialog_runner_) return dialog_runner_(printer, info, parent);
  return RunPrintDialog(printer, info, parent);
}

bool CListPrintJob::RunPrintDialog(QPrinter& printer, CPrintInfo& info, QWidget* parent) {
  QPrintDialog dialog(&printer, parent);
  dialog.setWindowTitle(QStringLiteral("Drucken"));
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
  dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
  dialog.setMinMax(1, CPrintInfo::kNoCount);
  if (dialog.exec() != QDialog::Accepted) return false;
  // Only an explicit range starting above 0 replaces info's range; an accepted dialog on an
  // invalid printer still counts as cancelled.
  if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
    info.from = printer.fromPage();
    info.to = printer.toPage();
  }
  return printer.isValid();
}

// Keeps the windows serving events between pages; false once the list window is deleted or the
// application is shutting down.
bool CListPrintJob::KeepGoing(const QPointer<QWidget>& parent) const {
  QCoreApplication::processEvents();
  return !parent.isNull() && !QCoreApplication::closingDown();
}

void CListPrintJob::Print(QWidget* parent) {
  printed_pages_.clear();
  QPrinter printer(QPrinter::HighResolution);
  printer.setFullPage(true);
  printer.setDocName(document_name_);
  if (!output_folder_.isEmpty()) {
    // The file name only: a printer of the system stays the default.
    printer.setOutputFileName(QDir(output_folder_).filePath(document_name_ + QStringLiteral(".pdf")));
    printer.setOutputFormat(QPrinter::NativeFormat);
  }
  CPrintInfo info;
  // A cancelled dialog or an empty list ends the job before BeginPrinting, so EndPrinting is not
  // called either.
  if (!PreparePrinting(printer, info, parent)) return;
  printer.setDocName(document_name_);
  // Printing to a file: Qt's dialog has asked for the name already.

  BeginPrinting(printer, info);
  // The all-pages marker becomes the last page BeginPrinting computed, so BeginPrinting must set
  // info.last_page.
  if (info.to == CPrintInfo::kAllPages) info.to = info.last_page;

  // Messages run between pages; the list may go with its window meanwhile
  // (the auto-logout closes it), and then the job stops.
  const QPointer<QWidget> list_window(parent);
  // The whole top-level window is disabled while events run between pages; restore re-enables it
  // and calls EndPrinting on every path after BeginPrinting.
  QPointer<QWidget> window = parent != nullptr ? parent->window() : nullptr;
  if (window) window->setEnabled(false);
  auto restore = [&] {
    if (window) window->setEnabled(true);
    EndPrinting();
  };

  QPainter painter;
  if (!painter.begin(&printer)) {
    restore();
    Message(kStartFailedText);
    return;
  }
  // A range running backwards prints downwards, e.g. from 5 to 3 prints 5, 4, 3.
  const int step = info.to < info.from ? -1 : 1;
  bool first = true;
  for (int page = info.from;; page += step) {
    // With the no-count marker as the end, only the first page prints.
    if (info.to == CPrintInfo::kNoCount && page != info.from) break;
    if (!first && !printer.newPage()) {
      printer.abort();
      break;
    }
    first = false;
    painter.save();
    PrintPage(painter, printer, page);
    painter.restore();
    printed_pages_.push_back(page);
    // Checked after a page, so a started page is always finished before the job stops.
    if (!KeepGoing(list_window)) {
      printer.abort();
      break;
    }
    if (page == info.to) break;
  }
  painter.end();
  restore();
}

// --- the list -----------------------------------------------------------------

CListPrint::CListPrint(QTreeView* list) : list_(list) {
  // Sizes are in points here; BeginPrinting binds the fonts to the printer.
  head_font_ = QFont(QStringLiteral("Arial"));
  head_font_.setPointSize(kHeadPt);
  foot_font_ = QFont(QStringLiteral("Times New Roman"));
  foot_font_.setPointSize(kFootPt);
  body_font_ = QFont(QStringLiteral("Arial"));
  body_font_.setPointSize(kBodyPt);
}

CListPrint::~CListPrint() = default;

bool CListPrint::PreparePrinting(QPrinter& printer, CPrintInfo& info, QWidget* parent) {
  info.from = 1;
  columns_.clear();
  QAbstractItemModel* model = list_ != nullptr ? list_->model() : nullptr;
  if (model == nullptr) return false;
  // The row count taken here fixes the page count; PrintPage reads the cells later and leaves
  // positions at or past this count empty.
  row_count_ = model->rowCount();
  const int column_count = list_->header()->count();
  // An empty list or one without columns prints nothing, like a cancel.
  if (row_count_ < 1 || column_count < 1) return false;
  for (int c = 0; c < column_count; ++c) {
    Column col;
    // Screen widths in pixels; only their proportions reach the paper.
    col.width = list_->header()->sectionSize(c);
    const QVariant align = model->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole);
    col.alignment = align.isValid() ? Qt::Alignment(align.toInt()) : Qt::Alignment(Qt::AlignLeft);
    col.head = model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().left(127);
    columns_.push_back(col);
  }
  return DoPrintDialog(printer, info, parent);
}

void CListPrint::BeginPrinting(QPrinter& printer, CPrintInfo& info) {
  // Fonts and line heights as the printer measures them.
  head_font_ = QFont(head_font_, &printer);
  foot_font_ = QFont(foot_font_, &printer);
  body_font_ = QFont(body_font_, &printer);
  const QString sample = QString::fromLatin1(kSampleText);
  // Body and head lines get 4 device units of padding; the foot gets none.
  body_height_ = QFontMetrics(body_font_, &printer).boundingRect(sample).height() + 4;
  head_height_ = QFontMetrics(head_font_, &printer).boundingRect(sample).height() + 4;
  foot_height_ = QFontMetrics(foot_font_, &printer).boundingRect(sample).height();

  // The page less its margins, in device units.
  const QRect page = printer.paperRect(QPrinter::DevicePixel).toRect();
  // Millimetres to device units at 25.4 mm per inch: a 10 mm margin at 600 dpi gives 236.
  const int mx = static_cast<int>(kMarginMm * printer.logicalDpiX() / 25.4);
  const int my = static_cast<int>(kMarginMm * printer.logicalDpiY() / 25.4);
  area_ = QRect(QPoint(page.left() + mx, page.top() + my), QPoint(page.right() - mx, page.bottom() - my));

  // Column edges keep the proportions of the screen columns. Columns all
  // of width 0 share the paper evenly instead of dividing by nothing.
  edges_.assign(columns_.size() + 1, 0);
  long long total = 0;
  for (const Column& c : columns_) total += std::max(0, c.width);
  for (size_t i = 0; i < columns_.size(); ++i) {
    edges_[i + 1] = edges_[i] + std::max(0, columns_[i].width);
  }
  for (size_t i = 0; i <= columns_.size(); ++i) {
    const double share = total > 0 ? static_cast<double>(edges_[i]) / static_cast<double>(total)
                                   : static_cast<double>(i) / static_cast<double>(columns_.size());
    edges_[i] = static_cast<int>(share * area_.width());
  }

  top_height_ = head_height_ + body_height_ + 2;
  const int left = area_.height() - head_height_ - body_height_ - foot_height_;
  // The height left after head, column heads and foot, over a row plus its ruling line, less one
  // row: 6000 left at a row height of 100 gives 6000 / 101 - 1 = 58.
  rows_per_page_ = left / (body_height_ + 1) - 1;
  // A page too small for a row still takes one.
  if (rows_per_page_ < 1) rows_per_page_ = 1;
  // Example: 120 rows at 58 per page give 120 / 58 + 1 = 3 pages.
  last_page_ = row_count_ / rows_per_page_ + 1;
  info.last_page = last_page_;
}

QString CListPrint::PageLine(int page) const {
  char text[128];
  // The format takes the page and then the page count; the line is cut to 127 bytes.
  std::snprintf(text, sizeof text, page_format_.c_str(), page, last_page_);
  return QString::fromUtf8(text);
}

void CListPrint::PrintPage(QPainter& painter, QPrinter& printer, int page) {
  (void)printer;
  painter.setBackgroundMode(Qt::TransparentMode);
  // Pen width 0 draws one-device-pixel lines at any resolution.
  painter.setPen(QPen(Qt::black, 0));
  const int left = area_.left();
  int y = area_.top();

  // Page head.
  painter.setFont(head_font_);
  const QRect head(left, y, area_.width(), head_height_);
  painter.drawText(head, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title_);
  painter.drawText(head, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, PageLine(page));
  y += head_height_;

  // Column heads.
  painter.setFont(body_font_);
  // The last edge, the full width of the area once scaled.
  const int width = edges_.back();
  painter.drawRect(QRect(left, y, width, body_height_));
  auto align = [](Qt::Alignment a) -> int {
    // Centred wins over right, anything else is left; text is always centred vertically.
    if (a & Qt::AlignHCenter) return Qt::AlignHCenter | Qt::AlignVCenter;
    if (a & Qt::AlignRight) return Qt::AlignRight | Qt::AlignVCenter;
    return Qt::AlignLeft | Qt::AlignVCenter;
  };
  for (size_t c = 0; c < columns_.size(); ++c) {
    const QRect cell(left + edges_[c], y, edges_[c + 1] - edges_[c], body_height_);
    painter.drawRect(cell);
    painter.drawText(cell, align(columns_[c].alignment), columns_[c].head);
  }
  y += body_height_ + 1;

  // Every row position of the page; text only where there is a row.
  QAbstractItemModel* model = list_ != nullptr ? list_->model() : nullptr;
  // The page's first row; on page 3 at 58 rows per page, row 116. The product is computed in long
  // long so it cannot overflow int.
  const long long first = static_cast<long long>(page - 1) * rows_per_page_;
  // Each page draws its full grid of rows, so the last page ends in empty ruled rows.
  for (long long pos = first; pos < first + rows_per_page_; ++pos) {
    for (size_t c = 0; c < columns_.size(); ++c) {
      const QRect cell(left + edges_[c], y, edges_[c + 1] - edges_[c], body_height_);
      if (pos >= 0 && pos < row_count_ && model != nullptr) {
        const QString text = model->data(model->index(static_cast<int>(pos), static_cast<int>(c))).toString();
        painter.drawText(cell, align(columns_[c].alignment), text);
      }
      painter.drawLine(cell.right() + 1, cell.top(), cell.right() + 1, cell.bottom() + 1);
    }
    painter.drawLine(left, y, left, y + body_height_);
    painter.drawLine(left, y + body_height_, left + width, y + body_height_);
    y += body_height_ + 1;
  }
  painter.drawLine(left, y, left + width, y);

  // Page foot.
  painter.setFont(foot_font_);
  // The foot is pinned to the bottom of the area however many rows were drawn.
  painter.drawText(QRect(left, area_.bottom() - foot_height_, area_.width(), foot_height_),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, date_);
}
