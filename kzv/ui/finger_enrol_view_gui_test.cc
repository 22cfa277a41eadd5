// Finger enrolment from the cashier form, against a recording back end and
// a real SQLite file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <fstream>
#include <sstream>

#include "kzv/readers/scanner.h"
#include "kzv/testsupport/fake_identify_api.h"
#include "kzv/testsupport/kassierer_view_fixture.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/finger_enrol_view.h"

namespace {

using kzv::db::testing::AddCashier;

class FingerEnrolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = std::make_unique<kzv::ui_testing::TestSite>();
    AddCashier(*site_->db, 12, "Meier");
  }
  void TearDown() override {
    view_.reset();
    scanner_.reset();
    site_.reset();
  }

  void Open(bool enrollment_station = false, bool sensor = false) {
    KassiererViewContext c;
    c.app = site_->app.get();
    c.kassierer = site_->kassierer.get();
    c.zutritt = site_->zutritt.get();
    c.reader_kind = kzv::ReaderKind::kIdentificationUnit;
    c.enrollment_station = enrollment_station;
    c.uses_sensor = sensor;
    auto api = std::make_unique<test_identify_api>();
    api_ = api.get();
    scanner_ = std::make_unique<CScanner>(std::move(api));
    c.scanner = scanner_.get();
    c.finger_data_path = site_->FingerFile();
    FingerEnrolServices s;
    s.prompt_callback = [](void* self, int) {
      ++static_cast<FingerEnrolTest*>(self)->prompts_asked_;
      return 1;
    };
    s.prompt_argument = this;
    s.reset_prompt_counters = [this] { ++resets_; };
    s.play_prompt = [this](int n, bool wait) { played_.push_back(std::to_string(n) + (wait ? "w" : "a")); };
    s.current_weight = [this] { return current_weight_; };
    s.capture_missing = [this] { return missing_; };
    s.read_sensor_values = [this](uint8_t* v1, uint8_t* v2) {
      *v1 = 41;
      *v2 = 42;
      return sensor_ok_;
    };
    view_ = std::make_unique<CFingerEnrolView>(c, s);
    view_->resize(800, 500);
    view_->show();
    view_->OnInitialUpdate();
  }

  template <class T = QWidget>
  T* W(const std::string& name) {
    T* w = view_->findChild<T*>(QString::fromStdString(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Select(int index) { W<QRadioButton>("c" + std::to_string(1203 + index))->setChecked(true); }
  void Click(const char* name) { QTest::mouseClick(W<QPushButton>(name), Qt::LeftButton); }
  // "E<i>" for an enrolled marker shown, "A<i>" for an alarm marker.
  std::string Markers() {
    std::string out;
    for (int i = 0; i < 10; ++i) {
      if (W("c" + std::to_string(1228 + i))->isVisibleTo(view_.get())) out += "E" + std::to_string(i);
      if (W("c" + std::to_string(1254 + i))->isVisibleTo(view_.get())) out += "A" + std::to_string(i);
    }
    return out;
  }
  int64_t Value(const char* column) {
    return site_->db->QueryValue(std::string("SELECT ") + column + " FROM Kassierer WHERE ID = 12").AsInteger();
  }
  std::string AlarmLabel() {
    return site_->db->QueryValue("SELECT Stiller_Alarm_Finger FROM Kassierer WHERE ID = 12").AsText();
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& c : site_->prompter.Calls()) out.push_back(c.text);
    return out;
  }
  std::string TextLog() {
    std::ifstream in(site_->app->TextLogPath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::unique_ptr<kzv::ui_testing::TestSite> site_;
  std::unique_ptr<CScanner> scanner_;
  test_identify_api* api_ = nullptr;
  std::unique_ptr<CFingerEnrolView> view_;
  std::vector<std::string> played_;
  int prompts_asked_ = 0;
  int resets_ = 0;
  bool sensor_ok_ = true;
  std::string missing_;
  int current_weight_ = 77;
};

TEST_F(FingerEnrolTest, EachIndexEnrolsItsHandAndFinger) {
  Open();
  const char* expected[] = {"enroll(Meier,1,5,30)", "enroll(Meier,1,4,30)", "enroll(Meier,1,3,30)",
                            "enroll(Meier,1,2,30)", "enroll(Meier,1,1,30)", "enroll(Meier,2,1,30)",
                            "enroll(Meier,2,2,30)", "enroll(Meier,2,3,30)", "enroll(Meier,2,4,30)",
                            "enroll(Meier,2,5,30)"};
  for (int i = 0; i < 10; ++i) {
    Select(i);
    Click("c1216");
    EXPECT_TRUE(api_->Called(expected[i])) << i;
  }
  EXPECT_EQ(Markers(), "E0E1E2E3E4E5E6E7E8E9");
  EXPECT_EQ(resets_, 10);
  EXPECT_EQ(prompts_asked_, 10);
  EXPECT_EQ(played_.back(), "28a");
  // The file holds what the back end holds, and the weight is the cashier's
  // reference now.
  EXPECT_EQ(finger_record_file::Load(site_->FingerFile()).size(), 10u);
  EXPECT_EQ(Value("Gewicht"), 77);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(site_->Events().front(), "Kassiererdaten geändert für: Meier");
  // The next record exchange keeps the stored reference.
  Select(0);
  Click("c1217");
  EXPECT_EQ(Value("Gewicht"), 77);
  EXPECT_EQ(Markers(), "E1E2E3E4E5E6E7E8E9");
}

TEST_F(FingerEnrolTest, CaptureTimeOutPlays25AndStoresNothing) {
  Open();
  const int64_t weight = Value("Gewicht");
  api_->fail_enroll = [] { throw identify_time_out("identify_finger", -1); };
  Select(3);
  Click("c1216");
  EXPECT_EQ(played_, (std::vector<std::string>{"25w"}));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Erfassung misslungen."}));
  const std::string log = TextLog();
  EXPECT_NE(log.find("Fehler in Funktion: identify_finger, Errorcode: ffffffff"), std::string::npos);
  EXPECT_EQ(api_->records.size(), 0u);
  EXPECT_EQ(Value("Gewicht"), weight);
  EXPECT_EQ(Markers(), "");

  // Another failure of the back end plays 29.
  api_->fail_enroll = [] { throw identify_critical("add_finger", 0x10004); };
  Click("c1216");
  EXPECT_EQ(played_.back(), "29w");
  EXPECT_NE(TextLog().find("Fehler in Funktion: add_finger, Errorcode: 10004"), std::string::npos);
}

TEST_F(FingerEnrolTest, AlarmFingerIsMarkedAndChangesOnlyWithItsFinger) {
  Open();
  Select(6);
  Click("c1216");
  Select(4);
  Click("c1218");
  EXPECT_EQ(AlarmLabel(), "LT");
  EXPECT_EQ(Markers(), "A4E6");  // alarm marker 1258, not the enrolled marker 1232

  // A failed alarm enrolment of another finger keeps the old alarm finger.
  api_->fail_enroll = [] { throw identify_time_out("identify_finger", -1); };
  Select(8);
  Click("c1218");
  EXPECT_EQ(AlarmLabel(), "LT");
  api_->fail_enroll = nullptr;

  // Deleting another finger leaves the label; a failed deletion of the
  // alarm finger too; deleting it empties the label.
  Select(6);
  Click("c1217");
  EXPECT_EQ(AlarmLabel(), "LT");
  EXPECT_EQ(Markers(), "A4");
  api_->fail_delete = [] { throw identify_critical("delete_finger", 0x20001); };
  Select(4);
  Click("c1217");
  EXPECT_EQ(AlarmLabel(), "LT");
  EXPECT_EQ(Messages().back(), "Finger konnte nicht gelöscht werden.");
  api_->fail_delete = nullptr;
  Click("c1217");
  EXPECT_EQ(AlarmLabel(), "");
  EXPECT_EQ(Markers(), "");
  EXPECT_TRUE(finger_record_file::Load(site_->FingerFile()).empty());
}

TEST_F(FingerEnrolTest, SeparationReferenceBySiteKind) {
  // Enrollment station: neither weight nor sensor values are touched.
  Open(true);
  const int64_t weight = Value("Gewicht");
  Select(5);
  Click("c1216");
  EXPECT_EQ(Value("Gewicht"), weight);
  view_.reset();

  // Sensor: both values, and nothing when the read fails.
  Open(false, true);
  sensor_ok_ = false;
  Select(5);
  Click("c1216");
  EXPECT_EQ(Value("Sensor_Messwert_1"), 0);
  sensor_ok_ = true;
  Click("c1216");
  EXPECT_EQ(Value("Sensor_Messwert_1"), 41);
  EXPECT_EQ(Value("Sensor_Messwert_2"), 42);
  EXPECT_EQ(Value("Gewicht"), weight);
}

// The picture holds each finger's radio button and marks on that finger:
// left little finger to right little finger from left to right, the marks
// below the button, and showing a mark moves nothing else on the form.
TEST_F(FingerEnrolTest, RadiosAndMarksSitOnTheirFingers) {
  Open();
  // Roomy enough for the whole form: the picture is what is looked at.
  view_->resize(1000, 480);
  QApplication::processEvents();
  QWidget* hands = W("c1201");
  const QRect buttons_before = W("c1216")->geometry();
  Select(6);
  Click("c1216");
  Select(4);
  Click("c1218");
  Select(1);
  Click("c1216");
  ASSERT_EQ(Markers(), "E1A4E6");
  EXPECT_EQ(W("c1216")->geometry(), buttons_before);
  int last_x = -1;
  for (int i = 0; i < 10; ++i) {
    QWidget* radio = W("c" + std::to_string(1203 + i));
    ASSERT_EQ(radio->parentWidget(), hands) << i;
    EXPECT_TRUE(hands->rect().contains(radio->geometry())) << i;
    EXPECT_GT(radio->geometry().center().x(), last_x) << i;
    last_x = radio->geometry().center().x();
    for (int mark : {1228, 1254}) {
      QWidget* m = W("c" + std::to_string(mark + i));
      EXPECT_TRUE(hands->rect().contains(m->geometry())) << i;
      EXPECT_LT(std::abs(m->geometry().center().x() - radio->geometry().center().x()), radio->width()) << i;
      EXPECT_GE(m->geometry().top(), radio->geometry().bottom()) << i;
    }
  }
  EXPECT_EQ(W<QRadioButton>("c1207")->toolTip(), "linker Daumen");
  EXPECT_EQ(W<QRadioButton>("c1212")->toolTip(), "rechter kleiner Finger");
  EXPECT_THAT(kzv::testsupport::WidgetsSmallerThanHint(view_.get()), ::testing::IsEmpty());
  EXPECT_FALSE(kzv::testsupport::SaveScreenshot(view_.get(), "cashier_form_fingers").isEmpty());
}

// An enrolment or a deletion from the change mode stores the record and
// leaves the form ready for the next command, whatever the back end said.
TEST_F(FingerEnrolTest, EnrolmentAndDeletionReturnToBrowsing) {
  Open();
  auto commands = [this] {
    std::string out;
    for (const char* b : {"c1109", "c1112", "c1107", "c1110"}) out += W(b)->isEnabled() ? '1' : '0';
    return out;
  };
  for (int round = 0; round < 3; ++round) {
    Click("c1112");
    ASSERT_EQ(view_->mode(), CKassiererView::kChangeRecord);
    if (round == 1) api_->fail_enroll = [] { throw identify_critical("add_finger", 0x10004); };
    Select(2);
    Click(round == 2 ? "c1217" : "c1216");
    EXPECT_EQ(view_->mode(), CKassiererView::kBrowse) << round;
    EXPECT_EQ(commands(), "1101") << round;
    api_->fail_enroll = nullptr;
  }
}

// The weight comes from the mantrap: in the change mode its field stays
// read-only and looks it (no white ground, no place in the tab order).
TEST_F(FingerEnrolTest, WeightFieldIsReadOnlyInChangeMode) {
  Open();
  Click("c1112");
  auto* weight = W<QLineEdit>("c1120");
  auto* name = W<QLineEdit>("c1113");
  EXPECT_TRUE(weight->isReadOnly());
  EXPECT_EQ(weight->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(weight->palette().color(QPalette::Base), weight->palette().color(QPalette::Window));
  EXPECT_NE(name->palette().color(QPalette::Base), name->palette().color(QPalette::Window));
  const QString before = weight->text();
  QTest::mouseClick(weight, Qt::LeftButton);
  QTest::keyClicks(weight, "99");
  EXPECT_EQ(weight->text(), before);
}

// A capture the prompt callback refused tells the supervisor what is
// missing; an exchange that changed nothing writes no change event.
TEST_F(FingerEnrolTest, RefusedCaptureSaysWhatIsMissingAndLogsNoChange) {
  Open();
  missing_ = "Niemand steht auf der Waage.";
  api_->fail_enroll = [] { throw identify_time_out("add_finger", -1); };
  Select(3);
  Click("c1216");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Erfassung misslungen.\nNiemand steht auf der Waage."}));
  EXPECT_NE(TextLog().find("Fehler in Funktion: add_finger, Errorcode: ffffffff"), std::string::npos);
  EXPECT_TRUE(site_->Events().empty()) << ::testing::PrintToString(site_->Events());

  // A back-end failure is not about the scale.
  api_->fail_enroll = [] { throw identify_critical("add_finger", 0x10004); };
  Click("c1216");
  EXPECT_EQ(Messages().back(), "Erfassung misslungen.");
  EXPECT_TRUE(site_->Events().empty());

  // A successful enrolment is a change, also when it stores the finger
  // anew with the same weight.
  api_->fail_enroll = nullptr;
  Click("c1216");
  EXPECT_EQ(site_->Events(), (std::vector<std::string>{"Kassiererdaten geändert für: Meier"}));
  Click("c1216");
  EXPECT_EQ(site_->Events().size(), 2u);
}

// Every enrolment, alarm-finger enrolment and deletion that changes the
// cashier's fingers or alarm finger writes one change event with the
// cashier's name, also when the weight stays as it was; an attempt that
// changes nothing writes none.
TEST_F(FingerEnrolTest, EachChangeOfTheFingersWritesOneEvent) {
  current_weight_ = 82;  // the stored weight: the enrolments leave it
  Open();
  ASSERT_EQ(Value("Gewicht"), 82);
  const struct {
    const char* what;
    int index;
    const char* button;
    bool nobody_on_scale;
    int events;  // written by the step
    const char* alarm_label;
  } steps[] = {
      {"enrol the right index finger", 6, "c1216", false, 1, ""},
      {"enrol it again", 6, "c1216", false, 1, ""},
      {"enrol with nobody on the scale", 5, "c1216", true, 0, ""},
      {"alarm finger with nobody on the scale", 4, "c1218", true, 0, ""},
      {"alarm finger: the left thumb", 4, "c1218", false, 1, "LT"},
      {"delete a finger never enrolled", 0, "c1217", false, 0, "LT"},
      {"delete the right index finger", 6, "c1217", false, 1, "LT"},
      {"delete the alarm finger", 4, "c1217", false, 1, ""},
  };
  size_t events = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    missing_ = step.nobody_on_scale ? "Niemand steht auf der Waage." : "";
    api_->fail_enroll =
        step.nobody_on_scale ? std::function<void()>([] { throw identify_time_out("add_finger", -1); }) : nullptr;
    Select(step.index);
    Click(step.button);
    events += static_cast<size_t>(step.events);
    const std::vector<std::string> written = site_->Events();
    ASSERT_EQ(written.size(), events) << ::testing::PrintToString(written);
    for (const std::string& text : written) EXPECT_EQ(text, "Kassiererdaten geändert für: Meier");
    EXPECT_EQ(AlarmLabel(), step.alarm_label);
    EXPECT_EQ(Value("Gewicht"), 82);
  }
  EXPECT_EQ(Markers(), "");
}

// "Finger löschen" on a finger that is not enrolled says so, deletes nothing
// and writes no event.
TEST_F(FingerEnrolTest, DeletingAFingerThatIsNotEnrolledSaysSo) {
  Open();
  site_->prompter.Clear();
  Select(0);
  Click("c1217");
  EXPECT_EQ(Messages(), std::vector<std::string>{"Der gewählte Finger ist nicht erfasst; es wurde nichts gelöscht."});
  EXPECT_FALSE(api_->Called("delete_finger(Meier,1,5)"));
  EXPECT_THAT(site_->Events(), ::testing::IsEmpty());
  EXPECT_EQ(view_->mode(), CKassiererView::kBrowse);
}

// "Finger löschen" from the change mode stores what was typed first, as a
// save does: afterwards nothing is left unsaved, so closing asks nothing. A
// value the save refuses deletes no finger and keeps the form editing with
// the input; Speichern then says why again and closing asks.
TEST_F(FingerEnrolTest, DeletingAFingerSavesTheTypedRecordOrKeepsItRefused) {
  const struct {
    const char* valid_to;
    const char* refusal;  // nullptr: saved
  } cases[] = {
      {"31.12.2030", nullptr},
      {"1.1.1997", "Ungültiges Datum <1.1.1997>\nDie Jahreszahl muß zwischen 1998 und 2037 liegen."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.valid_to);
    const size_t events = site_->Events().size();
    auto stored = [this] { return site_->db->QueryValue("SELECT Gueltig_bis FROM Kassierer WHERE ID = 12").AsText(); };
    const std::string before = stored();
    Open();
    finger_record left_middle;
    left_middle.person = "Meier";
    left_middle.hand = 1;
    left_middle.finger = 3;
    api_->records.push_back(left_middle);
    Click("c1112");
    auto* valid_to = W<QLineEdit>("c1114");
    valid_to->setFocus();
    valid_to->selectAll();
    QTest::keyClicks(valid_to, c.valid_to);
    site_->prompter.Clear();
    Select(2);
    Click("c1217");

    std::vector<std::string> written = site_->Events();
    written.erase(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(events));
    if (c.refusal == nullptr) {
      EXPECT_THAT(Messages(), ::testing::IsEmpty());
      EXPECT_TRUE(api_->records.empty());
      EXPECT_EQ(stored(), "31.12.2030");
      // The typed date and the finger.
      EXPECT_EQ(written, std::vector<std::string>(2, "Kassiererdaten geändert für: Meier"));
      EXPECT_EQ(view_->mode(), CKassiererView::kBrowse);
      EXPECT_FALSE(view_->IsModified());
      view_->close();
      EXPECT_FALSE(view_->isVisible());
      EXPECT_THAT(Messages(), ::testing::IsEmpty());
    } else {
      EXPECT_EQ(Messages(), std::vector<std::string>{c.refusal});
      EXPECT_EQ(api_->records.size(), 1u);
      EXPECT_FALSE(api_->Called("delete_finger(Meier,1,3)"));
      EXPECT_EQ(stored(), before);
      EXPECT_THAT(written, ::testing::IsEmpty());
      EXPECT_EQ(view_->mode(), CKassiererView::kChangeRecord);
      EXPECT_TRUE(view_->IsModified());
      Click("c1107");
      EXPECT_EQ(Messages(), std::vector<std::string>(2, c.refusal));
      site_->prompter.QueueAnswer(kzv::PromptAnswer::kNo);
      view_->close();
      EXPECT_FALSE(view_->isVisible());
      EXPECT_EQ(Messages().back(), "Sollen die Änderungen gespeichert werden?");
    }
  }
}

}  // namespace
