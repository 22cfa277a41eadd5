/*
 * Moves cashiers between databases through a pipe-separated transfer file, one line per cashier.
 * The constructor builds a three-column table of check boxes with its buttons, and OnInitDialog
 * then fills it: from the database in export mode, or from the chosen file in import mode, and it
 * returns false when the dialog must not run. OnExport loads each checked cashier, attaches its
 * finger lines from the finger-data file and writes all formatted lines in one call. OnImport
 * parses each checked line again from import_lines_, whose index matches the row. It checks the
 * line, inserts the cashier and appends its finger lines, and at the end it refreshes the cashier
 * list and reloads the scanner.
 */
#include "kzv/ui/export_dialog.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "kzv/base/kzv_app.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/readers/identify_exception.h"
#include "kzv/ui/dialog_frame.h"
#include "kzv/ui/form_view.h"
#include "kzv/ui/kassierer_view.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/regular_file.h"

namespace {

using kzv::db::TransferCashier;
using kzv::db::TransferLayout;

QString Q(const std::string& s) { return QString::fromStdString(s); }

namespace text_id = kzv::text_id;

// kCaption titles every message unless a caller passes another; kImportCaption titles only the
// question about an existing cashier number.
constexpr const char* kCaption = "KZV";
constexpr const char* kImportCaption = "Import";

// "hh:mm" with hours 00..24 (24 only as 24:00) and minutes 00..59.
bool IsTime(const std::string& t) {
  // Example: "7:30" fails on its length and "07.30" on the colon, before any digit is read.
  if (t.size() != 5 || t[2] != ':') return false;
  for (size_t i : {0u, 1u, 3u, 4u}) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  // Example: "24:00" gives h 24 and m 0 and is accepted; "24:01", "25:00" and "12:60" are refused.
  const int h = (t[0] - '0') * 10 + (t[1] - '0');
  const int m = (t[3] - '0') * 10 + (t[4] - '0');
  return m <= 59 && (h < 24 || (h == 24 && m == 0));
}

// Only trailing spaces go: tabs and a leading blank stay, so a name with a blank first still
// reaches CheckImported, which refuses it.
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A name comes in as the cashier form and kzv-admin store one: without
// trailing blanks (the list shows it without them, and with them it would
// be another name). The finger lines that name it are made to name it so.
void TakeNameAsStored(TransferCashier& c) {
  c.name = Trimmed(c.name);
  for (std::string& line : c.fingers) {
    // Only the part before the first semicolon is compared, itself trimmed; lines naming someone
    // else, and lines without a semicolon, stay as they are.
    const size_t semicolon = line.find(';');
    if (semicolon != std::string::npos && Trimmed(line.substr(0, semicolon)) == c.name) {
      // Example: "Anna Berger   ;2;2;AAAA" becomes "Anna Berger;2;2;AAAA". AppendFingerLines
      // compares this prefix exactly, so without this step the line would not be written.
      line.replace(0, semicolon, c.name);
    }
  }
}

}  // namespace

std::string CExportDlg::DataFolder(const std::string& working_dir) {
  // A folder matching "Daten" in any case keeps its actual spelling; otherwise the path names
  // "Daten" whether or not it exists.
  if (auto found = kzv::FindEntryIgnoringCase(working_dir, "Daten")) return working_dir + "/" + *found;
  return working_dir + "/Daten";
}

