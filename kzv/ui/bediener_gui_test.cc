// The login dialog and the supervisor form on a real database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <span>
#include <type_traits>

#include "kzv/base/string_table.h"
#include "kzv/testsupport/frame_fixture.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/bediener_view.h"
#include "kzv/ui/child_frame.h"

namespace kzv::frame_testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets a fresh site: an ini, a new database and four supervisors, where the third
// AddSupervisor argument grants service rights (two of the four have them). The harness then
// starts the application; started_ records whether startup and closing the startup status window
// both worked, and every test asserts it first, so a failed start ends the test before any command
// is sent.
class SupervisorTest : public ::testing::Test {
 protected:
  SupervisorTest() {
    site_.WriteIni(EnrollmentIni());
    site_.CreateDatabase();
    site_.AddSupervisor("Chef", "Geheim1", true);
    site_.AddSupervisor("Anna", "anna-pw", false);
    site_.AddSupervisor("Bert", "bert", false);
    site_.AddSupervisor("Technik", "t", true);
    h_ = std::make_unique<Harness>(site_);
    started_ = h_->app->InitInstance() && CloseStartupStatusWindow(*h_->app);
  }
  // The main frame is closed through the program's own path before the harness goes, and only when
  // one exists, since a failed start may leave none.
  ~SupervisorTest() override {
    if (h_->app->main_frame() != nullptr) h_->app->main_frame()->CloseProgram();
    h_.reset();
  }

  // Sends the supervisors command and takes whatever MDI sub-window is active afterwards; nullptr
  // when none is active or its widget is not a CBedienerView.
  CBedienerView* OpenForm() {
    h_->app->main_frame()->OnCommand(cmd::kSupervisors);
    QMdiSubWindow* sub = h_->app->main_frame()->mdi_area()->activeSubWindow();
    return sub == nullptr ? nullptr : qobject_cast<CBedienerView*>(sub->widget());
  }
  template <class T>
  T* Find(QWidget* form, const char* id) {
    return form->findChild<T*>(QString::fromLatin1(id));
  }
  // The names in the supervisor list as shown, top to bottom.
  QStringList Names(QWidget* form) {
    QStringList names;
    auto* list = Find<QListWidget>(form, "c1102");
    for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
    return names;
  }
  // Opens a separate connection, so it sees only what the form has written to the database.
  std::string StoredPassword(const std::string& name) {
    auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
    return db->QueryValue("SELECT Passwort FROM Bediener WHERE Name = ?", {name}).AsText();
  }
  // Focus and select-all first so the typed keys replace the field's text, as a user overtyping it
  // would.
  void Type(QWidget* form, const char* id, const QString& text) {
    auto* edit = Find<QLineEdit>(form, id);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }

  Site site_;
  std::unique_ptr<Harness> h_;
  bool started_ = false;
};

TEST_F(SupervisorTest, UnknownNameIsLoggedAndTheDialogStaysOpen) {
  ASSERT_TRUE(started_);
  bool stayed_open = false;
  // The login dialog runs modally, so the command does not return until it closes; the callback
  // acts inside it.
  OnNextModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<CSupervisorLoginDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Supervisor-Anmeldung");
    dialog->name_edit()->setText("Niemand");
    dialog->password_edit()->setText("x");
    dialog->findChild<QPushButton*>("IDOK")->click();
    // Read right after OK: a refused login leaves the dialog shown, and Cancel then ends the modal
    // run.
    stayed_open = dialog->isVisible();
    dialog->findChild<QPushButton*>("IDCANCEL")->click();
  });
  h_->app->main_frame()->OnCommand(cmd::kLogin);
  EXPECT_TRUE(stayed_open);
  EXPECT_FALSE(h_->app->IsLoggedIn());
  const auto calls = h_->prompter.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].caption, "Login");
  EXPECT_EQ(calls[0].text, "Unbekannter Supervisor");
  EXPECT_EQ(calls[0].icon, PromptIcon::kExclamation);
  // Only the log names the unknown user; the prompt says only that the supervisor is unknown.
  EXPECT_THAT(site_.ProtokollTexts(), Contains("Unbekannter Benutzer Niemand hat versucht sich anzumelden"));
}

TEST_F(SupervisorTest, WrongPasswordLogsTheNameAndNeverThePassword) {
  ASSERT_TRUE(started_);
  EXPECT_FALSE(h_->LoginAs("Anna", "FalschesPasswort123"));
  const auto calls = h_->prompter.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].caption, "Login");
  EXPECT_EQ(calls[0].text, "Falsches Paßwort");
  EXPECT_THAT(site_.ProtokollTexts(), Contains("Benutzer Anna hat ein falsches Passwort eingegeben"));
  // The mistyped password must not appear anywhere in the logs.
  EXPECT_THAT(site_.AllLogs(), Not(HasSubstr("FalschesPasswort123")));
  // Stored as a hash, never as the password or something that gives it back.
  EXPECT_TRUE(db::IsSupervisorPasswordHash(StoredPassword("Anna")));
  EXPECT_THAT(StoredPassword("Anna"), Not(HasSubstr("anna-pw")));
  // Case matters.
  EXPECT_FALSE(h_->LoginAs("Anna", "ANNA-PW"));
  EXPECT_TRUE(h_->LoginAs("Anna", "anna-pw"));
}

