/*
 * Builds and runs an Orvantik settings dialog of ten integer fields, each described by one Field
 * entry with its control number, label, unit, range and standard value. The values live in values_
 * in Fields() order. SetParams fills them and shows them in the line edits through
 * UpdateData(false). UpdateData(true) parses and range-checks every edit and stores the values
 * only if all of them pass. The event filter runs that check whenever a field loses the focus, and
 * accept() runs it before the dialog closes.
 */
#include "kzv/ui/opt_board_dialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "kzv/base/kzv_app.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/readers/optboard/opt_reader.h"

namespace {

// A decimal integer, optional sign, surrounding blanks allowed.
bool ParseInt(const QString& text, int* out) {
  // The output is written only on success, so a failed parse leaves *out untouched; for example "
  // 12 " yields 12 and "viel" yields false.
  bool ok = false;
  const int v = text.trimmed().toInt(&ok, 10);
  if (ok) *out = v;
  return ok;
}

}  // namespace

// The array index is the exchange index shared by values_ and edits_. Defaults() repeats the
// standard column by hand, so a change to one must be made in the other too.
const std::array<COptBoardSettingsDlg::Field, 10>& COptBoardSettingsDlg::Fields() {
  static const std::array<Field, 10> fields = {{
      {1154, "No. of Enrollment Scans:", "", 1, 5, 5},
      {1180, "False Finger Threshold:", "", 0, 200, 0},
      {1182, "High Security Threshold:", "", 0, 200, 0},
      {1176, "Placement Timeout:", "sec", 1, 32767, 15},
      {1163, "Platen Check:", "", 0, 1, 0},
      {1160, "Image Quality Check:", "", 0, 1, 0},
      {1183, "Trigger Threshold:", "", 1, 99, 15},
      {1157, "No. of Verification Rejects:", "", 1, 3, 3},
      {1178, "Verification Threshold:", "", 0, 200, 100},
      {1166, "Enrollment-Quality Threshold:", "", 1300, 3000, 2100},
  }};
  return fields;
}

// The tests compare this exact text; for example RangeMessage(1, 5) reads "Geben Sie eine ganze
// Zahl zwischen 1 und 5 ein.".
QString COptBoardSettingsDlg::RangeMessage(int min, int max) {
  return QString("Geben Sie eine ganze Zahl zwischen %1 und %2 ein.").arg(min).arg(max);
}

QString COptBoardSettingsDlg::IntegerMessage() { return "Geben Sie eine ganze Zahl ein."; }

COptBoardSettingsDlg::COptBoardSettingsDlg(kzv::Prompter& prompter, QWidget* parent)
    : QDialog(parent), prompter_(prompter) {
  setObjectName("dlg167");
  setWindowTitle("Orvantik Einstellungen");
  auto* grid = new QGridLayout;
  // Shown in the order of the dialog's layout, exchanged in Fields() order.
  const int layout_order[] = {1176, 1178, 1180, 1182, 1183, 1154, 1157, 1160, 1163, 1166};
  int row = 0;
  // Every number in layout_order must appear in Fields(), because the search below has no end
  // check. For example, 1176 is found at index 3, so edits_[3] becomes the first row.
  for (int control : layout_order) {
    size_t i = 0;
    while (Fields()[i].control != control) ++i;
    const Field& f = Fields()[i];
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString("c%1").arg(f.control));
    // Lets eventFilter see each edit's FocusOut.
    edit->installEventFilter(this);
    edits_[i] = edit;
    grid->addWidget(new QLabel(QString::fromUtf8(f.label), this), row, 0);
    grid->addWidget(edit, row, 1);
    // Only fields with a non-empty unit get a third column; here that is the placement timeout's
    // "sec".
    if (*f.unit) grid->addWidget(new QLabel(f.unit, this), row, 2);
    ++row;
  }
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("c1");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Abbrechen", this);
  cancel->setObjectName("c2");
  defaults_ = new QPushButton("&Standardwerte", this);
  defaults_->setObjectName("cStandardwerte");
  // OK goes through the overridden accept() so that the values are checked, while Cancel closes
  // without any check.
  connect(ok, &QPushButton::clicked, this, &COptBoardSettingsDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(defaults_, &QPushButton::clicked, this, &COptBoardSettingsDlg::OnDefaults);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(defaults_);
  auto* top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addLayout(buttons);
  // values_ starts value-initialised, so a new dialog shows "0" in every field until SetParams is
  // called.
  UpdateData(false);
}

QLineEdit* COptBoardSettingsDlg::Edit(int control) const {
  for (size_t i = 0; i < Fields().size(); ++i) {
    if (Fields()[i].control == control) return edits_[i];
  }
  return nullptr;
}

// An unknown control gets a shared static dummy, so writes to it are absorbed and reads see its
// last value.
int& COptBoardSettingsDlg::Value(int control) {
  for (size_t i = 0; i < Fields().size(); ++i) {
    if (Fields()[i].control == control) return values_[i];
  }
  static int none = 0;
  return none;
}

// Casting away const only reuses the lookup; the returned reference is read, never written.
int COptBoardSettingsDlg::Value(int control) const { return const_cast<COptBoardSettingsDlg*>(this)->Value(control); }