CExportDlg::CExportDlg(const ExportDialogContext& context, bool export_mode, QWidget* parent)
    : QDialog(parent), ctx_(context), export_mode_(export_mode) {
  // The tests find the buttons by these object names ("c3" export, "c4" import), so renaming them
  // breaks those lookups.
  setObjectName(QStringLiteral("dlg176"));
  setWindowTitle(QStringLiteral("Export"));
  list_ = new QTableWidget(0, 3, this);
  list_->setObjectName(QStringLiteral("c1246"));
  list_->setHorizontalHeaderLabels({QString(), QStringLiteral("ID"), QStringLiteral("Name")});
  list_->verticalHeader()->hide();
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setShowGrid(true);
  // Columns as wide as a check box, a five-digit number and a full name.
  const QFontMetrics fm = list_->fontMetrics();
  list_->horizontalHeader()->resizeSection(0, std::max(20, fm.height() + 8));
  list_->horizontalHeader()->resizeSection(1, std::max(40, fm.horizontalAdvance(QStringLiteral("99999")) + 12));
  list_->horizontalHeader()->resizeSection(2, std::max(160, fm.averageCharWidth() * 22));
  list_->horizontalHeader()->setStretchLastSection(true);
  // Both frame edges plus a scroll bar's width plus the three columns, so the table opens without
  // horizontal scrolling.
  int width = 2 * list_->frameWidth() + list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
  for (int c = 0; c < 3; ++c) width += list_->horizontalHeader()->sectionSize(c);
  list_->setMinimumWidth(width);
  list_->setMinimumHeight(fm.height() * 12);

  select_all_ = new QCheckBox(QStringLiteral("Alle auswählen"), this);
  select_all_->setObjectName(QStringLiteral("c1247"));
  // Starts checked because AddRow checks every row it adds.
  select_all_->setChecked(true);
  export_ = new QPushButton(QStringLiteral("E&xport..."), this);
  export_->setObjectName(QStringLiteral("c3"));
  import_ = new QPushButton(QStringLiteral("&Import..."), this);
  import_->setObjectName(QStringLiteral("c4"));
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  cancel->setObjectName(QStringLiteral("c2"));
  // Kept out of auto-default so that Enter triggers the button OnInitDialog makes the default.
  cancel->setAutoDefault(false);

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(export_);
  buttons->addWidget(import_);
  buttons->addWidget(cancel);
  buttons->addStretch();
  auto* left = new QVBoxLayout;
  left->addWidget(list_);
  left->addWidget(select_all_);
  auto* top = new QHBoxLayout(this);
  top->addLayout(left);
  top->addLayout(buttons);

  connect(export_, &QPushButton::clicked, this, &CExportDlg::OnExport);
  connect(import_, &QPushButton::clicked, this, &CExportDlg::OnImport);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // clicked, unlike toggled, is not emitted by setChecked, so only a click or click() recomputes
  // the rows.
  connect(select_all_, &QCheckBox::clicked, this, &CExportDlg::OnSelectAll);
  kzv::UseDialogFrame(*this);
}

void CExportDlg::AddRow(const QString& id, const QString& name) {
  const int row = list_->rowCount();
  list_->insertRow(row);
  auto* check = new QTableWidgetItem;
  check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  check->setCheckState(Qt::Checked);
  list_->setItem(row, 0, check);
  list_->setItem(row, 1, new QTableWidgetItem(id));
  list_->setItem(row, 2, new QTableWidgetItem(name));
}

// A row without a column-0 item counts as unchecked.
bool CExportDlg::Checked(int row) const {
  const QTableWidgetItem* item = list_->item(row, 0);
  return item != nullptr && item->checkState() == Qt::Checked;
}

void CExportDlg::ShowMessage(const std::string& text, const char* caption) {
  ctx_.app->prompter().Show(caption != nullptr ? caption : kCaption, text, kzv::PromptIcon::kNone);
}

bool CExportDlg::OnInitDialog() {
  if (export_mode_) {
    setWindowTitle(QStringLiteral("Export"));
    import_->hide();
    export_->setDefault(true);
    // Export mode always runs, even with no cashiers; the table is then empty and the export
    // writes no lines.
    for (const auto& [id, name] : kzv::db::ListCashiers(*ctx_.database)) AddRow(QString::number(id), Q(name));
    return true;
  }
  setWindowTitle(QStringLiteral("Import"));
  export_->hide();
  import_->setDefault(true);
  // Without an injected chooser the path stays empty and the dialog does not run, just as after
  // Cancel.
  const QString path = ctx_.choose_open
                           ? ctx_.choose_open(QStringLiteral("Import"), Q(DataFolder(ctx_.app->working_dir())),
                                              QStringLiteral("KZV-Import-Datei (*.dat)"), QStringLiteral("dat"))
                           : QString();
  if (path.isEmpty()) return false;
  import_path_ = path.toStdString();
  // Read once: the rows and the import work on the same lines.
  const std::optional<std::string> data = kzv::ReadWholeFile(import_path_);
  // An unreadable file gets the same message as a malformed one.
  if (!data) {
    ShowMessage(kzv::FormatStringId(kzv::text_id::kNotAnImportFile, {import_path_}));
    return false;
  }
  size_t start = 0;
  // Lines are split at LF and their trailing CR bytes dropped, so "...||\r\r\n" leaves "...||".
  // After the last line, end + 1 passes the size and the loop stops.
  while (start < data->size()) {
    size_t end = data->find('\n', start);
    if (end == std::string::npos) end = data->size();
    std::string line = data->substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Blank lines get no row and no entry in import_lines_, so row n and line n keep matching.
    if (line.empty()) continue;
    // One bad line refuses the whole file before the dialog runs, so even the good lines before it
    // are not imported.
    if (!kzv::db::ParseTransferLine(line, ctx_.layout)) {
      ShowMessage(kzv::FormatStringId(kzv::text_id::kNotAnImportFile, {import_path_}));
      return false;
    }
    const std::vector<std::string> fields = kzv::db::SplitTransferFields(line);
    // The name is shown without trailing blanks, as it will be stored; the kept line keeps them
    // until TakeNameAsStored.
    AddRow(Q(fields[0]), Q(Trimmed(fields[1])));
    import_lines_.push_back(line);
  }
  return true;
}

