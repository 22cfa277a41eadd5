// The cashier form as the program opens it on a site, over the site's real
// database: a refused value keeps the record unsaved until it is saved or
// given up, the optical site's form has the hands and an answering
// "Alarmfinger erfassen", and every field the mode does not let the
// supervisor type into looks read-only (the supervisor form's too).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolBar>
#include <QWindow>
#include <optional>

#include "kzv/testsupport/db_fixture.h"
#include "kzv/testsupport/frame_fixture.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/bediener_view.h"
#include "kzv/ui/finger_enrol_view.h"
#include "kzv/ui/qt_prompter.h"

namespace kzv::frame_testing {
namespace {

using ::testing::IsEmpty;

constexpr const char* kSaveQuestion = "Sollen die Änderungen gespeichert werden?";

class CashierFormOnASite : public ::testing::Test {
 protected:
  void Start(const std::string& system, const std::string& extra_ini = "") {
    site_.WriteEnrollmentStation(system, extra_ini);
    site_.AddSupervisor("Chef", "Geheim1", true);
    {
      auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
      db::testing::AddCashier(*db, 12, "Meier");
      // A number this form never gives, from a database of older days.
      db::testing::AddCashier(*db, 4711, "Zander");
    }
    h_ = std::make_unique<Harness>(site_);
    frame_ = h_->StartToMainWindow();
    ASSERT_NE(frame_, nullptr);
    frame_->resize(1024, 768);
    ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1")) << ::testing::PrintToString(h_->PromptTexts());
  }
  ~CashierFormOnASite() override {
    if (h_ && h_->app->main_frame() != nullptr) h_->app->main_frame()->CloseProgram();
    h_.reset();
  }

  template <class T = QWidget>
  T* W(QMdiSubWindow* sub, const char* name) {
    T* w = sub->widget()->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Click(QMdiSubWindow* sub, const char* name) { QTest::mouseClick(W<QPushButton>(sub, name), Qt::LeftButton); }
  void Type(QMdiSubWindow* sub, const char* name, const QString& text) {
    auto* edit = W<QLineEdit>(sub, name);
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
  }
  // The toolbar's "Speichern", clicked.
  void ToolbarSave() {
    auto* toolbar = frame_->findChild<QToolBar*>(QStringLiteral("59392"));
    QAction* save = frame_->findChild<QAction*>(QStringLiteral("tb%1").arg(cmd::kRecordSave));
    ASSERT_NE(toolbar, nullptr);
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->isEnabled());
    QTest::mouseClick(toolbar->widgetForAction(save), Qt::LeftButton);
  }
  std::vector<std::string> Prompts() { return h_->PromptTexts(); }
  std::string Cashiers() {
    auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
    std::string out;
    auto st = db->Prepare("SELECT ID, Name, Gesperrt FROM Kassierer ORDER BY ID");
    while (st->Step()) {
      out += std::to_string(st->Column(0).AsInteger()) + " " + st->Column(1).AsText() +
             (st->Column(2).AsInteger() != 0 ? " gesperrt" : "") + "; ";
    }
    return out;
  }
  // The events about cashiers, in order.
  std::vector<std::string> CashierEvents() {
    std::vector<std::string> out;
    for (const std::string& text : site_.ProtokollTexts()) {
      if (text.find("Kassierer") != std::string::npos) out.push_back(text);
    }
    return out;
  }

