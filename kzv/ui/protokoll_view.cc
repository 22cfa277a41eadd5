/*
 * Shows event-log rows in a flat four-column list. CProtokollModel holds the rows, and
 * CProtokollView fills them either from the database record set or from an exported log file. The
 * view routes header clicks, double clicks and the refresh, report-bitmap and print commands to
 * sorting, the host application and the list printer. FillList empties the model before reading,
 * and sorting rearranges the stored rows in place. The sort column and direction are static, so
 * every log window shares them.
 */
#include "kzv/ui/protokoll_view.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QMouseEvent>

#include "kzv/base/command_ids.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/base/text_log.h"
#include "kzv/database/protokoll_set.h"
#include "kzv/ui/frame_host.h"
#include "kzv/ui/kzv_doc.h"
#include "kzv/ui/list_print.h"

using kzv::protokoll::Row;

namespace {

constexpr const char* kHeads[kzv::protokoll::kColumnCount] = {"Datum", "Uhrzeit", "Supervisor", "Text"};
constexpr unsigned kPrintTitleString = kzv::text_id::kEventLogPrintTitle;

// Converts via fromStdString, which reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// --- model ----------------------------------------------------------------------

void CProtokollModel::SetRows(std::vector<Row> rows) {
  // A full model reset, so attached views drop their old indexes and selection before the new rows
  // appear.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void CProtokollModel::Reordered() {
  // Sorting changes only the order of existing rows, so the layout signals let the view repaint
  // without a full reset.
  emit layoutAboutToBeChanged();
  emit layoutChanged();
}

int CProtokollModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: any valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CProtokollModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kzv::protokoll::kColumnCount;
}

QVariant CProtokollModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()) ||
      index.column() >= kzv::protokoll::kColumnCount) {
    return {};
  }
  // The tooltip carries the same full cell text, so text cut short in a narrow column can still be
  // read.
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return Q(rows_[index.row()].cells[index.column()]);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  return {};
}

QVariant CProtokollModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Vertical headers and out-of-range sections get an empty QVariant, which the view treats as no
  // data.
  if (orientation != Qt::Horizontal || section < 0 || section >= kzv::protokoll::kColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromUtf8(kHeads[section]);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  return {};
}

// --- view -----------------------------------------------------------------------

int CProtokollView::sort_column_ = -1;
bool CProtokollView::sort_ascending_ = true;

CProtokollView::CProtokollView(CFrameHost& app, CKZVDoc& doc, QWidget* parent)
    : CListViewEx(parent), app_(app), doc_(doc), model_(this) {
  setObjectName(QStringLiteral("CProtokollView"));
  setModel(&model_);
  // The print layout later takes column proportions from these screen widths.
  for (int c = 0; c < kzv::protokoll::kColumnCount; ++c) header()->resizeSection(c, kColumnWidths[c]);
  connect(header(), &QHeaderView::sectionClicked, this, &CProtokollView::OnColumnClick);
}

CProtokollView::~CProtokollView() {
  // Only the current-log window reports its closing to the host; archive windows never do.
  if (!archive_) app_.OnCurrentLogClosed();
}

void CProtokollView::SetDocTitle(const QString& title) { doc_.SetTitle(title); }

bool CProtokollView::FillFromTable(std::vector<Row>* rows) {
  // Without a record set the list stays empty, and the call still counts as success.
  if (set_ == nullptr) return true;
  if (!set_->IsOpen()) set_->Open();
  set_->Requery();
  if (!set_->IsBOF()) set_->MoveFirst();
  // Once to the end, so the count is exact.
  if (!set_->IsEOF()) set_->MoveLast();
  // A negative record count is clamped to zero before it is used as a reserve size.
  rows->reserve(static_cast<size_t>(std::max(0L, set_->GetRecordCount())));
  // If BOF and EOF are both set, the set is empty and there is no first row to move to.
  if (!set_->IsBOF() || !set_->IsEOF()) set_->MoveFirst();
  while (!set_->IsEOF()) {
    Row row;
    row.cells = {kzv::protokoll::TrimCell(set_->m_Datum), kzv::protokoll::TrimCell(set_->m_Uhrzeit),
                 kzv::protokoll::TrimCell(set_->m_Bediener), kzv::protokoll::TrimCell(set_->m_Text)};
    rows->push_back(std::move(row));
    set_->MoveNext();
  }
  // The set is closed after each fill and reopened by the next one.
  set_->Close();
  return true;
}

