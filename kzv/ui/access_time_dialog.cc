#include "kzv/ui/access_time_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "kzv/base/kzv_app.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/database/zutrittszeiten_set.h"
#include "kzv/ui/form_view.h"
#include "platform/dao_criteria.h"

CAccessTimeDlg::CAccessTimeDlg(QWidget* parent, kzv::db::CZutrittszeitenSet& zutritt, kzv::Prompter& prompter)
    : QDialog(parent), zutritt_(zutritt), prompter_(prompter) {
  setWindowTitle("Zutrittszeiten");
  setObjectName("d175");
  id_edit_ = new QLineEdit(this);
  id_edit_->setObjectName("c1244");
  kzv::ShowReadOnly(id_edit_, true);
  name_edit_ = new QLineEdit(this);
  name_edit_->setObjectName("c1245");
  kzv::ShowReadOnly(name_edit_, true);
  grid_ = new CEditListCtrl(this);
  grid_->setObjectName("c1243");
  grid_->SetPrompter(&prompter);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("c1");
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton("Abbrechen", QDialogButtonBox::RejectRole);
  cancel->setObjectName("c2");
  connect(buttons, &QDialogButtonBox::accepted, this, &CAccessTimeDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CAccessTimeDlg::reject);

  auto* fields = new QFormLayout;
  fields->addRow("ID:", id_edit_);
  fields->addRow("Name:", name_edit_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addWidget(grid_);
  layout->addWidget(buttons);
  resize(7 * kColumnWidth + 40, 360);
}

void CAccessTimeDlg::showEvent(QShowEvent* e) {
  if (!initialised_) InitDialog();
  QDialog::showEvent(e);
}

void CAccessTimeDlg::InitDialog() {
  if (initialised_) return;
  initialised_ = true;
  id_edit_->setText(m_IdText);
  name_edit_->setText(m_Name);
  grid_->SetOwner(this);
  grid_->setShowGrid(true);

  grid_->setColumnCount(7);
  for (int d = 0; d < 7; ++d) {
    auto* header = new QTableWidgetItem(QString::fromUtf8(kzv::db::kWochentage[d]));
    header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid_->setHorizontalHeaderItem(d, header);
    grid_->setColumnWidth(d, kColumnWidth);
  }
  grid_->setRowCount(kGridRows);

  using kzv::dao::Field;
  const int id = m_IdText.toInt();
  for (int d = 0; d < 7; ++d) {
    const std::string day = kzv::db::kWochentage[d];
    zutritt_.SetFilter(Field("ID") == id && Field("Wochentag") == day);
    if (zutritt_.IsOpen()) {
      zutritt_.Requery();
    } else {
      zutritt_.Open();
    }
    // Every row counts, so an empty one keeps its place in the grid.
    for (int r = 0; !zutritt_.IsEOF(); ++r, zutritt_.MoveNext()) {
      if (zutritt_.m_Uhrzeit_von.empty()) continue;
      week_.GetOrAddDay(day)->SetWindow(r, zutritt_.m_Uhrzeit_von, zutritt_.m_Uhrzeit_bis);
      const std::string span = zutritt_.m_Uhrzeit_von + " - " + zutritt_.m_Uhrzeit_bis;
      loaded_.push_back({d, r, span});
      if (r < grid_->rowCount()) grid_->SetCellText(r, d, QString::fromStdString(span));
    }
  }
  FitColumns();
}

void CAccessTimeDlg::FitColumns() {
  // 77 pixels hold a span in the font the columns were first drawn with;
  // in today's default font "00:00 - 24:00" would wrap, typed or shown.
  const int margin = 2 * (grid_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid_) + 1) + 4;
  const int span = grid_->fontMetrics().horizontalAdvance(QStringLiteral("00:00 - 24:00")) + margin;
  int total = 0;
  for (int d = 0; d < 7; ++d) {
    const int width = std::max({kColumnWidth, span, static_cast<QAbstractItemView*>(grid_)->sizeHintForColumn(d),
                                grid_->horizontalHeader()->sectionSizeHint(d)});
    grid_->setColumnWidth(d, width);
    total += width;
  }
  // The whole week side by side, with room for the vertical scroll bar
  // that more rows bring.
  const int rows_header = grid_->verticalHeader()->isVisible() ? grid_->verticalHeader()->sizeHint().width() : 0;
  const int scroll_bar = grid_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid_);
  grid_->setMinimumWidth(total + rows_header + scroll_bar + 2 * grid_->frameWidth());
  // And every row of the grid without scrolling.
  grid_->setMinimumHeight(grid_->horizontalHeader()->sizeHint().height() +
                          grid_->rowCount() * grid_->verticalHeader()->defaultSectionSize() + 2 * grid_->frameWidth());
  resize(size().expandedTo(sizeHint()));
}

void CAccessTimeDlg::SetCell(int column, int row, const QString& text) {
  if (column < 0 || column >= 7) return;
  const std::string span = text.trimmed().toStdString();
  const char* day_name = kzv::db::kWochentage[column];
  // An emptied cell (or one that an editor passed over, as Return moves
  // the editor to the next row) holds no window.
  if (span.empty()) {
    if (AccessDay* day = week_.FindDay(day_name)) day->RemoveWindow(row);
    return;
  }
  const std::string from = span.substr(0, 5);
  const std::string to = span.size() >= 5 ? span.substr(span.size() - 5) : span;
  week_.GetOrAddDay(day_name)->SetWindow(row, from, to);
}

std::vector<std::string> CAccessTimeDlg::DroppedWindows() {
  auto where = [](int day, int row) {
    return std::string(kzv::db::kWochentage[day]) + ", Zeile " + std::to_string(row + 1);
  };
  // Windows of the set without a start or an end go too; only the set
  // can have given them (a typed span is checked).
  for (int d = 0; d < 7; ++d) {
    if (AccessDay* day = week_.FindDay(kzv::db::kWochentage[d])) day->RemoveWindowsWithoutTimes();
  }
  std::vector<std::string> dropped;
  for (const Loaded& w : loaded_) {
    const AccessDay* day = week_.FindDay(kzv::db::kWochentage[w.day]);
    bool kept = false;
    for (size_t i = 0; day != nullptr && i < day->WindowCount(); ++i) kept = kept || day->GetWindow(i)->row == w.row;
    if (!kept) dropped.push_back(where(w.day, w.row) + " (" + w.span + ")");
  }
  return dropped;
}

void CAccessTimeDlg::accept() {
  // An open cell is stored first; a refused one keeps the dialog open.
  if (!grid_->CloseEdit()) return;
  // Never a row without times: the access check and the export take
  // every row for a window.
  const std::vector<std::string> dropped = DroppedWindows();
  if (!dropped.empty()) {
    std::string list;
    for (const std::string& d : dropped) list += (list.empty() ? "" : "\n") + d;
    prompter_.Show(CKZVApp::kCaption, kzv::FormatStringId(kzv::text_id::kAccessTimesDropped, {list}),
                   kzv::PromptIcon::kInformation);
  }
  QDialog::accept();
}