  Site site_;
  std::unique_ptr<Harness> h_;
  CMainFrame* frame_ = nullptr;
};

// A value the record exchange refuses leaves the form in its editing state:
// each save (button or toolbar) checks again and says why, closing asks the
// save question, and Yes to it keeps the form open while the value is still
// refused. Nothing is written until the value is put right or given up.
TEST_F(CashierFormOnASite, RefusedValueKeepsTheRecordUnsavedUntilSavedOrGivenUp) {
  struct Case {
    const char* what;
    bool new_record;  // else Zander (4711) in the change mode, only "gesperrt" ticked
    const char* id;
    const char* name;
    const char* message;       // its start
    const char* corrected_id;  // typed after the refusals and saved; nullptr: given up with No
  };
  const Case cases[] = {
      {"number below 10", true, "9", "Neu", "Geben Sie eine ganze Zahl zwischen 10 und 99 ein.", "10"},
      {"no number", true, "1x", "Neu", "Geben Sie eine ganze Zahl ein.", nullptr},
      {"name with a separator", true, "20", "Ne;u", "Der Name darf", nullptr},
      {"lock flag of a number out of range", false, nullptr, nullptr,
       "Geben Sie eine ganze Zahl zwischen 10 und 99 ein.", nullptr},
  };
  Start("ORVANTIK");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stored = Cashiers();
    const size_t events = CashierEvents().size();
    auto new_events = [&] {
      const std::vector<std::string> all = CashierEvents();
      return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(events), all.end());
    };
    QMdiSubWindow* sub = h_->OpenWindow(cmd::kCashiers);
    ASSERT_NE(sub, nullptr);
    auto* view = qobject_cast<CKassiererView*>(sub->widget());
    ASSERT_NE(view, nullptr);
    const QPointer<QMdiSubWindow> window(sub);
    auto still_open = [&] { return !window.isNull() && window->isVisible(); };
    h_->prompter.Clear();
    if (c.new_record) {
      Click(sub, "c1109");
      Type(sub, "c1104", QString::fromUtf8(c.id));
      Type(sub, "c1111", QString::fromUtf8(c.name));
    } else {
      auto* list = W<QListWidget>(sub, "c1122");
      list->setCurrentItem(list->findItems(QStringLiteral("4711\tZander"), Qt::MatchExactly).value(0));
      ASSERT_EQ(W<QLineEdit>(sub, "c1111")->text(), "Zander");
      Click(sub, "c1112");
      QTest::mouseClick(W<QCheckBox>(sub, "c1117"), Qt::LeftButton);
    }
    const int mode = view->mode();
    auto said = [&](size_t n) {
      const std::vector<std::string> prompts = Prompts();
      EXPECT_EQ(prompts.size(), n) << ::testing::PrintToString(prompts);
      return !prompts.empty() && prompts.back().rfind(c.message, 0) == 0;
    };

    Click(sub, "c1107");
    EXPECT_TRUE(said(1));
    Click(sub, "c1107");  // again: checked again, said again
    EXPECT_TRUE(said(2));
    ToolbarSave();
    EXPECT_TRUE(said(3));
    EXPECT_EQ(view->mode(), mode);
    EXPECT_TRUE(view->IsModified());

    // "Schließen" asks; Cancel keeps the form, Yes saves, is refused again
    // and keeps it too.
    h_->prompter.QueueAnswer(PromptAnswer::kCancel);
    Click(sub, "c1186");
    EXPECT_EQ(Prompts().back(), kSaveQuestion);
    ASSERT_TRUE(still_open());
    h_->prompter.QueueAnswer(PromptAnswer::kYes);
    Click(sub, "c1186");
    EXPECT_TRUE(said(6));
    ASSERT_TRUE(still_open());
    EXPECT_EQ(Cashiers(), stored);
    EXPECT_THAT(new_events(), IsEmpty());

    if (c.corrected_id != nullptr) {
      Type(sub, "c1104", QString::fromUtf8(c.corrected_id));
      Click(sub, "c1107");
      EXPECT_TRUE(said(6));  // nothing more to say
      EXPECT_EQ(view->mode(), CKassiererView::kBrowse);
      EXPECT_EQ(new_events(), (std::vector<std::string>{"Neuer Kassierer angelegt: Neu"}));
      ASSERT_EQ(Cashiers(), "10 Neu; " + stored);
      sub->close();  // nothing unsaved: no question
      EXPECT_TRUE(said(6));
    } else {
      h_->prompter.QueueAnswer(PromptAnswer::kNo);
      Click(sub, "c1186");
      EXPECT_EQ(Prompts().back(), kSaveQuestion);
    }
    ASSERT_TRUE(PumpUntil([this] { return !h_->app->cashier_window_open(); }));
  }
}

