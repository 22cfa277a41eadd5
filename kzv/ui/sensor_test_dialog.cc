#include "kzv/ui/sensor_test_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "kzv/base/string_table.h"
#include "kzv/mantrap/module_engine.h"
#include "kzv/readers/scanner.h"
#include "plugins/reader_module.h"

namespace {

constexpr const char* kCaption = "KZV";
constexpr const char* kCashierName = "Der Name %1 gehört einem Kassierer; für den Test ist ein anderer Name zu wählen.";
constexpr const char* kScannerBusy = "Das Lesegerät ist beschäftigt; bitte später noch einmal versuchen.";

QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  return b;
}

}  // namespace

void SensorTestContext::UseModuleReader(CModuleReader& reader, std::function<void(const std::string&)> show) {
  module.set_test_mode = [&reader](bool on) { reader.SetTestMode(on); };
  module.test_sensor = [&reader] { return reader.TestSensor(); };
  module.save_test_bitmap = [&reader] { return reader.SaveTestBitmap(); };
  module.bitmap_name = [&reader]() -> std::optional<std::string> {
    uint8_t text[reader_module::kTextDataLength] = {CModuleReaderBase::kAddress};
    if (!reader.GetData(reader_module::kDataText, text, sizeof text)) return std::nullopt;
    const char* name = reinterpret_cast<const char*>(text + 1);
    const std::string s(name, strnlen(name, sizeof text - 1));
    if (s.empty()) return std::nullopt;
    return s;
  };
  module.show_bitmap = std::move(show);
  module.play_sound = [&reader](int number) { return reader.PlayModuleSound(number); };
  module.enroll = [&reader](const std::string& name) { return reader.Enroll(name); };
  module.identify = [&reader] { return reader.Identify(); };
  module.delete_person = [&reader](const std::string& name) { return reader.DeletePerson(name); };
  module.abort = [&reader] { reader.Abort(); };
}

CSensorTestDlg::CSensorTestDlg(SensorTestContext context, QWidget* parent) : QDialog(parent), ctx_(std::move(context)) {
  setObjectName(QStringLiteral("dlg170"));
  setWindowTitle(QStringLiteral("Ravelok-Test"));
  setModal(false);

  sensor_test_ = Button(this, "c1193", QStringLiteral("Se&nsor-Test"));
  auto* sound = Button(this, "c1194", QStringLiteral("S&ound"));
  sound_ = new QLineEdit(this);
  sound_->setObjectName(QStringLiteral("c1196"));
  sound_->setValidator(new QIntValidator(sound_));
  bitmap_ = Button(this, "c1195", QStringLiteral("&Bitmap erstellen"));

  auto* person = new QGroupBox(QStringLiteral("Person"), this);
  name_ = new QLineEdit(person);
  name_->setObjectName(QStringLiteral("c1198"));
  auto* enroll = Button(person, "c1197", QStringLiteral("&Erfassen"));
  auto* identify = Button(person, "c1199", QStringLiteral("&Identifikation"));
  auto* remove = Button(person, "c1200", QStringLiteral("&Loeschen"));
  auto* person_layout = new QGridLayout(person);
  person_layout->addWidget(new QLabel(QStringLiteral("Name"), person), 0, 0);
  person_layout->addWidget(name_, 0, 1, 1, 2);
  person_layout->addWidget(enroll, 1, 0);
  person_layout->addWidget(identify, 1, 1);
  person_layout->addWidget(remove, 1, 2);

  abort_ = Button(this, "c1201", QStringLiteral("&Abbruch"));
  auto* close = Button(this, "c2", QStringLiteral("&Schließen"));

  auto* grid = new QGridLayout;
  grid->addWidget(sensor_test_, 0, 0);
  grid->addWidget(bitmap_, 0, 1);
  grid->addWidget(sound, 1, 0);
  auto* sound_row = new QHBoxLayout;
  sound_row->addWidget(new QLabel(QStringLiteral("Soundnr."), this));
  sound_row->addWidget(sound_);
  grid->addLayout(sound_row, 1, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(abort_);
  bottom->addStretch();
  bottom->addWidget(close);
  auto* top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addWidget(person);
  top->addLayout(bottom);

  connect(sensor_test_, &QPushButton::clicked, this, &CSensorTestDlg::OnSensorTest);
  connect(sound, &QPushButton::clicked, this, &CSensorTestDlg::OnSound);
  connect(bitmap_, &QPushButton::clicked, this, &CSensorTestDlg::OnBitmap);
  connect(enroll, &QPushButton::clicked, this, &CSensorTestDlg::OnEnroll);
  connect(identify, &QPushButton::clicked, this, &CSensorTestDlg::OnIdentify);
  connect(remove, &QPushButton::clicked, this, &CSensorTestDlg::OnDelete);
  connect(abort_, &QPushButton::clicked, this, &CSensorTestDlg::OnAbort);
  connect(close, &QPushButton::clicked, this, &CSensorTestDlg::OnClose);
}

bool CSensorTestDlg::UsesScanner() const {
  return ctx_.reader_kind == kzv::ReaderKind::kIdentificationUnit ||
         ctx_.reader_kind == kzv::ReaderKind::kFingerprintModule;
}

void CSensorTestDlg::Show() {
  if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule) {
    if (ctx_.module.set_test_mode) ctx_.module.set_test_mode(true);
  } else if (UsesScanner()) {
    sensor_test_->setEnabled(false);
    bitmap_->setEnabled(false);
    abort_->setEnabled(false);
    if (ctx_.set_scanner_test) ctx_.set_scanner_test(true);
  }
  show();
  raise();
}

