#include "kzv/ui/settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "kzv/base/kzv_app.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/ui/dialog_frame.h"
#include "kzv/ui/opt_board_dialog.h"

namespace {

using kzv::SettingsValues;
using F = CSettingsDlg::Field;

bool ParseInt(const QString& text, int* out) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok, 10);
  if (ok) *out = v;
  return ok;
}

using Box = kzv::SettingBox;

// The boxes of number fields, in the order of the data exchange.
constexpr Box kNumberBoxes[] = {Box::kScale,   Box::kTerminal, Box::kBoard,      Box::kTimes,
                                Box::kOutputs, Box::kInputs,   Box::kSilentAlarm};

const int kBoardPort = kzv::Setting(kzv::SettingId::kBoardPort).control;
const int kTerminalPort = kzv::Setting(kzv::SettingId::kTerminalPort).control;
const int kSilentAlarmDuration = kzv::Setting(kzv::SettingId::kSilentAlarmDuration).control;
const int kSilentAlarmBit = kzv::Setting(kzv::SettingId::kStillerAlarmBit).control;

// A number field: as wide as its widest number, not as a text field.
class NumberEdit : public QLineEdit {
 public:
  explicit NumberEdit(QWidget* parent) : QLineEdit(parent) {}
  QSize sizeHint() const override {
    QSize hint = QLineEdit::sizeHint();
    const QMargins text = textMargins();
    // Five digits and the frame's and text margins the style adds.
    const int frame = hint.width() - fontMetrics().horizontalAdvance(QLatin1Char('x')) * 17;
    hint.setWidth(fontMetrics().horizontalAdvance(QStringLiteral("00000")) + frame + text.left() + text.right());
    return hint;
  }
  QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace

const std::vector<CSettingsDlg::Field>& CSettingsDlg::Fields() {
  // The number fields in the order of the data exchange: box by box, each
  // box in the table's order.
  static const std::vector<Field> fields = [] {
    std::vector<Field> out;
    for (const auto box : kNumberBoxes) {
      for (const kzv::SettingSpec* s = kzv::SettingsBegin(); s != kzv::SettingsEnd(); ++s) {
        if (s->box != box || (s->number == nullptr && s->bit == nullptr && s->id != kzv::SettingId::kBoardPort)) {
          continue;
        }
        int SettingsValues::*value = s->number;
        if (s->id == kzv::SettingId::kBoardPort) value = &SettingsValues::fingerprint_port;
        const auto group = box == Box::kOutputs ? F::kOutput : box == Box::kInputs ? F::kInput : F::kNone;
        out.push_back({s->control, s->min, s->max, s->standard, value, s->bit, s->key, group, s->label, s->unit, box});
      }
    }
    return out;
  }();
  return fields;
}

std::pair<int, int> CSettingsDlg::Range(const Field& f) const {
  // The fingerprint module's library opens only com1 to com4.
  if (f.control == kBoardPort && setup_.reader_kind == kzv::ReaderKind::kFingerprintModule) return {1, 4};
  return {f.min, f.max};
}

SettingsValues CSettingsDlg::Standards() { return kzv::StandardSettings(); }

std::vector<kzv::SettingId> CSettingsDlg::KeptSettings() const {
  using Id = kzv::SettingId;
  switch (setup_.reader_kind) {
    case kzv::ReaderKind::kReaderModule:
      return {Id::kTerminalPort, Id::kBoardPort, Id::kSilentAlarmEnabled, Id::kLastDigit, Id::kSilentAlarmDuration};
    case kzv::ReaderKind::kIdentificationUnit:
    case kzv::ReaderKind::kFingerprintModule:
      return {Id::kTerminalPort, Id::kLastDigit};
    case kzv::ReaderKind::kOpticalBoard:
      break;
  }
  return {};
}

namespace {

// One field's value copied from `from` into `to`.
void CopySetting(kzv::SettingId id, const SettingsValues& from, SettingsValues& to) {
  const kzv::SettingSpec& s = kzv::Setting(id);
  if (s.number != nullptr) {
    to.*(s.number) = from.*(s.number);
  } else if (s.bit != nullptr) {
    to.io_bits.*(s.bit) = from.io_bits.*(s.bit);
  } else if (id == kzv::SettingId::kBoardPort || id == kzv::SettingId::kScannerPort) {
    to.fingerprint_port = from.fingerprint_port;
  } else if (id == kzv::SettingId::kSilentAlarmEnabled) {
    to.silent_alarm_enabled = from.silent_alarm_enabled;
  } else if (id == kzv::SettingId::kLastDigit) {
    to.last_digit = from.last_digit;
  } else if (id == kzv::SettingId::kLanguage) {
    to.language = from.language;
  }
}

}  // namespace

CSettingsDlg::CSettingsDlg(kzv::Prompter& prompter, Setup setup, QWidget* parent)
    : QDialog(parent), prompter_(prompter), setup_(std::move(setup)) {
  setObjectName(QStringLiteral("dlg140"));
  setWindowTitle(QStringLiteral("Einstellungen"));
  kzv::UseDialogFrame(*this);

  board_group_ = NumberBox(Box::kBoard, QStringLiteral("Orvantik"));
  board_group_->setObjectName(QStringLiteral("c1242"));
  board_ = new QPushButton(QStringLiteral("Weitere Orvantik-Einstellungen..."), board_group_);
  board_->setObjectName(QStringLiteral("c4"));
  board_->setAutoDefault(false);
  auto* board_grid = static_cast<QGridLayout*>(board_group_->layout());
  board_grid->addWidget(board_, board_grid->rowCount(), 0, 1, 3);

  auto* left = Column({NumberBox(Box::kScale, QStringLiteral("Waage")),
                       NumberBox(Box::kTerminal, QStringLiteral("Eingabe-Gerät")), board_group_, LanguageBox()});
  auto* middle = Column({NumberBox(Box::kTimes, QStringLiteral("Zeiten")), SilentAlarmBox()});
  auto* right = Column(
      {NumberBox(Box::kOutputs, QStringLiteral("Ausgänge")), NumberBox(Box::kInputs, QStringLiteral("Eingänge"))});
  auto* columns = new QHBoxLayout;
  columns->addLayout(left);
  columns->addLayout(middle);
  columns->addLayout(right);
  auto* top = new QVBoxLayout(this);
  top->addLayout(columns);
  top->addLayout(Buttons());

  connect(board_, &QPushButton::clicked, this, [this] {
    if (setup_.more_board_settings) setup_.more_board_settings(this);
  });
  connect(enabled_, &QCheckBox::toggled, this, &CSettingsDlg::OnEnabledToggled);
  ShowReaderKind();
  SetValues(values_);
}

void CSettingsDlg::AddNumberField(QGridLayout* grid, QWidget* box, const Field& f) {
  auto* edit = new NumberEdit(box);
  edit->setObjectName(QStringLiteral("c%1").arg(f.control));
  edit->installEventFilter(this);
  edits_[f.control] = edit;
  const int row = grid->rowCount();
  grid->addWidget(new QLabel(QString::fromUtf8(f.label), box), row, 0);
  grid->addWidget(edit, row, 1);
  if (*f.unit != 0) grid->addWidget(new QLabel(QString::fromUtf8(f.unit), box), row, 2);
}

QGroupBox* CSettingsDlg::NumberBox(kzv::SettingBox which, const QString& title) {
  auto* box = new QGroupBox(title, this);
  auto* grid = new QGridLayout(box);
  for (const Field& f : Fields()) {
    if (f.box == which) AddNumberField(grid, box, f);
  }
  return box;
}

QGroupBox* CSettingsDlg::SilentAlarmBox() {
  auto* silent = new QGroupBox(QStringLiteral("Stiller Alarm (QD4LM)"), this);
  auto* silent_grid = new QGridLayout(silent);
  enabled_ = new QCheckBox(QString::fromUtf8(kzv::Setting(kzv::SettingId::kSilentAlarmEnabled).label), silent);
  enabled_->setObjectName(QStringLiteral("c1188"));
  silent_grid->addWidget(enabled_, 0, 0, 1, 3);
  last_digit_ = new NumberEdit(silent);
  last_digit_->setObjectName(QStringLiteral("c1130"));
  last_digit_->setMaxLength(1);
  last_digit_->installEventFilter(this);
  silent_grid->addWidget(new QLabel(QString::fromUtf8(kzv::Setting(kzv::SettingId::kLastDigit).label), silent), 1, 0);
  silent_grid->addWidget(last_digit_, 1, 1);
  for (const Field& f : Fields()) {
    if (f.box == Box::kSilentAlarm) AddNumberField(silent_grid, silent, f);
  }
  return silent;
}

QGroupBox* CSettingsDlg::LanguageBox() {
  auto* language_box = new QGroupBox(QStringLiteral("Sprache"), this);
  auto* language_layout = new QVBoxLayout(language_box);
  language_layout->addWidget(
      new QLabel(QString::fromUtf8(kzv::Setting(kzv::SettingId::kLanguage).label), language_box));
  language_ = new QLineEdit(language_box);
  language_->setObjectName(QStringLiteral("c1256"));
  language_layout->addWidget(language_);
  return language_box;
}

QVBoxLayout* CSettingsDlg::Column(std::initializer_list<QWidget*> boxes) {
  auto* column = new QVBoxLayout;
  for (QWidget* w : boxes) column->addWidget(w);
  column->addStretch();
  return column;
}

QHBoxLayout* CSettingsDlg::Buttons() {
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("c1"));
  ok->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
  cancel_->setObjectName(QStringLiteral("c2"));
  cancel_->setAutoDefault(false);
  defaults_ = new QPushButton(QStringLiteral("&Standardwerte"), this);
  defaults_->setObjectName(QStringLiteral("c3"));
  defaults_->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ok);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  buttons->addWidget(defaults_);
  connect(ok, &QPushButton::clicked, this, &CSettingsDlg::accept);
  connect(cancel_, &QPushButton::clicked, this, &CSettingsDlg::reject);
  connect(defaults_, &QPushButton::clicked, this, &CSettingsDlg::OnDefaults);
  return buttons;
}

