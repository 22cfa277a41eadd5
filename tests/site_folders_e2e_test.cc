// KZV's own folders and files at a site another account has come to be
// able to change: the optical site with a scale and the I/O card, kzv-sim
// for its devices, KZV started by the test. KZV names every such folder it
// writes into at start and runs on; a link another account puts in the
// place of the text log is never written through, whatever the visit
// after the start writes. A link in the place of a settings file or of a
// database journal file ends the start, named; a database others could
// read is made owner-only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/testsupport/program_process.h"
#include "platform/dao_database.h"
#include "platform/testing/test_files.h"
#include "platform/testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using kzv::FormatStringId;
using kzv::test_support::BuildBin;
using kzv::test_support::KzvProcess;
using kzv::test_support::ReadWholeText;
using kzv::test_support::RunProcess;
using kzv::test_support::SimControl;
using kzv::test_support::SimProcess;
using kzv::test_support::TempDir;
using kzv::test_support::WaitUntil;
namespace text_id = kzv::text_id;
constexpr auto kLook = kzv::test_support::kProcessLook;

constexpr int kCashier = 11;
constexpr int kWeight = 64;
const std::string kGrant = "Innentürfreigabe für Kassierer Anna Berger (ID 11) erteilt";

// The demo's optical site with a scale and the I/O card.
constexpr char kSiteIni[] =
    "[BIOMETRIE]\nSYSTEM=ORVANTIK\n[BELVARION]\nENROLLMENT_STATION=NEIN\n"
    "[ORVANTIK]\nENROLLMENT_THRESHOLD=2100\nENROLLMENTSCANS=2\nPLACEMENT_TIMEOUT=15\nTRIGGER_THRESHOLD=15\n"
    "VERIFICATION_REJECTS=3\nVERIFICATION_THRESHOLD=100\n"
    "[WAAGE]\nCOMPORT=1\nSCHWELLENWERT=20\nTOLERANZ=10\n[QD4LM]\nCOMPORT=3\n[TRAMIX]\nTYP=PCI\n"
    "[TIMEOUTS]\nSCHLEUSE_BELEGT=300\nBEDIENER_ABMELDUNG=300\nBESTROMUNG_AUSSEN=300\nBESTROMUNG_INNEN=300\n"
    "DAUER_STILLER_ALARM=10\n[PROTOKOLL]\nBACKUPZYKLUS=500\n[STILLER_ALARM]\nAKTIVIERT=JA\nLETZTE_ZIFFER=4\n"
    "[ALLGEMEIN]\nSPRACHE=DE\nVEREINZELUNGSTECHNIK=WAAGE\n";

class Site {
 public:
  Site() : temp_("kzv_site_folders") {
    dir_ = fs::canonical(temp_.path()).string() + "/filiale";
    fs::create_directories(dir_ + "/Log");
    fs::create_directories(dir_ + "/Daten");
    std::ofstream(dir_ + "/kzv.ini") << kSiteIni;
    std::ofstream(dir_ + "/ov3com.ini") << "[Comms]\nCom_Port=2\n";
    const std::string admin = (BuildBin() / "kzv-admin").string();
    const std::string out = temp_ / "setup.out";
    EXPECT_EQ(RunProcess({admin, "init", dir_, "--supervisor", "Supervisor", "--generate-password"}, dir_, out), 0)
        << ReadWholeText(out);
    EXPECT_EQ(RunProcess({admin, "cashier", dir_, "--id", std::to_string(kCashier), "--name", "Anna Berger", "--weight",
                          std::to_string(kWeight)},
                         dir_, out),
              0)
        << ReadWholeText(out);
  }

  const std::string& dir() const { return dir_; }
  std::string Elsewhere(const std::string& name) const { return temp_ / name; }
  std::string Database() const { return dir_ + "/db/kzvdaten.mdb"; }

  // Puts a link at `name` in the site to a private file elsewhere that
  // holds what the site's file held (or `secret` when it had none); the
  // target's path.
  std::string LinkInPlaceOf(const std::string& name, const std::string& secret) {
    const std::string path = dir_ + "/" + name;
    const std::string target = Elsewhere("privat-" + fs::path(name).filename().string());
    if (fs::exists(path)) {
      fs::rename(path, target);
    } else {
      std::ofstream(target, std::ios::binary) << secret;
    }
    EXPECT_EQ(::chmod(target.c_str(), 0600), 0);
    EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    return target;
  }

  void StartSim() {
    ASSERT_NO_FATAL_FAILURE(
        sim_.Start(BuildBin(), dir_, {}, {"KZV_TRAMIX_SHM=/kzv_site_folders_" + std::to_string(::getpid())}));
  }
  KzvProcess& kzv() { return kzv_; }
  void StartKzv() { kzv_.StartAndAwaitProgramStart(BuildBin(), dir_, sim_.environment()); }
  void LaunchKzv() { kzv_.Start(BuildBin(), dir_, sim_.environment()); }

