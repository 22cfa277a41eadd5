// What the end-to-end mantrap rigs and demo tests share, whatever the
// biometric configuration: the sped-up clock and sleeper, kzv.ini and
// access windows of the site, the user-interface thread's objects, the
// readers of events and card writes, and child processes (kzv-sim, the demo
// scripts) with their output on a pipe. Test use only.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kzv/base/config.h"
#include "kzv/base/main_window_bridge.h"
#include "kzv/database/event_log_dao.h"
#include "kzv/mantrap/supervision.h"
#include "kzv/ui/qt_ui_thread_host.h"
#include "platform/dao_database.h"
#include "platform/testing/test_files.h"
#include "platform/tick.h"
#include "sim/io_card.h"

namespace kzv::site_testing {

using test_support::LocalTime;
using test_support::ReadWholeText;

// Card inputs as the site wires them (the built-in numbers).
enum In { kOuterDoor = 0, kOuterLockContact = 1, kInnerDoor = 2, kInnerLockContact = 3, kButton = 4 };

// Real time times `factor`; the wall time is fixed by the test.
class ScaledClock : public Clock {
 public:
  explicit ScaledClock(uint32_t factor) : factor_(factor), origin_(std::chrono::steady_clock::now()) {}
  Tick Now() const override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin_);
    return static_cast<Tick>(1000 + static_cast<uint64_t>(ms.count()) * factor_);
  }
  std::time_t WallNow() const override { return wall_; }
  void SetWall(std::time_t t) { wall_ = t; }
  uint32_t factor() const { return factor_; }

 private:
  uint32_t factor_;
  std::chrono::steady_clock::time_point origin_;
  std::atomic<std::time_t> wall_{0};
};

class ScaledSleeper : public Sleeper {
 public:
  explicit ScaledSleeper(uint32_t factor) : factor_(factor) {}
  void SleepMs(uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<uint64_t>(ms) * 1000 / factor_));
  }

 private:
  uint32_t factor_;
};

// kzv.ini from "SECTION/KEY" -> value.
inline void WriteIniFile(const std::filesystem::path& path, const std::map<std::string, std::string>& ini) {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections;
  for (const auto& [k, v] : ini) {
    const auto slash = k.find('/');
    sections[k.substr(0, slash)].push_back({k.substr(slash + 1), v});
  }
  std::ofstream out(path);
  for (const auto& [section, keys] : sections) {
    out << "[" << section << "]\n";
    for (const auto& [k, v] : keys) out << k << "=" << v << "\n";
  }
}

// The settings dialog's standard value of every key it edits but the
// ports, which each configuration names itself.
inline std::map<std::string, std::string> StandardSiteIni() {
  std::map<std::string, std::string> ini;
  for (const SettingSpec* s = SettingsBegin(); s != SettingsEnd(); ++s) {
    if (s->box == SettingBox::kNone || s->id == SettingId::kScalePort || s->id == SettingId::kTerminalPort ||
        s->id == SettingId::kBoardPort) {
      continue;
    }
    ini[std::string(s->section) + "/" + s->key] = StandardValueText(s->id);
  }
  return ini;
}

// kzv.ini of a test site: the standard values, the rig's own choices, then
// the configuration's own, then the test's.
inline std::map<std::string, std::string> SiteIni(const std::map<std::string, std::string>& configuration,
                                                  const std::map<std::string, std::string>& test) {
  std::map<std::string, std::string> ini = StandardSiteIni();
  const std::map<std::string, std::string> rig = {{"WAAGE/COMPORT", "5"},
                                                  {"TRAMIX/TYP", "PCI"},
                                                  {"TRAMIXAUSGAENGE/SENSOR_AKTIVIEREN", "6"},
                                                  // Door release times with room for a loaded machine.
                                                  {"TIMEOUTS/BESTROMUNG_AUSSEN", "30"},
                                                  {"TIMEOUTS/BESTROMUNG_INNEN", "30"},
                                                  // The keyed silent alarm on, with a digit to key.
                                                  {"STILLER_ALARM/AKTIVIERT", "JA"},
                                                  {"STILLER_ALARM/LETZTE_ZIFFER", "4"}};
  for (const auto& [k, v] : rig) ini[k] = v;
  for (const auto& [k, v] : configuration) ini[k] = v;
  for (const auto& [k, v] : test) ini[k] = v;
  return ini;
}