void CExportDlg::OnSelectAll() {
  const Qt::CheckState state = select_all_->isChecked() ? Qt::Checked : Qt::Unchecked;
  // The box does not follow clicks on single rows; it only pushes its own state to all of them.
  for (int row = 0; row < list_->rowCount(); ++row) list_->item(row, 0)->setCheckState(state);
}

void CExportDlg::OnExport() {
  const QString path = ctx_.choose_save
                           ? ctx_.choose_save(QStringLiteral("Export"), Q(DataFolder(ctx_.app->working_dir())),
                                              QStringLiteral("KZV-Export-Datei (*.dat)"), QStringLiteral("dat"),
                                              QStringLiteral("KZVExport.dat"))
                           : QString();
  // Cancelling the save chooser rejects the dialog and writes nothing.
  if (path.isEmpty()) {
    reject();
    return;
  }
  // Read once for all rows; if it cannot be read, each cashier keeps the finger lines LoadCashier
  // gave it.
  const std::optional<std::string> finger_data = kzv::ReadWholeFile(ctx_.finger_data_path);
  std::string out;
  bool complete = true;
  try {
    for (int row = 0; row < list_->rowCount(); ++row) {
      if (!Checked(row)) continue;
      const int id = list_->item(row, 1)->text().toInt();
      std::optional<TransferCashier> cashier = kzv::db::LoadCashier(*ctx_.database, id);
      // A cashier removed since the list was filled is skipped without a message.
      if (!cashier) continue;
      if (finger_data) cashier->fingers = kzv::db::FingerLinesOf(*finger_data, cashier->name);
      // A refused cashier gets its own message and clears complete, so no success message follows;
      // the other rows are still written.
      if (!kzv::db::IsTransferable(*cashier)) {
        const std::string number = std::to_string(id);
        ShowMessage(kzv::FormatStringId(text_id::kCashierNotExported, {Trimmed(cashier->name), number}));
        complete = false;
        continue;
      }
      ctx_.app->WriteProtokollEntry(CKZVApp::FormatKassiererMessage(kzv::text_id::kCashierExported, cashier->name, id));
      // The line end the file always had: CR CR LF.
      out += kzv::db::FormatTransferLine(*cashier, ctx_.layout) + "\r\r\n";
    }
  } catch (const std::exception& e) {
    // Any exception while loading or formatting aborts before a file is written; its text goes to
    // the log and to the supervisor.
    ctx_.app->WriteLogLine(e.what());
    ShowMessage(kzv::FormatStringId(text_id::kExportFailed, {e.what()}));
    reject();
    return;
  }
  std::string error;
  // All lines go out in one call after the loop, so nothing is written while rows are still being
  // read.
  if (!kzv::WriteFileAtomically(path.toStdString(), out, &error)) {
    const std::string file = path.toStdString();
    // The log gets the path with the error text; the message names only the path.
    const std::string detail = file + " (" + error + ")";
    ctx_.app->WriteLogLine(kzv::FormatStringId(text_id::kExportFailed, {detail}));
    ShowMessage(kzv::FormatStringId(text_id::kExportFailed, {file}));
  } else if (complete) {
    ShowMessage(kzv::LoadStringId(kzv::text_id::kExportDone));
  }
  // Accepted after a write failure too, once its message has been shown.
  accept();
}