// Picking another cashier with unsaved input asks the save question. Yes
// with a value the save refuses, and Cancel, keep the record being edited:
// its input, its mode and its entry in the list, and the next Speichern
// still says why. No gives the input up and shows the cashier picked.
// Nothing is written either way.
TEST_F(CashierFormOnASite, PickingAnotherCashierKeepsTheRecordUntilSavedOrGivenUp) {
  struct Case {
    const char* what;
    bool new_record;  // numbered 9; else Zander (4711) in the change mode, "gesperrt" ticked
    PromptAnswer answer;
    bool refused;  // the answer saves, and the save is refused
    bool stays;
  };
  const Case cases[] = {
      {"new cashier, Yes", true, PromptAnswer::kYes, true, true},
      {"changed cashier, Yes", false, PromptAnswer::kYes, true, true},
      {"new cashier, Cancel", true, PromptAnswer::kCancel, false, true},
      {"changed cashier, No", false, PromptAnswer::kNo, false, false},
  };
  const std::string range = "Geben Sie eine ganze Zahl zwischen 10 und 99 ein.";
  Start("ORVANTIK");
  const std::string stored = Cashiers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QMdiSubWindow* sub = h_->OpenWindow(cmd::kCashiers);
    ASSERT_NE(sub, nullptr);
    auto* view = qobject_cast<CKassiererView*>(sub->widget());
    ASSERT_NE(view, nullptr);
    auto* list = W<QListWidget>(sub, "c1122");
    auto entry = [&](const char* text) { return list->findItems(QString::fromUtf8(text), Qt::MatchExactly).value(0); };
    const char* edited = c.new_record ? "12\tMeier" : "4711\tZander";
    const char* picked = c.new_record ? "4711\tZander" : "12\tMeier";
    list->setCurrentItem(entry(edited));
    if (c.new_record) {
      Click(sub, "c1109");
      Type(sub, "c1104", QStringLiteral("9"));
      Type(sub, "c1111", QStringLiteral("Neu"));
    } else {
      Click(sub, "c1112");
      QTest::mouseClick(W<QCheckBox>(sub, "c1117"), Qt::LeftButton);
    }
    const int mode = view->mode();
    h_->prompter.Clear();
    h_->prompter.QueueAnswer(c.answer);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(entry(picked)).center());
    // The click selects its row after the pick; the form puts it back then.
    EXPECT_TRUE(PumpUntil([&] { return list->selectedItems() == QList<QListWidgetItem*>{list->currentItem()}; },
                          std::chrono::seconds(10)));

    std::vector<std::string> said{kSaveQuestion};
    if (c.refused) said.push_back(range);
    EXPECT_EQ(Prompts(), said);
    const char* shown = c.stays ? edited : picked;
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text().toStdString(), shown);
    if (c.stays) {
      EXPECT_EQ(view->mode(), mode);
      EXPECT_TRUE(view->IsModified());
      EXPECT_EQ(W<QLineEdit>(sub, "c1104")->text().toStdString(), c.new_record ? "9" : "4711");
      EXPECT_EQ(W<QLineEdit>(sub, "c1111")->text().toStdString(), c.new_record ? "Neu" : "Zander");
      EXPECT_EQ(W<QCheckBox>(sub, "c1117")->isChecked(), !c.new_record);
      if (c.new_record && c.refused) {
        EXPECT_THAT(testsupport::WidgetsSmallerThanHint(sub), IsEmpty());
        EXPECT_FALSE(testsupport::SaveScreenshot(sub, QStringLiteral("cashier_form_kept_after_pick")).isEmpty());
      }
      Click(sub, "c1107");
      EXPECT_EQ(Prompts().back(), range);
    } else {
      EXPECT_EQ(view->mode(), CKassiererView::kBrowse);
      EXPECT_FALSE(view->IsModified());
      EXPECT_EQ(W<QLineEdit>(sub, "c1111")->text().toStdString(), "Meier");
      EXPECT_FALSE(W<QCheckBox>(sub, "c1117")->isChecked());
    }
    EXPECT_EQ(Cashiers(), stored);
    EXPECT_THAT(CashierEvents(), IsEmpty());

    h_->prompter.QueueAnswer(PromptAnswer::kNo);  // asked only while the input is kept
    sub->close();
    ASSERT_TRUE(PumpUntil([this] { return !h_->app->cashier_window_open(); }));
    h_->prompter.Clear();
  }
}

