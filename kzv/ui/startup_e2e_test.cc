// Start-up and shutdown of KZV on a temporary site folder with a real
// database: in-process with devices that start without hardware, and the
// real program for what a second process sees.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/testsupport/frame_fixture.h"
#include "kzv/ui/single_instance.h"

namespace kzv::frame_testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

void PressCtrlAltX(QWidget* window) {
  Activate(window);
  QTest::keyClick(window, Qt::Key_X, Qt::ControlModifier | Qt::AltModifier);
}

TEST(Startup, EnrollmentStationStartsLogsAndEndsOnCtrlAltX) {
  Site site;
  site.WriteIni(EnrollmentIni());
  site.CreateDatabase();
  Harness h(site);
  bool was_complete = false;
  bool alt_f4_kept_window = false;
  OnceStarted(*h.app, [&] {
    was_complete = h.app->StartupComplete();
    QWidget* frame = h.app->main_frame();
    Activate(frame);
    QTest::keyClick(frame, Qt::Key_F4, Qt::AltModifier);
    QCoreApplication::processEvents();
    alt_f4_kept_window = frame->isVisible() && !h.app->main_frame()->closed();
    PressCtrlAltX(frame);
  });
  EXPECT_EQ(h.app->Run(), 0);
  EXPECT_TRUE(was_complete);
  EXPECT_TRUE(alt_f4_kept_window);
  EXPECT_THAT(site.ProtokollTexts(), ElementsAre("Programmstart", "Programmende"));
  const std::string log = site.TextLog();
  EXPECT_THAT(log, HasSubstr("    Programmstart\r\n"));
  EXPECT_THAT(log, HasSubstr("    Programmende\r\n"));
  EXPECT_TRUE(h.prompter.Calls().empty()) << h.PromptTexts().front();
  // No scale, no I/O device and no settling pause on an enrollment station.
  const auto calls = h.devices->Calls();
  EXPECT_THAT(calls, Not(Contains("OpenSeparation")));
  EXPECT_THAT(calls, Not(Contains("InitIoDevice")));
  EXPECT_THAT(calls, Not(Contains("StartControlThread")));
  EXPECT_THAT(calls, Contains("StartReader"));
  EXPECT_EQ(h.sleeper.TotalSleptMs(), 0u);
}

TEST(Startup, MantrapSiteWakesTheScaleSettlesAndStopsThreadsBeforeClosing) {
  Site site;
  site.WriteIni("[BIOMETRIE]\r\nSYSTEM=ORVANTIK\r\n[WAAGE]\r\nCOMPORT=1\r\n");
  site.WriteOv3com(2);
  site.CreateDatabase();
  Harness h(site);
  OnceStarted(*h.app, [&] { PressCtrlAltX(h.app->main_frame()); });
  EXPECT_EQ(h.app->Run(), 0);
  EXPECT_EQ(h.sleeper.TotalSleptMs(), 8000u);
  EXPECT_THAT(h.devices->Calls(), ElementsAre("BindIoPoints", "OpenSeparation", "InitIoDevice", "StartReader",
                                              "WakeScale", "WakeScale", "StartControlThread", "ClearTerminalPowerOn",
                                              "StopThreads", "PutOutputsAtRest", "CloseReaders", "ShutdownDevices"));
  // The I/O device's answer is on record although start-up went on.
  EXPECT_THAT(site.TextLog(), HasSubstr("E/A-Gerät: Init meldet 0"));
  EXPECT_THAT(site.ProtokollTexts(), ElementsAre("Programmstart", "Programmende"));
}

// The settling pause (8 s with the scale) serves the window's events: a
// timer fires while it runs, and the pause keeps its length.
TEST(Startup, SettlingPauseServesTheWindowsEvents) {
  Site site;
  site.WriteIni("[BIOMETRIE]\r\nSYSTEM=ORVANTIK\r\n[WAAGE]\r\nCOMPORT=1\r\n");
  site.WriteOv3com(2);
  site.CreateDatabase();
  Harness h(site);
  int during_pause = 0;
  QTimer tick;
  tick.setInterval(0);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const uint64_t slept = h.sleeper.TotalSleptMs();
    if (slept > 0 && slept < 8000) ++during_pause;
  });
  tick.start();
  OnceStarted(*h.app, [&] { PressCtrlAltX(h.app->main_frame()); });
  EXPECT_EQ(h.app->Run(), 0);
  tick.stop();
  EXPECT_EQ(h.sleeper.TotalSleptMs(), 8000u);
  EXPECT_GT(during_pause, 0);
}

