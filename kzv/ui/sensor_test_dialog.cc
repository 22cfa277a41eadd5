/*
 * Builds the modeless reader test dialog and routes each button through the SensorTestContext. For
 * the reader module, a click calls the matching module hook and only reports a refusal. For the
 * identification unit and the fingerprint module, a click calls CScanner, waits for it, and
 * reports the result or the exception text. Show sets the test flag for the reader kind; hideEvent
 * clears it through EndTest. Every message goes through ctx_.prompter, which must therefore be
 * set. A sound number is checked against its WAV file before anything is played.
 */
#include "kzv/ui/sensor_test_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>
#include <span>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/base/voice_prompts.h"
#include "kzv/mantrap/module_engine.h"
#include "kzv/readers/scanner.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/wav_file.h"
#include "plugins/reader_module.h"

namespace {

namespace text_id = kzv::text_id;

// The caption of every message box this dialog shows.
constexpr const char* kCaption = "KZV";
// The module takes the sound number as one byte.
constexpr int kMaxModuleSound = 255;

// With autoDefault off, a button does not become the dialog's default button when it takes focus.
QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// Each hook captures `reader` by reference, so the reader must outlive the context and every copy
// of it.
void SensorTestContext::UseModuleReader(CModuleReader& reader, std::function<void(const std::string&)> show) {
  module.set_test_mode = [&reader](bool on) { reader.SetTestMode(on); };
  module.test_sensor = [&reader] { return reader.TestSensor(); };
  module.save_test_bitmap = [&reader] { return reader.SaveTestBitmap(); };
  module.bitmap_name = [&reader]() -> std::optional<std::string> {
    // The first byte is preset to the module address and the rest is zeroed. The name starts at
    // byte 1, and strnlen bounds it to the buffer, so a name without a terminator stops at the
    // buffer's end. An empty name or a failed GetData gives nullopt.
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
  // The tests find the widgets by these object names.
  setObjectName(QStringLiteral("dlg170"));
  setWindowTitle(QStringLiteral("Ravelok-Test"));
  setModal(false);

  sensor_test_ = Button(this, "c1193", QStringLiteral("Se&nsor-Test"));
  auto* sound = Button(this, "c1194", QStringLiteral("S&ound"));
  sound_ = new QLineEdit(this);
  sound_->setObjectName(QStringLiteral("c1196"));
  // The validator only limits what can be typed to 0–9999. OnSound still applies the module's 255
  // limit and checks for an empty field.
  sound_->setValidator(new QIntValidator(0, 9999, sound_));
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

// These are the two kinds that go through CScanner rather than the module hooks.
bool CSensorTestDlg::UsesScanner() const {
  return ctx_.reader_kind == kzv::ReaderKind::kIdentificationUnit ||
         ctx_.reader_kind == kzv::ReaderKind::kFingerprintModule;
}

void CSensorTestDlg::Show() {
  // For the scanner kinds, the sensor-test, bitmap and abort buttons are disabled because their
  // handlers only act for the reader module.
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

// ctx_.prompter is dereferenced without a check.
void CSensorTestDlg::Message(const std::string& text) { ctx_.prompter->Show(kCaption, text, kzv::PromptIcon::kNone); }

std::optional<std::string> CSensorTestDlg::TestName() {
  const std::string name = name_->text().toStdString();
  // When is_cashier_name is not set, every name is accepted. A refused name leaves the focus in
  // the name field so it can be corrected.
  if (ctx_.is_cashier_name && ctx_.is_cashier_name(name)) {
    Message(kzv::FormatStringId(text_id::kTestNameIsCashier, {name}));
    name_->setFocus();
    return std::nullopt;
  }
  return name;
}

bool CSensorTestDlg::ScannerFree() {
  // Without a scanner the action is dropped without a message.
  if (ctx_.scanner == nullptr) return false;
  if (ctx_.scanner->IsBusy()) {
    Message(kzv::LoadStringId(text_id::kTestReaderBusy));
    return false;
  }
  return true;
}

void CSensorTestDlg::OnSensorTest() {
  // For any other kind, or when the hook is missing, the button does nothing.
  if (ctx_.reader_kind != kzv::ReaderKind::kReaderModule || !ctx_.module.test_sensor) return;
  if (!ctx_.module.test_sensor()) Message(kzv::LoadStringId(text_id::kSensorTestRefused));
}

void CSensorTestDlg::OnBitmap() {
  if (ctx_.reader_kind != kzv::ReaderKind::kReaderModule || !ctx_.module.save_test_bitmap) return;
  if (!ctx_.module.save_test_bitmap()) {
    Message(kzv::LoadStringId(text_id::kTestBitmapRefused));
    return;
  }
  // The bitmap is shown only when the module accepted the save, the reader gives a non-empty name,
  // and show_bitmap is set.
  if (!ctx_.module.bitmap_name) return;
  // A name the reader cannot give shows nothing.
  if (const std::optional<std::string> name = ctx_.module.bitmap_name(); name && ctx_.module.show_bitmap) {
    ctx_.module.show_bitmap(*name);
  }
}

// For the module, number 7 resolves to "7.WAV" in working_dir. For the scanner kinds,
// VoicePromptPath builds the path, with an empty language when no language callback is set.
std::string CSensorTestDlg::SoundPath(int number) const {
  if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule) {
    return kzv::ResolvePath(ctx_.working_dir, std::to_string(number) + ".WAV");
  }
  return kzv::VoicePromptPath(ctx_.working_dir, ctx_.language ? ctx_.language() : std::string(), number);
}

std::string CSensorTestDlg::SoundFault(int number, const std::string& path) const {
  // An empty path shows "<n>.WAV" in the message and counts as missing. An unreadable file gives
  // the missing text, and bytes that ParseWav rejects give the unplayable text; for example, a
  // 9.WAV holding plain text is reported as unplayable.
  const std::string shown = path.empty() ? std::to_string(number) + ".WAV" : path;
  const std::optional<std::string> bytes = path.empty() ? std::nullopt : kzv::ReadWholeFile(path);
  if (!bytes) return kzv::FormatStringId(text_id::kSoundFileMissing, {std::to_string(number), shown});
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  if (!kzv::ParseWav(data)) return kzv::FormatStringId(text_id::kSoundFileUnplayable, {std::to_string(number), shown});
  return {};
}

void CSensorTestDlg::OnSound() {
  const bool module = ctx_.reader_kind == kzv::ReaderKind::kReaderModule;
  // The button does nothing when the hook for this reader kind is missing.
  if (module ? !ctx_.module.play_sound : !(UsesScanner() && ctx_.play_prompt)) return;
  bool typed = false;
  // An empty field, or text that is not a number, leaves `typed` false. The user is then asked for
  // the number, and nothing is logged.
  const int number = sound_->text().trimmed().toInt(&typed);
  if (!typed) {
    Message(kzv::LoadStringId(text_id::kSoundNumberMissing));
    sound_->setFocus();
    return;
  }
  // For example, 300 is refused here, before any file check.
  if (module && number > kMaxModuleSound) {
    Message(kzv::LoadStringId(text_id::kSoundRefused));
    return;
  }
  // Played without its file, the sound would be the system's default (or
  // nothing) and the reason a line in English: said here instead.
  if (const std::string fault = SoundFault(number, SoundPath(number)); !fault.empty()) {
    // Only file faults reach the text log; a missing number or a refusal by the module is shown on
    // screen only.
    if (ctx_.log) ctx_.log(fault);
    Message(fault);
    sound_->setFocus();
    return;
  }
  if (module) {
    // play_prompt returns nothing, so for the scanner kinds there is no refusal to report.
    if (!ctx_.module.play_sound(number)) Message(kzv::LoadStringId(text_id::kSoundRefused));
  } else {
    ctx_.play_prompt(number);
  }
}

void CSensorTestDlg::OnEnroll() {
  const std::optional<std::string> name = TestName();
  if (!name) return;
  if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule) {
    // A missing enroll hook does nothing and shows no message.
    if (ctx_.module.enroll && !ctx_.module.enroll(*name)) Message(kzv::LoadStringId(text_id::kTestEnrolRefused));
    return;
  }
  // Kinds other than the module and the two scanner kinds fall through here and do nothing.
  if (!UsesScanner() || !ScannerFree()) return;
  try {
    if (ctx_.reset_prompt_counters) ctx_.reset_prompt_counters();
    // Blocks the GUI thread for up to kTimeoutS seconds. The prompt counters are reset before each
    // enrolment and identification.
    ctx_.scanner->Enroll(QString::fromStdString(*name), 2, 2, ctx_.prompt_callback, ctx_.prompt_argument, kTimeoutS);
    Message(kzv::LoadStringId(text_id::kTestEnrolled));
  } catch (const std::exception& e) {
    Message(kzv::FormatStringId(text_id::kTestEnrolFailed, {e.what()}));
  }
}

void CSensorTestDlg::OnIdentify() {
  if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule) {
    if (ctx_.module.identify && !ctx_.module.identify()) Message(kzv::LoadStringId(text_id::kTestIdentifyRefused));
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
    // An empty person after Identify counts as not identified; any other value names the match in
    // the message.
    Message(person.isEmpty() ? kzv::LoadStringId(text_id::kTestNotIdentified)
                             : kzv::FormatStringId(text_id::kTestIdentified, {person.toStdString()}));
  } catch (const std::exception& e) {
    Message(kzv::FormatStringId(text_id::kTestIdentifyFailed, {e.what()}));
  }
}

void CSensorTestDlg::OnDelete() {
  const std::optional<std::string> name = TestName();
  if (!name) return;
  if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule) {
    if (ctx_.module.delete_person && !ctx_.module.delete_person(*name)) {
      Message(kzv::LoadStringId(text_id::kTestDeleteRefused));
    }
    return;
  }
  if (!UsesScanner() || !ScannerFree()) return;
  try {
    ctx_.scanner->DeletePerson(QString::fromStdString(*name));
    Message(kzv::LoadStringId(text_id::kTestDeleted));
  } catch (const std::exception& e) {
    Message(kzv::FormatStringId(text_id::kTestDeleteFailed, {e.what()}));
  }
}