std::string CExportDlg::CheckImported(const TransferCashier& c) const {
  // Only two-digit numbers pass: 10 and 99 are accepted, 9 and 100 refused.
  if (c.id < 10 || c.id > 99) return kzv::FormatStringId(text_id::kImportBadId, {std::to_string(c.id)});
  const std::string& name = c.name;
  const bool control =
      std::any_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; });
  // The rule of the cashier form: a name that would not show what it is
  // (a blank first among them) comes in no more than one typed there.
  if (name.empty() || control || name.find_first_of(";|%") != std::string::npos ||
      QString::fromStdString(name).size() > 20 || QString::fromStdString(name).toStdString() != name ||
      !kzv::ShownTextRefusal(QString::fromStdString(name), true, text_id::kCashierNameNotShown).empty()) {
    return kzv::FormatStringId(text_id::kImportBadName, {name});
  }
  // Runs on the trimmed name, so "Vorhanden  " matches an existing "Vorhanden".
  if (kzv::db::CashierNameTaken(*ctx_.database, c.name)) return kzv::FormatStringId(text_id::kImportNameTaken, {name});
  // Only validity is checked here; OnImport calls CheckDate again for the normalised form it
  // stores.
  if (!CKassiererView::CheckDate(c.valid_from) || !CKassiererView::CheckDate(c.valid_to)) {
    return kzv::LoadStringId(text_id::kImportBadDate);
  }
  // The sensor bytes are range-checked only in the sensor layout.
  if (ctx_.layout == TransferLayout::kSensor &&
      (c.measurement1 < 0 || c.measurement1 > 255 || c.measurement2 < 0 || c.measurement2 > 255)) {
    return kzv::LoadStringId(text_id::kImportBadMeasurement);
  }
  return {};
}

std::vector<std::string> CExportDlg::DropUnusableTimes(TransferCashier& c) {
  // A window the access check cannot read (no times, an unknown day, its
  // end before its start) is left out; the cashier comes in all the same.
  std::vector<std::string> skipped = c.skipped_times;
  const auto& days = CKZVApp::WeekdayNames();
  std::erase_if(c.times, [&](const kzv::db::TransferAccessRow& row) {
    // Plain string order works because both are fixed-width "hh:mm", and equal times pass.
    // Example: "Mondtag" is no weekday, "25:00" fails IsTime, and "12:00" to "07:00" ends first.
    const bool usable = std::find(days.begin(), days.end(), row.weekday) != days.end() && IsTime(row.from) &&
                        IsTime(row.to) && row.from <= row.to;
    // Rebuilt as "id;weekday;from;to", the shape it had in the file.
    if (!usable) skipped.push_back(std::to_string(row.id) + ";" + row.weekday + ";" + row.from + ";" + row.to);
    return !usable;
  });
  return skipped;
}

// Only this cashier's own finger lines; false when they could not be
// written.
bool CExportDlg::AppendFingerLines(const TransferCashier& c) {
  std::string fingers;
  for (const std::string& line : c.fingers) {
    // Compared exactly and untrimmed with the part before the first semicolon, so another person's
    // finger line is never appended; each line is ended by CR LF.
    if (line.substr(0, line.find(';')) == c.name) fingers += line + "\r\n";
  }
  if (fingers.empty()) return true;
  const int fd = kzv::OpenRegularFile(ctx_.finger_data_path, O_WRONLY | O_APPEND | O_CREAT);
  // A failed open and a short write both count as failure.
  const bool written = fd >= 0 && ::write(fd, fingers.data(), fingers.size()) == static_cast<ssize_t>(fingers.size());
  if (fd >= 0) ::close(fd);
  return written;
}

// The scanner takes the finger-record file again, the imported fingers with
// it.
void CExportDlg::ReloadScanner() {
  if (!ctx_.reload_scanner) return;
  try {
    ctx_.reload_scanner();
  } catch (const identify_file_io& e) {
    // snprintf truncates to the buffer, so a long what() text cannot overrun it.
    char line[1200];
    std::snprintf(line, sizeof line, "Fehler in Funktion: %s, Errorcode: %x", e.what(),
                  static_cast<unsigned>(e.code()));
    ctx_.app->WriteLogLine(line);
    // A file error shows the formatted line itself; other scanner errors below show the port
    // instead, and both are logged.
    ShowMessage(line);
  } catch (const identify_exception& e) {
    char line[1200];
    std::snprintf(line, sizeof line, "Fehler in Funktion: %s, Errorcode: %x", e.what(),
                  static_cast<unsigned>(e.code()));
    ctx_.app->WriteLogLine(line);
    ShowMessage(kzv::FormatStringId(kzv::text_id::kReaderUnreachable, {ctx_.scanner_port_text}));
  } catch (...) {
    ctx_.app->WriteLogLine(kzv::LoadStringId(kzv::text_id::kUnknownException));
    ShowMessage(kzv::LoadStringId(kzv::text_id::kUnknownException));
  }
}