  // The Protokoll table's texts, oldest first: what KZV recorded when its
  // text log could not take it.
  std::vector<std::string> Events() const {
    std::vector<std::string> texts;
    auto db = kzv::dao::Database::Open(dir_ + "/db/kzvdaten.mdb");
    auto rows = db->Prepare("SELECT Text FROM Protokoll ORDER BY rowid");
    while (rows->Step()) texts.push_back(rows->Column(0).AsText());
    return texts;
  }
  bool HasEvent(const std::string& text) const {
    for (const std::string& e : Events()) {
      if (e == text) return true;
    }
    return false;
  }

  // Anna Berger comes in, registers and is let through the inner door; the
  // release is what KZV switches on the card and records as its event.
  void Visit() {
    SimControl& sim = sim_.control();
    const auto output = [&](const char* name) { return [&sim, name] { return sim.Output(name); }; };
    sim.Must("weight 0");
    sim.Must("door outer closed");
    sim.Must("door inner closed");
    ASSERT_TRUE(WaitUntil(output("ANZEIGE_SCHLEUSEFREI_INNEN"), std::chrono::seconds(120), kLook))
        << "the mantrap is free";
    sim.Must("button down");
    ASSERT_TRUE(WaitUntil(output("MOTORSCHLOSS_AUSSEN"), std::chrono::seconds(60), kLook))
        << "the outer door's release";
    sim.Must("button up");
    sim.Must("door outer open");
    ASSERT_TRUE(WaitUntil([&] { return !sim.Output("MOTORSCHLOSS_AUSSEN"); }, std::chrono::seconds(60), kLook))
        << "KZV sees the door open";
    ASSERT_TRUE(WaitUntil([&] { return sim.Status().find("shows 3 \"") != std::string::npos; },
                          std::chrono::seconds(60), kLook))
        << "the control thread waits for the door to close";
    const long polls = sim.ScalePolls();
    sim.Must("weight " + std::to_string(kWeight));
    ASSERT_TRUE(WaitUntil([&] { return sim.ScalePolls() >= polls + 3; }, std::chrono::seconds(60), kLook))
        << "KZV reads the weight";
    sim.Must("door outer closed");
    sim.Must("finger anna-berger");
    ASSERT_TRUE(WaitUntil([&] { return sim.Status().find("waiting for digits") != std::string::npos; },
                          std::chrono::seconds(120), kLook))
        << "the terminal asks for the number";
    sim.Must("key " + std::to_string(kCashier));
    ASSERT_TRUE(WaitUntil(output("TUEROEFFNER_INNEN"), std::chrono::seconds(180), kLook)) << "the inner release";
    ASSERT_TRUE(WaitUntil([&] { return HasEvent(kGrant); }, std::chrono::seconds(30), kLook)) << "its event";
  }

 private:
  TempDir temp_;
  std::string dir_;
  SimProcess sim_;
  KzvProcess kzv_;
};

// The log folder and the database's folder opened to every account since
// kzv-admin set the site up: KZV names both in its text log at start and
// runs on.
TEST(SiteFoldersE2eTest, FoldersOthersMayWriteAreNamedAtStart) {
  Site site;
  for (const char* folder : {"/Log", "/db"}) ASSERT_EQ(::chmod((site.dir() + folder).c_str(), 0777), 0);
  ASSERT_EQ(::chmod((site.dir() + "/Daten").c_str(), 0700), 0);
  ASSERT_NO_FATAL_FAILURE(site.StartSim());
  ASSERT_NO_FATAL_FAILURE(site.StartKzv());
  const std::string log = site.kzv().NewLog();
  for (const char* folder : {"/Log", "/db"}) {
    EXPECT_NE(log.find("    " + FormatStringId(text_id::kWrittenFolderOpen, {site.dir() + folder}) + "\r\n"),
              std::string::npos)
        << folder << "\n"
        << log;
  }
  EXPECT_EQ(log.find(FormatStringId(text_id::kWrittenFolderOpen, {site.dir() + "/Daten"})), std::string::npos)
      << "a closed folder is not named\n"
      << log;
  EXPECT_EQ(site.kzv().End(SIGTERM), 0);
}