int CProtokollView::FillList() {
  // Cleared first, so a failed archive read leaves an empty list behind.
  model_.SetRows({});
  std::vector<Row> rows;
  if (archive_) {
    if (!kzv::protokoll::ReadArchiveFile(archive_file_, &rows)) return 0;
  } else {
    try {
      FillFromTable(&rows);
    } catch (const std::exception& e) {
      app_.WriteLogLine(std::string("Protokoll: ") + e.what());
      rows.clear();
    }
  }
  // The stored sort state is not reapplied, so after a refresh the rows come in table order.
  model_.SetRows(std::move(rows));
  if (model_.rowCount() > 0) scrollTo(model_.index(model_.rowCount() - 1, 0));
  return 1;
}

void CProtokollView::OnColumnClick(int column) {
  if (column < 0 || column >= kzv::protokoll::kColumnCount) return;
  // A second click on the same head reverses the direction, and a different head starts ascending.
  // For example, clicking 0, 0, 3 gives ascending, descending, then ascending by column 3.
  sort_ascending_ = column == sort_column_ ? !sort_ascending_ : true;
  sort_column_ = column;
  // Sorts the model's vector in place through the non-const rows() reference.
  kzv::protokoll::SortRows(&model_.rows(), column, sort_ascending_);
  model_.Reordered();
}

void CProtokollView::OpenReportBitmapOfRow(int row) {
  if (row < 0 || row >= model_.rowCount()) return;
  // Column 3 holds the event text; ReportBitmapPath gives no path when the text names no usable
  // bitmap.
  const std::string& text = model_.rows()[static_cast<size_t>(row)].cells[3];
  if (auto path = kzv::protokoll::ReportBitmapPath(text, app_.BitmapFolder())) app_.ShowBitmap(*path);
}

void CProtokollView::mouseDoubleClickEvent(QMouseEvent* event) {
  int row = currentIndex().isValid() ? currentIndex().row() : -1;
  if (row < 0) {
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (!selected.isEmpty()) row = selected.front().row();
  }
  // The row under the pointer is the one the operator means.
  const QModelIndex at = indexAt(event->pos());
  // The index under the pointer overrides the current or selected row; if none of the three
  // exists, row stays -1 and nothing opens.
  if (at.isValid()) row = at.row();
  OpenReportBitmapOfRow(row);
  CListViewEx::mouseDoubleClickEvent(event);
}

void CProtokollView::OnReportBitmap() {
  const QString path = app_.ChooseOpenFile(QStringLiteral("Report Bild"), Q(app_.BitmapFolder()),
                                           QStringLiteral("Report-Bitmaps (*.bmp)"), QStringLiteral("BMP"));
  if (!path.isEmpty()) app_.ShowBitmap(path.toStdString());
}

void CProtokollView::OnPrint() {
  CListPrint print(this);
  print.SetTitle(Q(kzv::LoadStringId(kPrintTitleString)));
  print.SetDate(Q(kzv::FormatTime(kzv::LocalTime(app_.clock()), "%d.%m.%Y")));
  // The two %d placeholders take the page number and the page count.
  print.SetPageFormat("Seite %d von %d");
  print.SetDialogRunner(app_.print_dialog_runner());
  print.SetOutputFolder(Q(app_.working_dir()));
  print.SetMessageSink([this](const std::string& text) {
    app_.prompter().Show(CKZVApp::kCaption, text, kzv::PromptIcon::kExclamation);
  });
  print.Print(this);
}

bool CProtokollView::IsRecordCommandEnabled(int command) const {
  // Only these three record commands are enabled; OnRecordCommand ignores every other id.
  return command == kzv::cmd::kRefresh || command == kzv::cmd::kReportBitmap || command == kzv::cmd::kFilePrint;
}

void CProtokollView::OnRecordCommand(int command) {
  switch (command) {
    case kzv::cmd::kRefresh:
      FillList();
      break;
    case kzv::cmd::kReportBitmap:
      OnReportBitmap();
      break;
    case kzv::cmd::kFilePrint:
      OnPrint();
      break;
    default:
      break;
  }
}
