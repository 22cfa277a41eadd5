// The README's demo, whole: scripts/demo --once on a fresh site folder with
// this build's kzv, kzv-sim and kzv-admin, KZV offscreen. The scripted
// cashier must pass the mantrap, and KZV's own database must say so.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "kzv/base/config.h"
#include "kzv/testsupport/program_process.h"
#include "platform/dao_database.h"
#include "platform/testing/test_files.h"
#include "platform/wav_file.h"

namespace {

namespace fs = std::filesystem;
using kzv::test_support::ReadWholeText;

// A fresh folder for the test's site. A test that failed keeps it, with
// KZV's and kzv-sim's logs, and names it.
class SiteFolder {
 public:
  explicit SiteFolder(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  SiteFolder(const SiteFolder&) = delete;
  SiteFolder& operator=(const SiteFolder&) = delete;
  ~SiteFolder() {
    if (path_.empty()) return;
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "site kept: %s\n", path_.c_str());
      return;
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

using DemoRun = kzv::test_support::ChildRun;

// Runs scripts/`script` with `args`; gives up (and kills the whole group)
// after `limit`.
DemoRun RunScript(const std::string& script, const std::vector<std::string>& args, std::chrono::seconds limit) {
  std::vector<std::string> all = {std::string(KZV_SOURCE_DIR) + "/scripts/" + script};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  return kzv::test_support::RunInChild(
      [&] {
        ::setenv("KZV_BUILD_DIR", KZV_BUILD_DIR, 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Voice prompts go to ALSA's null device: played, heard by nobody.
        ::setenv("KZV_SOUND_DEVICE", "null", 1);
        ::execv(argv[0], argv.data());
      },
      limit);
}

DemoRun RunDemo(const std::vector<std::string>& args, std::chrono::seconds limit) {
  return RunScript("demo", args, limit);
}

// Changes one "KEY=value" line of the site's kzv.ini, as a technician would.
void SetIniLine(const std::string& site, const std::string& from, const std::string& to) {
  std::string ini = ReadWholeText(site + "/kzv.ini");
  const size_t at = ini.find(from);
  ASSERT_NE(at, std::string::npos) << ini;
  ini.replace(at, from.size(), to);
  std::ofstream(site + "/kzv.ini", std::ios::binary) << ini;
}

// One column of every row, in table order.
std::vector<std::string> Column(kzv::dao::Database& db, const std::string& sql) {
  std::vector<std::string> rows;
  auto st = db.Prepare(sql);
  while (st->Step()) rows.push_back(st->Column(0).AsText());
  return rows;
}

// One column of every row of the site's database, in table order.
std::vector<std::string> SiteColumn(const std::string& site, const std::string& sql) {
  auto db = kzv::dao::Database::Open(fs::path(site) / "db" / "kzvdaten.mdb");
  std::vector<std::string> rows = Column(*db, sql);
  db->Close();
  return rows;
}

// The inner-door releases of the site's event log, in order.
std::vector<std::string> Grants(const std::string& site) {
  return SiteColumn(site,
                    "SELECT \"Text\" FROM \"Protokoll\" WHERE \"Text\" LIKE 'Innentürfreigabe für Kassierer %' "
                    "ORDER BY rowid");
}

// The site's cashiers as "ID Name Finger_erfasst", by ID.
std::vector<std::string> Cashiers(const std::string& site) {
  return SiteColumn(site,
                    "SELECT \"ID\" || ' ' || \"Name\" || ' ' || \"Finger_erfasst\" FROM \"Kassierer\" ORDER BY \"ID\"");
}

// Position of `text` in `hay` at or after `from`; npos when missing.
size_t After(const std::string& hay, const std::string& text, size_t from) {
  return from == std::string::npos ? std::string::npos : hay.find(text, from);
}

// Every number of the site's kzv.ini that the settings dialog edits lies in
// the dialog's range, so a supervisor can open the dialog and leave it with
// OK. The terminal port counts only where the dialog lets it be typed (the
// optical board); the fingerprint module's library opens com1 to com4 only.
// The dialog itself is tested in kzv/ui; this is about the sites we ship.
void ExpectSettingsInDialogRanges(const std::string& site) {
  kzv::KzvConfig config;
  config.ini_path = site + "/kzv.ini";
  config.ov3com_path = site + "/ov3com.ini";
  ASSERT_TRUE(kzv::LoadConfig(config).ok);
  const kzv::SettingsValues values = kzv::CollectSettings(config);
  for (const kzv::SettingSpec* s = kzv::SettingsBegin(); s != kzv::SettingsEnd(); ++s) {
    if (s->box == kzv::SettingBox::kNone || s->max == 0) continue;
    if (s->id == kzv::SettingId::kTerminalPort && config.reader_kind != kzv::ReaderKind::kOpticalBoard) continue;
    if (s->id == kzv::SettingId::kSilentAlarmEnabled) continue;
    // The reader module has no port here; the dialog shows and writes 1.
    if (s->id == kzv::SettingId::kBoardPort && config.reader_kind == kzv::ReaderKind::kReaderModule) continue;
    int value = values.fingerprint_port;
    if (s->number != nullptr) value = values.*(s->number);
    if (s->bit != nullptr) value = values.io_bits.*(s->bit);
    const int max =
        s->id == kzv::SettingId::kBoardPort && config.reader_kind == kzv::ReaderKind::kFingerprintModule ? 4 : s->max;
    EXPECT_GE(value, s->min) << s->section << "/" << s->key;
    EXPECT_LE(value, max) << s->section << "/" << s->key;
  }
}

void ExpectNoSanitizerReport(const std::string& where, const std::string& text) {
  EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << where << ":\n" << text;
  EXPECT_EQ(text.find("runtime error:"), std::string::npos) << where << ":\n" << text;
}

TEST(DemoE2eTest, OpticalSiteScriptedCashierIsRegisteredAndLetThrough) {
  SiteFolder temp("kzv_demo");
  const std::string site = temp / "filiale";
  DemoRun run = RunDemo({"--once", "--site", site}, std::chrono::seconds(360));
  ASSERT_EQ(run.status, 0) << run.out;
  ExpectSettingsInDialogRanges(site);

  // The run shows the supervisor's password once, and the events as they
  // happen: each step of the visit before the lines KZV writes for it.
  std::smatch password;
  ASSERT_TRUE(std::regex_search(run.out, password, std::regex("Passwort: (\\S+)"))) << run.out;
  size_t at = run.out.find("[KZV]");
  at = After(run.out, "Programmstart", at);
  at = After(run.out, "--> the cashier keys 11", at);
  at = After(run.out, "[KZV]", at);
  at = After(run.out, "Gewicht für Kassierer Anna Berger (ID 11) registriert: 64 kg", at);
  at = After(run.out, "Innentürfreigabe für Kassierer Anna Berger (ID 11) erteilt", at);
  at = After(run.out, "--> the inner door opens", at);
  at = After(run.out, "Programmende", at);
  at = After(run.out, "KZV beendet (Exit-Code 0)", at);
  EXPECT_NE(at, std::string::npos) << run.out;

  auto db = kzv::dao::Database::Open(fs::path(site) / "db" / "kzvdaten.mdb");
  const auto events = Column(*db, "SELECT \"Text\" FROM \"Protokoll\" ORDER BY rowid");
  std::vector<std::string> expected = {"Programmstart", "Gewicht für Kassierer Anna Berger (ID 11) registriert: 64 kg",
                                       "Innentürfreigabe für Kassierer Anna Berger (ID 11) erteilt", "Programmende"};
  auto next = events.begin();
  for (const auto& e : expected) {
    next = std::find(next, events.end(), e);
    EXPECT_NE(next, events.end()) << "missing or out of order: " << e;
  }
  EXPECT_EQ(
      std::count_if(events.begin(), events.end(), [](const std::string& t) { return t.find("Innentürfreigabe") == 0; }),
      1);

  // The walker is registered now; the colleague is still waiting for the
  // first visit. Both may come every day at any time.
  EXPECT_EQ(Column(*db,
                   "SELECT \"Name\" || '|' || \"ID\" || '|' || \"Gewicht\" || '|' || \"Finger_erfasst\" || '|' || "
                   "\"Gesperrt\" FROM \"Kassierer\" ORDER BY \"ID\""),
            (std::vector<std::string>{"Anna Berger|11|64|1|0", "Jonas Keller|12|82|0|0"}));
  EXPECT_EQ(Column(*db,
                   "SELECT \"ID\" || ' ' || count(*) || ' ' || min(\"Uhrzeit_von\") || '-' || "
                   "max(\"Uhrzeit_bis\") FROM \"Zutritt\" GROUP BY \"ID\" ORDER BY \"ID\""),
            (std::vector<std::string>{"11 7 00:00-24:00", "12 7 00:00-24:00"}));
  const auto supervisors = Column(*db, "SELECT \"Name\" || ' ' || \"Passwort\" FROM \"Bediener\"");
  ASSERT_EQ(supervisors.size(), 1u);
  EXPECT_EQ(supervisors[0].rfind("Supervisor $argon2id$", 0), 0u) << supervisors[0];
  db->Close();

  // The password was for the terminal only.
  const std::string text_log = ReadWholeText(site + "/Log/KZVLog.txt");
  EXPECT_NE(text_log.find("Programmende"), std::string::npos);
  EXPECT_EQ(text_log.find(password[1].str()), std::string::npos);

  // A sound file for every prompt KZV plays, each one KZV's player takes.
  for (int n : {2, 23, 24, 25, 28, 29, 33, 40, 41, 42}) {
    const std::string wav = ReadWholeText(site + "/Sprachen/DE/" + std::to_string(n) + ".WAV");
    std::string error;
    auto info = kzv::ParseWav(std::span(reinterpret_cast<const uint8_t*>(wav.data()), wav.size()), &error);
    ASSERT_TRUE(info.has_value()) << n << ".WAV: " << error;
    EXPECT_GT(info->data_size, 0u) << n;
  }
  EXPECT_FALSE(fs::exists(site + "/Sprachen/DE/2.WAV.tmp"));

  ExpectNoSanitizerReport("demo output", run.out);
  ExpectNoSanitizerReport("kzv-sim", ReadWholeText(site + "/Log/kzv-sim.out"));
}

TEST(DemoE2eTest, UnitSiteCashierIdentifiedByFingerIsLetThrough) {
  SiteFolder temp("kzv_demo_unit");
  const std::string site = temp / "filiale";
  DemoRun run = RunDemo({"--unit", "--once", "--site", site}, std::chrono::seconds(360));
  ASSERT_EQ(run.status, 0) << run.out;
  ExpectSettingsInDialogRanges(site);
  size_t at = run.out.find("Programmstart");
  at = After(run.out, "--> the cashier lays finger 1 on the unit", at);
  at = After(run.out, "[KZV]", at);
  at = After(run.out, "Innentürfreigabe für Kassierer Demo (ID 21) erteilt", at);
  at = After(run.out, "KZV beendet (Exit-Code 0)", at);
  EXPECT_NE(at, std::string::npos) << run.out;

  const auto grants = Grants(site);
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].rfind("Innentürfreigabe für Kassierer Demo (ID 21) erteilt, Score: ", 0), 0u) << grants[0];

  // The granted prompt was found and played: a missing or unplayable file
  // would leave a "sound ..." line in the text log.
  const std::string text_log = ReadWholeText(site + "/Log/KZVLog.txt");
  EXPECT_EQ(text_log.find("sound "), std::string::npos) << text_log;
  // Shutdown releases the unit once; a second close must not log a fault.
  EXPECT_EQ(text_log.find("Fehler in Funktion"), std::string::npos) << text_log;
  ExpectNoSanitizerReport("demo output", run.out);
  ExpectNoSanitizerReport("kzv-sim", ReadWholeText(site + "/Log/kzv-sim.out"));
}

TEST(DemoE2eTest, ModuleSiteCashierIdentifiedOnTheModuleIsLetThrough) {
  SiteFolder temp("kzv_demo_module");
  const std::string site = temp / "filiale";
  DemoRun run = RunDemo({"--module", "--once", "--site", site}, std::chrono::seconds(360));
  ASSERT_EQ(run.status, 0) << run.out;
  ExpectSettingsInDialogRanges(site);
  size_t at = run.out.find("Programmstart");
  at = After(run.out, "--> the cashier lays finger 1 on the unit", at);
  at = After(run.out, "Innentürfreigabe für Kassierer Demo (ID 21) erteilt, Score: 500", at);
  at = After(run.out, "KZV beendet (Exit-Code 0)", at);
  EXPECT_NE(at, std::string::npos) << run.out;
  // Start-up filled the module, and KZV's time-outs went into the site's
  // registry store.
  EXPECT_TRUE(fs::exists(fs::path(site) / "registry")) << run.out;
  const std::string text_log = ReadWholeText(site + "/Log/KZVLog.txt");
  EXPECT_EQ(text_log.find("Fehler in Funktion"), std::string::npos) << text_log;
  ExpectNoSanitizerReport("demo output", run.out);
  ExpectNoSanitizerReport("kzv-sim", ReadWholeText(site + "/Log/kzv-sim.out"));
}

TEST(DemoE2eTest, ModuleReaderSiteCashierEnrolledAndIdentifiedByThePlugInIsLetThrough) {
  SiteFolder temp("kzv_demo_module_reader");
  const std::string site = temp / "filiale";
  DemoRun run = RunDemo({"--module-reader", "--once", "--site", site}, std::chrono::seconds(360));
  ASSERT_EQ(run.status, 0) << run.out;
  ExpectSettingsInDialogRanges(site);
  size_t at = run.out.find("belko-enrol: Demo enrolled");
  at = After(run.out, "Programmstart", at);
  at = After(run.out, "--> the cashier lays the finger on the sensor", at);
  at = After(run.out, "Innentürfreigabe für Kassierer Demo (ID 21) erteilt", at);
  at = After(run.out, "KZV beendet (Exit-Code 0)", at);
  EXPECT_NE(at, std::string::npos) << run.out;
  // The plug-in's person file, three slots of brel's data.
  EXPECT_EQ(fs::file_size(fs::path(site) / "Daten" / "Demo.FPR"), 768u);
  const auto grants = Grants(site);
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].rfind("Innentürfreigabe für Kassierer Demo (ID 21) erteilt", 0), 0u) << grants[0];
  // The reader module's sounds, KZV's and the plug-in's, are in the site
  // folder where both play them: neither KZV's text log nor the plug-in
  // (on the demo's output) reports one missing.
  const std::string text_log = ReadWholeText(site + "/Log/KZVLog.txt");
  EXPECT_EQ(text_log.find("sound "), std::string::npos) << text_log;
  EXPECT_EQ(run.out.find(".WAV: not found"), std::string::npos) << run.out;
  for (int n : {2, 21, 22, 23, 24, 25, 26, 28, 29, 30, 32, 33, 34, 40, 41, 42}) {
    const std::string wav = ReadWholeText(site + "/" + std::to_string(n) + ".WAV");
    std::string error;
    EXPECT_TRUE(kzv::ParseWav(std::span(reinterpret_cast<const uint8_t*>(wav.data()), wav.size()), &error))
        << n << ".WAV: " << error;
  }
  ExpectNoSanitizerReport("demo output", run.out);
  ExpectNoSanitizerReport("kzv-sim", ReadWholeText(site + "/Log/kzv-sim.out"));
}