void CSensorTestDlg::Message(const std::string& text) { ctx_.prompter->Show(kCaption, text, kzv::PromptIcon::kNone); }

std::optional<std::string> CSensorTestDlg::TestName() {
  const std::string name = name_->text().toStdString();
  if (ctx_.is_cashier_name && ctx_.is_cashier_name(name)) {
    Message(kzv::FormatPlaceholders(kCashierName, {name}));
    name_->setFocus();
    return std::nullopt;
  }
  return name;
}

bool CSensorTestDlg::ScannerFree() {
  if (ctx_.scanner == nullptr) return false;
  if (ctx_.scanner->IsBusy()) {
    Message(kScannerBusy);
    return false;
  }
  return true;
}

void CSensorTestDlg::OnSensorTest() {
  if (ctx_.reader_kind != kzv::ReaderKind::kReaderModule || !ctx_.module.test_sensor) return;
  if (!ctx_.module.test_sensor()) Message("Sensortest nicht möglich");
}

void CSensorTestDlg::OnBitmap() {
  if (ctx_.reader_kind != kzv::ReaderKind::kReaderModule || !ctx_.module.save_test_bitmap) return;
  if (!ctx_.module.save_test_bitmap()) {
    Message("Test-Bitmap nicht möglich");
    return;
  }
  if (!ctx_.module.bitmap_name) return;
  // A name the reader cannot give shows nothing.
  if (const std::optional<std::string> name = ctx_.module.bitmap_name(); name && ctx_.module.show_bitmap) {
    ctx_.module.show_bitmap(*name);
  }
}

void CSensorTestDlg::OnSound() {
  const int number = sound_->text().toInt();
  if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule) {
    if (ctx_.module.play_sound && !ctx_.module.play_sound(number)) Message("Sound nicht möglich");
  } else if (UsesScanner() && ctx_.play_prompt) {
    ctx_.play_prompt(number);
  }
}

void CSensorTestDlg::OnEnroll() {
  const std::optional<std::string> name = TestName();
  if (!name) return;
  if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule) {
    if (ctx_.module.enroll && !ctx_.module.enroll(*name)) Message("Erfassen nicht möglich");
    return;
  }
  if (!UsesScanner() || !ScannerFree()) return;
  try {
    if (ctx_.reset_prompt_counters) ctx_.reset_prompt_counters();
    ctx_.scanner->Enroll(QString::fromStdString(*name), 2, 2, ctx_.prompt_callback, ctx_.prompt_argument, kTimeoutS);
    Message("Erfassung erfolgreich");
  } catch (const std::exception& e) {
    Message(std::string("Erfassen nicht möglich: ") + e.what());
  }
}

void CSensorTestDlg::OnIdentify() {
  if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule) {
    if (ctx_.module.identify && !ctx_.module.identify()) Message("Identifikation nicht möglich");
    return;
  }
  if (!UsesScanner() || !ScannerFree()) return;
  try {
    if (ctx_.reset_prompt_counters) ctx_.reset_prompt_counters();
    QString person;
    int hand = 0;
    int finger = 0;
    int level = 0;
    bool in_range = false;
    ctx_.scanner->Identify(person, hand, finger, level, in_range, ctx_.prompt_callback, ctx_.prompt_argument,
                           kTimeoutS);
    Message(person.isEmpty() ? std::string("Nicht identifiziert")
                             : "Identifikation erfolgreich: " + person.toStdString());
  } catch (const std::exception& e) {
    Message(std::string("Identifikation nicht möglich: ") + e.what());
  }
}

void CSensorTestDlg::OnDelete() {
  const std::optional<std::string> name = TestName();
  if (!name) return;
  if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule) {
    if (ctx_.module.delete_person && !ctx_.module.delete_person(*name)) {
      Message("Person kann nicht gelöscht werden");
    }
    return;
  }
  if (!UsesScanner() || !ScannerFree()) return;
  try {
    ctx_.scanner->DeletePerson(QString::fromStdString(*name));
    Message("Löschen erfolgreich");
  } catch (const std::exception& e) {
    Message(std::string("Löschen nicht möglich: ") + e.what());
  }
}

void CSensorTestDlg::OnAbort() {
  if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule && ctx_.module.abort) ctx_.module.abort();
}

void CSensorTestDlg::OnClose() {
  if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule) {
    if (ctx_.module.set_test_mode) ctx_.module.set_test_mode(false);
  } else if (UsesScanner() && ctx_.set_scanner_test) {
    ctx_.set_scanner_test(false);
  }
  hide();
}

void CSensorTestDlg::closeEvent(QCloseEvent* event) {
  // The window's own close ends the test as the button does; the dialog
  // stays for the next time.
  event->ignore();
  OnClose();
}