// Another account, free to write the log folder, has put a link to a
// private file of the owner's where the text log goes. KZV starts, a
// cashier walks through, KZV ends: the file is as it was, and the refusal
// is on record in the event log, which alone can take it.
TEST(SiteFoldersE2eTest, ALinkInTheTextLogsPlaceLeavesItsTargetUnchanged) {
  Site site;
  const std::string target = site.Elsewhere("privat.txt");
  const std::string secret = "nur für den Eigentümer\n";
  { std::ofstream(target, std::ios::binary) << secret; }
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(::chmod((site.dir() + "/Log").c_str(), 0777), 0);
  const std::string text_log = site.dir() + "/Log/KZVLog.txt";
  ASSERT_EQ(::symlink(target.c_str(), text_log.c_str()), 0);

  ASSERT_NO_FATAL_FAILURE(site.StartSim());
  site.LaunchKzv();
  ASSERT_TRUE(WaitUntil([&] { return site.HasEvent("Programmstart") || !site.kzv().Running(); },
                        std::chrono::seconds(120), kLook))
      << site.kzv().Output();
  ASSERT_TRUE(site.kzv().Running()) << site.kzv().Output();
  ASSERT_NO_FATAL_FAILURE(site.Visit());
  EXPECT_EQ(site.kzv().End(SIGTERM), 0);

  EXPECT_EQ(ReadWholeText(target), secret);
  EXPECT_TRUE(fs::is_symlink(text_log));
  EXPECT_TRUE(site.HasEvent(FormatStringId(text_id::kFileIsLink, {text_log})));
  EXPECT_TRUE(site.HasEvent("Programmende"));
}

}  // namespace

namespace {

// How a start that ends by itself went: its exit code, its text log and
// what it showed (offscreen, a message box is a line on standard error).
struct EndedStart {
  std::optional<int> code;
  std::string log;
  std::string shown;
};

EndedStart StartToItsEnd(Site& site) {
  site.LaunchKzv();
  EndedStart ended;
  ended.code = site.kzv().End(0, std::chrono::seconds(120));
  ended.log = site.kzv().NewLog();
  ended.shown = site.kzv().Output();
  return ended;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Neither settings file is read through a link in its place (their writes
// refuse one): the start ends with the message that names the file, on
// screen and in the text log, and the link and its target stay as they
// are.
TEST(SiteFilesE2eTest, ALinkInASettingsFilesPlaceEndsTheStartNamingIt) {
  for (const char* name : {"ov3com.ini", "kzv.ini"}) {
    SCOPED_TRACE(name);
    Site site;
    const std::string target = site.LinkInPlaceOf(name, "");
    const std::string before = ReadWholeText(target);
    ASSERT_NO_FATAL_FAILURE(site.StartSim());
    const EndedStart ended = StartToItsEnd(site);

    const std::string refusal = FormatStringId(text_id::kSettingsFileIsLink, {site.dir() + "/" + name});
    EXPECT_EQ(ended.code, 1) << ended.shown;
    EXPECT_NE(ended.log.find("    " + refusal + "\r\n"), std::string::npos) << ended.log;
    EXPECT_NE(ended.shown.find("KZV: " + refusal), std::string::npos) << ended.shown;
    EXPECT_EQ(ended.log.find("Programmstart"), std::string::npos) << ended.log;
    EXPECT_TRUE(fs::is_symlink(site.dir() + "/" + name));
    EXPECT_EQ(ReadWholeText(target), before);
  }
}

// A journal file of the database in a link's place is named as the
// database's own link is: in the start's list of linked files and in the
// reason the database was not opened. The start ends; the link's target
// stays as it was.
TEST(SiteFilesE2eTest, ALinkInAJournalFilesPlaceIsNamed) {
  for (const char* suffix : {"-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    Site site;
    const std::string journal = site.Database() + suffix;
    const std::string secret = "nur für den Eigentümer\n";
    const std::string target = site.LinkInPlaceOf("db/kzvdaten.mdb" + std::string(suffix), secret);
    ASSERT_NO_FATAL_FAILURE(site.StartSim());
    const EndedStart ended = StartToItsEnd(site);

    EXPECT_EQ(ended.code, 1) << ended.shown;
    EXPECT_NE(ended.log.find("    " + FormatStringId(text_id::kFileIsLink, {journal}) + "\r\n"), std::string::npos)
        << ended.log;
    EXPECT_NE(ended.log.find("    Datenbank: database journal file is a symbolic link: " + journal + "\r\n"),
              std::string::npos)
        << ended.log;
    EXPECT_TRUE(fs::is_symlink(journal));
    EXPECT_EQ(ReadWholeText(target), secret);
  }
}

// An administrator's copy of the database at 0644: the supervisors'
// password hashes and the cashiers' data. KZV makes it owner-only at
// start and says so; the journal files it makes beside it come out
// owner-only too, and it runs on.
TEST(SiteFilesE2eTest, ADatabaseOpenToOthersIsMadeOwnerOnly) {
  Site site;
  ASSERT_EQ(::chmod(site.Database().c_str(), 0644), 0);
  ASSERT_NO_FATAL_FAILURE(site.StartSim());
  ASSERT_NO_FATAL_FAILURE(site.StartKzv());
  // Looked at before anything of the test's own opens the database.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(ModeOf(site.Database() + suffix), 0600u) << suffix;
  }
  const std::string log = site.kzv().NewLog();
  EXPECT_NE(log.find("    " + FormatStringId(text_id::kDatabaseFileClosed, {site.Database()}) + "\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(site.kzv().End(SIGTERM), 0);
}

}  // namespace