// Two visits in a row on the reader-module site are both let in, in one
// run of KZV and again after a restart: the second visit's first print is
// the print the first one left with brel, which refuses it as a finger not
// lifted; the cashier lifts it and lays it again. The second run keeps the
// site: the settings changed in between, a second cashier enrolled in
// between, and both person files.
TEST(DemoE2eTest, ModuleReaderSiteLetsTwoVisitsInOneRunAndAfterARestartAndKeepsTheSite) {
  SiteFolder temp("kzv_demo_module_reader_twice");
  const std::string site = temp / "filiale";
  DemoRun first = RunDemo({"--module-reader", "--once", "--visits", "2", "--site", site}, std::chrono::seconds(300));
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("belko-enrol: Demo enrolled"), std::string::npos) << first.out;
  size_t at = first.out.find("Besuch 2 von 2");
  at = After(first.out, "(the finger is lifted and laid again)", at);
  at = After(first.out, "Innentürfreigabe für Kassierer Demo (ID 21) erteilt", at);
  EXPECT_NE(at, std::string::npos) << first.out;
  std::vector<std::string> grants = Grants(site);
  ASSERT_EQ(grants.size(), 2u) << ::testing::PrintToString(grants);
  for (const std::string& g : grants) EXPECT_EQ(g.rfind("Innentürfreigabe für Kassierer Demo (ID 21) erteilt", 0), 0u);

  // The site lives on: a second cashier enrolled with another finger, a
  // setting changed by hand.
  DemoRun enrol = RunScript("demo-module-reader",
                            {"enrol", "--site", site, "--bin", std::string(KZV_BUILD_DIR) + "/bin", "--id", "22",
                             "--name", "Zweiter", "--finger", "102", "--weight", "70"},
                            std::chrono::seconds(120));
  ASSERT_EQ(enrol.status, 0) << enrol.out;
  SetIniLine(site, "DAUER_STILLER_ALARM=10", "DAUER_STILLER_ALARM=20");
  const std::string demo_person = ReadWholeText(site + "/Daten/Demo.FPR");
  const std::string second_person = ReadWholeText(site + "/Daten/Zweiter.FPR");
  ASSERT_EQ(second_person.size(), 768u);
  // The log an ended kzv-sim left names ports that are gone by the next
  // start (here ones that never were): the demo hands KZV only what its new
  // kzv-sim announces.
  std::ofstream(site + "/Log/kzv-sim.out", std::ios::trunc)
      << "KZV_COM_MAP=COM1=/nonexistent/kzv-demo-ended-sim-1,COM5=/nonexistent/kzv-demo-ended-sim-5\n"
      << "control " << site << "/kzv-sim.sock\nready\n";

  DemoRun again = RunDemo({"--module-reader", "--once", "--visits", "2", "--site", site}, std::chrono::seconds(300));
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("Demo-Datenbank vorhanden"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("belko-enrol"), std::string::npos) << again.out;
  grants = Grants(site);
  ASSERT_EQ(grants.size(), 4u) << ::testing::PrintToString(grants);
  EXPECT_EQ(ReadWholeText(site + "/Daten/Demo.FPR"), demo_person);
  EXPECT_EQ(ReadWholeText(site + "/Daten/Zweiter.FPR"), second_person);
  EXPECT_NE(ReadWholeText(site + "/kzv.ini").find("DAUER_STILLER_ALARM=20"), std::string::npos);
  EXPECT_EQ(Cashiers(site), (std::vector<std::string>{"21 Demo 1", "22 Zweiter 1"}));
  ExpectNoSanitizerReport("demo output", first.out + enrol.out + again.out);
}

