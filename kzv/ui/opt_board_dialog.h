// Dialog 167 "Orvantik Einstellungen": the optical board's ten parameters
// with their ranges. A value out of range is refused as soon as its field
// loses the focus, with the framework's range message; "&Standardwerte"
// puts the defaults back after asking.
#pragma once

#include <QDialog>
#include <array>

#include "kzv/base/config.h"
#include "platform/prompter.h"

class QLineEdit;
class QPushButton;
class CKZVApp;
class COptReader;

class COptBoardSettingsDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kDialogId = 167;

  struct Field {
    int control;
    const char* label;
    const char* unit;
    int min;
    int max;
    int standard;
  };
  // In the order of the data exchange.
  static const std::array<Field, 10>& Fields();

  explicit COptBoardSettingsDlg(kzv::Prompter& prompter, QWidget* parent = nullptr);

  // The opener fills the values before showing the dialog and reads them
  // after OK. All ten are 0 until then.
  void SetParams(const kzv::OrvantikParams& params);
  kzv::OrvantikParams Params() const;
  static kzv::OrvantikParams Defaults();

  // The exchange: `save` reads and checks the fields in exchange order
  // (the first bad one gets the message and the focus; false), else the
  // values are put into the fields.
  bool UpdateData(bool save);

  QLineEdit* Edit(int control) const;
  QPushButton* DefaultsButton() const { return defaults_; }

  // The framework's messages for an integer field.
  static QString RangeMessage(int min, int max);
  static QString IntegerMessage();

 public slots:
  void accept() override;
  void OnDefaults();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int& Value(int control);
  int Value(int control) const;

  kzv::Prompter& prompter_;
  std::array<int, 10> values_{};  // in Fields() order
  std::array<QLineEdit*, 10> edits_{};
  QPushButton* defaults_ = nullptr;
  bool validating_ = false;
};

// Button "Weitere Orvantik-Einstellungen..." of the settings dialog: runs
// dialog 167 on the running values; after OK stores them in the
// application and "kzv.ini" (section ORVANTIK), switches the board on,
// applies them (string 2044 when the board refuses) and switches it off.
// True when the values were taken.
bool RunOrvantikSettings(QWidget* parent, CKZVApp& app, COptReader* reader);