// The program's end signals held back in this thread on a descriptor, as
// main holds them. Raised at this thread only: the test program's other
// threads do not hold them back.
class HeldEndSignals {
 public:
  HeldEndSignals() {
    sigemptyset(&set_);
    for (const int s : CKZVFrameApp::kEndSignals) sigaddset(&set_, s);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    fd_ = ::signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  ~HeldEndSignals() {
    signalfd_siginfo info{};
    while (::read(fd_, &info, sizeof info) > 0) {
    }
    ::close(fd_);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  int fd() const { return fd_; }
  void Raise(int signal) { ::pthread_kill(::pthread_self(), signal); }

 private:
  sigset_t set_{};
  sigset_t old_{};
  int fd_ = -1;
};

// A signal ends KZV through its end path at every phase: waiting when KZV
// starts, it lets start-up go as far as the I/O device's rest step and no
// further; in the settling pause it ends the pause; once started, it ends
// the program as Ctrl+Alt+X does.
TEST(Startup, EndSignalsEndThroughTheEndPathWheneverTheyCome) {
  enum class When { kBeforeStart, kInSettlingPause, kRunning };
  const struct {
    When when;
    int signal;
    std::vector<std::string> calls;
    std::vector<std::string> events;
  } cases[] = {
      {When::kBeforeStart,
       SIGTERM,
       {"BindIoPoints", "InitIoDevice", "StopThreads", "PutOutputsAtRest", "CloseReaders", "ShutdownDevices"},
       {"Programmende"}},
      {When::kInSettlingPause,
       SIGHUP,
       {"BindIoPoints", "OpenSeparation", "InitIoDevice", "StartReader", "WakeScale", "StopThreads", "PutOutputsAtRest",
        "CloseReaders", "ShutdownDevices"},
       {"Programmstart", "Programmende"}},
      {When::kRunning,
       SIGQUIT,
       {"BindIoPoints", "OpenSeparation", "InitIoDevice", "StartReader", "WakeScale", "WakeScale", "StartControlThread",
        "ClearTerminalPowerOn", "StopThreads", "PutOutputsAtRest", "CloseReaders", "ShutdownDevices"},
       {"Programmstart", "Programmende"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    Site site;
    site.WriteIni("[BIOMETRIE]\r\nSYSTEM=ORVANTIK\r\n[WAAGE]\r\nCOMPORT=1\r\n");
    site.WriteOv3com(2);
    site.CreateDatabase();
    HeldEndSignals held;
    Harness h(site, true, false, false, held.fd());
    QTimer in_pause;
    switch (c.when) {
      case When::kBeforeStart:
        held.Raise(c.signal);
        break;
      case When::kInSettlingPause:
        in_pause.setInterval(0);
        QObject::connect(&in_pause, &QTimer::timeout, [&] {
          if (h.sleeper.TotalSleptMs() == 0) return;
          in_pause.stop();
          held.Raise(c.signal);
        });
        in_pause.start();
        break;
      case When::kRunning:
        OnceStarted(*h.app, [&] { held.Raise(c.signal); });
        break;
    }
    EXPECT_EQ(h.app->Run(), 0);
    EXPECT_THAT(h.devices->Calls(), ElementsAreArray(c.calls));
    EXPECT_THAT(site.ProtokollTexts(), ElementsAreArray(c.events));
    EXPECT_THAT(site.TextLog(),
                HasSubstr(std::string("Programmende durch Signal SIG") + sigabbrev_np(c.signal) + " angefordert"));
    EXPECT_TRUE(h.prompter.Calls().empty());
  }
}

TEST(Startup, MissingSystemShowsTheFileAndEnds) {
  for (const char* ini : {"[BIOMETRIE]\r\n", "[BIOMETRIE]\r\nSYSTEM=\r\n"}) {
    Site site;
    site.WriteIni(ini);
    site.CreateDatabase();
    Harness h(site);
    EXPECT_EQ(h.app->Run(), 1);
    const auto calls = h.prompter.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caption, "KZV");
    EXPECT_EQ(calls[0].text, FormatStringId(2000, {(site.dir() / "kzv.ini").string()}));
    EXPECT_TRUE(h.app->main_frame() == nullptr);
    EXPECT_TRUE(site.ProtokollTexts().empty());
  }
}

TEST(Startup, MissingDatabaseEndsWithItsMessageAndLogsNothing) {
  Site site;
  site.WriteIni(EnrollmentIni());
  Harness h(site);
  EXPECT_EQ(h.app->Run(), 1);
  const auto calls = h.prompter.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "Datenbank konnte nicht geöffnet werden.");
  EXPECT_EQ(calls[0].caption, "KZV");
  EXPECT_EQ(calls[0].icon, PromptIcon::kExclamation);
  EXPECT_THAT(site.TextLog(), Not(HasSubstr("Programmende")));
  EXPECT_THAT(h.devices->Calls(), Not(Contains("StartReader")));
}

TEST(Startup, UnwritableLogFolderOnlyWarns) {
  Site site;
  site.WriteIni(EnrollmentIni());
  site.CreateDatabase();
  std::filesystem::remove_all(site.dir() / "Log");
  std::ofstream(site.dir() / "Log") << "kein Ordner";
  Harness h(site);
  bool complete = false;
  OnceStarted(*h.app, [&] {
    complete = h.app->StartupComplete();
    PressCtrlAltX(h.app->main_frame());
  });
  EXPECT_EQ(h.app->Run(), 0);
  EXPECT_TRUE(complete);
  const auto calls = h.prompter.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, FormatStringId(2054, {(site.dir() / "Log" / "KZVLog.txt").string()}));
  EXPECT_THAT(site.ProtokollTexts(), ElementsAre("Programmstart", "Programmende"));
}

// A site folder opened to other accounts since it was set up is named in
// the text log; the start goes on. A site nobody else can change logs
// nothing of the kind. A group's write counts only where the group holds
// another account (root gives the folder daemon's group, which is named);
// root's own group lets nobody in.
TEST(Startup, ASiteOtherAccountsCouldSwapIsNamedInTheTextLog) {
  struct Case {
    mode_t mode;
    std::optional<gid_t> group;  // given to the site folder when set
    std::string group_name;      // named in the warning when set
    bool warned;
  };
  std::vector<Case> cases = {{0700u, std::nullopt, "", false}, {0757u, std::nullopt, "", true}};
  const passwd* daemon_account = ::geteuid() == 0 ? ::getpwnam("daemon") : nullptr;
  const group* shared = daemon_account != nullptr ? ::getgrgid(daemon_account->pw_gid) : nullptr;
  if (shared != nullptr) cases.push_back({0770u, shared->gr_gid, shared->gr_name, true});
  // Root's own group where no other account is in it.
  const group* own = ::getgrgid(0);
  bool own_alone = ::geteuid() == 0 && own != nullptr && (own->gr_mem == nullptr || own->gr_mem[0] == nullptr);
  ::setpwent();
  while (const passwd* account = ::getpwent()) own_alone &= account->pw_gid != 0 || account->pw_uid == 0;
  ::endpwent();
  if (own_alone) cases.push_back({0770u, 0, "", false});
  for (const Case& c : cases) {
    Site site;
    site.WriteEnrollmentStation("VESK");
    if (c.group) ASSERT_EQ(::chown(site.dir().c_str(), static_cast<uid_t>(-1), *c.group), 0);
    ASSERT_EQ(::chmod(site.dir().c_str(), c.mode), 0);
    const std::string folder = std::filesystem::canonical(site.dir()).string();
    const std::string warning = c.group_name.empty()
                                    ? FormatStringId(text_id::kSiteOpen, {folder})
                                    : FormatStringId(text_id::kSiteOpenToGroup, {folder, c.group_name});
    Harness h(site);
    OnceStarted(*h.app, [&] { PressCtrlAltX(h.app->main_frame()); });
    EXPECT_EQ(h.app->Run(), 0) << std::oct << c.mode;
    const std::string log = site.TextLog();
    if (!c.warned) {
      EXPECT_THAT(log, Not(HasSubstr("Standort"))) << std::oct << c.mode << "\n" << log;
    } else {
      EXPECT_THAT(log, HasSubstr("    " + warning + "\r\n")) << std::oct << c.mode;
    }
    EXPECT_THAT(site.ProtokollTexts(), ElementsAre("Programmstart", "Programmende"));
  }
}

TEST(Startup, ReaderFailureEndsStartUpAndIsLogged) {
  Site site;
  site.WriteIni(EnrollmentIni());
  site.CreateDatabase();
  Harness h(site);
  h.devices->reader_failure = DeviceFailure{FormatStringId(2545, {"COM4"}), true};
  EXPECT_EQ(h.app->Run(), 1);
  ASSERT_EQ(h.prompter.CallCount(), 1u);
  EXPECT_EQ(h.prompter.Calls()[0].text, "Verbindung zur Fingererkennungs-Hardware nicht möglich (COM4)");
  EXPECT_EQ(h.prompter.Calls()[0].icon, PromptIcon::kStop);
  EXPECT_THAT(site.TextLog(), HasSubstr("Verbindung zur Fingererkennungs-Hardware nicht möglich (COM4)"));
  // The database was open, so the end is on record; the start never was.
  EXPECT_THAT(site.ProtokollTexts(), ElementsAre("Programmende"));
}

TEST(Startup, UnwritableFingerDataFileEndsStartUp) {
  Site site;
  site.WriteIni(EnrollmentIni());
  site.CreateDatabase();
  std::ofstream(site.dir() / "Daten") << "kein Ordner";
  Harness h(site);
  EXPECT_EQ(h.app->Run(), 1);
  ASSERT_EQ(h.prompter.CallCount(), 1u);
  EXPECT_THAT(h.prompter.Calls()[0].text, HasSubstr("Die Fingerdaten-Datei "));
  EXPECT_THAT(h.devices->Calls(), Not(Contains("StartReader")));
}

QString KzvBinary() {
  EnsureApp();
  return QCoreApplication::applicationDirPath() + QStringLiteral("/kzv");
}

QProcessEnvironment OffscreenEnv() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return env;
}