void CSettingsDlg::ShowReaderKind() {
  QLineEdit* port = edits_[kBoardPort];
  QLineEdit* terminal_port = edits_[kTerminalPort];
  switch (setup_.reader_kind) {
    case kzv::ReaderKind::kReaderModule:
      port->setEnabled(false);
      board_->setEnabled(false);
      terminal_port->setEnabled(false);
      enabled_->setEnabled(false);
      last_digit_->setEnabled(false);
      edits_[kSilentAlarmDuration]->setEnabled(false);
      break;
    case kzv::ReaderKind::kIdentificationUnit:
    case kzv::ReaderKind::kFingerprintModule:
      board_->hide();
      terminal_port->setEnabled(false);
      board_group_->setTitle(QStringLiteral("Belvarion"));
      break;
    case kzv::ReaderKind::kOpticalBoard:
      break;
  }
}

QLineEdit* CSettingsDlg::Edit(int control) const {
  const auto it = edits_.find(control);
  return it == edits_.end() ? nullptr : it->second;
}

void CSettingsDlg::SetValues(const kzv::SettingsValues& values) {
  values_ = values;
  // The reader module has no port of its own here; it is written as 1.
  if (setup_.reader_kind == kzv::ReaderKind::kReaderModule) values_.fingerprint_port = 1;
  UpdateData(false);
}

