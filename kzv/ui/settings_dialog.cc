#include "kzv/ui/settings_dialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "kzv/base/kzv_app.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/ui/opt_board_dialog.h"

namespace {

using kzv::IoBitNumbers;
using kzv::SettingsValues;
using F = CSettingsDlg::Field;

bool ParseInt(const QString& text, int* out) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok, 10);
  if (ok) *out = v;
  return ok;
}

constexpr int kBoardPort = 1172;
constexpr int kTerminalPort = 1127;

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

struct Label {
  int control;
  const char* text;
  const char* unit;
};

constexpr Label kLabels[] = {
    {1124, "COM-Schnittstelle:", ""},
    {1125, "Schwellenwert:", "kg"},
    {1126, "Toleranz:", "± kg"},
    {1127, "COM-Schnittstelle:", ""},
    {1172, "COM-Schnittstelle:", ""},
    {1142, "\"Schleuse belegt\"-Timer:", "sec"},
    {1150, "Automatische Bedienerabm.:", "sec"},
    {1144, "Bestromzeit Außentür:", "sec"},
    {1146, "Bestromzeit Innentür:", "sec"},
    {1129, "Türöffner Innentür:", ""},
    {1134, "Motorschloß Außentür:", ""},
    {1136, "Alarmsummer:", ""},
    {1138, "Anz. Schleuse frei (innen):", ""},
    {1140, "Anz. Außentür frei:", ""},
    {1152, "Stiller Alarm (QD4LM):", ""},
    {1155, "Türstellungskontakt Außentür.:", ""},
    {1158, "Schloßstellungskontakt Außent.:", ""},
    {1161, "Türstellungskontakt Innentür:", ""},
    {1168, "Schloßstellungskontakt Innentür:", ""},
    {1164, "Einlaßtaster:", ""},
    {1147, "Bestromzeit:", "sec"},
};

const Label& LabelOf(int control) {
  for (const Label& l : kLabels) {
    if (l.control == control) return l;
  }
  return kLabels[0];
}

}  // namespace

const std::vector<CSettingsDlg::Field>& CSettingsDlg::Fields() {
  static const std::vector<Field> fields = {
      {1124, 1, 16, 4, &SettingsValues::scale_port, nullptr, "COMPORT", F::kNone},
      {1125, 3, 30, 20, &SettingsValues::scale_threshold, nullptr, "SCHWELLENWERT", F::kNone},
      {1126, 5, 30, 10, &SettingsValues::scale_tolerance, nullptr, "TOLERANZ", F::kNone},
      {kTerminalPort, 1, 16, 3, &SettingsValues::terminal_port, nullptr, "COMPORT", F::kNone},
      {kBoardPort, 1, 16, 3, &SettingsValues::fingerprint_port, nullptr, "COMPORT", F::kNone},
      {1142, 30, 600, 300, &SettingsValues::occupancy_timeout_s, nullptr, "SCHLEUSE_BELEGT", F::kNone},
      {1150, 30, 900, 300, &SettingsValues::logout_timeout_s, nullptr, "BEDIENER_ABMELDUNG", F::kNone},
      {1144, 1, 40, 10, &SettingsValues::release_outer_s, nullptr, "BESTROMUNG_AUSSEN", F::kNone},
      {1146, 1, 40, 10, &SettingsValues::release_inner_s, nullptr, "BESTROMUNG_INNEN", F::kNone},
      {1129, 0, 7, 0, nullptr, &IoBitNumbers::tueroeffner_innen, "TUEROEFFNER_INNEN", F::kOutput},
      {1134, 0, 7, 1, nullptr, &IoBitNumbers::motorschloss_aussen, "MOTORSCHLOSS_AUSSEN", F::kOutput},
      {1136, 0, 7, 2, nullptr, &IoBitNumbers::alarmsummer, "ALARMSUMMER", F::kOutput},
      {1138, 0, 7, 3, nullptr, &IoBitNumbers::anzeige_schleusefrei_innen, "ANZEIGE_SCHLEUSEFREI_INNEN", F::kOutput},
      {1140, 0, 7, 4, nullptr, &IoBitNumbers::anzeige_aussen_frei, "ANZEIGE_AUSSEN_FREI", F::kOutput},
      {1152, 0, 7, 5, nullptr, &IoBitNumbers::stiller_alarm, "STILLER_ALARM", F::kOutput},
      {1155, 0, 7, 0, nullptr, &IoBitNumbers::tuerstellung_aussen, "TUERSTELLUNG_AUSSEN", F::kInput},
      {1158, 0, 7, 1, nullptr, &IoBitNumbers::schlossstellung_aussen, "SCHLOSSSTELLUNG_AUSSEN", F::kInput},
      {1161, 0, 7, 2, nullptr, &IoBitNumbers::tuerstellung_innen, "TUERSTELLUNG_INNEN", F::kInput},
      {1168, 0, 7, 3, nullptr, &IoBitNumbers::schlossstellung_innen, "SCHLOSSSTELLUNG_INNEN", F::kInput},
      {1164, 0, 7, 4, nullptr, &IoBitNumbers::einlasstaster, "EINLASSTASTER", F::kInput},
      {1147, 1, 300, 10, &SettingsValues::silent_alarm_duration_s, nullptr, "DAUER_STILLER_ALARM", F::kNone},
  };
  return fields;
}