TEST(Startup, ProgramWithAnUnreachableUnitEndsWithTheBackEndMessage) {
  Site site;
  site.WriteIni(EnrollmentIni());
  site.CreateDatabase();
  QProcess kzv;
  QProcessEnvironment env = OffscreenEnv();
  env.insert(QStringLiteral("KZV_COM_MAP"), QString::fromStdString("COM4=" + (site.dir() / "no-such-tty").string()));
  kzv.setProcessEnvironment(env);
  kzv.setWorkingDirectory(QString::fromStdString(site.dir().string()));
  // Started under the usual umask, the site's files must still be
  // owner-only: they hold cashiers, events and password hashes.
  const mode_t old_mask = ::umask(022);
  kzv.start(KzvBinary(), {});
  ::umask(old_mask);
  // A sanitized Qt program's start-up is seconds of CPU (fontconfig alone):
  // on a loaded machine it gets a share of a core, so the limit is wide and
  // a miss shows how far KZV came.
  {
    const test_support::TestStep step("waiting for kzv with an unreachable unit to end");
    ASSERT_TRUE(kzv.waitForFinished(95000)) << "kzv still runs; its text log:\n"
                                            << site.TextLog() << "its output:\n"
                                            << kzv.readAllStandardError().toStdString();
  }
  EXPECT_EQ(kzv.exitCode(), 1);
  EXPECT_THAT(kzv.readAllStandardError().toStdString(),
              HasSubstr("KZV: Verbindung zur Fingererkennungs-Hardware nicht möglich (COM4)"));
  EXPECT_THAT(site.ProtokollTexts(), ElementsAre("Programmende"));
  int checked = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(site.dir())) {
    const std::string name = entry.path().filename().string();
    if (name == "kzv.ini" || name == "Log" || name == "db") continue;  // made by this test
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << entry.path();
    ++checked;
  }
  EXPECT_GE(checked, 3) << "the text log, the database and its folder";
}