void CExportDlg::OnImport() {
  // The wait cursor is lifted around the question below so the prompt is not shown under it.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::vector<std::string> refused;
  std::vector<std::string> notes;  // what was left out of an imported line
  bool imported = false;
  bool stopped = false;
  // Bounded by both the kept lines and the rows.
  for (size_t n = 0; n < import_lines_.size() && static_cast<int>(n) < list_->rowCount(); ++n) {
    if (!Checked(static_cast<int>(n))) continue;
    std::optional<TransferCashier> c = kzv::db::ParseTransferLine(import_lines_[n], ctx_.layout);
    if (!c) continue;  // checked when the list was filled
    // Trimming first makes CheckImported, the inserted name and the finger-line match all use the
    // stored form.
    TakeNameAsStored(*c);
    try {
      // An existing number is never overwritten. Yes skips this line and goes on; No stops the
      // loop, and the cashiers imported before stay. The question names the cashier already in the
      // database.
      if (kzv::db::CashierIdExists(*ctx_.database, c->id)) {
        QApplication::restoreOverrideCursor();
        const kzv::PromptAnswer answer =
            ctx_.app->prompter().Ask(kImportCaption,
                                     kzv::FormatStringId(kzv::text_id::kImportCashierExists,
                                                         {Trimmed(kzv::db::CashierName(*ctx_.database, c->id))}),
                                     kzv::PromptIcon::kNone, kzv::PromptButtons::kYesNo);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (answer == kzv::PromptAnswer::kNo) {
          stopped = true;
          break;
        }
        continue;
      }
      if (std::string why = CheckImported(*c); !why.empty()) {
        // n + 1 counts non-empty lines from 1, which is also the row number.
        const std::string number = std::to_string(n + 1);
        refused.push_back(kzv::FormatStringId(text_id::kLineNotImported, {number, why}));
        continue;
      }
      if (const std::vector<std::string> skipped = DropUnusableTimes(*c); !skipped.empty()) {
        std::string entries;
        for (const std::string& e : skipped) entries += (entries.empty() ? "" : ", ") + e;
        const std::string note = kzv::FormatStringId(text_id::kImportTimesSkipped, {std::to_string(n + 1), entries});
        // The note goes to the text log and to the final message but is no refusal.
        ctx_.app->WriteLogLine(note);
        notes.push_back(note);
      }
      std::string from, to;
      // The dates passed CheckImported, so the normalised form is filled in; example: "1.2.2005"
      // is stored as "01.02.2005".
      CKassiererView::CheckDate(c->valid_from, &from);
      CKassiererView::CheckDate(c->valid_to, &to);
      c->valid_from = from;
      c->valid_to = to;
      kzv::db::InsertCashier(*ctx_.database, *c, ctx_.layout);
      ctx_.app->WriteProtokollEntry(CKZVApp::FormatKassiererMessage(kzv::text_id::kCashierImported, c->name, c->id));
      imported = true;
      // The inserted cashier stays, yet the line is still reported as not imported, naming the
      // finger-data file.
      if (!AppendFingerLines(*c)) {
        const std::string number = std::to_string(n + 1);
        refused.push_back(kzv::FormatStringId(text_id::kLineNotImported, {number, ctx_.finger_data_path}));
      }
    } catch (const std::exception& e) {
      ctx_.app->WriteLogLine(e.what());
      const std::string number = std::to_string(n + 1);
      refused.push_back(kzv::FormatStringId(text_id::kLineNotImported, {number, e.what()}));
    }
  }
  QApplication::restoreOverrideCursor();
  // Both run once after the loop, and only if at least one cashier was inserted.
  if (imported && ctx_.cashiers_changed) ctx_.cashiers_changed();
  if (imported) ReloadScanner();
  // Refusals come first, with the notes after them. Otherwise an import that was not stopped and
  // whose file has lines reports success with its notes, and a stopped one shows only its notes,
  // or nothing.
  if (!refused.empty()) {
    std::string text = kzv::LoadStringId(text_id::kImportIncomplete);
    for (const std::string& r : refused) text += "\n" + r;
    for (const std::string& r : notes) text += "\n" + r;
    ShowMessage(text);
  } else if (!stopped && !import_lines_.empty()) {
    std::string text = kzv::LoadStringId(text_id::kImportDone);
    for (const std::string& r : notes) text += "\n" + r;
    ShowMessage(text);
  } else if (!notes.empty()) {
    std::string text;
    for (const std::string& r : notes) text += (text.empty() ? "" : "\n") + r;
    ShowMessage(text);
  }
  accept();
}