// By keyboard: a refused login leaves the field to correct focused and
// its text selected, so the next keys replace the unknown name or the
// wrong password.
TEST_F(SupervisorTest, ARefusedLoginSelectsTheFieldToRetype) {
  ASSERT_TRUE(started_);
  // Drives the dialog only by keys sent to whatever widget has focus, so focus and selection after
  // each refusal decide where the next keys land.
  auto walk = [&](CSupervisorLoginDlg* dialog) {
    auto type = [](const QString& keys) { QTest::keyClicks(QApplication::focusWidget(), keys); };
    auto press = [](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    // The dialog opens with the name field focused.
    ASSERT_TRUE(PumpUntil([dialog] { return dialog->name_edit()->hasFocus(); }, std::chrono::seconds(10)));
    type("Niemand");
    press(Qt::Key_Tab);
    type("x");
    press(Qt::Key_Return);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->name_edit()->hasFocus());
    EXPECT_EQ(dialog->name_edit()->selectedText(), "Niemand");

    type("Anna");
    press(Qt::Key_Tab);
    type("falsch");
    press(Qt::Key_Return);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->name_edit()->text(), "Anna");
    EXPECT_TRUE(dialog->password_edit()->hasFocus());
    EXPECT_EQ(dialog->password_edit()->selectionStart(), 0);
    // Six characters, the length of "falsch": the whole wrong password is selected for overtyping.
    EXPECT_EQ(dialog->password_edit()->selectionLength(), 6);

    type("anna-pw");
    press(Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
  };
  OnNextModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<CSupervisorLoginDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    walk(dialog);
    // Closes the dialog if the walk stopped early, so the login command can return.
    if (dialog->isVisible()) dialog->reject();
  });
  h_->app->main_frame()->OnCommand(cmd::kLogin);
  EXPECT_TRUE(h_->app->IsLoggedIn());
  EXPECT_EQ(h_->app->SupervisorName(), "Anna");
  EXPECT_THAT(h_->PromptTexts(), ElementsAre("Unbekannter Supervisor", "Falsches Paßwort"));
}

TEST_F(SupervisorTest, LoginAndLogoutEventsCarryTheNameAndLogoutDropsServiceRights) {
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  EXPECT_TRUE(h_->app->HasServiceRights());
  EXPECT_TRUE(h_->app->main_frame()->system_close_enabled());
  h_->app->main_frame()->OnCommand(cmd::kLogout);
  EXPECT_FALSE(h_->app->IsLoggedIn());
  EXPECT_FALSE(h_->app->HasServiceRights());
  EXPECT_FALSE(h_->app->main_frame()->system_close_enabled());
  EXPECT_FALSE(h_->LoginAs("Niemand", "x"));
  const auto rows = site_.Protokoll();
  // The last row comes from the refused unknown login after logout and carries no supervisor name.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].text, "Supervisor angemeldet");
  EXPECT_EQ(rows[1].bediener, "Chef");
  EXPECT_EQ(rows[2].text, "Supervisor abgemeldet");
  EXPECT_EQ(rows[2].bediener, "Chef");
  EXPECT_EQ(rows[3].bediener, "");
}

TEST_F(SupervisorTest, IdleSupervisorIsLoggedOutAndInputKeepsHimIn) {
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Anna", "anna-pw"));
  CBedienerView* form = OpenForm();
  ASSERT_NE(form, nullptr);
  // The clock is advanced by hand and Supervise is called directly, so the idle check is
  // deterministic.
  h_->clock.Advance(59000);
  // A bare Shift press counts as input and restarts the idle time.
  QTest::keyClick(Find<QLineEdit>(form, "c1100"), Qt::Key_Shift);
  h_->clock.Advance(59000);
  // 59 s idle since the key, so still logged in; 2 s more make 61 s and the next check logs out,
  // putting the limit above 59 s and at most 61 s.
  h_->app->Supervise();
  EXPECT_TRUE(h_->app->IsLoggedIn());
  h_->clock.Advance(2000);
  h_->app->Supervise();
  EXPECT_FALSE(h_->app->IsLoggedIn());
  // The supervisor window went with the login.
  EXPECT_TRUE(PumpUntil([&] { return !h_->app->supervisor_window_open(); }));
  EXPECT_TRUE(h_->app->main_frame()->mdi_area()->subWindowList().isEmpty());
}

TEST_F(SupervisorTest, SupervisorWithoutServiceRightsSeesOnlyRowsWithoutThem) {
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Anna", "anna-pw"));
  CBedienerView* form = OpenForm();
  ASSERT_NE(form, nullptr);
  // Without service rights, only supervisors without them are listed; the two service supervisors
  // stay hidden.
  EXPECT_EQ(Names(form), (QStringList{"Anna", "Bert"}));
  EXPECT_EQ(Find<QLineEdit>(form, "c1100")->text(), "Anna");
  form->OnNew();
  EXPECT_FALSE(Find<QCheckBox>(form, "c1123")->isEnabled());
  Type(form, "c1100", "Dora");
  Type(form, "c1101", "d");
  Type(form, "c1104", "d");
  // setChecked works on a disabled box too; the save must still store no service right.
  Find<QCheckBox>(form, "c1123")->setChecked(true);  // not hers to give
  form->OnSave();
  auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
  // Read back from the database, not from the form, so the stored value is the one checked.
  EXPECT_EQ(db->QueryValue("SELECT Service FROM Bediener WHERE Name = 'Dora'").AsInteger(), 0);
  // A service name cannot be reused or reached from her list.
  form->OnNew();
  // The name exists, though hidden from this supervisor's list, and is still refused as a
  // duplicate.
  Type(form, "c1100", "Chef");
  form->OnSave();
  EXPECT_EQ(h_->prompter.Calls().back().text, "Supervisor ist bereits vorhanden");
}