std::pair<int, int> CSettingsDlg::Range(const Field& f) const {
  // The fingerprint module's library opens only com1 to com4.
  if (f.control == kBoardPort && setup_.reader_kind == kzv::ReaderKind::kFingerprintModule) return {1, 4};
  return {f.min, f.max};
}

SettingsValues CSettingsDlg::Standards() {
  SettingsValues v;
  for (const Field& f : Fields()) {
    if (f.value != nullptr) v.*(f.value) = f.standard;
    if (f.bit != nullptr) v.io_bits.*(f.bit) = f.standard;
  }
  v.silent_alarm_enabled = false;
  v.last_digit = "*";
  v.language = "DE";
  return v;
}

CSettingsDlg::CSettingsDlg(kzv::Prompter& prompter, Setup setup, QWidget* parent)
    : QDialog(parent), prompter_(prompter), setup_(std::move(setup)) {
  setObjectName(QStringLiteral("dlg140"));
  setWindowTitle(QStringLiteral("Einstellungen"));

  auto add_field = [this](QGridLayout* grid, QWidget* box, int control) {
    const Label& label = LabelOf(control);
    auto* edit = new NumberEdit(box);
    edit->setObjectName(QStringLiteral("c%1").arg(control));
    edit->installEventFilter(this);
    edits_[control] = edit;
    const int row = grid->rowCount();
    grid->addWidget(new QLabel(QString::fromUtf8(label.text), box), row, 0);
    grid->addWidget(edit, row, 1);
    if (*label.unit != 0) grid->addWidget(new QLabel(QString::fromUtf8(label.unit), box), row, 2);
  };
  auto group = [this, add_field](const QString& title, std::initializer_list<int> controls) {
    auto* box = new QGroupBox(title, this);
    auto* grid = new QGridLayout(box);
    for (int c : controls) add_field(grid, box, c);
    return box;
  };

  QGroupBox* scale = group(QStringLiteral("Waage"), {1124, 1125, 1126});
  QGroupBox* terminal = group(QStringLiteral("Eingabe-Gerät"), {1127});
  board_group_ = group(QStringLiteral("Orvantik"), {kBoardPort});
  board_group_->setObjectName(QStringLiteral("c1242"));
  board_ = new QPushButton(QStringLiteral("Weitere Orvantik-Einstellungen..."), board_group_);
  board_->setObjectName(QStringLiteral("c4"));
  board_->setAutoDefault(false);
  auto* board_grid = static_cast<QGridLayout*>(board_group_->layout());
  board_grid->addWidget(board_, board_grid->rowCount(), 0, 1, 3);
  QGroupBox* times = group(QStringLiteral("Zeiten"), {1142, 1150, 1144, 1146});
  QGroupBox* outputs = group(QStringLiteral("Ausgänge"), {1129, 1134, 1136, 1138, 1140, 1152});
  QGroupBox* inputs = group(QStringLiteral("Eingänge"), {1155, 1158, 1161, 1168, 1164});

  auto* silent = new QGroupBox(QStringLiteral("Stiller Alarm (QD4LM)"), this);
  auto* silent_grid = new QGridLayout(silent);
  enabled_ = new QCheckBox(QStringLiteral("Aktiviert"), silent);
  enabled_->setObjectName(QStringLiteral("c1188"));
  silent_grid->addWidget(enabled_, 0, 0, 1, 3);
  last_digit_ = new NumberEdit(silent);
  last_digit_->setObjectName(QStringLiteral("c1130"));
  last_digit_->setMaxLength(1);
  last_digit_->installEventFilter(this);
  silent_grid->addWidget(new QLabel(QStringLiteral("Letzte Ziffer:"), silent), 1, 0);
  silent_grid->addWidget(last_digit_, 1, 1);
  add_field(silent_grid, silent, 1147);

  auto* language_box = new QGroupBox(QStringLiteral("Sprache"), this);
  auto* language_layout = new QVBoxLayout(language_box);
  language_layout->addWidget(new QLabel(QStringLiteral("Name des Sprachordners"), language_box));
  language_ = new QLineEdit(language_box);
  language_->setObjectName(QStringLiteral("c1256"));
  language_layout->addWidget(language_);

  auto* columns = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  for (QWidget* w : {static_cast<QWidget*>(scale), static_cast<QWidget*>(terminal), static_cast<QWidget*>(board_group_),
                     static_cast<QWidget*>(language_box)}) {
    left->addWidget(w);
  }
  left->addStretch();
  auto* middle = new QVBoxLayout;
  middle->addWidget(times);
  middle->addWidget(silent);
  middle->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(outputs);
  right->addWidget(inputs);
  right->addStretch();
  columns->addLayout(left);
  columns->addLayout(middle);
  columns->addLayout(right);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("c1"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  cancel->setObjectName(QStringLiteral("c2"));
  cancel->setAutoDefault(false);
  defaults_ = new QPushButton(QStringLiteral("&Standardwerte"), this);
  defaults_->setObjectName(QStringLiteral("c3"));
  defaults_->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addStretch();
  buttons->addWidget(defaults_);
  auto* top = new QVBoxLayout(this);
  top->addLayout(columns);
  top->addLayout(buttons);

  connect(ok, &QPushButton::clicked, this, &CSettingsDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(defaults_, &QPushButton::clicked, this, &CSettingsDlg::OnDefaults);
  connect(board_, &QPushButton::clicked, this, [this] {
    if (setup_.more_board_settings) setup_.more_board_settings(this);
  });
  connect(enabled_, &QCheckBox::toggled, this, &CSettingsDlg::OnEnabledToggled);

  // By reader kind.
  QLineEdit* port = edits_[kBoardPort];
  QLineEdit* terminal_port = edits_[kTerminalPort];
  switch (setup_.reader_kind) {
    case kzv::ReaderKind::kReaderModule:
      port->setEnabled(false);
      board_->setEnabled(false);
      terminal_port->setEnabled(false);
      enabled_->setEnabled(false);
      last_digit_->setEnabled(false);
      edits_[1147]->setEnabled(false);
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
  SetValues(values_);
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
  edits_[1147]->setEnabled(on && !module);
  edits_[1152]->setEnabled(on);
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
  for (const Field& f : Fields()) {
    // Without the input terminal its port cannot be typed into, and a site
    // that never had one holds 0 there: kept as it is instead of refusing
    // every OK with a range message on a field nobody can reach.
    if (f.control == kTerminalPort && setup_.reader_kind != kzv::ReaderKind::kOpticalBoard) continue;
    QLineEdit* edit = edits_[f.control];
    const auto [min, max] = Range(f);
    int v = 0;
    if (!ParseInt(edit->text(), &v)) {
      Refuse(COptBoardSettingsDlg::IntegerMessage(), edit);
      return false;
    }
    if (v < min || v > max) {
      Refuse(COptBoardSettingsDlg::RangeMessage(min, max), edit);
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
  values_ = read;
  return true;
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
    if (group == F::kOutput) seen.emplace_back("SENSOR_AKTIVIEREN", setup_.sensor_enable_bit);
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

void CSettingsDlg::OnDefaults() {
  const kzv::PromptAnswer answer = prompter_.Ask(CKZVApp::kCaption, kzv::LoadStringId(kzv::text_id::kDiscardChanges),
                                                 kzv::PromptIcon::kQuestion, kzv::PromptButtons::kYesNo);
  if (answer == kzv::PromptAnswer::kNo) return;
  SetValues(Standards());
}

void CSettingsDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Whole, even where that is more than the share of a small screen a
  // dialog gets by itself.
  resize(size().expandedTo(sizeHint()));
}

bool CSettingsDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut && !validating_ && isVisible()) {
    if (watched == last_digit_) {
      if (last_digit_->text().isEmpty()) last_digit_->setText(QStringLiteral("*"));
    } else {
      for (const auto& [control, edit] : edits_) {
        if (edit == watched) {
          UpdateData(true);
          break;
        }
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}