TEST(Startup, SecondStartRaisesTheFirstAndEnds) {
  Site site;
  site.WriteIni(EnrollmentIni());
  site.CreateDatabase();
  Harness h(site, true, true);
  ASSERT_TRUE(h.app->InitInstance());
  CMainFrame* frame = h.app->main_frame();
  frame->showMinimized();
  ASSERT_TRUE(PumpUntil([&] { return frame->isMinimized(); }));

  QProcess second;
  second.setProcessEnvironment(OffscreenEnv());
  second.setWorkingDirectory(QString::fromStdString(site.dir().string()));
  second.start(KzvBinary(), {});
  ASSERT_TRUE(PumpUntil([&] { return second.state() == QProcess::NotRunning; }));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_THAT(QString::fromUtf8(second.readAllStandardError()).toStdString(),
              HasSubstr("an das laufende Programm übergeben"));
  EXPECT_TRUE(PumpUntil([&] { return !frame->isMinimized(); }));
  EXPECT_THAT(site.TextLog(), HasSubstr("Zweiter Programmstart an das laufende Programm übergeben"));
  EXPECT_TRUE(frame->isVisible());
  // The second start touched nothing of the site.
  EXPECT_THAT(site.ProtokollTexts(), ElementsAre("Programmstart"));
  frame->CloseProgram();
  h.app.reset();
  EXPECT_THAT(site.ProtokollTexts(), ElementsAre("Programmstart", "Programmende"));
}