void CSensorTestDlg::OnAbort() {
  if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule && ctx_.module.abort) ctx_.module.abort();
}

// Only hides the dialog; hideEvent then ends the test.
void CSensorTestDlg::OnClose() { hide(); }

// Undoes what Show set for the same reader kind.
void CSensorTestDlg::EndTest() {
  if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule) {
    if (ctx_.module.set_test_mode) ctx_.module.set_test_mode(false);
  } else if (UsesScanner() && ctx_.set_scanner_test) {
    ctx_.set_scanner_test(false);
  }
}

// Ignoring the event keeps the widget, so the typed name and sound number stay for the next Show.
void CSensorTestDlg::closeEvent(QCloseEvent* event) {
  // The window's own close ends the test as the button does; the dialog
  // stays for the next time.
  event->ignore();
  OnClose();
}

void CSensorTestDlg::hideEvent(QHideEvent* event) {
  // Only hides the program itself causes end the test. A hide by the window system, for example
  // when the main window is minimised, keeps the test flag set.
  QDialog::hideEvent(event);
  // Every way out (Schließen, Escape, the title bar, the program's end)
  // hides the dialog: the reader's results go to the mantrap again. A
  // hide by the window system (the main window minimised) is none.
  if (!event->spontaneous()) EndTest();
}
