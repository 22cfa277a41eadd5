// Dialog 140 "Einstellungen": the device parameters of kzv.ini for a
// supervisor with service rights. Every numeric field has its range, checked
// when a field loses the focus (all fields at once) and on OK; OK also
// refuses bit numbers that two outputs or two inputs would share.
// "Weitere Orvantik-Einstellungen..." runs the board's own dialog through a
// hook, which writes its values at once whatever becomes of this dialog.
#pragma once

#include <QDialog>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "kzv/base/config.h"
#include "platform/prompter.h"

class QCheckBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QVBoxLayout;
class QLineEdit;
class QPushButton;

class CSettingsDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kDialogId = 140;

  struct Field {
    int control;
    int min;
    int max;
    int standard;
    int kzv::SettingsValues::*value;  // a plain number, or
    int kzv::IoBitNumbers::*bit;      // a bit number of the I/O device
    const char* key;                  // ini key (named in the clash message)
    enum Group { kNone, kOutput, kInput } group;
    const char* label;
    const char* unit;
    kzv::SettingBox box;
  };
  // The number fields from the settings table, in the order of the data
  // exchange.
  static const std::vector<Field>& Fields();

  struct Setup {
    kzv::ReaderKind reader_kind = kzv::ReaderKind::kOpticalBoard;
    // The sensor-enable output, which no other output may share.
    int sensor_enable_bit = 6;
    std::string ini_path;  // named in the clash message
    // Runs the optical board's own settings dialog.
    std::function<void(QWidget* parent)> more_board_settings;
  };

  CSettingsDlg(kzv::Prompter& prompter, Setup setup, QWidget* parent = nullptr);

  void SetValues(const kzv::SettingsValues& values);
  const kzv::SettingsValues& Values() const { return values_; }
  static kzv::SettingsValues Standards();

  // `save` reads and checks every field in exchange order (the first bad
  // one gets the range message and the focus; false); else shows the values.
  bool UpdateData(bool save);

  QLineEdit* Edit(int control) const;
  QCheckBox* EnabledCheck() const { return enabled_; }
  QLineEdit* LastDigit() const { return last_digit_; }
  QLineEdit* Language() const { return language_; }
  QPushButton* DefaultsButton() const { return defaults_; }
  QPushButton* BoardButton() const { return board_; }
  // The range of a field for the configured reader kind.
  std::pair<int, int> Range(const Field& f) const;
  // The keys whose fields the reader kind disables: shown as stored, never
  // checked, and left as they are by OK.
  std::vector<kzv::SettingId> KeptSettings() const;

 public slots:
  void accept() override;
  // Cancel, Escape and the close button end the dialog without checking a
  // field: nothing is written, so nothing needs to be in range.
  void reject() override;
  void OnDefaults();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QGroupBox* NumberBox(kzv::SettingBox which, const QString& title);
  void AddNumberField(QGridLayout* grid, QWidget* box, const Field& f);
  QGroupBox* SilentAlarmBox();
  QGroupBox* LanguageBox();
  static QVBoxLayout* Column(std::initializer_list<QWidget*> boxes);
  QHBoxLayout* Buttons();
  void ShowReaderKind();
  void OnEnabledToggled();
  bool CheckBits();
  // A refused field's message: `check` (the range or number message) after
  // the field's label and box.
  QString FieldMessage(const Field& f, const QString& check) const;
  void Refuse(const QString& message, QLineEdit* focus);

  kzv::Prompter& prompter_;
  Setup setup_;
  kzv::SettingsValues values_;
  std::map<int, QLineEdit*> edits_;
  QCheckBox* enabled_ = nullptr;
  QLineEdit* last_digit_ = nullptr;
  QLineEdit* language_ = nullptr;
  QGroupBox* board_group_ = nullptr;
  QPushButton* defaults_ = nullptr;
  QPushButton* board_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool validating_ = false;
  bool closing_ = false;
};