// Cashiers imported while one is being changed move it in the list; the
// form follows it, so its save still writes its own row and no other.
TEST_F(CashierFormOnASite, ImportWhileChangingSavesTheCashierBeingChanged) {
  Start("ORVANTIK");
  QMdiSubWindow* sub = h_->OpenWindow(cmd::kCashiers);
  ASSERT_NE(sub, nullptr);
  auto* list = W<QListWidget>(sub, "c1122");
  list->setCurrentItem(list->findItems(QStringLiteral("12\tMeier"), Qt::MatchExactly).value(0));
  Click(sub, "c1112");
  QTest::mouseClick(W<QCheckBox>(sub, "c1117"), Qt::LeftButton);
  {
    auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
    db::testing::AddCashier(*db, 30, "Adler");  // sorts before Meier
  }
  h_->app->RefreshCashierLists();
  ASSERT_EQ(list->currentItem()->text().toStdString(), "12\tMeier");
  h_->prompter.Clear();
  h_->prompter.QueueAnswer(PromptAnswer::kYes);
  sub->close();
  EXPECT_EQ(Prompts(), (std::vector<std::string>{kSaveQuestion}));
  EXPECT_EQ(Cashiers(), "12 Meier gesperrt; 30 Adler; 4711 Zander; ");
  ASSERT_TRUE(PumpUntil([this] { return !h_->app->cashier_window_open(); }));
  EXPECT_EQ(CashierEvents(), (std::vector<std::string>{"Kassiererdaten geändert für: Meier"}));
}

// Where no scanner enrols at the form, "Alarmfinger erfassen" still
// answers: the enrolment fails with the reason, and neither the cashier nor
// the event log changes. The optical board's form shows the hands with their
// ten finger buttons (without the enrolment group); the reader module's
// enrols with its own group instead.
struct NoScannerSite {
  const char* system;
  bool hands;
};

void PrintTo(const NoScannerSite& site, std::ostream* os) { *os << site.system; }

class AlarmFingerWithoutScanner : public CashierFormOnASite, public ::testing::WithParamInterface<NoScannerSite> {};

TEST_P(AlarmFingerWithoutScanner, ButtonSaysWhyAndChangesNothing) {
  const NoScannerSite site = GetParam();
  Start(site.system);
  QMdiSubWindow* sub = h_->OpenWindow(cmd::kCashiers);
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(W<QLineEdit>(sub, "c1111")->text(), "Meier");
  QWidget* form = sub->widget();
  EXPECT_EQ(W(sub, "c1201")->isVisibleTo(form), site.hands);
  for (int i = 0; i < 10; ++i) {
    const std::string radio = "c" + std::to_string(1203 + i);
    EXPECT_EQ(W(sub, radio.c_str())->isVisibleTo(form), site.hands) << radio;
  }
  for (const char* hidden : {"c1238", "c1216", "c1217"}) EXPECT_FALSE(W(sub, hidden)->isVisibleTo(form)) << hidden;
  EXPECT_TRUE(W(sub, "c1218")->isVisibleTo(form));
  EXPECT_TRUE(frame_->mdi_area()->viewport()->rect().contains(sub->geometry())) << sub->width() << "x" << sub->height();
  EXPECT_THAT(testsupport::WidgetsSmallerThanHint(sub), IsEmpty());
  EXPECT_FALSE(testsupport::SaveScreenshot(sub, QStringLiteral("cashier_form_site_") + QString::fromLatin1(site.system))
                   .isEmpty());
  if (site.hands) W<QRadioButton>(sub, "c1207")->click();  // the left thumb

  const size_t events = site_.ProtokollTexts().size();
  h_->prompter.Clear();
  Click(sub, "c1218");
  EXPECT_EQ(Prompts(),
            (std::vector<std::string>{"Erfassung misslungen.\nDiese Fingererkennung kennt keinen Alarmfinger."}));
  EXPECT_EQ(site_.ProtokollTexts().size(), events);
  auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
  EXPECT_TRUE(db->QueryValue("SELECT Stiller_Alarm_Finger FROM Kassierer WHERE ID = 12").IsNull());
}