// Another local user can compute the socket's name: it lives in a folder
// only this user can write, and a socket that merely accepts is no KZV.
TEST(Startup, OnlyAnAnsweringInstanceTakesASecondStart) {
  Site site;
  EnsureApp();
  const QString key = SingleInstance::KeyFor(QString::fromStdString(site.dir().string()));
  ASSERT_TRUE(key.startsWith('/')) << key.toStdString();
  struct stat st {};
  ASSERT_EQ(::lstat(QFileInfo(key).absolutePath().toLocal8Bit().constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_mode & 022, 0u);

  QLocalServer squatter;
  QLocalServer::removeServer(key);
  ASSERT_TRUE(squatter.listen(key));
  SingleInstance start(key);
  EXPECT_FALSE(start.HandOverToRunning());
}

// Folders someone else could have laid out for the lock never stop KZV:
// neither the shared temporary folder's "kzv-<uid>" (open to all here)
// nor the site's place for it (a file, or another account's folder). KZV
// starts without the lock and says so in the text log with the other start
// warnings.
TEST(Startup, NoOwnLockFolderDoesNotStopTheStart) {
  const struct {
    const char* what;
    bool folder;  // another account's folder, else a file
  } cases[] = {{"a file", false}, {"another account's folder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.folder && ::geteuid() != 0) continue;  // only root can give a folder away
    Site site;
    site.WriteIni(EnrollmentIni());
    site.CreateDatabase();
    const std::filesystem::path lock = site.dir() / ".programmsperre";
    if (c.folder) {
      std::filesystem::create_directory(lock);
      ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod(lock.c_str(), 0700), 0);
    } else {
      std::ofstream(lock) << "fremd";
    }
    const std::filesystem::path tmp = site.dir() / "tmp";
    const std::filesystem::path squatted = tmp / ("kzv-" + std::to_string(::getuid()));
    std::filesystem::create_directories(squatted);
    ASSERT_EQ(::chmod(squatted.c_str(), 0777), 0);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray tmpdir = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QByteArray(tmp.c_str()));
    {
      Harness h(site, true, true);
      EXPECT_TRUE(h.app->InitInstance());
      EXPECT_TRUE(h.app->StartupComplete());
      h.app->main_frame()->CloseProgram();
    }
    if (!runtime.isNull()) qputenv("XDG_RUNTIME_DIR", runtime);
    if (tmpdir.isNull()) {
      qunsetenv("TMPDIR");
    } else {
      qputenv("TMPDIR", tmpdir);
    }
    EXPECT_THAT(site.ProtokollTexts(), ElementsAre("Programmstart", "Programmende"));
    EXPECT_THAT(site.TextLog(),
                HasSubstr("    " + FormatStringId(text_id::kLockFolderNotOwn, {lock.string()}) + "\r\n"));
  }
}

}  // namespace
}  // namespace kzv::frame_testing