// The cashier's access window, the same on every day of the week.
inline void InsertDailyWindow(dao::Database& db, int id, const std::string& from, const std::string& to) {
  const char* days[] = {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"};
  for (const char* d : days) {
    db.Execute("INSERT INTO Zutritt (\"Index\", ID, Wochentag, Uhrzeit_von, Uhrzeit_bis) VALUES (0, ?, ?, ?, ?)",
               {id, std::string(d), from, to});
  }
}

// The user-interface thread as the frame sets it up: the Qt application
// (made once), the bridge bound to this thread, and the host of its calls.
inline std::unique_ptr<db::QtUiThreadHost> StartUiThread() {
  static int argc = 1;
  static char name[] = "kzv-site-test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  auto& bridge = db::MainWindowBridge::Instance();
  bridge.ResetForTests();
  bridge.SetUiThread();
  return std::make_unique<db::QtUiThreadHost>();
}

// One turn of the user-interface thread: events, the database calls of the
// other threads, and the supervision step every 200 ms of rig time.
inline void PumpUiThread(const Clock& clock, CSupervision& supervision, Tick* last_step) {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  db::MainWindowBridge::Instance().RunPending();
  if (kzv::Elapsed(*last_step, clock.Now(), 199)) {
    *last_step = clock.Now();
    supervision.Supervise();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

template <typename T>
bool Contains(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// The event texts in the order they were written.
inline std::vector<std::string> EventTexts(DaoProtokollStore& store) {
  std::vector<std::string> out;
  for (const auto& row : store.ReadAll()) out.push_back(row.text);
  return out;
}

// Output writes since `from`, as "bit:on" / "bit:off", changes only.
inline std::vector<std::string> ChangedWrites(const sim::IoCard& card, uint64_t from) {
  std::vector<std::string> out;
  for (const auto& w : card.Journal(from)) {
    if (w.changed()) out.push_back(std::to_string(w.bit) + (w.state ? ":on" : ":off"));
  }
  return out;
}

// --- child processes (kzv-sim, the demo scripts) ----------------------------------

inline std::string SourceRoot() {
#ifdef KZV_TEST_SOURCE_ROOT
  return KZV_TEST_SOURCE_ROOT;
#else
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/kzv/testsupport/"));
#endif
}

// The folder of the test binary, where kzv-sim and kzv-admin are built too.
inline std::string BinaryDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// A child process with its standard output and error on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

inline Child Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// One line of the child's output; false at its end or after `ms`.
inline bool ReadLine(int fd, std::string* line, int ms) {
  line->clear();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    if (::read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    *line += c;
  }
}

// kzv-sim with the site's devices; its output is drained while it runs.
class KzvSim {
 public:
  KzvSim() = default;
  KzvSim(const KzvSim&) = delete;
  KzvSim& operator=(const KzvSim&) = delete;
  ~KzvSim() { Stop(); }

  // Starts it on `site` with the card image `shm` and takes the device
  // environment it announces (KZV_COM_MAP, KZV_TRAMIX_SHM) over.
  void Start(const std::string& sim_path, const std::string& site, const std::string& shm) {
    setenv("KZV_TRAMIX_SHM", shm.c_str(), 1);
    child_ = Spawn({sim_path, "--site", site, "--no-stdin"});
    ASSERT_GT(child_.pid, 0);
    std::string line;
    std::string said_first;
    bool ready = false;
    while (ReadLine(child_.out, &line, 20000)) {
      said_first += line + "\n";
      if (line.rfind("KZV_COM_MAP=", 0) == 0) setenv("KZV_COM_MAP", line.substr(12).c_str(), 1);
      if (line.rfind("KZV_TRAMIX_SHM=", 0) == 0) setenv("KZV_TRAMIX_SHM", line.substr(15).c_str(), 1);
      if (line == "ready") {
        ready = true;
        break;
      }
    }
    ASSERT_TRUE(ready) << "kzv-sim did not start: " << line;
    // kzv-sim keeps talking; drain it so it never blocks on a full pipe, into
    // the site's log folder, where the demo keeps it too.
    draining_ = true;
    drain_ = std::thread([this, out = site + "/Log/kzv-sim.out", said_first] {
      std::ofstream log(out, std::ios::app);
      log << said_first << std::flush;
      std::string said;
      while (draining_) {
        if (ReadLine(child_.out, &said, 200)) {
          log << said << std::endl;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
    });
  }

  void Stop() {
    if (child_.pid > 0) {
      int status = 0;
      ::kill(child_.pid, SIGTERM);
      ::waitpid(child_.pid, &status, 0);
      child_.pid = -1;
    }
    draining_ = false;
    if (drain_.joinable()) drain_.join();
    if (child_.out >= 0) ::close(child_.out);
    child_.out = -1;
  }

 private:
  Child child_;
  std::atomic<bool> draining_{false};
  std::thread drain_;
};

// How a demo script ended and what it printed.
struct ScriptRun {
  bool ended = false;
  int status = -1;
  std::string output;
};

// Runs the script while `run_until` (the rig's user-interface loop) waits
// for its end; killed after two minutes.
inline void RunScript(const std::vector<std::string>& args,
                      const std::function<bool(const std::function<bool()>&, int)>& run_until, ScriptRun* run) {
  Child visit = Spawn(args);
  ASSERT_GT(visit.pid, 0);
  std::mutex out_mu;
  std::thread reader([&] {
    std::string l;
    while (ReadLine(visit.out, &l, 120000)) {
      std::lock_guard<std::mutex> g(out_mu);
      run->output += l + "\n";
    }
  });
  int status = -1;
  run->ended = run_until([&] { return ::waitpid(visit.pid, &status, WNOHANG) == visit.pid; }, 120000);
  if (!run->ended) {
    ::kill(visit.pid, SIGKILL);
    ::waitpid(visit.pid, &status, 0);
  }
  reader.join();
  ::close(visit.out);
  run->status = status;
}

}  // namespace kzv::site_testing
