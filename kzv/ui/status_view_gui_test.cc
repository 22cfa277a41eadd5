// The device status window over devices that report a fixed reading: its
// layout per separation technique, nothing but the layout before start-up
// has finished, the reader group relabelled once, the values and lights
// of a reading, and the toggle of its menu command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include "kzv/testsupport/frame_fixture.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/child_frame.h"
#include "kzv/ui/status_view.h"

namespace kzv::frame_testing {
namespace {

// Reports one reading; lets the test look at the window while start-up
// is still busy with the reader.
class ReadingDevices : public FakeDevices {
 public:
  ReadingDevices(std::shared_ptr<Shared> shared, DeviceStatusReading reading, std::function<void()> during_start)
      : FakeDevices(std::move(shared)), reading_(std::move(reading)), during_start_(std::move(during_start)) {}
  std::optional<DeviceFailure> StartReader(const KzvConfig& c, const std::string& path,
                                           const std::function<void()>& step) override {
    if (during_start_) during_start_();
    return FakeDevices::StartReader(c, path, step);
  }
  DeviceStatusReading ReadStatus(const KzvConfig&) const override { return reading_; }
  void SetReading(const DeviceStatusReading& reading) { reading_ = reading; }

 private:
  DeviceStatusReading reading_;
  std::function<void()> during_start_;
};

DeviceStatusReading AllOn() {
  DeviceStatusReading r;
  r.live = true;
  r.weight = 77;
  r.sensor_value1 = 12;
  r.sensor_value2 = 34;
  r.reader_state = "";
  r.reader_level = "3 Meier";
  r.reader_active = true;
  r.outputs = {true, false, true, false, true, false};
  r.inputs = {false, true, false, true, true};
  return r;
}

class StatusViewTest : public ::testing::Test {
 protected:
  void Start(const std::string& system, const std::string& extra, std::function<void()> during_start = nullptr) {
    site_.WriteIni(EnrollmentIni(system, extra));
    site_.WriteOv3com(2);
    site_.CreateDatabase();
    h_ = std::make_unique<Harness>(site_);
    // The harness's application, with devices that report a reading.
    CKZVFrameApp::Options options;
    options.sound = &h_->sound;
    options.sleeper = &h_->sleeper;
    auto devices = std::make_unique<ReadingDevices>(h_->devices, AllOn(), std::move(during_start));
    devices_ = devices.get();
    options.devices = std::move(devices);
    options.single_instance = false;
    h_->app.reset();
    h_->app = std::make_unique<CKZVFrameApp>(site_.dir().string(), h_->prompter, std::move(options), h_->clock);
    ASSERT_TRUE(h_->app->InitInstance());
  }
  ~StatusViewTest() override {
    if (h_ && h_->app && h_->app->main_frame() != nullptr) h_->app->main_frame()->CloseProgram();
    h_.reset();
  }
  CStatusView* View() const {
    for (QMdiSubWindow* sub : h_->app->main_frame()->mdi_area()->subWindowList()) {
      if (auto* v = qobject_cast<CStatusView*>(sub->widget())) return v;
    }
    return nullptr;
  }
  QString Text(const char* id) const { return View()->findChild<QLabel*>(QString::fromLatin1(id))->text(); }
  bool Shown(const char* id) const { return View()->findChild<QWidget*>(QString::fromLatin1(id))->isVisibleTo(View()); }
  QString Group(const char* id) const { return View()->findChild<QGroupBox*>(QString::fromLatin1(id))->title(); }

