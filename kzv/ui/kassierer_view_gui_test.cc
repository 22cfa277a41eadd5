/*
 * GUI tests for CKassiererView, the cashier form, driven through real widgets found by object
 * name. The fixture builds a fresh TestSite for each test. It opens the view with a context that
 * wires a CScanner over the fake test_identify_api (only for the identification unit and
 * fingerprint module kinds) and lambdas that record module, door and editing calls into fixture
 * fields. Helpers type into fields, click buttons, and read back the list, the prompter's messages
 * and database counts. Table-driven tests call TearDown then SetUp per case, so each case starts
 * from an empty database.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QRadioButton>
#include <QTimer>

#include "kzv/database/cashier_transfer.h"
#include "kzv/readers/scanner.h"
#include "kzv/testsupport/fake_identify_api.h"
#include "kzv/testsupport/kassierer_view_fixture.h"
#include "kzv/ui/access_time_dialog.h"
#include "kzv/ui/kassierer_view.h"

namespace {

using kzv::PromptAnswer;
using kzv::ReaderKind;
using kzv::db::testing::AddCashier;
using kzv::db::testing::AddWindow;

// Builds a record for the fake identify API's finger list; the numbering test at the end shows
// hand 1 with finger 1 labelled "LT".
finger_record Finger(const char* person, int hand, int finger) {
  finger_record r;
  r.person = person;
  r.hand = hand;
  r.finger = finger;
  return r;
}

// Appended after every "Ungültiges Datum <...>" message, starting with a newline;
// FieldChecksWithMessageAndFocus compares such messages in full against the prefix plus this text.
constexpr const char* kBadYear = "\nDie Jahreszahl muß zwischen 1998 und 2037 liegen.";

// Owns the site, the scanner and the view; the view receives raw pointers to site objects and to
// the scanner through KassiererViewContext.
class KassiererViewTest : public ::testing::Test {
 protected:
  void SetUp() override { site_ = std::make_unique<kzv::ui_testing::TestSite>(); }
  // The view goes first because its context holds raw pointers into the scanner and the site. api_
  // is cleared because it pointed into the API that the scanner owned, and tests check it for
  // null.
  void TearDown() override {
    view_.reset();
    scanner_.reset();
    api_ = nullptr;
    site_.reset();
  }

  // Only the identification unit and fingerprint module kinds get a scanner; for the other kinds
  // c.scanner stays unset and api_ keeps its last value, which is nullptr after TearDown. The view
  // is shown and made active before OnInitialUpdate, so the focus checks and key clicks that
  // follow reach it.
  CKassiererView* Open(ReaderKind kind = ReaderKind::kIdentificationUnit) {
    KassiererViewContext c;
    c.app = site_->app.get();
    c.kassierer = site_->kassierer.get();
    c.zutritt = site_->zutritt.get();
    c.reader_kind = kind;
    if (kind == ReaderKind::kIdentificationUnit || kind == ReaderKind::kFingerprintModule) {
      auto api = std::make_unique<test_identify_api>();
      api_ = api.get();
      // The fake API copies fingers_ here, so a test must fill fingers_ before calling Open.
      api_->records = fingers_;
      scanner_ = std::make_unique<CScanner>(std::move(api));
      c.scanner = scanner_.get();
    }
    c.finger_data_path = site_->FingerFile();
    c.module_delete_person = [this](const std::string& person) { module_deleted_.push_back(person); };
    // Records the person plus the cashier's m_SavedFlag and m_SavedID at call time, e.g. "Meier
    // first 12", then answers with module_accepts_ so a test can make the module refuse.
    c.module_enroll = [this](const std::string& person) {
      module_enrolled_.push_back(person + (site_->kassierer->m_SavedFlag ? " first " : " second ") +
                                 std::to_string(site_->kassierer->m_SavedID));
      return module_accepts_;
    };
    // Counts aborts and answers like enrolment, so one flag controls both refusals.
    c.module_abort = [this] {
      ++module_aborts_;
      return module_accepts_;
    };
    c.open_outer_door = [this] { ++door_opened_; };
    c.set_cashier_editing = [this](bool on) { editing_ = on; };
    view_ = std::make_unique<CKassiererView>(c);
    view_->resize(800, 500);
    view_->show();
    view_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(view_.get()));
    view_->OnInitialUpdate();
    return view_.get();
  }

  template <class T = QWidget>
  T* W(const char* name) {
    // A missing widget records a failure that names it.
    T* w = view_->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QLineEdit* E(const char* name) { return W<QLineEdit>(name); }
  void Click(const char* name) { QTest::mouseClick(W<QPushButton>(name), Qt::LeftButton); }
  // Clears the field with select-all and Delete, then types key by key, so the field's own limits
  // apply as they would for a user; NameTakesAtMostTwentyCharacters relies on this.
  void Type(const char* name, const QString& text) {
    QLineEdit* e = E(name);
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
  }
  // Presses c1109, the New button in Commands' order, and fills number, name and both dates
  // without saving. The default dates pass every date check.
  void NewCashier(const QString& id, const QString& name, const QString& from = "01.01.2024",
                  const QString& to = "31.12.2029") {
    Click("c1109");
    Type("c1104", id);
    Type("c1111", name);
    Type("c1113", from);
    Type("c1114", to);
  }
  std::string FocusName() {
    QWidget* f = QApplication::focusWidget();
    return f ? f->objectName().toStdString() : "<none>";
  }
  // Each list entry reads "number\tname", e.g. "12\tMeier".
  std::vector<std::string> ListTexts() {
    std::vector<std::string> out;
    auto* list = W<QListWidget>("c1122");
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
  }
  // The texts of all prompter calls since the site was built or the prompter was last cleared, in
  // order.
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& c : site_->prompter.Calls()) out.push_back(c.text);
    return out;
  }
  int64_t Cashiers() { return site_->Count("SELECT count(*) FROM Kassierer"); }
  int64_t Windows(int id) { return site_->Count("SELECT count(*) FROM Zutritt WHERE ID = ?", {id}); }
  // One "day from-to; " entry per Zutritt row of the cashier, in insertion order, e.g. "Montag
  // 00:00-24:00; ".
  std::string WindowsText(int id) {
    std::string out;
    auto stmt =
        site_->db->Prepare("SELECT Wochentag, Uhrzeit_von, Uhrzeit_bis FROM Zutritt WHERE ID = ? ORDER BY rowid");
    stmt->BindAll({id});
    while (stmt->Step()) {
      out += stmt->Column(0).AsText() + " " + stmt->Column(1).AsText() + "-" + stmt->Column(2).AsText() + "; ";
    }
    return out;
  }
  // Enabled state of New, Change, Delete and Save, buttons then menu.
  std::string Commands() {
    std::string out;
    // E.g. "1110/1110": New, Change and Delete enabled and Save disabled, both on the buttons and
    // on the matching menu actions.
    for (const char* b : {"c1109", "c1112", "c1110", "c1107"}) out += W<QPushButton>(b)->isEnabled() ? "1" : "0";
    out += "/";
    for (const char* a : {"m32788", "m32795", "m32787", "m32789"})
      out += view_->findChild<QAction*>(a)->isEnabled() ? "1" : "0";
    return out;
  }

  std::unique_ptr<kzv::ui_testing::TestSite> site_;
  // Copied into the fake API at Open; later changes don't reach an open view.
  std::vector<finger_record> fingers_;
  std::unique_ptr<CScanner> scanner_;
  // Non-owning; the API belongs to scanner_. It stays nullptr when the view was opened without a
  // scanner.
  test_identify_api* api_ = nullptr;
  std::unique_ptr<CKassiererView> view_;
  std::vector<std::string> module_deleted_;
  std::vector<std::string> module_enrolled_;
  int module_aborts_ = 0;
  // Returned by both the enrol and the abort callback.
  bool module_accepts_ = true;
  int door_opened_ = 0;
  bool editing_ = false;
};

// The cashiers are added out of order and one name has trailing blanks. The list comes out sorted
// by number with the blanks gone, the first row is selected and loaded, and the form starts in
// browse mode with the name field read-only.
TEST_F(KassiererViewTest, InitialUpdateListsCashiersAndShowsTheFirst) {
  AddCashier(*site_->db, 12, "Meier");
  AddCashier(*site_->db, 7, "Huber  ", "1.2.2020");
  Open();
  EXPECT_TRUE(editing_);
  EXPECT_EQ(view_->windowTitle(), "Kassierer");
  EXPECT_EQ(ListTexts(), (std::vector<std::string>{"7\tHuber", "12\tMeier"}));
  EXPECT_EQ(W<QListWidget>("c1122")->currentRow(), 0);
  EXPECT_EQ(E("c1104")->text(), "7");
  EXPECT_EQ(E("c1111")->text(), "Huber");
  EXPECT_EQ(E("c1113")->text(), "1.2.2020");
  EXPECT_EQ(E("c1120")->text(), "77");
  EXPECT_EQ(view_->mode(), CKassiererView::kBrowse);
  EXPECT_EQ(Commands(), "1110/1110");
  EXPECT_TRUE(view_->IsRecordCommandEnabled(CKassiererView::kCmdNew));
  EXPECT_FALSE(view_->IsRecordCommandEnabled(CKassiererView::kCmdSave));
  EXPECT_TRUE(E("c1111")->isReadOnly());
  EXPECT_FALSE(W<QPushButton>("c1108")->isEnabled());
  // With the identification unit the scroll area is 680x415;
  // ReaderModuleForgetsFingersWhenUncheckedAndFollowsOneFinger expects 385x415 for the reader
  // module.
  EXPECT_EQ(view_->ScrollSize(), QSize(680, 415));
  EXPECT_FALSE(W("c1186")->isVisibleTo(view_.get()));
  EXPECT_TRUE(W("c1187")->isVisibleTo(view_.get()));
  EXPECT_FALSE(W("c1192")->isVisibleTo(view_.get()));

  // Picking a row loads that cashier at once, with no further command.
  W<QListWidget>("c1122")->setCurrentRow(1);
  EXPECT_EQ(E("c1111")->text(), "Meier");
  // c1124 reaches the context's open_outer_door callback.
  Click("c1124");
  EXPECT_EQ(door_opened_, 1);
}

// A clash on the number or on the name, across reader kinds and both ways of saving, gives one
// exclamation prompt. It clears number and name, puts the focus in the number field, and keeps
// new-record mode and the list selection. Nothing reaches the database, the events, the module or
// the finger file.
TEST_F(KassiererViewTest, DuplicateNumberOrNameIsRefusedAndNothingWritten) {
  struct Case {
    const char* what;
    ReaderKind kind;
    const char* id;
    const char* name;
    bool enter_in_id;  // saved with Enter while the number field has the focus
  };
  const Case cases[] = {
      {"number", ReaderKind::kIdentificationUnit, "12", "Neu", false},
      {"name", ReaderKind::kIdentificationUnit, "44", "Meier", false},
      {"name, reader module", ReaderKind::kReaderModule, "44", "Meier", false},
      {"number, optical board", ReaderKind::kOpticalBoard, "13", "Neu", false},
      {"number, Enter in the number field", ReaderKind::kReaderModule, "13", "Neu", true},
  };
  // Each case rebuilds the fixture, so the fake API's records and the prompter start empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    AddCashier(*site_->db, 12, "Meier");
    AddCashier(*site_->db, 13, "Huber");
    fingers_ = {Finger("Meier", 1, 1)};
    Open(c.kind);
    // Sorted by number, row 1 holds cashier 13; the test only needs a selection it can check is
    // kept.
    W<QListWidget>("c1122")->setCurrentRow(1);  // Meier
    if (c.enter_in_id) {
      // The number is typed last and never leaves its field.
      Click("c1109");
      Type("c1111", c.name);
      Type("c1113", "01.01.2024");
      Type("c1104", c.id);
      // Return in the number field saves just as the Save button does.
      QTest::keyClick(E("c1104"), Qt::Key_Return);
    } else {
      NewCashier(c.id, c.name);
      Click("c1107");
    }

    EXPECT_EQ(Messages(), (std::vector<std::string>{"Kassierer bereits vorhanden"}));
    EXPECT_EQ(site_->prompter.Calls()[0].icon, kzv::PromptIcon::kExclamation);
    EXPECT_EQ(site_->prompter.Calls()[0].caption, "KZV");
    EXPECT_EQ(E("c1104")->text(), "");
    EXPECT_EQ(E("c1111")->text(), "");
    EXPECT_EQ(FocusName(), "c1104");
    EXPECT_EQ(W<QListWidget>("c1122")->currentRow(), 1);
    EXPECT_EQ(view_->mode(), CKassiererView::kNewRecord);
    EXPECT_EQ(Cashiers(), 2);
    EXPECT_EQ(site_->Count("SELECT count(*) FROM Zutritt"), 0);
    EXPECT_TRUE(site_->Events().empty());
    EXPECT_TRUE(module_deleted_.empty());
    // api_ is only set for the identification unit cases; the records stay as loaded and the
    // finger file is never saved.
    if (api_) {
      EXPECT_EQ(api_->records.size(), 1u);
      EXPECT_FALSE(api_->Called("save(" + site_->FingerFile() + ")"));
    }
  }
}

// Each case saves one new cashier on an optical-board form. A message means exactly one
// exclamation prompt, focus on the field to correct, no cashier and no event; nullptr means one
// stored row whose Gueltig_von equals stored_from.
TEST_F(KassiererViewTest, FieldChecksWithMessageAndFocus) {
  struct Case {
    const char* id;
    const char* name;
    const char* from;
    const char* to;
    const char* message;  // nullptr: saved
    const char* focus;
    const char* stored_from;
  };
  const std::string bad = kBadYear;
  // The number must be 10..99. "31.2.2000" is taken and stored padded as "31.02.2000", so the day
  // is not checked against the month. Years 1997 and 2038 are refused, as kBadYear says. Wrong
  // separators, an extra part and an empty field are refused, and a "to" before "from" is refused
  // while the same day passes.
  const Case cases[] = {
      {"9", "A", "01.01.2024", "31.12.2029", "Geben Sie eine ganze Zahl zwischen 10 und 99 ein.", "c1104", nullptr},
      {"100", "A", "01.01.2024", "31.12.2029", "Geben Sie eine ganze Zahl zwischen 10 und 99 ein.", "c1104", nullptr},
      {"", "A", "01.01.2024", "31.12.2029", "Geben Sie eine ganze Zahl ein.", "c1104", nullptr},
      {"10", "A", "01.01.2024", "31.12.2029", nullptr, nullptr, "01.01.2024"},
      {"99", "A", "31.2.2000", "31.12.2000", nullptr, nullptr, "31.02.2000"},
      {"50", "A", "1.1.1997", "31.12.2029", "Ungültiges Datum <1.1.1997>", "c1113", nullptr},
      {"50", "A", "01.01.2024", "31.12.2038", "Ungültiges Datum <31.12.2038>", "c1114", nullptr},
      {"50", "A", "1.13.2000", "31.12.2029", "Ungültiges Datum <1.13.2000>", "c1113", nullptr},
      {"50", "A", "0.12.2000", "31.12.2029", "Ungültiges Datum <0.12.2000>", "c1113", nullptr},
      {"50", "A", "01-01-2000", "31.12.2029", "Ungültiges Datum <01-01-2000>", "c1113", nullptr},
      {"50", "A", "1.1.2.2000", "31.12.2029", "Ungültiges Datum <1.1.2.2000>", "c1113", nullptr},
      {"50", "A", "01.01.2024", "", "Ungültiges Datum <>", "c1114", nullptr},
      {"50", "A", "31.12.2024", "30.12.2024", "Das Datum \"Gültig bis\" liegt vor dem Datum \"Gültig von\".", "c1114",
       nullptr},
      {"50", "A", "31.12.2024", "31.12.2024", nullptr, nullptr, "31.12.2024"},
      {"50", "   ", "01.01.2024", "31.12.2029", "Unvollständige Kassiererdaten", "c1111", nullptr},
      {"50", "Mei;er", "01.01.2024", "31.12.2029", "Der Name darf", "c1111", nullptr},
      {"50", "A|B", "01.01.2024", "31.12.2029", "Der Name darf", "c1111", nullptr},
      {"50", "100%", "01.01.2024", "31.12.2029", "Der Name darf", "c1111", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.name + " " + c.from + " " + c.to);
    TearDown();
    SetUp();
    Open(ReaderKind::kOpticalBoard);
    NewCashier(c.id, QString::fromUtf8(c.name), c.from, c.to);
    Click("c1107");
    std::vector<std::string> messages = Messages();
    if (!c.message) {
      EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0]);
      EXPECT_EQ(Cashiers(), 1);
      EXPECT_EQ(site_->db->QueryValue("SELECT Gueltig_von FROM Kassierer").AsText(), c.stored_from);
      continue;
    }
    ASSERT_EQ(messages.size(), 1u);
    // rfind at position 0 is a prefix test; the ';', '|' and '%' cases only fix the start of the
    // message.
    EXPECT_EQ(messages[0].rfind(c.message, 0), 0u) << messages[0];
    if (std::string(c.message).rfind("Ungültiges", 0) == 0) {
      // Date messages must also end exactly with kBadYear.
      EXPECT_EQ(messages[0], c.message + bad);
    }
    EXPECT_EQ(site_->prompter.Calls()[0].icon, kzv::PromptIcon::kExclamation);
    EXPECT_EQ(FocusName(), c.focus);
    EXPECT_EQ(Cashiers(), 0);
    EXPECT_TRUE(site_->Events().empty());
    EXPECT_EQ(view_->mode(), CKassiererView::kNewRecord);
  }
}

// The rule kzv-admin applies: a name that would show nothing, or something
// other than it is, in the list and the events is refused with the reason,
// and stays in the field to be put right; each Speichern checks again.
// Names that need a joiner in their script are taken as they are.
TEST_F(KassiererViewTest, ANameThatWouldNotShowWhatItIsIsRefusedAndKeptInItsField) {
  // One form is reused across cases. A refused name leaves the record unsaved under the same id,
  // and a saved name moves on to a new record with the next id.
  const struct {
    const char* what;
    const char* name;
    const char* message;  // nullptr: saved
  } cases[] = {
      {"blank braille cell", "\u2800", "Der Name des Kassierers enthält kein sichtbares Zeichen."},
      {"lone combining acute", "\u0301", "Der Name des Kassierers enthält kein sichtbares Zeichen."},
      {"acute before the name", "\u0301Anna",
       "Der Name des Kassierers beginnt mit einem Akzent- oder Kombinationszeichen ohne Grundzeichen."},
      {"right-to-left mark", "Be\u200Frt",
       "Der Name des Kassierers enthält unsichtbare Format-, Zeilen- oder Richtungszeichen."},
      {"joiner in a Latin name", "Be\u200Drt",
       "Der Name des Kassierers enthält unsichtbare Format-, Zeilen- oder Richtungszeichen."},
      {"non-joiner in a Latin name", "Be\u200Crt",
       "Der Name des Kassierers enthält unsichtbare Format-, Zeilen- oder Richtungszeichen."},
      {"DEL", "Be\x7Frt", "Der Name des Kassierers enthält Steuerzeichen."},
      {"C1 control", "Be\u0085rt", "Der Name des Kassierers enthält Steuerzeichen."},
      {"private use", "Be\uE000rt",
       "Der Name des Kassierers enthält ein Zeichen, das Unicode nicht vergeben oder für private Zwecke "
       "freigehalten hat."},
      {"no-break space first", "\u00A0Bert", "Der Name des Kassierers beginnt mit einem Leerzeichen."},
      {"blank braille cell last", "Bert\u2800", "Der Name des Kassierers endet mit einem Leerzeichen."},
      {"Sinhala, ZWJ after the virama", "\u0DC1\u0DCA\u200D\u0DBB\u0DD3", nullptr},
      {"Persian, ZWNJ between letters", "\u0639\u0644\u06CC\u200C\u0631\u0636\u0627", nullptr},
      {"Malayalam, ZWNJ after the virama", "\u0D30\u0D3E\u0D1C\u0D4D\u200C\u0D15\u0D41\u0D2E\u0D3E\u0D7C", nullptr},
  };
  Open(ReaderKind::kOpticalBoard);
  int id = 50;
  NewCashier(QString::number(id), "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Pasted: the keyboard gives no control character.
    const QString name = QString::fromUtf8(c.name);
    // The clipboard carries the UTF-16 text from the UTF-8 literal; the assert confirms the field
    // holds it unchanged before saving.
    QApplication::clipboard()->setText(name);
    E("c1111")->setFocus();
    E("c1111")->selectAll();
    QTest::keyClick(E("c1111"), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(E("c1111")->text(), name);
    // Cleared per case so that Messages() holds only this case's prompts.
    site_->prompter.Clear();
    Click("c1107");
    if (c.message == nullptr) {
      EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages()[0]);
      // The stored name must be the same bytes as the literal, with the joiner or non-joiner kept.
      EXPECT_EQ(site_->db->QueryValue("SELECT Name FROM Kassierer WHERE ID = ?", {id}).AsText(), c.name);
      EXPECT_EQ(view_->mode(), CKassiererView::kBrowse);
      NewCashier(QString::number(++id), "x");
      continue;
    }
    ASSERT_EQ(Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(site_->prompter.Calls()[0].caption, "KZV");
    EXPECT_EQ(site_->prompter.Calls()[0].icon, kzv::PromptIcon::kExclamation);
    EXPECT_EQ(E("c1111")->text(), name);
    EXPECT_EQ(FocusName(), "c1111");
    EXPECT_EQ(view_->mode(), CKassiererView::kNewRecord);
    EXPECT_TRUE(view_->IsModified());
    EXPECT_EQ(site_->Count("SELECT count(*) FROM Kassierer WHERE ID = ?", {id}), 0);
  }
  // Three cases are taken, so three cashiers and three creation events; the last NewCashier, under
  // id 53, is never saved.
  EXPECT_EQ(Cashiers(), 3);
  EXPECT_EQ(site_->Events().size(), 3u);
}

// Typed blanks, as kzv-admin takes them: blanks at the end are dropped
// (the name is stored, logged and listed without them), one at the start
// or nothing but blanks is refused, and the refused name stays in the
// field with the focus.
TEST_F(KassiererViewTest, TrailingBlanksAreDroppedAsKzvAdminDropsThem) {
  // The id grows on every case, so the third case clashes only by name, which shows the duplicate
  // check compares the name after trailing blanks are dropped.
  const struct {
    const char* typed;
    const char* stored;   // nullptr: refused
    const char* message;  // the refusal
  } cases[] = {
      {"Anna Berg ", "Anna Berg", nullptr},
      {"Bert   ", "Bert", nullptr},
      {"Anna Berg ", nullptr, "Kassierer bereits vorhanden"},
      {"   ", nullptr, "Unvollständige Kassiererdaten"},
      {" Carla", nullptr, "Der Name des Kassierers beginnt mit einem Leerzeichen."},
  };
  Open(ReaderKind::kOpticalBoard);
  int id = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.typed + "\"");
    site_->prompter.Clear();
    NewCashier(QString::number(++id), QString::fromUtf8(c.typed));
    Click("c1107");
    if (c.stored != nullptr) {
      EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages()[0]);
      EXPECT_EQ(site_->db->QueryValue("SELECT Name FROM Kassierer WHERE ID = ?", {id}).AsText(), c.stored);
      EXPECT_EQ(site_->Events().back(), std::string("Neuer Kassierer angelegt: ") + c.stored);
      // After saving, the field shows the trimmed name that was stored.
      EXPECT_EQ(E("c1111")->text().toStdString(), c.stored);
      EXPECT_EQ(view_->mode(), CKassiererView::kBrowse);
      continue;
    }
    ASSERT_EQ(Messages(), std::vector<std::string>{c.message});
    // The duplicate refusal clears number and name, so only the other refusals can be checked for
    // the typed text staying in place.
    if (std::string(c.message) == "Kassierer bereits vorhanden") {
      // The number and the name go, the number field takes the focus.
      EXPECT_EQ(FocusName(), "c1104");
    } else {
      EXPECT_EQ(E("c1111")->text().toStdString(), c.typed);
      EXPECT_EQ(FocusName(), "c1111");
    }
    EXPECT_EQ(view_->mode(), CKassiererView::kNewRecord);
    EXPECT_EQ(site_->Count("SELECT count(*) FROM Kassierer WHERE ID = ?", {id}), 0);
  }
  // The two taken names; no stored name ends with a blank.
  EXPECT_EQ(Cashiers(), 2);
  EXPECT_EQ(site_->Count("SELECT count(*) FROM Kassierer WHERE Name LIKE '% '"), 0);
}

// A cashier stored before under a name the rule refuses keeps it through a
// change of the other fields: the name cannot be changed there.
TEST_F(KassiererViewTest, AStoredNameIsJudgedOnlyWhenItIsEnteredAgain) {
  // The name holds a zero-width joiner in Latin script, which a new entry would refuse. In change
  // mode the name field is read-only, so saving other fields passes without any name check.
  AddCashier(*site_->db, 60, "Be\u200Drt");
  Open(ReaderKind::kOpticalBoard);
  Click("c1112");
  ASSERT_EQ(view_->mode(), CKassiererView::kChangeRecord);
  EXPECT_TRUE(E("c1111")->isReadOnly());
  Type("c1114", "31.12.2030");
  Click("c1107");
  EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages()[0]);
  EXPECT_EQ(site_->db->QueryValue("SELECT Gueltig_bis FROM Kassierer WHERE ID = 60").AsText(), "31.12.2030");
}

TEST_F(KassiererViewTest, NameTakesAtMostTwentyCharacters) {
  Open(ReaderKind::kOpticalBoard);
  Click("c1109");
  // Typing 21 characters leaves 20.
  Type("c1111", QString(21, 'x'));
  EXPECT_EQ(E("c1111")->text().size(), 20);
}

// A new cashier gets one 00:00-24:00 window per weekday, Montag to Sonntag, and one creation
// event. Save is the only command enabled while new, and the form then browses with the new
// cashier selected; 12 sorts before 30, so it is row 0.
TEST_F(KassiererViewTest, SavingANewCashierWritesDefaultTimesAndEventAndBrowses) {
  AddCashier(*site_->db, 30, "Zander");
  Open();
  NewCashier("12", "Neu");
  EXPECT_EQ(view_->mode(), CKassiererView::kNewRecord);
  EXPECT_EQ(Commands(), "0001/0001");
  EXPECT_TRUE(W<QPushButton>("c1108")->isEnabled());
  Click("c1107");

  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Cashiers(), 2);
  EXPECT_EQ(WindowsText(12),
            "Montag 00:00-24:00; Dienstag 00:00-24:00; Mittwoch 00:00-24:00; Donnerstag 00:00-24:00; "
            "Freitag 00:00-24:00; Samstag 00:00-24:00; Sonntag 00:00-24:00; ");
  EXPECT_EQ(site_->Events(), (std::vector<std::string>{"Neuer Kassierer angelegt: Neu"}));
  EXPECT_EQ(view_->mode(), CKassiererView::kBrowse);
  EXPECT_EQ(Commands(), "1110/1110");
  EXPECT_EQ(ListTexts(), (std::vector<std::string>{"12\tNeu", "30\tZander"}));
  EXPECT_EQ(W<QListWidget>("c1122")->currentRow(), 0);
  EXPECT_EQ(E("c1104")->text(), "12");
  EXPECT_FALSE(view_->IsModified());

  // Saving again with nothing changed does nothing.
  view_->OnRecordCommand(CKassiererView::kCmdChange);
  EXPECT_EQ(view_->mode(), CKassiererView::kChangeRecord);
  Click("c1107");
  EXPECT_EQ(view_->mode(), CKassiererView::kChangeRecord);
  EXPECT_EQ(site_->Events().size(), 1u);

  // A change writes event 2518 and keeps the windows.
  Type("c1114", "30.06.2030");
  // After the change the seven windows are still there, so saving a change does not rewrite them.
  QTest::keyClick(E("c1114"), Qt::Key_Return);  // Enter presses Speichern
  EXPECT_EQ(site_->db->QueryValue("SELECT Gueltig_bis FROM Kassierer WHERE ID = 12").AsText(), "30.06.2030");
  EXPECT_EQ(site_->Events().back(), "Kassiererdaten geändert für: Neu");
  EXPECT_EQ(Windows(12), 7);
}

// The Zutritt rows of cashier 13, which has no Kassierer row, show that the delete removes only
// the deleted cashier's windows. The fake API deletes the person, saves the finger file, and the
// reloaded file keeps only "Other".
TEST_F(KassiererViewTest, DeletingTheLastCashierEmptiesListTimesAndFingers) {
  AddCashier(*site_->db, 12, "Meier");
  AddWindow(*site_->db, 12, "Montag", "00:00", "24:00");
  AddWindow(*site_->db, 12, "Dienstag", "08:00", "09:00");
  AddWindow(*site_->db, 13, "Montag", "00:00", "24:00");
  fingers_ = {Finger("Meier", 1, 1), Finger("Other", 2, 2)};
  Open(ReaderKind::kFingerprintModule);
  EXPECT_TRUE(W("c1232")->isVisibleTo(view_.get()));  // left thumb enrolled

  // The queued Yes answers the Yes/No/Cancel question that Delete asks.
  site_->prompter.QueueAnswer(PromptAnswer::kYes);
  Click("c1110");

  EXPECT_EQ(Messages(), (std::vector<std::string>{"Wollen Sie den Kassierer Meier wirklich löschen?"}));
  EXPECT_EQ(site_->prompter.Calls()[0].icon, kzv::PromptIcon::kQuestion);
  EXPECT_EQ(site_->prompter.Calls()[0].buttons, kzv::PromptButtons::kYesNoCancel);
  EXPECT_TRUE(ListTexts().empty());
  EXPECT_EQ(Cashiers(), 0);
  EXPECT_EQ(Windows(12), 0);
  EXPECT_EQ(Windows(13), 1);
  EXPECT_EQ(site_->Events(), (std::vector<std::string>{"Kassierer Meier gelöscht"}));
  EXPECT_TRUE(api_->Called("delete_person(Meier)"));
  EXPECT_TRUE(api_->Called("save(" + site_->FingerFile() + ")"));
  auto stored = finger_record_file::Load(site_->FingerFile());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].person, "Other");
  EXPECT_FALSE(W("c1232")->isVisibleTo(view_.get()));
  // The empty form waits for a new cashier.
  EXPECT_EQ(Commands(), "1000/1000");
  EXPECT_EQ(E("c1111")->text(), "");
}

// Meier has fingers (1,1) and (2,2), which are index 4 and index 6, and an alarm finger 'LT',
// which is index 4. Only A4 and E6 show, so on the alarm finger the alarm marker takes the place
// of the enrolled marker.
TEST_F(KassiererViewTest, PictureMarksEnrolledAndAlarmFingers) {
  AddCashier(*site_->db, 12, "Meier");
  AddCashier(*site_->db, 13, "Zander");
  site_->db->Execute("UPDATE Kassierer SET Stiller_Alarm_Finger = 'LT' WHERE ID = 12");
  fingers_ = {Finger("Meier", 1, 1), Finger("Meier", 2, 2), Finger("Zander", 2, 5)};
  Open(ReaderKind::kIdentificationUnit);
  auto shown = [this] {
    std::string out;
    for (int i = 0; i < 10; ++i) {
      // c1228+i marks an enrolled finger and c1254+i an alarm finger, for indexes 0..9.
      if (W(("c" + std::to_string(1228 + i)).c_str())->isVisibleTo(view_.get())) out += "E" + std::to_string(i);
      if (W(("c" + std::to_string(1254 + i)).c_str())->isVisibleTo(view_.get())) out += "A" + std::to_string(i);
    }
    return out;
  };
  EXPECT_EQ(shown(), "A4E6");  // alarm marker 1258 on the left thumb, 1234 on the right index finger
  W<QListWidget>("c1122")->setCurrentRow(1);
  // Zander's (2,5) is index 9; a new record shows no markers at all.
  EXPECT_EQ(shown(), "E9");
  Click("c1109");
  EXPECT_EQ(shown(), "");
  EXPECT_TRUE(W<QRadioButton>("c1209")->isChecked());  // finger 6 preselected
}

// The fake API throws on delete_person. After the confirmation, the second prompt reports the
// function and the code in lowercase hex, e.g. 0x1f becomes "1f". The cashier, the windows and the
// list entry are still removed, and the form moves to Zander.
TEST_F(KassiererViewTest, DeleteGoesOnWhenTheBackEndFails) {
  AddCashier(*site_->db, 12, "Meier");
  AddCashier(*site_->db, 14, "Zander");
  AddWindow(*site_->db, 12, "Montag", "00:00", "24:00");
  Open(ReaderKind::kIdentificationUnit);
  api_->fail_delete = [] { throw identify_critical("delete_person", 0x1f); };
  site_->prompter.QueueAnswer(PromptAnswer::kYes);
  Click("c1110");
  EXPECT_EQ(Messages()[1], "Fehler in Funktion: delete_person, Errorcode: 1f");
  EXPECT_EQ(Cashiers(), 1);
  EXPECT_EQ(Windows(12), 0);
  EXPECT_EQ(ListTexts(), (std::vector<std::string>{"14\tZander"}));
  EXPECT_EQ(E("c1111")->text(), "Zander");
  // The event names the cashier that went.
  EXPECT_EQ(site_->Events(), (std::vector<std::string>{"Kassierer Meier gelöscht"}));

  // Answering No deletes nothing.
  site_->prompter.QueueAnswer(PromptAnswer::kNo);
  Click("c1110");
  EXPECT_EQ(Cashiers(), 1);
}

TEST_F(KassiererViewTest, AccessTimeDialogOkReplacesRowsAndCancelWritesNothing) {
  AddCashier(*site_->db, 12, "Meier");
  for (const char* day : kzv::db::kWochentage) AddWindow(*site_->db, 12, day, "00:00", "24:00");
  AddWindow(*site_->db, 13, "Montag", "01:00", "02:00");
  Open();
  const std::string before = WindowsText(12);

  // Cancel runs first, so it is checked against the untouched rows; OK then runs on the same data.
  for (bool ok : {false, true}) {
    Click("c1112");
    ASSERT_EQ(view_->mode(), CKassiererView::kChangeRecord);
    bool seen = false;
    // Clicking c1108 blocks in the modal dialog, so this zero-delay timer runs inside the dialog's
    // event loop and drives it. seen proves it ran.
    QTimer::singleShot(0, [&] {
      auto* dlg = qobject_cast<CAccessTimeDlg*>(QApplication::activeModalWidget());
      ASSERT_NE(dlg, nullptr);
      seen = true;
      EXPECT_EQ(dlg->grid()->CellText(0, 0), "00:00 - 24:00");
      EXPECT_EQ(dlg->findChild<QLineEdit*>("c1245")->text(), "Meier");
      // Row 0 and row 1 of column 0 are Monday's first and second windows. "17:00 - 20:30" is
      // stored as "17:00" and "20:30" with the blanks gone. Opening an editor on (0,6) without
      // typing leaves Sunday as it was.
      dlg->grid()->EditSubLabel(0, 0)->setText("08:00-09:00");
      dlg->grid()->EditSubLabel(1, 0)->setText("17:00 - 20:30");
      dlg->grid()->EditSubLabel(0, 6);
      if (ok) {
        // c1 is the dialog's OK button and c2 its Cancel.
        QTest::mouseClick(dlg->findChild<QPushButton*>("c1"), Qt::LeftButton);
      } else {
        QTest::mouseClick(dlg->findChild<QPushButton*>("c2"), Qt::LeftButton);
      }
    });
    Click("c1108");
    ASSERT_TRUE(seen);
    EXPECT_EQ(view_->mode(), CKassiererView::kBrowse);
    if (!ok) {
      EXPECT_EQ(WindowsText(12), before);
      EXPECT_TRUE(site_->Events().empty());
    }
  }
  // Monday's one window became two rows in grid order, the other days are unchanged, cashier 13's
  // row is kept, and only the OK run wrote an event.
  EXPECT_EQ(WindowsText(12),
            "Montag 08:00-09:00; Montag 17:00-20:30; Dienstag 00:00-24:00; Mittwoch 00:00-24:00; "
            "Donnerstag 00:00-24:00; Freitag 00:00-24:00; Samstag 00:00-24:00; Sonntag 00:00-24:00; ");
  EXPECT_EQ(Windows(13), 1);
  EXPECT_EQ(site_->Events(), (std::vector<std::string>{"Kassiererdaten geändert für: Meier"}));
}

// Return in a cell of the access times moves the editor to the next row;
// OK then stores the typed window and no row without times, so the export
// writes no entry its import could not take.
TEST_F(KassiererViewTest, ReturnInTheAccessTimesStoresNoRowWithoutTimes) {
  AddCashier(*site_->db, 15, "Meier");
  for (const char* day : kzv::db::kWochentage) AddWindow(*site_->db, 15, day, "00:00", "24:00");
  Open();
  Click("c1112");
  bool seen = false;
  // Return after typing moves the editor to the next row, which is left empty; OK must not store
  // that empty row.
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<CAccessTimeDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    seen = true;
    CInPlaceEdit* edit = dlg->grid()->EditSubLabel(0, 0);
    edit->selectAll();
    QTest::keyClicks(edit, "08:00 - 17:00");
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::mouseClick(dlg->findChild<QPushButton*>("c1"), Qt::LeftButton);
  });
  Click("c1108");
  ASSERT_TRUE(seen);
  EXPECT_EQ(site_->Count("SELECT count(*) FROM Zutritt WHERE Uhrzeit_von = '' OR Uhrzeit_bis = ''"), 0);
  EXPECT_EQ(WindowsText(15),
            "Montag 08:00-17:00; Dienstag 00:00-24:00; Mittwoch 00:00-24:00; Donnerstag 00:00-24:00; "
            "Freitag 00:00-24:00; Samstag 00:00-24:00; Sonntag 00:00-24:00; ");
  // The stored cashier is exported as a transfer line in the kScale layout; the line has no empty
  // field ";;" and reads back with all seven windows and none skipped.
  const std::optional<kzv::db::TransferCashier> cashier = kzv::db::LoadCashier(*site_->db, 15);
  ASSERT_TRUE(cashier.has_value());
  const std::string line = kzv::db::FormatTransferLine(*cashier, kzv::db::TransferLayout::kScale);
  EXPECT_EQ(line.find(";;"), std::string::npos) << line;
  const auto back = kzv::db::ParseTransferLine(line, kzv::db::TransferLayout::kScale);
  ASSERT_TRUE(back.has_value()) << line;
  EXPECT_EQ(back->times.size(), 7u);
  EXPECT_TRUE(back->skipped_times.empty());
}

// After Speichern the focus is on the list, where the next cashier is
// picked, never on "Löschen".
TEST_F(KassiererViewTest, AfterSavingTheFocusIsOnTheList) {
  AddCashier(*site_->db, 30, "Zander");
  Open();
  NewCashier("12", "Neu");
  // After a save by button or by Return the focus is on the list c1122.
  Click("c1107");
  ASSERT_EQ(view_->mode(), CKassiererView::kBrowse);
  EXPECT_EQ(FocusName(), "c1122");
  // The same with Enter in a field.
  Click("c1112");
  Type("c1114", "30.06.2030");
  QTest::keyClick(E("c1114"), Qt::Key_Return);
  ASSERT_EQ(view_->mode(), CKassiererView::kBrowse);
  EXPECT_EQ(FocusName(), "c1122");
  // A refused save keeps the focus on the field to correct.
  Click("c1112");
  // Year 2040 is past the 2037 limit, so the save is refused and the focus stays in c1114.
  Type("c1114", "31.12.2040");
  Click("c1107");
  EXPECT_EQ(FocusName(), "c1114");
}

TEST_F(KassiererViewTest, ClosingAModifiedFormAsksAndCancelKeepsItOpen) {
  AddCashier(*site_->db, 12, "Meier");
  Open(ReaderKind::kOpticalBoard);
  // With nothing changed, c1186 closes without a prompt.
  Click("c1186");  // nothing changed: closes at once
  EXPECT_FALSE(view_->isVisible());
  EXPECT_TRUE(Messages().empty());

  view_->show();
  NewCashier("20", "Neu");
  // Cancel keeps the form open and saves nothing; Yes saves the new cashier and closes.
  site_->prompter.QueueAnswer(PromptAnswer::kCancel);
  Click("c1186");
  EXPECT_TRUE(view_->isVisible());
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Sollen die Änderungen gespeichert werden?"}));
  EXPECT_EQ(site_->prompter.Calls()[0].buttons, kzv::PromptButtons::kYesNoCancel);
  EXPECT_EQ(Cashiers(), 1);

  site_->prompter.QueueAnswer(PromptAnswer::kYes);
  Click("c1186");
  EXPECT_FALSE(view_->isVisible());
  EXPECT_EQ(Cashiers(), 2);
}

TEST_F(KassiererViewTest, SelectingAnotherCashierAsksToSaveChanges) {
  AddCashier(*site_->db, 12, "Meier");
  AddCashier(*site_->db, 13, "Huber");
  Open(ReaderKind::kOpticalBoard);
  Click("c1112");
  // A change is made in change mode, then another row is picked while it is unsaved.
  W<QCheckBox>("c1117")->setChecked(true);
  // After No the form is back in browse mode still showing Meier, and nothing was stored (no
  // Gesperrt set).
  site_->prompter.QueueAnswer(PromptAnswer::kNo);
  W<QListWidget>("c1122")->setCurrentRow(1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Sollen die Änderungen gespeichert werden?"}));
  EXPECT_EQ(E("c1111")->text(), "Meier");
  EXPECT_EQ(view_->mode(), CKassiererView::kBrowse);
  EXPECT_EQ(site_->Count("SELECT count(*) FROM Kassierer WHERE Gesperrt <> 0"), 0);
}

TEST_F(KassiererViewTest, ReaderModuleForgetsFingersWhenUncheckedAndFollowsOneFinger) {
  AddCashier(*site_->db, 12, "Meier");
  // Both flags are set on every row, and there is only Meier.
  site_->db->Execute("UPDATE Kassierer SET Finger_erfasst = 1, Einen_Finger_erfassen = 1");
  Open(ReaderKind::kReaderModule);
  EXPECT_FALSE(W("c1238")->isVisibleTo(view_.get()));
  EXPECT_TRUE(W("c1192")->isVisibleTo(view_.get()));
  // With "one finger" set, c1118 is disabled; ticking c1185 enables it again.
  EXPECT_FALSE(W<QPushButton>("c1118")->isEnabled());  // one finger only
  EXPECT_EQ(view_->ScrollSize(), QSize(385, 415));

  Click("c1112");
  W<QCheckBox>("c1185")->click();
  EXPECT_TRUE(W<QPushButton>("c1118")->isEnabled());
  W<QCheckBox>("c1116")->click();  // fingers no longer enrolled
  Click("c1107");
  // Unticking c1116 and saving removes both the first finger ("Meier") and the second ("Meier2")
  // from the module and clears Finger_erfasst.
  EXPECT_EQ(module_deleted_, (std::vector<std::string>{"Meier", "Meier2"}));
  EXPECT_EQ(site_->Count("SELECT count(*) FROM Kassierer WHERE Finger_erfasst = 0"), 1);
  EXPECT_EQ(site_->Events(), (std::vector<std::string>{"Kassiererdaten geändert für: Meier"}));
}

// "1. Finger" / "2. Finger" tell the shared cashier set whom the result is
// for and send the name (the second finger's with "2"); refusals are said.
TEST_F(KassiererViewTest, ReaderModuleEnrolsAndAbortsFromTheForm) {
  // c1115 enrols the first finger with m_SavedFlag set, c1118 the second under the name plus "2",
  // and c1121 aborts. The refusals come from module_accepts_ being false.
  AddCashier(*site_->db, 12, "Meier");
  AddCashier(*site_->db, 20, "Zander");
  Open(ReaderKind::kReaderModule);
  Click("c1115");
  Click("c1118");
  EXPECT_EQ(module_enrolled_, (std::vector<std::string>{"Meier first 12", "Meier2 second 12"}));
  Click("c1121");
  EXPECT_EQ(module_aborts_, 1);
  EXPECT_TRUE(Messages().empty());

  module_accepts_ = false;
  Click("c1115");
  Click("c1121");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Erfassung kann nicht gestartet werden.", "Abbruch nicht möglich."}));

  // A change the form cannot store starts nothing.
  site_->prompter.Clear();
  module_accepts_ = true;
  W<QListWidget>("c1122")->setCurrentRow(1);
  Click("c1112");
  Type("c1114", "31.12.2099");
  Click("c1115");
  EXPECT_EQ(module_enrolled_.size(), 3u);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].rfind("Ungültiges Datum <31.12.2099>", 0), 0u);
}

// The enrolment result stored fingers and weight while the form showed the
// cashier: the form follows, so the next save keeps them (and forgets no
// finger on the module).
TEST_F(KassiererViewTest, ReaderModuleEnrolmentResultReachesTheOpenForm) {
  AddCashier(*site_->db, 12, "Meier");
  Open(ReaderKind::kReaderModule);
  // Written behind the form's back, as an enrolment result would be.
  site_->db->Execute("UPDATE Kassierer SET Finger_erfasst = 1, Gewicht = 93 WHERE ID = 12");
  // A store for another cashier is ignored; the store for the shown one reloads the checkbox and
  // the weight into c1120 without marking the form modified.
  view_->OnCashierStored(13);  // another cashier
  EXPECT_FALSE(W<QCheckBox>("c1116")->isChecked());
  view_->OnCashierStored(12);
  EXPECT_TRUE(W<QCheckBox>("c1116")->isChecked());
  EXPECT_EQ(E("c1120")->text(), "93");
  EXPECT_FALSE(view_->IsModified());
  Click("c1112");
  Type("c1114", "30.12.2029");
  Click("c1107");
  // Since the form now knows the fingers are enrolled, saving a change deletes nothing from the
  // module and keeps both stored values.
  EXPECT_TRUE(module_deleted_.empty());
  EXPECT_EQ(site_->Count("SELECT count(*) FROM Kassierer WHERE Finger_erfasst = 1 AND Gewicht = 93"), 1);
}

// Outside the reader-module configuration the group is hidden and its
// buttons start nothing.
TEST_F(KassiererViewTest, ReaderModuleGroupOnlyWithTheReaderModule) {
  AddCashier(*site_->db, 12, "Meier");
  // Open is called again without TearDown and replaces the first view. click() presses the hidden
  // buttons directly, and none of the callbacks or prompts may fire.
  for (ReaderKind kind : {ReaderKind::kOpticalBoard, ReaderKind::kIdentificationUnit}) {
    Open(kind);
    EXPECT_FALSE(W("c1192")->isVisibleTo(view_.get()));
    for (const char* b : {"c1115", "c1118", "c1121"}) W<QPushButton>(b)->click();
  }
  EXPECT_TRUE(module_enrolled_.empty());
  EXPECT_EQ(module_aborts_, 0);
  EXPECT_TRUE(Messages().empty());
}

// Index 0..4 runs over the left hand from little finger (5) to thumb (1), so index = 5 - finger;
// 5..9 runs over the right hand from thumb to little finger, so index = 4 + finger, e.g. hand 2
// finger 3 gives 7, "RM".
TEST(FingerNumberingTest, IndexHandFingerAndLabel) {
  const struct {
    int index, hand, finger;
    const char* label;
  } table[] = {{0, 1, 5, "LL"}, {3, 1, 2, "LI"}, {4, 1, 1, "LT"}, {5, 2, 1, "RT"}, {7, 2, 3, "RM"}, {9, 2, 5, "RL"}};
  for (const auto& t : table) {
    int hand = 0, finger = 0;
    FingerOfIndex(t.index, &hand, &finger);
    EXPECT_EQ(hand, t.hand);
    EXPECT_EQ(finger, t.finger);
    EXPECT_EQ(FingerIndexOf(t.hand, t.finger), t.index);
    EXPECT_EQ(FingerLabel(t.hand, t.finger), t.label);
  }
  // Finger 6 on hand 1 gives index 0, and an unknown hand gives an empty label.
  EXPECT_EQ(FingerIndexOf(1, 6), 0);
  EXPECT_EQ(FingerLabel(3, 9), "");
}

}  // namespace