TEST_F(SupervisorTest, ServiceSupervisorSeesEveryone) {
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  CBedienerView* form = OpenForm();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(Names(form).size(), 4);
  EXPECT_EQ(h_->app->main_frame()->windowTitle(), "Valdoria - Supervisor");
  // The stored hash is shown in no field.
  EXPECT_TRUE(Find<QLineEdit>(form, "c1101")->text().isEmpty());
  EXPECT_TRUE(Find<QLineEdit>(form, "c1100")->isReadOnly());
  // A second command brings the same window to the front.
  h_->app->main_frame()->OnCommand(cmd::kSupervisors);
  EXPECT_EQ(h_->app->main_frame()->mdi_area()->subWindowList().size(), 1);
  // At least the size of its kind, larger when the font needs it.
  QMdiSubWindow* sub = h_->app->main_frame()->mdi_area()->subWindowList().front();
  // The form's base size, grown only where its size hint is larger.
  EXPECT_EQ(sub->size(), QSize(415, 310).expandedTo(sub->sizeHint()));
}

TEST_F(SupervisorTest, PasswordsThatDifferOnlyInCaseAreRefused) {
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  CBedienerView* form = OpenForm();
  ASSERT_NE(form, nullptr);
  Activate(h_->app->main_frame());
  form->OnNew();
  Type(form, "c1100", "Dora");
  Type(form, "c1101", "Passwort");
  // The two entries differ only in the case of the first letter.
  Type(form, "c1104", "passwort");
  form->OnSave();
  ASSERT_FALSE(h_->prompter.Calls().empty());
  EXPECT_EQ(h_->prompter.Calls().back().text,
            "Die Passwortbestätigung stimmt nicht mit dem vergebenen Passwort überein.");
  EXPECT_TRUE(Find<QLineEdit>(form, "c1101")->text().isEmpty());
  EXPECT_TRUE(Find<QLineEdit>(form, "c1104")->text().isEmpty());
  // Both password fields are emptied and the password field takes focus, while the form stays in
  // new mode with no row added.
  EXPECT_TRUE(Find<QLineEdit>(form, "c1101")->hasFocus());
  EXPECT_EQ(form->mode(), CBedienerView::kNew);
  EXPECT_EQ(Names(form).size(), 4);
}

TEST_F(SupervisorTest, NewSupervisorIsStoredHashedLoggedAndCanLogIn) {
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  CBedienerView* form = OpenForm();
  ASSERT_NE(form, nullptr);
  form->OnNew();
  // An empty new entry is refused as incomplete.
  form->OnSave();  // nothing typed
  EXPECT_EQ(h_->prompter.Calls().back().text, "Unvollständige Supervisordaten");
  form->OnNew();
  // Typed with two trailing blanks; the log line shows the name without them.
  Type(form, "c1100", "Dora  ");
  Type(form, "c1101", "Dora-1");
  Type(form, "c1104", "Dora-1");
  form->OnSave();
  EXPECT_EQ(form->mode(), CBedienerView::kBrowse);
  EXPECT_THAT(site_.ProtokollTexts(), Contains("Neuer Supervisor angelegt: Dora"));
  EXPECT_TRUE(Names(form).contains("Dora"));
  EXPECT_EQ(Find<QListWidget>(form, "c1102")->currentItem()->text(), "Dora");
  EXPECT_TRUE(db::VerifySupervisorPassword(StoredPassword("Dora"), "Dora-1"));
  // Changing the name only keeps the password.
  form->OnChange();
  EXPECT_EQ(form->mode(), CBedienerView::kChange);
  Type(form, "c1100", "Doris");
  form->OnSave();
  EXPECT_THAT(site_.ProtokollTexts(), Contains("Supervisordaten geändert für: Doris"));
  EXPECT_TRUE(db::VerifySupervisorPassword(StoredPassword("Doris"), "Dora-1"));
  h_->app->main_frame()->OnCommand(cmd::kLogout);
  EXPECT_TRUE(h_->LoginAs("Doris", "Dora-1"));
  EXPECT_FALSE(h_->app->HasServiceRights());
}

TEST_F(SupervisorTest, EmptyPasswordWithEmptyConfirmationIsAccepted) {
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  CBedienerView* form = OpenForm();
  ASSERT_NE(form, nullptr);
  form->OnNew();
  Type(form, "c1100", "Emil");
  // Both password fields empty: the supervisor is stored and logs in with an empty password.
  form->OnSave();
  EXPECT_TRUE(Names(form).contains("Emil"));
  h_->app->main_frame()->OnCommand(cmd::kLogout);
  EXPECT_TRUE(h_->LoginAs("Emil", ""));
}