  Site site_;
  std::unique_ptr<Harness> h_;
  ReadingDevices* devices_ = nullptr;
};

TEST_F(StatusViewTest, ScaleSiteShowsTheLayoutUntilStartedThenTheReading) {
  QString weight_during_start = "unset";
  bool light_during_start = true;
  bool relabelled_during_start = false;
  Start("VESK", "", [&] {
    h_->app->RefreshStatusViews();
    CStatusView* view = View();
    ASSERT_NE(view, nullptr) << "start-up opens the status window before the devices";
    weight_during_start = Text("1171");
    light_during_start = view->output_light(0).lit();
    relabelled_during_start = Group("1189") == "Belvarion";
  });
  EXPECT_EQ(weight_during_start, "");
  EXPECT_FALSE(light_during_start);
  EXPECT_TRUE(relabelled_during_start) << "the first refresh relabels, start-up or not";

  CStatusView* view = View();
  ASSERT_NE(view, nullptr);
  QMdiSubWindow* sub = h_->app->main_frame()->mdi_area()->subWindowList().front();
  EXPECT_EQ(sub->windowTitle(), "Status");
  EXPECT_EQ(sub->size(), QSize(553, 370));
  EXPECT_EQ(Group("1259"), "Waage");
  EXPECT_TRUE(Shown("1260"));
  EXPECT_TRUE(Shown("1171"));
  EXPECT_FALSE(Shown("1262"));
  EXPECT_FALSE(Shown("1173"));

  h_->app->RefreshStatusViews();
  EXPECT_EQ(Text("1171"), "77");
  EXPECT_EQ(Text("1190"), "Status:");
  EXPECT_EQ(Text("1191"), "Level:");
  EXPECT_EQ(Text("1184"), "3 Meier");
  EXPECT_TRUE(view->reader_light().lit());
  std::string lights;
  for (int i = 0; i < 6; ++i) lights += view->output_light(i).lit() ? "1" : "0";
  lights += "/";
  for (int i = 0; i < 5; ++i) lights += view->input_light(i).lit() ? "1" : "0";
  EXPECT_EQ(lights, "101010/01011");
  // Exactly one picture of a pair is shown.
  EXPECT_TRUE(Shown("1139"));
  EXPECT_FALSE(Shown("1130"));
  EXPECT_FALSE(Shown("1141"));
  EXPECT_TRUE(Shown("1131"));

  EXPECT_THAT(testsupport::WidgetsSmallerThanHint(sub), ::testing::IsEmpty());
  EXPECT_FALSE(testsupport::SaveScreenshot(sub, QStringLiteral("status_view_scale")).isEmpty());

  // Relabelled once: a later refresh leaves the captions alone.
  View()->findChild<QGroupBox*>(QStringLiteral("1189"))->setTitle(QStringLiteral("anders"));
  h_->app->RefreshStatusViews();
  EXPECT_EQ(Group("1189"), "anders");
}

TEST_F(StatusViewTest, SensorSiteNeverShowsTheWeightLine) {
  Start("ORVANTIK", "[ALLGEMEIN]\r\nVEREINZELUNGSTECHNIK=SENSOR\r\n");
  ASSERT_NE(View(), nullptr);
  h_->app->RefreshStatusViews();
  EXPECT_EQ(Group("1259"), "Sensor-Vereinzelung");
  for (const char* hidden : {"1260", "1171", "1261"}) EXPECT_FALSE(Shown(hidden)) << hidden;
  for (const char* shown : {"1262", "1172", "1263", "1173"}) EXPECT_TRUE(Shown(shown)) << shown;
  EXPECT_EQ(Text("1172"), "12");
  EXPECT_EQ(Text("1173"), "34");
  // The optical configuration keeps its reader captions.
  EXPECT_EQ(Group("1189"), "Orvantik");
  EXPECT_EQ(Text("1190"), "Enrollment Status:");
  EXPECT_EQ(Text("1191"), "Verifizierungs-Status:");
  QMdiSubWindow* sub = h_->app->main_frame()->mdi_area()->subWindowList().front();
  EXPECT_THAT(testsupport::WidgetsSmallerThanHint(sub), ::testing::IsEmpty());
  EXPECT_FALSE(testsupport::SaveScreenshot(sub, QStringLiteral("status_view_sensor")).isEmpty());
}

// An output whose switching the I/O device has not confirmed (a bus
// module's silence) may still be as it was: a release whose off is not
// confirmed shows on, and each such output says so beside its light. The
// window widens for the note, whole; once confirmed, the note goes.
TEST_F(StatusViewTest, UnconfirmedOutputsShowOnAndSaySo) {
  Start("VESK", "");
  CStatusView* view = View();
  ASSERT_NE(view, nullptr);
  QMdiSubWindow* sub = h_->app->main_frame()->mdi_area()->subWindowList().front();
  sub->resize(553, 370);
  DeviceStatusReading reading = AllOn();
  reading.outputs = {false, true, false, false, false, false};
  // The inner release's off and the outer release's on are on their way.
  reading.outputs_unconfirmed = {true, true, false, false, false, false};
  devices_->SetReading(reading);
  h_->app->RefreshStatusViews();
  PumpUntil([] { return false; }, std::chrono::seconds(0));
  std::string lights;
  for (int i = 0; i < 6; ++i) lights += view->output_light(i).lit() ? "1" : "0";
  EXPECT_EQ(lights, "110000");
  EXPECT_EQ(view->output_note(0), "Aus nicht bestätigt");
  EXPECT_EQ(view->output_note(1), "Ein nicht bestätigt");
  for (int i = 2; i < 6; ++i) EXPECT_EQ(view->output_note(i), "") << i;
  EXPECT_TRUE(Shown("Unbestaetigt0"));
  EXPECT_FALSE(Shown("Unbestaetigt2"));
  EXPECT_GT(sub->width(), 553) << "widened for the note";
  EXPECT_THAT(testsupport::WidgetsSmallerThanHint(sub), ::testing::IsEmpty());
  EXPECT_TRUE(h_->app->main_frame()->mdi_area()->viewport()->rect().contains(sub->geometry()));
  EXPECT_FALSE(testsupport::SaveScreenshot(sub, QStringLiteral("status_view_unconfirmed_off")).isEmpty());

  reading.outputs_unconfirmed = {};
  devices_->SetReading(reading);
  h_->app->RefreshStatusViews();
  lights.clear();
  for (int i = 0; i < 6; ++i) lights += view->output_light(i).lit() ? "1" : "0";
  EXPECT_EQ(lights, "010000");
  EXPECT_EQ(view->output_note(0), "");
  EXPECT_FALSE(Shown("Unbestaetigt0"));
}

// Inputs the I/O device reported before it stopped answering show as
// reported, and the window says beside them that they are not current;
// the note goes once they are.
TEST_F(StatusViewTest, InputsNotCurrentSaySoBesideThem) {
  Start("VESK", "");
  CStatusView* view = View();
  ASSERT_NE(view, nullptr);
  QMdiSubWindow* sub = h_->app->main_frame()->mdi_area()->subWindowList().front();
  DeviceStatusReading reading = AllOn();
  reading.inputs_current = false;
  devices_->SetReading(reading);
  h_->app->RefreshStatusViews();
  PumpUntil([] { return false; }, std::chrono::seconds(0));
  std::string lights;
  for (int i = 0; i < 5; ++i) lights += view->input_light(i).lit() ? "1" : "0";
  EXPECT_EQ(lights, "01011");
  EXPECT_EQ(view->inputs_note(), "Nicht aktuell: E/A-Modul antwortet nicht");
  EXPECT_TRUE(Shown("EingaengeNichtAktuell"));
  EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("EingaengeNichtAktuell"))->parentWidget(),
            view->findChild<QWidget*>(QStringLiteral("Eingaenge")));
  EXPECT_THAT(testsupport::WidgetsSmallerThanHint(sub), ::testing::IsEmpty());
  EXPECT_TRUE(h_->app->main_frame()->mdi_area()->viewport()->rect().contains(sub->geometry()));
  EXPECT_FALSE(testsupport::SaveScreenshot(sub, QStringLiteral("status_view_inputs_not_current")).isEmpty());