INSTANTIATE_TEST_SUITE_P(Sites, AlarmFingerWithoutScanner,
                         ::testing::Values(NoScannerSite{"ORVANTIK", true}, NoScannerSite{"RAVELOK", false}),
                         [](const auto& info) { return std::string(info.param.system); });

// A field the mode does not let the supervisor type into looks read-only
// (the window's ground, no place in the tab order) and drops what is typed;
// one the mode opens looks and takes input like any input field. On an
// enrollment station the weight is typed at the form.
TEST_F(CashierFormOnASite, FieldsLookReadOnlyWhereTypingIsDropped) {
  Start("HALVORN");
  struct Form {
    int command;
    const char* enter;  // the button that leaves browsing, nullptr for browsing
    std::vector<const char*> editable, read_only;
  };
  const Form forms[] = {
      {cmd::kCashiers, nullptr, {}, {"c1104", "c1111", "c1113", "c1114", "c1120"}},
      {cmd::kCashiers, "c1109", {"c1104", "c1111", "c1113", "c1114", "c1120"}, {}},
      {cmd::kCashiers, "c1112", {"c1113", "c1114", "c1120"}, {"c1104", "c1111"}},
      {cmd::kSupervisors, nullptr, {}, {"c1100", "c1101", "c1104"}},
      {cmd::kSupervisors, "c1103", {"c1100", "c1101", "c1104"}, {}},
      {cmd::kSupervisors, "c1108", {"c1100", "c1101", "c1104"}, {}},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(std::to_string(f.command) + " " + (f.enter ? f.enter : "browse"));
    QMdiSubWindow* sub = h_->OpenWindow(f.command);
    ASSERT_NE(sub, nullptr);
    if (f.enter) Click(sub, f.enter);
    const std::string enter = f.enter ? f.enter : "";
    if (f.command == cmd::kCashiers && enter != "c1109") {
      const QString mode = enter.empty() ? QStringLiteral("browsing") : QStringLiteral("changing");
      EXPECT_FALSE(testsupport::SaveScreenshot(sub, QStringLiteral("cashier_form_") + mode).isEmpty());
    }
    for (bool editable : {false, true}) {
      for (const char* name : editable ? f.editable : f.read_only) {
        SCOPED_TRACE(name);
        auto* edit = W<QLineEdit>(sub, name);
        const QPalette& p = edit->palette();
        EXPECT_EQ(edit->isReadOnly(), !editable);
        EXPECT_EQ(p.color(QPalette::Base) == p.color(QPalette::Window), !editable);
        EXPECT_EQ(edit->focusPolicy() == Qt::NoFocus, !editable);
        const QString before = edit->text();
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClicks(edit, QStringLiteral("7"));
        EXPECT_EQ(edit->text(), editable ? before + "7" : before);
      }
    }
    // Given up: the next form starts from the stored rows.
    h_->prompter.QueueAnswer(PromptAnswer::kNo);
    sub->close();
    h_->prompter.Clear();
    ASSERT_TRUE(PumpUntil([this] { return frame_->mdi_area()->subWindowList().isEmpty(); }));
  }
}

