/*
 * Builds a modal dialog for a supervisor's name and password and checks them against the
 * supervisor record set that the frame host provides. OK closes the dialog only when TryLogin
 * succeeds. On a refusal the dialog writes a protocol entry, shows a message and puts the cursor
 * back into the refused field. A successful login passes the record's service flag on to the host.
 */
#include "kzv/ui/login_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/database/bediener_set.h"
#include "kzv/ui/dialog_frame.h"
#include "kzv/ui/frame_host.h"
#include "platform/dao_criteria.h"

CSupervisorLoginDlg::CSupervisorLoginDlg(CFrameHost& app, QWidget* parent) : QDialog(parent), app_(app) {
  setObjectName(QStringLiteral("133"));
  setWindowTitle(QStringLiteral("Supervisor-Anmeldung"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("c1118"));
  name_->setMaxLength(255);
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("c1119"));
  password_->setEchoMode(QLineEdit::Password);
  password_->setMaxLength(255);
  form->addRow(QStringLiteral("Supervisor:"), name_);
  form->addRow(QStringLiteral("Passwort:"), password_);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("IDOK"));
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("IDCANCEL"));
  // The accepted role alone does not close the dialog; accept runs only when the login succeeds,
  // so a refused login leaves the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (TryLogin()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  setMinimumWidth(300);
  kzv::UseDialogFrame(*this);
}

std::string CSupervisorLoginDlg::name() const { return kzv::dao::RightTrim(name_->text().toStdString()); }

bool CSupervisorLoginDlg::TryLogin() {
  kzv::db::CBedienerSet* set = app_.supervisor_set();
  const std::string typed_name = name();
  const std::string typed_password = kzv::dao::RightTrim(password_->text().toStdString());
  // Without a supervisor set the login fails silently, with no message and no protocol entry.
  if (set == nullptr) return false;
  bool ok = false;
  bool found = false;
  bool service = false;
  try {
    if (!set->IsOpen()) set->Open();
    // The filter is reset and the set read again before each search, so a filter left from an
    // earlier use of the set cannot hide a supervisor.
    set->SetFilter({});
    set->Requery();
    found = set->FindByName(typed_name);
    if (found) {
      ok = set->CheckPassword(typed_password);
      service = set->m_Service;
    }
  } catch (const std::exception& e) {
    // A database error is only logged; found stays false, so the operator is told the supervisor
    // is unknown.
    app_.WriteLogLine(std::string("Login: ") + e.what());
  }
  // The set is closed on every path, after an exception too, and is opened again on the next try.
  if (set->IsOpen()) set->Close();
  const auto exclamation = kzv::PromptIcon::kExclamation;
  if (!found) {
    app_.WriteProtokollEntry(kzv::FormatStringId(kzv::text_id::kUnknownUserLogin, {typed_name}));
    app_.prompter().Show(kCaption, kzv::LoadStringId(kzv::text_id::kUnknownSupervisor), exclamation);
    Retype(name_);
    return false;
  }
  if (!ok) {
    // The typed name only: a password never goes into a log.
    app_.WriteProtokollEntry(kzv::FormatStringId(kzv::text_id::kWrongPasswordLogin, {typed_name}));
    app_.prompter().Show(kCaption, kzv::LoadStringId(kzv::text_id::kWrongPassword), exclamation);
    Retype(password_);
    return false;
  }
  // Service rights are set only after both the name and the password checks have passed.
  app_.SetServiceRights(service);
  return true;
}

void CSupervisorLoginDlg::Retype(QLineEdit* field) {
  // The refused text stays, selected, so the next keys replace it.
  field->setFocus();
  field->selectAll();
}