void CSettingsDlg::OnEnabledToggled() {
  const bool on = enabled_->isChecked();
  // The reader module keeps its digit and duration fields off.
  const bool module = setup_.reader_kind == kzv::ReaderKind::kReaderModule;
  last_digit_->setEnabled(on && !module && setup_.reader_kind != kzv::ReaderKind::kIdentificationUnit &&
                          setup_.reader_kind != kzv::ReaderKind::kFingerprintModule);
  edits_[kSilentAlarmDuration]->setEnabled(on && !module);
  edits_[kSilentAlarmBit]->setEnabled(on);
}

bool CSettingsDlg::UpdateData(bool save) {
  if (!save) {
    for (const Field& f : Fields()) {
      const int v = f.value != nullptr ? values_.*(f.value) : values_.io_bits.*(f.bit);
      edits_[f.control]->setText(QString::number(v));
    }
    {
      const QSignalBlocker block(enabled_);
      enabled_->setChecked(values_.silent_alarm_enabled);
    }
    OnEnabledToggled();
    last_digit_->setText(QString::fromStdString(values_.last_digit));
    language_->setText(QString::fromStdString(values_.language));
    return true;
  }
  kzv::SettingsValues read = values_;
  const std::vector<kzv::SettingId> kept = KeptSettings();
  for (const Field& f : Fields()) {
    // A field the reader kind disables cannot be typed into, and a site
    // that never used it may hold 0 there (the terminal port without a
    // terminal): kept as it is instead of refusing every OK with a range
    // message on a field nobody can reach, and never written.
    if (std::any_of(kept.begin(), kept.end(),
                    [&](kzv::SettingId id) { return kzv::Setting(id).control == f.control; })) {
      continue;
    }
    QLineEdit* edit = edits_[f.control];
    const auto [min, max] = Range(f);
    int v = 0;
    if (!ParseInt(edit->text(), &v)) {
      Refuse(FieldMessage(f, COptBoardSettingsDlg::IntegerMessage()), edit);
      return false;
    }
    if (v < min || v > max) {
      Refuse(FieldMessage(f, COptBoardSettingsDlg::RangeMessage(min, max)), edit);
      return false;
    }
    if (f.value != nullptr) read.*(f.value) = v;
    if (f.bit != nullptr) read.io_bits.*(f.bit) = v;
  }
  if (setup_.reader_kind == kzv::ReaderKind::kReaderModule) read.fingerprint_port = 1;
  read.silent_alarm_enabled = enabled_->isChecked();
  if (last_digit_->text().isEmpty()) last_digit_->setText(QStringLiteral("*"));
  read.last_digit = last_digit_->text().toStdString();
  read.language = language_->text().trimmed().toStdString();
  for (kzv::SettingId id : kept) CopySetting(id, values_, read);
  read.kept = kept;
  values_ = read;
  return true;
}