// On an enrollment station whose person separation is the sensor both
// stored values are typed at the form; the second one alone is a change to
// save, and a refused one is said at each save until it is put right.
TEST_F(CashierFormOnASite, SecondSensorValueAloneIsSaved) {
  Start("HALVORN", "[ALLGEMEIN]\r\nVEREINZELUNGSTECHNIK=SENSOR\r\n");
  QMdiSubWindow* sub = h_->OpenWindow(cmd::kCashiers);
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(W<QLineEdit>(sub, "c1111")->text(), "Meier");
  ASSERT_TRUE(W(sub, "c1125")->isVisibleTo(sub->widget()));
  Click(sub, "c1112");
  h_->prompter.Clear();
  Type(sub, "c1125", QStringLiteral("300"));
  const std::string refused = "Geben Sie eine ganze Zahl zwischen 0 und 255 ein.";
  Click(sub, "c1107");
  Click(sub, "c1107");
  EXPECT_EQ(Prompts(), (std::vector<std::string>{refused, refused}));
  Type(sub, "c1125", QStringLiteral("55"));
  Click(sub, "c1107");
  EXPECT_EQ(Prompts().size(), 2u);
  auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
  EXPECT_EQ(db->QueryValue("SELECT Sensor_Messwert_2 FROM Kassierer WHERE ID = 12").AsInteger(), 55);
  EXPECT_EQ(CashierEvents(), (std::vector<std::string>{"Kassiererdaten geändert für: Meier"}));
}

// How the program is asked to end while a cashier form holds a change.
enum class EndWay { kWindow, kMenu, kCtrlAltX };

void AskToEnd(CMainFrame* frame, EndWay way) {
  switch (way) {
    case EndWay::kWindow:
      // As the window manager's close (title bar, Alt+F4) reaches it.
      frame->windowHandle()->close();
      break;
    case EndWay::kMenu:
      frame->OnCommand(cmd::kExit);
      break;
    case EndWay::kCtrlAltX:
      Activate(frame);
      QTest::keyClick(frame, Qt::Key_X, Qt::ControlModifier | Qt::AltModifier);
      break;
  }
}