TEST_F(SupervisorTest, DeletingYourselfIsRefusedAndOthersGoAfterYes) {
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  CBedienerView* form = OpenForm();
  ASSERT_NE(form, nullptr);
  auto* list = Find<QListWidget>(form, "c1102");
  list->setCurrentItem(list->findItems("Chef", Qt::MatchExactly).front());
  // The logged-in supervisor cannot delete his own row.
  form->OnDelete();
  EXPECT_EQ(h_->prompter.Calls().back().text, "Der aktuelle Supervisor kann nicht gelöscht werden");
  EXPECT_TRUE(Names(form).contains("Chef"));

  list->setCurrentItem(list->findItems("Bert", Qt::MatchExactly).front());
  EXPECT_EQ(Find<QLineEdit>(form, "c1100")->text(), "Bert");
  // Each question takes the next queued answer: No first leaves the row, Yes then deletes it.
  h_->prompter.QueueAnswer(PromptAnswer::kNo);
  form->OnDelete();
  EXPECT_EQ(h_->prompter.Calls().back().text, "Wollen Sie den Supervisor Bert wirklich löschen?");
  EXPECT_EQ(h_->prompter.Calls().back().buttons, PromptButtons::kYesNoCancel);
  EXPECT_TRUE(Names(form).contains("Bert"));
  h_->prompter.QueueAnswer(PromptAnswer::kYes);
  form->OnDelete();
  EXPECT_FALSE(Names(form).contains("Bert"));
  EXPECT_THAT(site_.ProtokollTexts(), Contains("Supervisor Bert gelöscht"));
  // After the delete the list selects its first row.
  EXPECT_EQ(list->currentRow(), 0);
}

TEST_F(SupervisorTest, ClosingWithUnsavedChangesAsksAndCancelKeepsTheWindow) {
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  CBedienerView* form = OpenForm();
  ASSERT_NE(form, nullptr);
  form->OnNew();
  Type(form, "c1100", "Fritz");
  QMdiSubWindow* frame = h_->app->main_frame()->mdi_area()->activeSubWindow();
  // Cancel on the save question makes close() return false and keeps the window.
  h_->prompter.QueueAnswer(PromptAnswer::kCancel);
  EXPECT_FALSE(frame->close());
  EXPECT_EQ(h_->prompter.Calls().back().text, "Sollen die Änderungen gespeichert werden?");
  EXPECT_EQ(h_->prompter.Calls().back().icon, PromptIcon::kQuestion);
  EXPECT_TRUE(h_->app->supervisor_window_open());
  h_->prompter.QueueAnswer(PromptAnswer::kNo);
  // No discards the unsaved input and lets the window close; nothing is logged for it.
  EXPECT_TRUE(frame->close());
  ASSERT_TRUE(PumpUntil([&] { return !h_->app->supervisor_window_open(); }));
  EXPECT_THAT(site_.ProtokollTexts(), Not(Contains("Neuer Supervisor angelegt: Fritz")));
}