QString CSettingsDlg::FieldMessage(const Field& f, const QString& check) const {
  // The check runs over every field, so the message names the one it means:
  // its label and the box it is in (three fields are "COM-Schnittstelle:").
  QString label = QString::fromUtf8(f.label);
  if (label.endsWith(QLatin1Char(':'))) label.chop(1);
  // Quotes inside the label become the inner German ones.
  for (int i = 0, n = 0; i < label.size(); ++i) {
    if (label[i] == QLatin1Char('"')) label[i] = n++ % 2 == 0 ? QChar(0x201A) : QChar(0x2018);
  }
  std::string text;
  if (auto* box = qobject_cast<QGroupBox*>(Edit(f.control)->parentWidget())) {
    text = kzv::FormatStringId(kzv::text_id::kFieldRefusedInBox, {label.toStdString(), box->title().toStdString()});
  } else {
    text = kzv::FormatStringId(kzv::text_id::kFieldRefused, {label.toStdString()});
  }
  return QString::fromStdString(text) + QStringLiteral("\n") + check;
}

void CSettingsDlg::Refuse(const QString& message, QLineEdit* focus) {
  validating_ = true;
  prompter_.Show(CKZVApp::kCaption, message.toStdString(), kzv::PromptIcon::kExclamation);
  focus->setFocus();
  focus->selectAll();
  validating_ = false;
}

bool CSettingsDlg::CheckBits() {
  // Two outputs on one bit would let one function drive another's contact
  // (the sensor-enable output included); two inputs on one bit would read
  // one contact as another.
  for (const auto group : {F::kOutput, F::kInput}) {
    std::vector<std::pair<const char*, int>> seen;
    if (group == F::kOutput)
      seen.emplace_back(kzv::Setting(kzv::SettingId::kSensorEnableBit).key, setup_.sensor_enable_bit);
    for (const Field& f : Fields()) {
      if (f.group != group) continue;
      const int v = values_.io_bits.*(f.bit);
      for (const auto& [key, bit] : seen) {
        if (bit != v) continue;
        Refuse(QString::fromStdString(kzv::FormatStringId(
                   kzv::text_id::kIoBitTaken, {std::to_string(v), f.key, setup_.ini_path, std::string(key)})),
               edits_[f.control]);
        return false;
      }
      seen.emplace_back(f.key, v);
    }
  }
  return true;
}

void CSettingsDlg::accept() {
  if (UpdateData(true) && CheckBits()) QDialog::accept();
}

void CSettingsDlg::reject() {
  closing_ = true;
  QDialog::reject();
  closing_ = false;
}

void CSettingsDlg::OnDefaults() {
  const kzv::PromptAnswer answer = prompter_.Ask(CKZVApp::kCaption, kzv::LoadStringId(kzv::text_id::kDiscardChanges),
                                                 kzv::PromptIcon::kQuestion, kzv::PromptButtons::kYesNo);
  if (answer == kzv::PromptAnswer::kNo) return;
  // What the reader kind does not let be edited keeps showing what OK
  // keeps.
  SettingsValues standards = Standards();
  for (kzv::SettingId id : KeptSettings()) CopySetting(id, values_, standards);
  SetValues(standards);
}

void CSettingsDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Whole, even where that is more than the share of a small screen a
  // dialog gets by itself.
  resize(size().expandedTo(sizeHint()));
}

bool CSettingsDlg::eventFilter(QObject* watched, QEvent* event) {
  // A field left for "Abbrechen" or "&Standardwerte" (by mouse or tab) is
  // not checked: the check's message would swallow the click, and with a
  // value out of range in the file the dialog could neither be cancelled
  // nor set to its standard values.
  if (event->type() == QEvent::FocusOut && !validating_ && !closing_ && isVisible() &&
      QApplication::focusWidget() != cancel_ && QApplication::focusWidget() != defaults_) {
    if (watched == last_digit_) {
      if (last_digit_->text().isEmpty()) last_digit_->setText(QStringLiteral("*"));
    } else {
      for (const auto& [control, edit] : edits_) {
        if (edit == watched) {
          // Refused with the focus back in the field it left: the field
          // keeps its focus state, so the bad value stays selected.
          if (!UpdateData(true) && edit->hasFocus()) return true;
          break;
        }
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}
