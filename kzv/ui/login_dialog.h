// The login dialog "Supervisor-Anmeldung": name and password checked
// against the supervisor table.
#pragma once

#include <QDialog>
#include <string>

class CFrameHost;
class QLineEdit;

class CSupervisorLoginDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* kCaption = "Login";

  explicit CSupervisorLoginDlg(CFrameHost& app, QWidget* parent = nullptr);

  // The name as typed, without trailing blanks.
  std::string name() const;
  // The OK button: true when name and password match a supervisor (the
  // dialog then ends with OK); otherwise the message was shown and the
  // dialog stays open.
  bool TryLogin();

  QLineEdit* name_edit() const { return name_; }
  QLineEdit* password_edit() const { return password_; }

 private:
  void Retype(QLineEdit* field);

  CFrameHost& app_;
  QLineEdit* name_;
  QLineEdit* password_;
};