TEST_F(SupervisorTest, LogoutClosesTheProgramsMessageBoxAndWaitsForTheAccessTimeDialog) {
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  ASSERT_NE(OpenForm(), nullptr);
  // A message box shown by the program is closed by the logout, which does not make it wait.
  QMessageBox box(QMessageBox::Question, "KZV", "Sollen die Änderungen gespeichert werden?",
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  box.show();
  // A plain widget with only this title holds the logout back until it is closed; the second
  // logout then goes through.
  QWidget access_times;
  access_times.setWindowTitle("Zutrittszeiten");
  access_times.show();
  h_->app->main_frame()->OnCommand(cmd::kLogout);
  EXPECT_FALSE(box.isVisible());
  EXPECT_TRUE(h_->app->IsLoggedIn());
  access_times.close();
  h_->app->main_frame()->OnCommand(cmd::kLogout);
  EXPECT_FALSE(h_->app->IsLoggedIn());
}

TEST_F(SupervisorTest, CtrlAltXEndsTheProgramEvenWithTheLoginDialogOpen) {
  ASSERT_TRUE(started_);
  bool closed_with_dialog = false;
  OnNextModal([&](QWidget* modal) {
    // Sent to the modal login dialog; the main frame is already closed while the dialog's callback
    // still runs.
    QTest::keyClick(modal, Qt::Key_X, Qt::ControlModifier | Qt::AltModifier);
    closed_with_dialog = h_->app->main_frame()->closed();
  });
  h_->app->main_frame()->OnCommand(cmd::kLogin);
  EXPECT_TRUE(closed_with_dialog);
  EXPECT_FALSE(h_->app->IsLoggedIn());
}

TEST_F(SupervisorTest, SelectingAnotherRowWithChangesAsksAndYesSaves) {
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  CBedienerView* form = OpenForm();
  ASSERT_NE(form, nullptr);
  form->OnNew();
  Type(form, "c1100", "Gerd");
  // Yes to the save question asked on selecting another row saves the new supervisor before the
  // selected one is shown.
  h_->prompter.QueueAnswer(PromptAnswer::kYes);
  auto* list = Find<QListWidget>(form, "c1102");
  list->setCurrentItem(list->findItems("Bert", Qt::MatchExactly).front());
  EXPECT_THAT(site_.ProtokollTexts(), Contains("Neuer Supervisor angelegt: Gerd"));
  EXPECT_EQ(form->mode(), CBedienerView::kBrowse);
  EXPECT_EQ(Find<QLineEdit>(form, "c1100")->text(), "Bert");
  EXPECT_EQ(list->currentItem()->text(), "Bert");
}

// The supervisors stored, by name, and the events about supervisors.
std::string StoredSupervisors(const Site& site) {
  // One "Name; " piece per stored supervisor in name order, with " S" after a service supervisor,
  // e.g. "Chef S; ".
  auto db = dao::Database::Open(db::DatabasePath(site.dir()));
  std::string out;
  auto st = db->Prepare("SELECT Name, Service FROM Bediener ORDER BY Name");
  while (st->Step()) out += st->Column(0).AsText() + (st->Column(1).AsInteger() != 0 ? " S" : "") + "; ";
  return out;
}
// Log texts containing "Supervisor", which also matches "Supervisordaten geändert für: ...".
std::vector<std::string> SupervisorEvents(const Site& site) {
  std::vector<std::string> out;
  for (const std::string& text : site.ProtokollTexts()) {
    if (text.find("Supervisor") != std::string::npos) out.push_back(text);
  }
  return out;
}

// Ändern on the supervisor `changed`, or Neu when that is nullptr.
void StartEditing(CBedienerView* form, const char* changed) {
  // A supervisor name that is not listed selects nothing, since value(0) gives nullptr.
  auto* list = form->findChild<QListWidget*>(QStringLiteral("c1102"));
  if (changed != nullptr) list->setCurrentItem(list->findItems(changed, Qt::MatchExactly).value(0));
  // c1108 starts changing the selected supervisor, c1103 starts a new one.
  QTest::mouseClick(form->findChild<QPushButton*>(changed != nullptr ? "c1108" : "c1103"), Qt::LeftButton);
}

// A refused save leaves the supervisor form in its editing state: each
// Speichern checks again and says why, closing asks, and Yes to that keeps
// the window open while the save is refused. Put right, the input is saved.
TEST_F(SupervisorTest, RefusedSaveKeepsTheFormEditingUntilSavedOrGivenUp) {
  // Each case edits once, saves twice, tries to close with Yes and then gives up with No, checking
  // that nothing reaches the database or the log.
  struct Case {
    const char* what;
    const char* changed;  // the supervisor changed; nullptr: a new one
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"new supervisor with a name taken", nullptr, "Anna", "Supervisor ist bereits vorhanden"},
      {"new supervisor without a name", nullptr, "  ", "Unvollständige Supervisordaten"},
      {"Bert renamed to a name taken", "Bert", "Anna", "Supervisor ist bereits vorhanden"},
  };
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  const std::string stored = StoredSupervisors(site_);
  const size_t events = SupervisorEvents(site_).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CBedienerView* form = OpenForm();
    ASSERT_NE(form, nullptr);
    const QPointer<QMdiSubWindow> frame(h_->app->main_frame()->mdi_area()->activeSubWindow());
    StartEditing(form, c.changed);
    const CBedienerView::Mode mode = form->mode();
    Type(form, "c1100", QString::fromUtf8(c.name));
    h_->prompter.Clear();
    // Each click on save (c1106) checks again: one more prompt per click, with mode, modified flag
    // and the editable name unchanged.
    for (size_t n = 1; n <= 2; ++n) {
      QTest::mouseClick(Find<QPushButton>(form, "c1106"), Qt::LeftButton);
      ASSERT_EQ(h_->prompter.CallCount(), n);
      EXPECT_EQ(h_->prompter.Calls().back().text, c.message);
      EXPECT_EQ(form->mode(), mode);
      EXPECT_TRUE(form->IsFormModified());
      EXPECT_FALSE(Find<QLineEdit>(form, "c1100")->isReadOnly());
    }
    // The refused form is checked for fit and captured in one case only.
    if (c.changed == nullptr && std::string(c.name) == "Anna") {
      EXPECT_THAT(testsupport::WidgetsSmallerThanHint(frame), ::testing::IsEmpty());
      EXPECT_FALSE(testsupport::SaveScreenshot(frame, QStringLiteral("supervisor_form_refused")).isEmpty());
    }
    // Yes to the save question runs the same refused save, so close() returns false and a fourth
    // prompt repeats the reason.
    h_->prompter.QueueAnswer(PromptAnswer::kYes);
    EXPECT_FALSE(frame->close());
    EXPECT_EQ(h_->PromptTexts(),
              (std::vector<std::string>{c.message, c.message, "Sollen die Änderungen gespeichert werden?", c.message}));
    EXPECT_TRUE(h_->app->supervisor_window_open());
    EXPECT_EQ(StoredSupervisors(site_), stored);
    EXPECT_EQ(SupervisorEvents(site_).size(), events);
    // No gives the input up; the window closes and the next case opens a fresh form.
    h_->prompter.QueueAnswer(PromptAnswer::kNo);
    EXPECT_TRUE(frame->close());
    ASSERT_TRUE(PumpUntil([&] { return !h_->app->supervisor_window_open(); }));
  }

  // Put right, the refused input is saved.
  CBedienerView* form = OpenForm();
  ASSERT_NE(form, nullptr);
  StartEditing(form, nullptr);
  // Refused first as a duplicate, then saved under a free name in the same editing session.
  Type(form, "c1100", "Anna");
  QTest::mouseClick(Find<QPushButton>(form, "c1106"), Qt::LeftButton);
  Type(form, "c1100", "Gerd");
  QTest::mouseClick(Find<QPushButton>(form, "c1106"), Qt::LeftButton);
  EXPECT_EQ(form->mode(), CBedienerView::kBrowse);
  EXPECT_FALSE(form->IsFormModified());
  EXPECT_EQ(StoredSupervisors(site_), "Anna; Bert; Chef S; Gerd; Technik S; ");
  EXPECT_THAT(SupervisorEvents(site_), Contains("Neuer Supervisor angelegt: Gerd"));
}

// Pasted: the keyboard gives no control character.
void Paste(CBedienerView* form, const char* id, const QString& text) {
  // Pasting puts characters into the field that key clicks cannot produce; the assert makes sure
  // the field holds them exactly before saving.
  auto* edit = form->findChild<QLineEdit*>(QString::fromLatin1(id));
  QApplication::clipboard()->setText(text);
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(edit->text(), text) << id;
}