// Closing the program from its window or its menu ("Beenden") asks the save
// question of each form with an unsaved change, as the form's own close
// does, the topmost first and brought to the front: Cancel keeps the
// program and the forms with their changes, No ends without them, Yes
// saves and ends. A form without changes is not asked about, and the
// program's own end (Ctrl+Alt+X) asks nobody.
TEST_F(CashierFormOnASite, EndingFromTheWindowOrMenuAsksAboutEditedForms) {
  struct Case {
    const char* what;
    EndWay way;
    bool cashier_edited;
    bool supervisor_edited;             // a new supervisor typed, in the topmost window
    std::vector<PromptAnswer> answers;  // one per question asked
    bool ends;
  };
  using A = PromptAnswer;
  const Case cases[] = {
      {"window, Cancel", EndWay::kWindow, true, false, {A::kCancel}, false},
      {"menu, Cancel", EndWay::kMenu, true, false, {A::kCancel}, false},
      {"window, No", EndWay::kWindow, true, false, {A::kNo}, true},
      {"menu, Yes", EndWay::kMenu, true, false, {A::kYes}, true},
      {"window, both, Cancel to the supervisor", EndWay::kWindow, true, true, {A::kCancel}, false},
      {"window, both, No and No", EndWay::kWindow, true, true, {A::kNo, A::kNo}, true},
      {"window, nothing changed", EndWay::kWindow, false, false, {}, true},
      {"Ctrl+Alt+X", EndWay::kCtrlAltX, true, true, {}, true},
  };
  Start("ORVANTIK");
  auto db_text = [this](const char* sql) {
    auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
    return db->QueryValue(sql).AsText();
  };
  auto valid_to = [&] { return db_text("SELECT Gueltig_bis FROM Kassierer WHERE ID = 12"); };
  auto doras = [&] { return db_text("SELECT COUNT(*) FROM Bediener WHERE Name = 'Dora'"); };
  int year = 2030;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (frame_->closed()) {
      h_.reset();
      h_ = std::make_unique<Harness>(site_);
      frame_ = h_->StartToMainWindow();
      ASSERT_NE(frame_, nullptr);
      frame_->resize(1024, 768);
      ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
    }
    QMdiSubWindow* supervisors = h_->OpenWindow(cmd::kSupervisors);
    ASSERT_NE(supervisors, nullptr);
    QMdiSubWindow* sub = h_->OpenWindow(cmd::kCashiers);
    ASSERT_NE(sub, nullptr);
    auto* view = qobject_cast<CKassiererView*>(sub->widget());
    ASSERT_NE(view, nullptr);
    const QPointer<QMdiSubWindow> window(sub);
    ASSERT_EQ(W<QLineEdit>(sub, "c1111")->text(), "Meier");
    const std::string stored = valid_to();
    const QString typed = QStringLiteral("31.12.%1").arg(++year);
    if (c.cashier_edited) {
      Click(sub, "c1112");
      Type(sub, "c1114", typed);
      ASSERT_TRUE(view->IsModified());
    }
    // The supervisor window is the topmost now.
    frame_->OnCommand(cmd::kSupervisors);
    ASSERT_EQ(frame_->mdi_area()->activeSubWindow(), supervisors);
    if (c.supervisor_edited) {
      Click(supervisors, "c1103");
      Type(supervisors, "c1100", QStringLiteral("Dora"));
      Type(supervisors, "c1101", QStringLiteral("d"));
      Type(supervisors, "c1104", QStringLiteral("d"));
    }
    h_->prompter.Clear();
    for (A answer : c.answers) h_->prompter.QueueAnswer(answer);

    AskToEnd(frame_, c.way);
    PumpUntil([] { return false; }, std::chrono::seconds(0));
    EXPECT_EQ(Prompts(), std::vector<std::string>(c.answers.size(), kSaveQuestion));
    EXPECT_THAT(h_->prompter.Problems(), IsEmpty());
    EXPECT_EQ(frame_->closed(), c.ends);
    const bool saved = c.answers.size() == 1 && c.answers[0] == A::kYes;
    EXPECT_EQ(valid_to(), saved ? typed.toStdString() : stored);
    EXPECT_EQ(doras(), "0");
    if (!c.ends) {
      ASSERT_TRUE(frame_->isVisible());
      ASSERT_FALSE(window.isNull());
      EXPECT_TRUE(window->isVisible());
      EXPECT_EQ(frame_->mdi_area()->activeSubWindow(), c.supervisor_edited ? supervisors : sub)
          << "the form asked about is in front";
      EXPECT_EQ(W<QLineEdit>(sub, "c1114")->text(), typed);
      EXPECT_TRUE(view->IsModified());
      if (c.supervisor_edited) EXPECT_EQ(W<QLineEdit>(supervisors, "c1100")->text(), "Dora");
      EXPECT_TRUE(h_->app->IsLoggedIn());
      // Given up, so the next case starts from the stored records.
      h_->prompter.QueueAnswer(A::kNo);
      if (c.supervisor_edited) h_->prompter.QueueAnswer(A::kNo);
      sub->close();
      supervisors->close();
      ASSERT_TRUE(PumpUntil(
          [this] { return !h_->app->cashier_window_open() && frame_->mdi_area()->subWindowList().isEmpty(); }));
    }
  }
}

