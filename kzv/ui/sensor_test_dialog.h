// Dialog 170 "Ravelok-Test": a service supervisor exercises the fingerprint
// reader outside the mantrap sequence. Modeless, made once and kept for the
// life of the program, so the name and sound number typed stay. With the
// reader module the buttons drive the module reader through hooks (its
// results come back as reader events); with the identification unit and
// the fingerprint module they call the scanner and wait for its result.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "kzv/base/config.h"
#include "kzv/readers/identify_api.h"
#include "platform/prompter.h"

class CModuleReader;
class CScanner;
class QLineEdit;
class QPushButton;

struct SensorTestContext {
  kzv::ReaderKind reader_kind = kzv::ReaderKind::kOpticalBoard;
  kzv::Prompter* prompter = nullptr;

  // Identification unit and fingerprint module.
  CScanner* scanner = nullptr;
  identify_prompt_callback prompt_callback = nullptr;
  void* prompt_argument = nullptr;
  std::function<void(int number)> play_prompt;  // the voice prompt, no waiting
  std::function<void()> reset_prompt_counters;
  std::function<void(bool)> set_scanner_test;  // the application's test flag

  // Reader module: each false when the module refused.
  struct Module {
    std::function<void(bool)> set_test_mode;
    std::function<bool()> test_sensor;
    std::function<bool()> save_test_bitmap;
    std::function<std::optional<std::string>()> bitmap_name;
    std::function<void(const std::string&)> show_bitmap;
    std::function<bool(int)> play_sound;
    std::function<bool(const std::string&)> enroll;
    std::function<bool()> identify;
    std::function<bool(const std::string&)> delete_person;
    std::function<void()> abort;
  } module;

  // True when the name is a cashier's (test persons must never touch a
  // real cashier's fingers).
  std::function<bool(const std::string&)> is_cashier_name;

  // Where the sounds are found (the module plays "<n>.WAV" from the
  // working folder, the voice prompts are "Sprachen/<language>/<n>.WAV"
  // there), the language folder, and the text log.
  std::string working_dir;
  std::function<std::string()> language;
  std::function<void(const std::string&)> log;

  // The module hooks over the site's reader; `show_bitmap` opens a bitmap
  // the reader names (relative to the working folder).
  void UseModuleReader(CModuleReader& reader, std::function<void(const std::string&)> show_bitmap);
};

class CSensorTestDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kDialogId = 170;
  static constexpr int kTimeoutS = 30;

  explicit CSensorTestDlg(SensorTestContext context, QWidget* parent = nullptr);

  // Sets the test flags for the reader kind and shows the dialog. However
  // the dialog goes (Schließen, Escape, its title bar, the program's end),
  // the flags are cleared.
  void Show();

  void OnSensorTest();
  void OnSound();
  void OnBitmap();
  void OnEnroll();
  void OnIdentify();
  void OnDelete();
  void OnAbort();
  void OnClose();

  QLineEdit* name_edit() const { return name_; }
  QLineEdit* sound_edit() const { return sound_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool UsesScanner() const;
  // The name typed, or nullopt after the refusal of a cashier's name.
  std::optional<std::string> TestName();
  // With the scanner busy (the access cycle identifies) a test would wait
  // on the GUI thread; it is refused instead.
  bool ScannerFree();
  void Message(const std::string& text);
  void EndTest();
  // The file the sound number names for the reader kind; empty when there
  // is none.
  std::string SoundPath(int number) const;
  // Empty when the file can be played, else the German text why not.
  std::string SoundFault(int number, const std::string& path) const;

  SensorTestContext ctx_;
  QLineEdit* name_ = nullptr;
  QLineEdit* sound_ = nullptr;
  QPushButton* sensor_test_ = nullptr;
  QPushButton* bitmap_ = nullptr;
  QPushButton* abort_ = nullptr;
};