constexpr char kPersianName[] = "\u0639\u0644\u06CC\u200C\u0631\u0636\u0627";  // ZWNJ between letters
constexpr char kSinhalaName[] = "\u0DC1\u0DCA\u200D\u0DBB\u0DD3";              // ZWJ after the virama
constexpr char kMalayalamName[] = "\u0D30\u0D3E\u0D1C\u0D4D\u200C\u0D15\u0D41\u0D2E\u0D3E\u0D7C";  // ZWNJ after it

// The rule kzv-admin applies: a name entered, or a password typed, that
// would show nothing or something other than it is, is refused with the
// reason and stays in its field to be put right; each Speichern checks
// again.
TEST_F(SupervisorTest, ANameOrPasswordThatWouldNotShowWhatItIsIsRefusedAndKeptInItsField) {
  // The first table is typed into a new supervisor, the second into a change of Bert; the password
  // is pasted into both password fields unless it is nullptr.
  const struct {
    const char* what;
    const char* name;
    const char* password;  // typed twice; nullptr: none typed
    const char* message;
    const char* field;  // the field refused
  } new_supervisor[] =
      {
          {"blank braille cell", "\u2800", "x", "Der Name des Supervisors enthält kein sichtbares Zeichen.", "c1100"},
          {"lone combining acute", "\u0301", "x", "Der Name des Supervisors enthält kein sichtbares Zeichen.", "c1100"},
          {"acute before the name", "\u0301Dora", "x",
           "Der Name des Supervisors beginnt mit einem Akzent- oder Kombinationszeichen ohne Grundzeichen.", "c1100"},
          {"right-to-left mark", "Do\u200Fra", "x",
           "Der Name des Supervisors enthält unsichtbare Format-, Zeilen- oder Richtungszeichen.", "c1100"},
          {"joiner in a Latin name", "Do\u200Dra", "x",
           "Der Name des Supervisors enthält unsichtbare Format-, Zeilen- oder Richtungszeichen.", "c1100"},
          {"DEL", "Do\x7Fra", "x", "Der Name des Supervisors enthält Steuerzeichen.", "c1100"},
          {"password of blank braille cells", "Dora", "\u2800\u2800", "Das Passwort enthält kein sichtbares Zeichen.",
           "c1101"},
          {"password with a C1 control", "Dora", "\u0085geheim", "Das Passwort enthält Steuerzeichen.", "c1101"},
      },
    bert_changed[] = {
        {"renamed to the blank braille cell", "\u2800", nullptr,
         "Der Name des Supervisors enthält kein sichtbares Zeichen.", "c1100"},
        {"renamed with a C1 control", "Be\u0085rt", nullptr, "Der Name des Supervisors enthält Steuerzeichen.",
         "c1100"},
        {"renamed with a no-break space last", "Bert\u00A0", nullptr,
         "Der Name des Supervisors endet mit einem Leerzeichen.", "c1100"},
        {"password with a zero-width space", "Bert", "ge\u200Bheim",
         "Das Passwort enthält unsichtbare Format-, Zeilen- oder Richtungszeichen.", "c1101"},
    };
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  const std::string stored = StoredSupervisors(site_);
  const size_t events = SupervisorEvents(site_).size();
  // One form per table: nullptr starts a new supervisor, "Bert" changes that one, and all the
  // table's cases run in that one editing session.
  for (const char* changed : {static_cast<const char*>(nullptr), "Bert"}) {
    CBedienerView* form = OpenForm();
    ASSERT_NE(form, nullptr);
    Activate(h_->app->main_frame());
    const QPointer<QMdiSubWindow> frame(h_->app->main_frame()->mdi_area()->activeSubWindow());
    StartEditing(form, changed);
    const CBedienerView::Mode mode = form->mode();
    using Case = std::remove_extent_t<decltype(new_supervisor)>;
    const std::span<const Case> cases =
        changed == nullptr ? std::span<const Case>(new_supervisor) : std::span<const Case>(bert_changed);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(changed == nullptr ? "new supervisor: " : "Bert ") + c.what);
      const QString name = QString::fromUtf8(c.name);
      const QString password = QString::fromUtf8(c.password == nullptr ? "" : c.password);
      Paste(form, "c1100", name);
      if (c.password != nullptr) {
        Paste(form, "c1101", password);
        Paste(form, "c1104", password);
      }
      h_->prompter.Clear();
      QTest::mouseClick(Find<QPushButton>(form, "c1106"), Qt::LeftButton);
      // Exactly one message per case, and only the refused field has focus afterwards, whatever
      // was pasted into the other fields.
      ASSERT_EQ(h_->PromptTexts(), std::vector<std::string>{c.message});
      EXPECT_EQ(h_->prompter.Calls()[0].caption, "KZV");
      EXPECT_EQ(h_->prompter.Calls()[0].icon, PromptIcon::kExclamation);
      EXPECT_EQ(Find<QLineEdit>(form, "c1100")->text(), name);
      if (c.password != nullptr) {
        EXPECT_EQ(Find<QLineEdit>(form, "c1101")->text(), password);
        EXPECT_EQ(Find<QLineEdit>(form, "c1104")->text(), password);
      }
      EXPECT_TRUE(Find<QLineEdit>(form, c.field)->hasFocus());
      EXPECT_EQ(form->mode(), mode);
      EXPECT_TRUE(form->IsFormModified());
    }
    EXPECT_EQ(StoredSupervisors(site_), stored);
    EXPECT_EQ(SupervisorEvents(site_).size(), events);
    // The whole session is given up, so nothing of it is stored.
    h_->prompter.QueueAnswer(PromptAnswer::kNo);
    EXPECT_TRUE(frame->close());
    ASSERT_TRUE(PumpUntil([&] { return !h_->app->supervisor_window_open(); }));
  }
}