// The question as the supervisor sees it, over the program's window: a box
// that names it, with Ja, Nein and Abbrechen. Abbrechen keeps the program
// and the form; asked again, Ctrl+Alt+X ends the program at once, the
// question with it, and nothing is saved.
class QuestionBoxPrompter : public Prompter {
 public:
  PromptAnswer Ask(const PromptRequest& request) override {
    texts.push_back(request.text);
    const std::unique_ptr<QMessageBox> box = MakeMessageBox(request, QApplication::activeWindow());
    const int result = box->exec();
    if (result == QMessageBox::Yes) return PromptAnswer::kYes;
    if (result == QMessageBox::No) return PromptAnswer::kNo;
    if (result == QMessageBox::Ok) return PromptAnswer::kOk;
    return DismissAnswer(request.buttons);
  }
  using Prompter::Ask;
  std::vector<std::string> texts;
};

TEST_F(CashierFormOnASite, TheEndQuestionShowsAndCtrlAltXEndsItUnasked) {
  Start("ORVANTIK");
  QuestionBoxPrompter boxes;
  {
    CKZVFrameApp::Options options;
    options.sound = &h_->sound;
    options.sleeper = &h_->sleeper;
    options.devices = std::make_unique<FakeDevices>(h_->devices);
    options.single_instance = false;
    options.show_maximized = true;
    // The site's program, asking through real boxes from here on.
    h_->app->main_frame()->CloseProgram();
    h_->app.reset();
    db::MainWindowBridge::Instance().ResetForTests();
    h_->app = std::make_unique<CKZVFrameApp>(site_.dir().string(), boxes, std::move(options), h_->clock);
  }
  frame_ = h_->StartToMainWindow();
  ASSERT_NE(frame_, nullptr);
  frame_->resize(1024, 768);
  ASSERT_TRUE(h_->LoginAs("Chef", "Geheim1"));
  QMdiSubWindow* sub = h_->OpenWindow(cmd::kCashiers);
  ASSERT_NE(sub, nullptr);
  const QPointer<QMdiSubWindow> window(sub);
  Click(sub, "c1112");
  Type(sub, "c1114", QStringLiteral("31.12.2035"));

  QStringList buttons;
  bool cancelled = false;
  OnNextModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
      modal->close();
      return;
    }
    for (QAbstractButton* b : box->buttons()) buttons.append(b->text());
    EXPECT_EQ(box->windowTitle(), "KZV");
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    EXPECT_THAT(testsupport::WidgetsSmallerThanHint(box), IsEmpty());
    // The box over the program's window, as the screen shows both.
    QPixmap shot = frame_->grab();
    const QPixmap question = box->grab();
    QPainter paint(&shot);
    const QPoint at((shot.width() - question.width()) / 2, (shot.height() - question.height()) / 2);
    paint.drawPixmap(at, question);
    paint.setPen(Qt::black);
    paint.drawRect(QRect(at, question.size()).adjusted(-1, -1, 0, 0));
    paint.end();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/program_end_asks_about_the_cashier_form.png"), "PNG"));
    cancelled = true;
    box->button(QMessageBox::Cancel)->click();
  });
  frame_->windowHandle()->close();
  EXPECT_TRUE(cancelled);
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{"&Ja", "&Nein", "Abbrechen"}));
  EXPECT_EQ(boxes.texts, (std::vector<std::string>{kSaveQuestion}));
  EXPECT_FALSE(frame_->closed());
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(W<QLineEdit>(sub, "c1114")->text(), "31.12.2035");

  OnNextModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_X, Qt::ControlModifier | Qt::AltModifier); });
  frame_->windowHandle()->close();
  EXPECT_TRUE(frame_->closed());
  EXPECT_EQ(boxes.texts.size(), 2u) << "asked once more, then ended unasked";
  auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
  EXPECT_EQ(db->QueryValue("SELECT Gueltig_bis FROM Kassierer WHERE ID = 12").AsText(), "31.12.2029");
  EXPECT_THAT(CashierEvents(), IsEmpty());
}

}  // namespace
}  // namespace kzv::frame_testing