  reading.inputs_current = true;
  devices_->SetReading(reading);
  h_->app->RefreshStatusViews();
  EXPECT_EQ(view->inputs_note(), "");
  EXPECT_FALSE(Shown("EingaengeNichtAktuell"));
}

TEST_F(StatusViewTest, TheCommandClosesAndReopensTheWindowWithItsCheckMark) {
  Start("RAVELOK", "");
  CMainFrame* frame = h_->app->main_frame();
  frame->UpdateCommandUi();
  EXPECT_TRUE(frame->action(cmd::kDeviceStatus)->isChecked());
  h_->app->RefreshStatusViews();
  EXPECT_EQ(Group("1189"), "Ravelok");
  frame->OnCommand(cmd::kDeviceStatus);
  EXPECT_TRUE(PumpUntil([frame] { return frame->mdi_area()->subWindowList().isEmpty(); }));
  EXPECT_FALSE(h_->app->status_window_open());
  EXPECT_FALSE(frame->action(cmd::kDeviceStatus)->isChecked());
  frame->OnCommand(cmd::kDeviceStatus);
  EXPECT_EQ(frame->mdi_area()->subWindowList().size(), 1);
  EXPECT_TRUE(frame->action(cmd::kDeviceStatus)->isChecked());

  // Minimized, the window is out of sight: the command brings it back
  // instead of closing it, and it stays checked. Shown, the command closes
  // it again.
  QPointer<QMdiSubWindow> sub = frame->mdi_area()->subWindowList().front();
  sub->showMinimized();
  ASSERT_TRUE(PumpUntil([&] { return sub->isMinimized(); }));
  frame->OnCommand(cmd::kDeviceStatus);
  PumpUntil([] { return false; }, std::chrono::seconds(0));
  ASSERT_FALSE(sub.isNull()) << "closed instead of restored";
  EXPECT_EQ(frame->mdi_area()->subWindowList(), QList<QMdiSubWindow*>{sub.data()});
  EXPECT_FALSE(sub->isMinimized());
  EXPECT_EQ(frame->mdi_area()->activeSubWindow(), sub.data());
  EXPECT_TRUE(h_->app->status_window_open());
  frame->UpdateCommandUi();
  EXPECT_TRUE(frame->action(cmd::kDeviceStatus)->isChecked());
  EXPECT_THAT(testsupport::WidgetsSmallerThanHint(sub), ::testing::IsEmpty());
  EXPECT_FALSE(testsupport::SaveScreenshot(sub, QStringLiteral("status_view_restored")).isEmpty());
  frame->OnCommand(cmd::kDeviceStatus);
  EXPECT_TRUE(PumpUntil([frame] { return frame->mdi_area()->subWindowList().isEmpty(); }));
  EXPECT_FALSE(h_->app->status_window_open());
  frame->UpdateCommandUi();
  EXPECT_FALSE(frame->action(cmd::kDeviceStatus)->isChecked());
  frame->OnCommand(cmd::kDeviceStatus);
  ASSERT_EQ(frame->mdi_area()->subWindowList().size(), 1);

  // Closing the window itself clears the flag too.
  frame->mdi_area()->subWindowList().front()->close();
  EXPECT_TRUE(PumpUntil([this] { return !h_->app->status_window_open(); }));
}

}  // namespace
}  // namespace kzv::frame_testing