// A second run of the fingerprint-module demo keeps a site with a second
// enrolled cashier: its finger record, its row and the settings changed in
// between stay, and the demo cashier is let in twice.
TEST(DemoE2eTest, ModuleSiteRunAgainKeepsASecondEnrolledCashier) {
  SiteFolder temp("kzv_demo_module_twice");
  const std::string site = temp / "filiale";
  DemoRun first = RunDemo({"--module", "--once", "--site", site}, std::chrono::seconds(300));
  ASSERT_EQ(first.status, 0) << first.out;
  DemoRun enrol = RunScript("demo-unit",
                            {"enrol", "--module", "--site", site, "--bin", std::string(KZV_BUILD_DIR) + "/bin", "--id",
                             "22", "--name", "Zweiter", "--finger", "2", "--weight", "70"},
                            std::chrono::seconds(60));
  ASSERT_EQ(enrol.status, 0) << enrol.out;
  SetIniLine(site, "DAUER_STILLER_ALARM=10", "DAUER_STILLER_ALARM=20");
  const std::string records = ReadWholeText(site + "/Daten/BelvarionDaten.txt");
  ASSERT_NE(records.find("\nZweiter;"), std::string::npos) << records;
  EXPECT_EQ(fs::status(site + "/Daten/BelvarionDaten.txt").permissions() & fs::perms::others_read, fs::perms::none);

  DemoRun again = RunDemo({"--module", "--once", "--visits", "2", "--site", site}, std::chrono::seconds(300));
  ASSERT_EQ(again.status, 0) << again.out;
  const std::vector<std::string> grants = Grants(site);
  EXPECT_EQ(grants.size(), 3u) << ::testing::PrintToString(grants);
  const std::string after = ReadWholeText(site + "/Daten/BelvarionDaten.txt");
  for (const char* person : {"Demo;", "\nZweiter;"}) {
    const size_t line = records.find(person);
    ASSERT_NE(line, std::string::npos);
    const std::string text = records.substr(line, records.find('\n', line + 1) - line);
    EXPECT_NE(after.find(text), std::string::npos) << person;
  }
  EXPECT_NE(ReadWholeText(site + "/kzv.ini").find("DAUER_STILLER_ALARM=20"), std::string::npos);
  EXPECT_EQ(Cashiers(site), (std::vector<std::string>{"21 Demo 1", "22 Zweiter 1"}));
  ExpectNoSanitizerReport("demo output", first.out + enrol.out + again.out);
}

}  // namespace