// Typed blanks, as kzv-admin and the cashier form take them: blanks at the
// end are dropped (the name is stored, logged and listed without them), one
// at the start or nothing but blanks is refused, and the refused name stays
// in the field with the focus, the form editing.
TEST_F(SupervisorTest, TrailingBlanksAreDroppedAsKzvAdminDropsThem) {
  // Cases run in one form; a stored case leaves it browsing, a refused one leaves it editing.
  const struct {
    const char* changed;  // the supervisor renamed; nullptr: a new one
    const char* typed;
    const char* stored;   // nullptr: refused
    const char* message;  // the refusal
  } cases[] = {
      {nullptr, "Dora ", "Dora", nullptr},
      {"Bert", "Bernd   ", "Bernd", nullptr},
      {nullptr, "   ", nullptr, "Unvollständige Supervisordaten"},
      {"Anna", "  ", nullptr, "Unvollständige Supervisordaten"},
      {nullptr, " Emil", nullptr, "Der Name des Supervisors beginnt mit einem Leerzeichen."},
      {nullptr, "Anna ", nullptr, "Supervisor ist bereits vorhanden"},
  };
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  CBedienerView* form = OpenForm();
  ASSERT_NE(form, nullptr);
  Activate(h_->app->main_frame());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.changed == nullptr ? "new: \"" : "renamed: \"") + c.typed + "\"");
    // Gives the refused input up by selecting another row and answering No; switching between rows
    // 0 and 1 always picks a row other than the current one.
    if (form->mode() != CBedienerView::kBrowse) {
      h_->prompter.QueueAnswer(PromptAnswer::kNo);  // the last refused input given up
      auto* list = Find<QListWidget>(form, "c1102");
      list->setCurrentRow(list->currentRow() == 0 ? 1 : 0);
    }
    ASSERT_EQ(form->mode(), CBedienerView::kBrowse);
    StartEditing(form, c.changed);
    const CBedienerView::Mode mode = form->mode();
    Type(form, "c1100", QString::fromUtf8(c.typed));
    h_->prompter.Clear();
    QTest::mouseClick(Find<QPushButton>(form, "c1106"), Qt::LeftButton);
    PumpUntil([] { return false; }, std::chrono::seconds(0));
    // A stored case must not prompt, and the form, log, list and name field all show the name
    // without trailing blanks.
    if (c.stored != nullptr) {
      EXPECT_THAT(h_->PromptTexts(), ::testing::IsEmpty());
      EXPECT_EQ(form->mode(), CBedienerView::kBrowse);
      EXPECT_THAT(StoredSupervisors(site_), HasSubstr(std::string("; ") + c.stored + "; "));
      EXPECT_EQ(SupervisorEvents(site_).back(),
                std::string(c.changed == nullptr ? "Neuer Supervisor angelegt: " : "Supervisordaten geändert für: ") +
                    c.stored);
      EXPECT_THAT(Names(form), Contains(QString::fromUtf8(c.stored)));
      EXPECT_EQ(Find<QLineEdit>(form, "c1100")->text().toStdString(), c.stored);
      continue;
    }
    // A refused case keeps the typed text, blanks included, with focus in the name field.
    EXPECT_EQ(h_->PromptTexts(), std::vector<std::string>{c.message});
    EXPECT_EQ(Find<QLineEdit>(form, "c1100")->text().toStdString(), c.typed);
    EXPECT_TRUE(Find<QLineEdit>(form, "c1100")->hasFocus());
    EXPECT_EQ(form->mode(), mode);
    EXPECT_TRUE(form->IsFormModified());
  }
  // Bert became "Bernd" and "Dora" was added; every other case was refused.
  EXPECT_EQ(StoredSupervisors(site_), "Anna; Bernd; Chef S; Dora; Technik S; ");
}

// Names and passwords that need a joiner in their script are taken as they
// are, and log in.
TEST_F(SupervisorTest, NamesAndPasswordsWithTheJoinersTheirScriptNeedsAreTaken) {
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  CBedienerView* form = OpenForm();
  ASSERT_NE(form, nullptr);
  Activate(h_->app->main_frame());
  // Each pair is a name and the password typed twice; the second password is empty.
  for (const auto& [name, password] : {std::pair{kPersianName, kSinhalaName}, std::pair{kMalayalamName, ""}}) {
    SCOPED_TRACE(name);
    StartEditing(form, nullptr);
    Paste(form, "c1100", QString::fromUtf8(name));
    Paste(form, "c1101", QString::fromUtf8(password));
    Paste(form, "c1104", QString::fromUtf8(password));
    QTest::mouseClick(Find<QPushButton>(form, "c1106"), Qt::LeftButton);
    EXPECT_THAT(h_->PromptTexts(), ::testing::IsEmpty());
    EXPECT_EQ(form->mode(), CBedienerView::kBrowse);
    EXPECT_THAT(SupervisorEvents(site_), Contains("Neuer Supervisor angelegt: " + std::string(name)));
  }
  h_->app->main_frame()->OnCommand(cmd::kLogout);
  // The stored name and password, joiners included, give a working login.
  EXPECT_TRUE(h_->LoginAs(kPersianName, kSinhalaName));
}