// Any text typed but not yet saved is overwritten, because the ten values are pushed back into the
// edits.
void COptBoardSettingsDlg::SetParams(const kzv::OrvantikParams& p) {
  Value(1176) = p.placement_timeout;
  Value(1178) = p.verification_threshold;
  Value(1180) = p.false_finger_threshold;
  Value(1182) = p.high_security_threshold;
  Value(1183) = p.trigger_threshold;
  Value(1154) = p.enrollment_scans;
  Value(1157) = p.verification_rejects;
  Value(1160) = p.image_quality_check;
  Value(1163) = p.platen_check;
  Value(1166) = p.enrollment_threshold;
  UpdateData(false);
}

// Reads values_, not the edit texts, so text that has not passed UpdateData(true) is not returned.
// Every range fits in uint16_t, since the largest is 32767.
kzv::OrvantikParams COptBoardSettingsDlg::Params() const {
  kzv::OrvantikParams p;
  p.placement_timeout = static_cast<uint16_t>(Value(1176));
  p.verification_threshold = static_cast<uint16_t>(Value(1178));
  p.false_finger_threshold = static_cast<uint16_t>(Value(1180));
  p.high_security_threshold = static_cast<uint16_t>(Value(1182));
  p.trigger_threshold = static_cast<uint16_t>(Value(1183));
  p.enrollment_scans = static_cast<uint16_t>(Value(1154));
  p.verification_rejects = static_cast<uint16_t>(Value(1157));
  p.image_quality_check = static_cast<uint16_t>(Value(1160));
  p.platen_check = static_cast<uint16_t>(Value(1163));
  p.enrollment_threshold = static_cast<uint16_t>(Value(1166));
  return p;
}

kzv::OrvantikParams COptBoardSettingsDlg::Defaults() {
  kzv::OrvantikParams p;
  p.placement_timeout = 15;
  p.verification_threshold = 100;
  p.false_finger_threshold = 0;
  p.high_security_threshold = 0;
  p.trigger_threshold = 15;
  p.enrollment_scans = 5;
  p.verification_rejects = 3;
  p.image_quality_check = 0;
  p.platen_check = 0;
  p.enrollment_threshold = 2100;
  return p;
}

bool COptBoardSettingsDlg::UpdateData(bool save) {
  if (!save) {
    for (size_t i = 0; i < Fields().size(); ++i) edits_[i]->setText(QString::number(values_[i]));
    return true;
  }
  // Checking into a copy makes the save all or nothing: if field 4 fails after fields 0 to 3
  // passed, values_ keeps all its old values.
  std::array<int, 10> read = values_;
  for (size_t i = 0; i < Fields().size(); ++i) {
    const Field& f = Fields()[i];
    int v = 0;
    QString message;
    if (!ParseInt(edits_[i]->text(), &v)) {
      message = IntegerMessage();
    } else if (v < f.min || v > f.max) {
      message = RangeMessage(f.min, f.max);
    }
    if (!message.isEmpty()) {
      // The message and the refocus can move the focus off another edit, and its FocusOut would
      // re-enter this check and show a second message. validating_ makes eventFilter skip it.
      validating_ = true;
      prompter_.Show(CKZVApp::kCaption, message.toStdString(), kzv::PromptIcon::kExclamation);
      edits_[i]->setFocus();
      edits_[i]->selectAll();
      validating_ = false;
      return false;
    }
    read[i] = v;
  }
  values_ = read;
  return true;
}

bool COptBoardSettingsDlg::eventFilter(QObject* watched, QEvent* event) {
  // isVisible() keeps focus changes on a hidden dialog from triggering a check.
  if (event->type() == QEvent::FocusOut && !validating_ && isVisible()) {
    for (QLineEdit* e : edits_) {
      if (e == watched) {
        // Every field is checked, not only the one left, so the first bad field in exchange order
        // gets the message. The event is never consumed.
        UpdateData(true);
        break;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

void COptBoardSettingsDlg::accept() {
  // On a failed check the dialog stays open with the bad field focused.
  if (UpdateData(true)) QDialog::accept();
}

void COptBoardSettingsDlg::OnDefaults() {
  const kzv::PromptAnswer answer = prompter_.Ask(CKZVApp::kCaption, kzv::LoadStringId(kzv::text_id::kDiscardChanges),
                                                 kzv::PromptIcon::kQuestion, kzv::PromptButtons::kYesNo);
  // Only an explicit No keeps the current values; any other answer restores the defaults.
  if (answer == kzv::PromptAnswer::kNo) return;
  SetParams(Defaults());
}

bool RunOrvantikSettings(QWidget* parent, CKZVApp& app, COptReader* reader) {
  COptBoardSettingsDlg dlg(app.prompter(), parent);
  dlg.SetParams(app.config().orvantik);
  // After Cancel nothing is stored or sent to the board.
  if (dlg.exec() != QDialog::Accepted) return false;
  app.ApplyOrvantikParams(dlg.Params());
  if (reader) {
    // The reader gets the configuration as the application stored it, not the dialog's copy.
    reader->SetSettings(app.config().orvantik);
    reader->SwitchOn();
    // A refusal is only reported: the values stay stored, the board is still switched off, and the
    // function still returns true.
    if (!reader->ApplySettings()) {
      app.prompter().Show(CKZVApp::kCaption, kzv::LoadStringId(kzv::text_id::kBoardSettingsRefused),
                          kzv::PromptIcon::kExclamation);
    }
    reader->SwitchOff();
  }
  return true;
}