// A supervisor stored before under a name the rule refuses keeps it when
// only his password changes.
TEST_F(SupervisorTest, AStoredNameIsJudgedOnlyWhenItIsEnteredAgain) {
  ASSERT_TRUE(started_);
  // Stored directly in the database, past the form's rule, with a joiner inside a Latin name.
  site_.AddSupervisor("Be\u200Drt", "alt", false);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  CBedienerView* form = OpenForm();
  ASSERT_NE(form, nullptr);
  Activate(h_->app->main_frame());
  StartEditing(form, "Be\u200Drt");
  ASSERT_EQ(form->mode(), CBedienerView::kChange);
  // Only the password is typed; the name field is untouched, so its stored value passes.
  Paste(form, "c1101", "neu");
  Paste(form, "c1104", "neu");
  QTest::mouseClick(Find<QPushButton>(form, "c1106"), Qt::LeftButton);
  EXPECT_THAT(h_->PromptTexts(), ::testing::IsEmpty());
  EXPECT_EQ(form->mode(), CBedienerView::kBrowse);
  EXPECT_THAT(SupervisorEvents(site_), Contains("Supervisordaten geändert für: Be\u200Drt"));
}

// Picking another supervisor with unsaved input asks the save question. Yes
// with a refused save, and Cancel, keep the supervisor being edited with
// the input and the list's selection; No gives the input up and shows the
// one picked.
TEST_F(SupervisorTest, PickingAnotherSupervisorKeepsARefusedInput) {
  struct Case {
    const char* what;
    PromptAnswer answer;
    bool refused;
    bool stays;
  };
  // Yes runs the refused save and keeps Bert's edit; Cancel keeps it without saving; No drops it
  // and moves to the clicked row.
  const Case cases[] = {
      {"Yes", PromptAnswer::kYes, true, true},
      {"Cancel", PromptAnswer::kCancel, false, true},
      {"No", PromptAnswer::kNo, false, false},
  };
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  const std::string stored = StoredSupervisors(site_);
  const size_t events = SupervisorEvents(site_).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CBedienerView* form = OpenForm();
    ASSERT_NE(form, nullptr);
    StartEditing(form, "Bert");
    // "Anna" is taken, so a save triggered by Yes is refused.
    Type(form, "c1100", "Anna");  // taken
    auto* list = Find<QListWidget>(form, "c1102");
    h_->prompter.Clear();
    h_->prompter.QueueAnswer(c.answer);
    QListWidgetItem* technik = list->findItems("Technik", Qt::MatchExactly).value(0);
    // Clicks Technik's row in the list as a user would, which asks the save question.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(technik).center());
    // The click selects its row after the pick; the form puts it back then.
    EXPECT_TRUE(PumpUntil([&] { return list->selectedItems() == QList<QListWidgetItem*>{list->currentItem()}; },
                          std::chrono::seconds(10)));

    std::vector<std::string> said{"Sollen die Änderungen gespeichert werden?"};
    if (c.refused) said.push_back("Supervisor ist bereits vorhanden");
    EXPECT_EQ(h_->PromptTexts(), said);
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text().toStdString(), c.stays ? "Bert" : "Technik");
    EXPECT_EQ(Find<QLineEdit>(form, "c1100")->text().toStdString(), c.stays ? "Anna" : "Technik");
    EXPECT_EQ(form->mode(), c.stays ? CBedienerView::kChange : CBedienerView::kBrowse);
    EXPECT_EQ(form->IsFormModified(), c.stays);
    EXPECT_EQ(StoredSupervisors(site_), stored);
    EXPECT_EQ(SupervisorEvents(site_).size(), events);

    QMdiSubWindow* frame = h_->app->main_frame()->mdi_area()->activeSubWindow();
    // When the input was given up there is no question and the queued answer is not used.
    h_->prompter.QueueAnswer(PromptAnswer::kNo);  // asked only while the input is kept
    EXPECT_TRUE(frame->close());
    ASSERT_TRUE(PumpUntil([&] { return !h_->app->supervisor_window_open(); }));
  }
}

// Password and confirmation that differ are refused and both emptied; the
// emptied fields are no password typed, so saving the other changes then
// keeps the stored password instead of emptying it.
TEST_F(SupervisorTest, RefusedConfirmationNeverEmptiesAStoredPassword) {
  ASSERT_TRUE(started_);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  CBedienerView* form = OpenForm();
  ASSERT_NE(form, nullptr);
  StartEditing(form, "Bert");
  Type(form, "c1100", "Berta");
  Type(form, "c1101", "neu-1");
  // Confirmation differs from the password, so the save is refused and both fields are emptied.
  Type(form, "c1104", "neu-2");
  h_->prompter.Clear();
  QTest::mouseClick(Find<QPushButton>(form, "c1106"), Qt::LeftButton);
  EXPECT_EQ(h_->PromptTexts(),
            (std::vector<std::string>{"Die Passwortbestätigung stimmt nicht mit dem vergebenen Passwort überein."}));
  EXPECT_EQ(form->mode(), CBedienerView::kChange);
  EXPECT_TRUE(form->IsFormModified());  // the new name
  // The emptied password fields count as no password typed, so the second save stores only the
  // rename.
  QTest::mouseClick(Find<QPushButton>(form, "c1106"), Qt::LeftButton);
  EXPECT_EQ(form->mode(), CBedienerView::kBrowse);
  EXPECT_EQ(StoredSupervisors(site_), "Anna; Berta; Chef S; Technik S; ");
  // The old password "bert" still verifies under the new name.
  EXPECT_TRUE(db::VerifySupervisorPassword(StoredPassword("Berta"), "bert"));
  EXPECT_THAT(SupervisorEvents(site_), Contains("Supervisordaten geändert für: Berta"));
}

}  // namespace
}  // namespace kzv::frame_testing
