// Runs the real kzv-admin and reads what it made with the sqlite3 shell.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "brel/api/default_settings.h"
#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kzv-admin-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Result {
  int status;
  std::string out;
};

Result Shell(const std::string& command) {
  Result r{-1, {}};
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Where kzv-admin writes registry values: never the machine's own store.
const fs::path& RegistryRoot() {
  static const TempDir dir;
  return dir.path();
}

Result Admin(const std::string& args, const std::string& stdin_text = "") {
  return Shell("printf %s " + Quote(stdin_text) + " | KZV_REGISTRY_ROOT=" + Quote(RegistryRoot().string()) +
               " " KZV_ADMIN_BIN " " + args);
}

// As Admin, with the registry store at `store`.
Result AdminWithStore(const fs::path& store, const std::string& args) {
  return Shell("KZV_REGISTRY_ROOT=" + Quote(store.string()) + " " KZV_ADMIN_BIN " " + args + " </dev/null");
}

// A group that holds another account (the primary group of "daemon"), by
// number and name: only root can give a folder that group.
struct SharedGroup {
  gid_t gid;
  std::string name;
};
std::optional<SharedGroup> GroupOfAnotherAccount() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* account = ::getpwnam("daemon");
  if (account == nullptr || account->pw_gid == 0) return std::nullopt;
  const group* entry = ::getgrgid(account->pw_gid);
  return SharedGroup{account->pw_gid, entry != nullptr ? entry->gr_name : std::to_string(account->pw_gid)};
}

std::string Sql(const fs::path& db, const std::string& query) {
  Result r = Shell(std::string(SQLITE3_SHELL) + " -batch " + Quote(db.string()) + " " + Quote(query));
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

std::string FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Scramble(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(c ^ 0xA7);
  return out;
}

TEST(KzvAdminTest, GeneratedPasswordDatabaseReadsInTheSqliteShell) {
  TempDir site;
  Result r = Admin("init " + Quote(site.path().string()) + " --supervisor Chef --generate-password");
  ASSERT_EQ(r.status, 0) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Passwort: (\\S+)")));
  std::string password = m[1];
  EXPECT_GE(password.size(), 12u);

  fs::path db = site.path() / "db" / "kzvdaten.mdb";
  EXPECT_EQ(Sql(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema WHERE type='table' "
                    "ORDER BY name)"),
            "Bediener,Kassierer,Protokoll,Zutritt\n");
  auto columns = [&](const char* table) {
    return Sql(db, std::string("SELECT group_concat(name || ':' || type, ',') FROM pragma_table_info('") + table +
                       "')");
  };
  EXPECT_EQ(columns("Kassierer"),
            "Name:VARCHAR(255),Gesperrt:BOOLEAN,ID:INTEGER,Gewicht:INTEGER,Gueltig_bis:VARCHAR(255),"
            "Gueltig_von:VARCHAR(255),Finger_erfasst:BOOLEAN,Einen_Finger_erfassen:BOOLEAN,"
            "Stiller_Alarm_Finger:VARCHAR(2),Sensor_Messwert_1:TINYINT,Sensor_Messwert_2:TINYINT\n");
  EXPECT_EQ(columns("Bediener"), "Name:VARCHAR(255),Passwort:VARCHAR(255),Service:BOOLEAN\n");
  EXPECT_EQ(columns("Protokoll"),
            "Bediener:VARCHAR(255),Text:VARCHAR(255),Datum:VARCHAR(255),Uhrzeit:VARCHAR(255),Index:INTEGER\n");
  EXPECT_EQ(columns("Zutritt"),
            "Index:INTEGER,ID:INTEGER,Wochentag:VARCHAR(255),Uhrzeit_von:VARCHAR(255),Uhrzeit_bis:VARCHAR(255)\n");
  EXPECT_EQ(Sql(db, "SELECT Name, Service FROM Bediener"), "Chef|1\n");
  EXPECT_EQ(Sql(db, "PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(Sql(db, "SELECT count(*) FROM Kassierer") + Sql(db, "SELECT count(*) FROM Protokoll"), "0\n0\n");

  // Only a salted Argon2id hash is kept: neither the password nor its old
  // scrambled form is anywhere in the file.
  std::string stored = Sql(db, "SELECT Passwort FROM Bediener");
  stored.pop_back();
  EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
  ASSERT_GE(sodium_init(), 0);
  EXPECT_EQ(crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()), 0);
  EXPECT_NE(crypto_pwhash_str_verify(stored.c_str(), "falsch", 6), 0);
  std::string bytes = FileBytes(db);
  EXPECT_EQ(bytes.find(password), std::string::npos);
  EXPECT_EQ(bytes.find(Scramble(password)), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(site.path() / "db"), fs::directory_iterator()), 1)
      << "temporary files left behind";
}

TEST(KzvAdminTest, PasswordFromStandardInputForANewSiteFolder) {
  TempDir temp;
  fs::path site = temp.path() / "neue-filiale";
  // The usual umask must not leave the hashes readable by every local user.
  Result r = Shell("umask 022; printf 'Tr0ub4dor&3\\n' | KZV_REGISTRY_ROOT=" + Quote(RegistryRoot().string()) +
                   " " KZV_ADMIN_BIN " init " + Quote(site.string()) +
                   " --supervisor 'Anna Berg'");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(Admin("cashier " + Quote(site.string()) + " --id 11 --name Anna").status, 0);
  for (const fs::path& p : {site, site / "db", site / "db" / "kzvdaten.mdb"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << p;
  }
  EXPECT_EQ(r.out.find("Tr0ub4dor"), std::string::npos);  // never echoed
  fs::path db = site / "db" / "kzvdaten.mdb";
  std::string stored = Sql(db, "SELECT Passwort FROM Bediener WHERE Name = 'Anna Berg'");
  stored.pop_back();
  ASSERT_GE(sodium_init(), 0);
  EXPECT_EQ(crypto_pwhash_str_verify(stored.c_str(), "Tr0ub4dor&3", 11), 0);
}

TEST(KzvAdminTest, ExistingDatabaseIsNeverOverwritten) {
  TempDir site;
  ASSERT_EQ(Admin("init " + Quote(site.path().string()) + " --generate-password").status, 0);
  fs::path db = site.path() / "db" / "kzvdaten.mdb";
  Sql(db, "INSERT INTO Kassierer (Name, ID) VALUES ('Bleibt', 1)");
  std::string before = FileBytes(db);

  Result again = Admin("init " + Quote(site.path().string()) + " --generate-password");
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.out.find("nicht überschrieben"), std::string::npos) << again.out;
  EXPECT_EQ(FileBytes(db), before);

  // Another letter case names the same file, as it did on Windows.
  TempDir upper;
  fs::create_directories(upper.path() / "DB");
  std::ofstream(upper.path() / "DB" / "KZVDATEN.MDB") << "old";
  EXPECT_NE(Admin("init " + Quote(upper.path().string()) + " --generate-password").status, 0);
  EXPECT_EQ(FileBytes(upper.path() / "DB" / "KZVDATEN.MDB"), "old");
}

TEST(KzvAdminTest, RefusalsCreateNothing) {
  TempDir site;
  const std::string dir = Quote(site.path().string());
  struct Case {
    std::string args, input;
    int status;
  } cases[] = {
      {"", "", 2},
      {"init", "", 2},
      {"init " + dir + " --unbekannt", "", 2},
      {"init " + dir + " --supervisor", "", 2},
      {"init " + dir + " --supervisor '   '", "pw\n", 2},
      {"init " + dir, "", 1},           // no password at all
      {"init " + dir, "   \n", 1},      // blanks only
      {"init " + Quote((site.path() / "datei").string()) + " --generate-password", "", 1},
      // A name or password the login dialog cannot take would lock the
      // site out; an option is no name.
      {"init " + dir, std::string(256, 'p') + "\n", 1},
      {"init " + dir, "geheim\xFF\n", 1},
      // Control bytes cannot be typed at the login dialog either.
      {"init " + dir, "geh\x01eim\n", 1},
      {"init " + dir, "ge\theim\n", 1},
      {"init " + dir, "geheim\x7f\n", 1},
      {"init " + dir + " --supervisor \"$(printf 'Chef\\377')\" --generate-password", "", 2},
      {"init " + dir + " --supervisor --generate-password", "", 2},
      {"init " + dir + " --supervisor -x --generate-password", "", 2},
  };
  std::ofstream(site.path() / "datei") << "no folder";
  for (const auto& c : cases) {
    Result r = Admin(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
  }
  EXPECT_FALSE(fs::exists(site.path() / "db")) << "a failed init leaves no folder behind";

  // A file that is no database is refused before anything in it changes.
  fs::create_directories(site.path() / "db");
  for (const std::string& content : {std::string(), std::string("Standard Jet DB")}) {
    std::ofstream(site.path() / "db" / "kzvdaten.mdb", std::ios::binary | std::ios::trunc) << content;
    EXPECT_EQ(Admin("cashier " + dir + " --id 11 --name Anna").status, 1);
    EXPECT_EQ(FileBytes(site.path() / "db" / "kzvdaten.mdb"), content);
    EXPECT_FALSE(fs::exists(site.path() / "db" / "kzvdaten.mdb-wal"));
  }
}

TEST(KzvAdminTest, LongestPasswordTheLoginDialogTakes) {
  TempDir site;
  const std::string password = std::string(254, 'p') + "\xC3\xA4";  // 255 characters
  ASSERT_EQ(Admin("init " + Quote(site.path().string()) + " --supervisor 'Jürgen'", password + "\n").status, 0);
  std::string stored = Sql(site.path() / "db" / "kzvdaten.mdb", "SELECT Passwort FROM Bediener");
  stored.pop_back();
  ASSERT_GE(sodium_init(), 0);
  EXPECT_EQ(crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()), 0);
}

// C1 controls (U+0080-U+009F) can no more be typed at the login dialog or
// the cashier form than C0 ones: password, supervisor and cashier name are
// refused with the refusal a C0 control gets; the next character is taken.
TEST(KzvAdminTest, C1ControlCharactersAreRefusedLikeC0Ones) {
  TempDir site, fresh;
  const std::string dir = Quote(site.path().string());
  const std::string none = Quote((fresh.path() / "neu").string());
  ASSERT_EQ(Admin("init " + dir + " --generate-password").status, 0);
  const auto refusals = [&](const std::string& control) {
    return std::vector<Result>{
        Admin("init " + none, "geh" + control + "eim\n"),
        Admin("init " + none + " --supervisor " + Quote("Chef" + control) + " --generate-password"),
        Admin("cashier " + dir + " --id 12 --name " + Quote("Be" + control + "rt")),
    };
  };
  const std::vector<Result> c0 = refusals("\x01");
  for (const Result& r : c0) {
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Steuerzeichen"), std::string::npos) << r.out;
  }
  for (const char* control : {"\xC2\x80", "\xC2\x85", "\xC2\x9F"}) {
    const std::vector<Result> c1 = refusals(control);
    for (size_t i = 0; i < c0.size(); ++i) {
      EXPECT_EQ(c1[i].status, c0[i].status) << i << " " << c1[i].out;
      EXPECT_EQ(c1[i].out, c0[i].out) << i;
    }
  }
  EXPECT_FALSE(fs::exists(fresh.path() / "neu"));
  const fs::path db = site.path() / "db" / "kzvdaten.mdb";
  EXPECT_EQ(Sql(db, "SELECT count(*) FROM Kassierer"), "0\n");
  const Result nbsp = Admin("cashier " + dir + " --id 12 --name " + Quote("Be\xC2\xA0rt"));
  EXPECT_EQ(nbsp.status, 0) << nbsp.out;
}

// Names and passwords that would show nothing, or something other than
// they are, in the login dialog, the forms and the lists: nothing but
// blanks, invisible format characters (zero-width, byte-order mark, soft
// hyphen), direction overrides and line separators; names that start with
// a blank. Each is refused with its reason and nothing is written.
TEST(KzvAdminTest, NamesAndPasswordsThatShowNothingOrMisleadAreRefused) {
  TempDir site, fresh;
  const std::string dir = Quote(site.path().string());
  const std::string none = Quote((fresh.path() / "neu").string());
  ASSERT_EQ(Admin("init " + dir + " --generate-password").status, 0);
  const struct {
    const char* text;  // inserted after "Be" (passwords: "geh")
    const char* why;
    bool password;     // refused as a password too
  } cases[] = {
      {"\xC2\xA0", "kein sichtbares Zeichen", true},               // U+00A0 alone
      {"\xE2\x80\x8B", "unsichtbare", true},                        // U+200B
      {"\xEF\xBB\xBF", "unsichtbare", true},                        // U+FEFF
      {"\xC2\xAD", "unsichtbare", true},                            // U+00AD
      {"\xE2\x80\xAE", "unsichtbare", true},                        // U+202E
      {"\xE2\x80\xA8", "unsichtbare", true},                        // U+2028
      {"\xE2\x81\xA6", "unsichtbare", true},                        // U+2066
      {"\xE3\x80\x80\xC2\xA0", "kein sichtbares Zeichen", true},  // U+3000 U+00A0
      {"\xE2\xA0\x80", "kein sichtbares Zeichen", true},          // U+2800, the blank braille cell
      {"\xCC\x81", "kein sichtbares Zeichen", true},              // U+0301, a mark on nothing
      {"\xE3\x85\xA4", "unsichtbare", true},                      // U+3164, a Hangul filler
  };
  for (const auto& c : cases) {
    const bool alone = std::string(c.why) == "kein sichtbares Zeichen";
    const std::string name = alone ? c.text : std::string("Be") + c.text + "rt";
    const std::string password = alone ? c.text : std::string("geh") + c.text + "eim";
    std::vector<Result> refused = {
        Admin("init " + none + " --supervisor " + Quote(name) + " --generate-password"),
        Admin("cashier " + dir + " --id 12 --name " + Quote(name)),
    };
    if (c.password) refused.push_back(Admin("init " + none, password + "\n"));
    for (const Result& r : refused) {
      EXPECT_NE(r.status, 0) << name << "\n" << r.out;
      EXPECT_NE(r.out.find(c.why), std::string::npos) << name << "\n" << r.out;
    }
  }
  // A name that starts with a blank would be listed as another one.
  for (const char* blank : {" ", "\xC2\xA0", "\xE2\xA0\x80"}) {
    const Result supervisor =
        Admin("init " + none + " --supervisor " + Quote(std::string(blank) + "Chef") + " --generate-password");
    EXPECT_NE(supervisor.out.find("beginnt mit einem Leerzeichen"), std::string::npos) << supervisor.out;
    const Result cashier = Admin("cashier " + dir + " --id 12 --name " + Quote(std::string(blank) + "Bert"));
    EXPECT_NE(cashier.out.find("beginnt mit einem Leerzeichen"), std::string::npos) << cashier.out;
  }
  EXPECT_FALSE(fs::exists(fresh.path() / "neu"));
  const fs::path db = site.path() / "db" / "kzvdaten.mdb";
  EXPECT_EQ(Sql(db, "SELECT count(*) FROM Kassierer"), "0\n");
  // What shows as it is stays allowed: a blank inside a name, umlauts, a
  // password that starts with a blank (typed as it is in the dialog).
  EXPECT_EQ(Admin("cashier " + dir + " --id 12 --name " + Quote("Jürgen Groß")).status, 0);
  const Result spaced = Admin("init " + none, " geheim\n");
  EXPECT_EQ(spaced.status, 0) << spaced.out;
}

// Names in any script are taken as they are, up to the form's 20
// characters; a mark at the start or a blank at the end is not.
TEST(KzvAdminTest, NamesInEveryScriptAreTakenAsTheyShow) {
  TempDir site, fresh;
  const std::string dir = Quote(site.path().string());
  ASSERT_EQ(Admin("init " + dir + " --generate-password").status, 0);
  const fs::path db = site.path() / "db" / "kzvdaten.mdb";
  const char* const taken[] = {
      "Jürgen",  "Ōta",     "Σοφία Παπαδοπούλου", "Дмитрий", "李小龍", "محمد",
      "हिन्दी", "Zoe\xCC\x88", "Be\xE2\xA0\x80rt", "🐻",
  };
  int id = 20;
  for (const char* name : taken) {
    const Result r = Admin("cashier " + dir + " --id " + std::to_string(++id) + " --name " + Quote(name));
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
    EXPECT_EQ(Sql(db, "SELECT Name FROM Kassierer WHERE ID = " + std::to_string(id)), std::string(name) + "\n");
  }
  const struct {
    const char* name;
    const char* why;
  } refused[] = {
      {"\xCC\x81" "Anna", "beginnt mit einem Akzent"},  // U+0301 first
      {"Bert\xC2\xA0", "endet mit einem Leerzeichen"},
      {"Bert\xE2\xA0\x80", "endet mit einem Leerzeichen"},
      {"Be\xEE\x80\x80rt", "nicht vergeben"},  // U+E000, private use
  };
  for (const auto& c : refused) {
    for (const Result& r : {Admin("cashier " + dir + " --id 90 --name " + Quote(c.name)),
                            Admin("init " + Quote((fresh.path() / "neu").string()) + " --supervisor " +
                                  Quote(c.name) + " --generate-password")}) {
      EXPECT_NE(r.status, 0) << c.name << "\n" << r.out;
      EXPECT_NE(r.out.find(c.why), std::string::npos) << c.name << "\n" << r.out;
    }
  }
  EXPECT_EQ(Sql(db, "SELECT count(*) FROM Kassierer WHERE ID = 90"), "0\n");
  EXPECT_FALSE(fs::exists(fresh.path() / "neu"));
  const Result greek = Admin("init " + Quote((fresh.path() / "neu").string()) + " --supervisor 'Σοφία'", "Ōta-2024\n");
  EXPECT_EQ(greek.status, 0) << greek.out;
}

TEST(KzvAdminTest, CashierGetsTheFormsDefaultsAndEveryWeekdayOpen) {
  TempDir site;
  const std::string dir = Quote(site.path().string());
  ASSERT_EQ(Admin("init " + dir + " --generate-password").status, 0);
  fs::path db = site.path() / "db" / "kzvdaten.mdb";
  // A row left behind by a cashier deleted outside KZV must not widen the
  // new cashier's access times.
  Sql(db, "INSERT INTO Zutritt (\"Index\", ID, Wochentag, Uhrzeit_von, Uhrzeit_bis) "
          "VALUES (0, 11, 'Montag', '03:00', '04:00')");

  Result r = Admin("cashier " + dir + " --id 11 --name 'Anna Berger' --weight 64 --valid-from 01.01.2024 "
                   "--valid-to 31.12.2030");
  ASSERT_EQ(r.status, 0) << r.out;
  Result two = Admin("cashier " + dir + " --id 12 --name 'Jonas Keller' --one-finger");
  ASSERT_EQ(two.status, 0) << two.out;

  EXPECT_EQ(Sql(db, "SELECT Name, ID, Gewicht, Gesperrt, Finger_erfasst, Einen_Finger_erfassen, Gueltig_von, "
                    "Gueltig_bis, quote(Stiller_Alarm_Finger) FROM Kassierer ORDER BY ID"),
            "Anna Berger|11|64|0|0|0|01.01.2024|31.12.2030|''\n"
            "Jonas Keller|12|0|0|0|1|" +
                Sql(db, "SELECT strftime('%d.%m.%Y', 'now', 'localtime')").substr(0, 10) + "|31.12.2029|''\n");
  EXPECT_EQ(Sql(db, "SELECT group_concat(Wochentag || ' ' || Uhrzeit_von || '-' || Uhrzeit_bis, ',') FROM "
                    "(SELECT * FROM Zutritt WHERE ID = 11 ORDER BY rowid)"),
            "Montag 00:00-24:00,Dienstag 00:00-24:00,Mittwoch 00:00-24:00,Donnerstag 00:00-24:00,"
            "Freitag 00:00-24:00,Samstag 00:00-24:00,Sonntag 00:00-24:00\n");
  EXPECT_EQ(Sql(db, "SELECT count(*) FROM Zutritt WHERE ID = 12"), "7\n");
}

TEST(KzvAdminTest, CashierRefusalsChangeNothing) {
  TempDir site;
  const std::string dir = Quote(site.path().string());
  EXPECT_EQ(Admin("cashier " + dir + " --id 11 --name Anna").status, 1);
  EXPECT_FALSE(fs::exists(site.path() / "db" / "kzvdaten.mdb")) << "only init creates a database";

  ASSERT_EQ(Admin("init " + dir + " --generate-password").status, 0);
  ASSERT_EQ(Admin("cashier " + dir + " --id 11 --name Anna").status, 0);
  fs::path db = site.path() / "db" / "kzvdaten.mdb";
  const std::string before = Sql(db, "SELECT count(*) FROM Kassierer") + Sql(db, "SELECT count(*) FROM Zutritt");
  struct Case {
    std::string args;
    int status;
  };
  const Case cases[] = {
      {"cashier " + dir + " --name Bert", 2},                    // no ID
      {"cashier " + dir + " --id 12", 2},                        // no name
      {"cashier --id 12 --name Bert", 2},                        // no folder
      {"cashier " + dir + " --id 9 --name Bert", 2},             // below the form's range
      {"cashier " + dir + " --id 100 --name Bert", 2},           // a second-finger number
      {"cashier " + dir + " --id 1x --name Bert", 2},
      {"cashier " + dir + " --id 12 --name '   '", 2},
      {"cashier " + dir + " --id 12 --name 'Einundzwanzig Zeichen'", 2},
      {"cashier " + dir + " --id 12 --name 'Bert;Anna'", 2},     // separator of the finger-record file
      {"cashier " + dir + " --id 12 --name \"$(printf 'Be\\trt')\"", 2},
      {"cashier " + dir + " --id 12 --name \"$(printf 'B\\344rbel')\"", 2},  // Latin-1, no UTF-8
      {"cashier " + dir + " --id 12 --name \"$(printf 'B\\303')\"", 2},     // cut short
      {"cashier " + dir + " --id 12 --name Bert --weight -1", 2},
      {"cashier " + dir + " --id 12 --name Bert --valid-from 30.02.2024", 2},
      {"cashier " + dir + " --id 12 --name Bert --valid-to 2030-12-31", 2},
      {"cashier " + dir + " --id 12 --name Bert --valid-from 02.01.2030 --valid-to 01.01.2030", 2},
      {"cashier " + dir + " --id 12 --name Bert --gewicht 80", 2},
      {"cashier " + dir + " --id 11 --name Bert", 1},            // ID taken
      {"cashier " + dir + " --id 12 --name 'Anna  '", 1},        // name taken, trailing blanks do not count
      {"cashier " + dir + " --id 12 --name \"O'Brien' OR 1=1\"", 0},
  };
  for (const auto& c : cases) {
    Result r = Admin(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
  }
  // Only the last case added a cashier: its quotes are just text to the database.
  EXPECT_EQ(Sql(db, "SELECT count(*) FROM Kassierer") + Sql(db, "SELECT count(*) FROM Zutritt"), "2\n14\n");
  EXPECT_EQ(Sql(db, "SELECT Name FROM Kassierer WHERE ID = 12"), "O'Brien' OR 1=1\n");
  EXPECT_EQ(before, "1\n7\n");
}

}  // namespace

namespace {

std::optional<uint32_t> BrelWord(const char* key, const char* value) {
  kzv::RegistryKey k;
  if (kzv::Registry(RegistryRoot().string()).OpenKey(key, &k) != kzv::RegStatus::kOk) return std::nullopt;
  uint32_t word = 0;
  if (k.QueryDword(value, &word) != kzv::RegStatus::kOk) return std::nullopt;
  return word;
}

TEST(KzvAdminTest, NewSiteGetsTheFingerprintLibrarysSettings) {
  fs::remove_all(RegistryRoot());
  fs::create_directories(RegistryRoot());
  TempDir site;
  Result r = Admin("init " + Quote(site.path().string()) + " --generate-password");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const brel::DefaultSetting& s : brel::kDefaultSettings) {
    EXPECT_EQ(BrelWord(s.key, s.value), s.word) << s.value;
  }
  // A site's own value stays; --reset puts the default back.
  const brel::DefaultSetting& timeout = brel::kDefaultSettings[0];
  kzv::RegistryKey key;
  ASSERT_EQ(kzv::Registry(RegistryRoot().string()).OpenKey(timeout.key, &key), kzv::RegStatus::kOk);
  ASSERT_EQ(key.SetDword(timeout.value, 25), kzv::RegStatus::kOk);
  r = Admin("brel-settings");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(BrelWord(timeout.key, timeout.value), 25u);
  r = Admin("brel-settings --reset");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(BrelWord(timeout.key, timeout.value), timeout.word);
  EXPECT_EQ(Admin("brel-settings --bogus").status, 2);
}

std::optional<std::string> SettingsFolder() {
  kzv::RegistryKey k;
  if (kzv::Registry(RegistryRoot().string()).OpenKey(std::string(brel::kSdkKey) + "\\General", &k) !=
      kzv::RegStatus::kOk) {
    return std::nullopt;
  }
  std::string folder;
  if (k.QueryString("SettingsFolder", &folder) != kzv::RegStatus::kOk) return std::nullopt;
  return folder;
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The library keeps its template file (the last fingerprint) in its
// settings folder: a site's owner-only folder, never the library's own.
TEST(KzvAdminTest, FingerprintLibrarysFolderIsTheSitesAndOwnerOnly) {
  fs::remove_all(RegistryRoot());
  fs::create_directories(RegistryRoot());
  TempDir first, second;
  const mode_t old_mask = ::umask(022);
  Result r = Admin("init " + Quote(first.path().string()) + " --generate-password");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SettingsFolder(), (first.path() / "brel").string());
  EXPECT_EQ(ModeOf(first.path() / "brel"), 0700u);
  // A second site's init leaves the folder set; brel-settings moves it.
  ASSERT_EQ(Admin("init " + Quote(second.path().string()) + " --generate-password").status, 0);
  EXPECT_EQ(SettingsFolder(), (first.path() / "brel").string());
  EXPECT_FALSE(fs::exists(second.path() / "brel"));
  ASSERT_TRUE(fs::create_directory(second.path() / "brel"));
  ASSERT_EQ(::chmod((second.path() / "brel").c_str(), 0755), 0);
  r = Admin("brel-settings " + Quote(second.path().string()));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SettingsFolder(), (second.path() / "brel").string());
  EXPECT_EQ(ModeOf(second.path() / "brel"), 0700u) << "an open folder of ours is closed";
  ::umask(old_mask);
  // What the registry store holds is the owner's alone too.
  for (const auto& e : fs::recursive_directory_iterator(RegistryRoot())) {
    EXPECT_EQ(ModeOf(e.path()), e.is_directory() ? 0700u : 0600u) << e.path();
  }

  // A link in the folder's place is refused and the setting stays.
  TempDir third, elsewhere;
  fs::create_directory_symlink(elsewhere.path(), third.path() / "brel");
  r = Admin("brel-settings " + Quote(third.path().string()));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("nicht benutzt"), std::string::npos) << r.out;
  EXPECT_EQ(SettingsFolder(), (second.path() / "brel").string());
  EXPECT_EQ(Admin("brel-settings " + Quote(third.path().string()) + " zwei").status, 2);
  EXPECT_EQ(Admin("brel-settings " + Quote((third.path() / "fehlt").string())).status, 1);
}

// A path that cannot take the library's folder is refused before anything
// is written: no registry value, no "geschrieben".
TEST(KzvAdminTest, BrelSettingsOnAPathThatIsNoUsableFolderWritesNothing) {
  TempDir temp, elsewhere;
  std::ofstream(temp.path() / "datei") << "kein Ordner";
  fs::create_directories(temp.path() / "belegt");
  std::ofstream(temp.path() / "belegt" / "brel") << "kein Ordner";
  fs::create_directories(temp.path() / "verlinkt");
  fs::create_directory_symlink(elsewhere.path(), temp.path() / "verlinkt" / "brel");
  const struct {
    const char* path;
    const char* message;
  } cases[] = {
      {"fehlt", "ist kein Verzeichnis"},          // nothing there
      {"datei", "ist kein Verzeichnis"},          // a file
      {"datei/filiale", "ist kein Verzeichnis"},  // below a file
      {"belegt", "nicht benutzt"},                // a file in the folder's place
      {"verlinkt", "nicht benutzt"},              // a link in the folder's place
  };
  for (const auto& c : cases) {
    fs::remove_all(RegistryRoot());
    fs::create_directories(RegistryRoot());
    const Result r = Admin("brel-settings " + Quote((temp.path() / c.path).string()));
    EXPECT_EQ(r.status, 1) << c.path << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.path << "\n" << r.out;
    EXPECT_EQ(r.out.find("geschrieben"), std::string::npos) << c.path << "\n" << r.out;
    EXPECT_TRUE(fs::is_empty(RegistryRoot())) << c.path;
  }
  EXPECT_TRUE(fs::is_regular_file(temp.path() / "belegt" / "brel"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// brel-settings points the library at SITE/brel only where nobody else can
// change what it reads: the site folder and brel must be ours and closed to
// others' writes, and every entry in brel ours and closed, else it is
// refused, naming the entry; a site reached through a link is stored by
// its real path.
TEST(KzvAdminTest, BrelSettingsTakesOnlyFoldersAndFilesNobodyElseCanChange) {
  fs::remove_all(RegistryRoot());
  fs::create_directories(RegistryRoot());
  TempDir base;
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOther = 65534;
  const auto refused = [&](const fs::path& site, const std::string& names) {
    const Result r = Admin("brel-settings " + Quote(site.string()));
    EXPECT_EQ(r.status, 1) << site << "\n" << r.out;
    EXPECT_NE(r.out.find(names), std::string::npos) << site << "\n" << r.out;
    EXPECT_EQ(r.out.find("geschrieben"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(RegistryRoot())) << site;
  };
  // Open to everybody's writes, or to a group that holds another account
  // (named).
  for (const mode_t mode : {0777u, 01777u}) {
    const fs::path site = base.path() / ("offen" + std::to_string(mode));
    fs::create_directories(site);
    ASSERT_EQ(::chmod(site.c_str(), mode), 0);
    refused(site, "für andere beschreibbar");
    EXPECT_FALSE(fs::exists(site / "brel"));
  }
  if (const auto shared = GroupOfAnotherAccount()) {
    const fs::path site = base.path() / "gruppe";
    fs::create_directories(site);
    ASSERT_EQ(::chown(site.c_str(), static_cast<uid_t>(-1), shared->gid), 0);
    ASSERT_EQ(::chmod(site.c_str(), 0770), 0);
    refused(site, "ist für die Gruppe \"" + shared->name +
                      "\" beschreibbar, zu der auch andere Benutzer gehören, und wird als Standort nicht benutzt");
    EXPECT_FALSE(fs::exists(site / "brel"));
  }
  // A brel folder others may write.
  const fs::path open_brel = base.path() / "offenes-brel";
  fs::create_directories(open_brel / "brel");
  ASSERT_EQ(::chmod((open_brel / "brel").c_str(), 0777), 0);
  refused(open_brel, "brel ist für andere beschreibbar");
  // A settings file others may write, or a link, inside brel.
  const fs::path open_file = base.path() / "offene-datei";
  fs::create_directories(open_file / "brel");
  std::ofstream(open_file / "brel" / "tesmar.ini") << "[MinutiaMatch]\nMaxRotation=180\n";
  ASSERT_EQ(::chmod((open_file / "brel" / "tesmar.ini").c_str(), 0666), 0);
  refused(open_file, (open_file / "brel" / "tesmar.ini").string());
  const fs::path linked_file = base.path() / "verlinkte-datei";
  fs::create_directories(linked_file / "brel");
  fs::create_symlink(open_file / "brel" / "tesmar.ini", linked_file / "brel" / "tesmar.ini");
  refused(linked_file, (linked_file / "brel" / "tesmar.ini").string());
  if (root) {
    // Another account's site folder, brel folder and settings file.
    const fs::path theirs = base.path() / "fremd";
    fs::create_directories(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
    refused(theirs, "gehört einem anderen Benutzer");
    const fs::path their_brel = base.path() / "fremdes-brel";
    fs::create_directories(their_brel / "brel");
    ASSERT_EQ(::chown((their_brel / "brel").c_str(), kOther, kOther), 0);
    refused(their_brel, "kein eigenes Verzeichnis");
    const fs::path their_file = base.path() / "fremde-datei";
    fs::create_directories(their_file / "brel");
    std::ofstream(their_file / "brel" / "tesmar.ini") << "[MinutiaMatch]\nMaxRotation=180\n";
    ASSERT_EQ(::chmod((their_file / "brel").c_str(), 0700), 0);
    ASSERT_EQ(::chown((their_file / "brel" / "tesmar.ini").c_str(), kOther, kOther), 0);
    refused(their_file, (their_file / "brel" / "tesmar.ini").string());
  }
  // Through a link: the real folder is what the library is pointed at.
  const fs::path real = base.path() / "echt";
  fs::create_directories(real);
  fs::create_directory_symlink(real, base.path() / "verweis");
  const Result r = Admin("brel-settings " + Quote((base.path() / "verweis").string()));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SettingsFolder(), (fs::canonical(real) / "brel").string());
  if (!root) GTEST_SKIP() << "the cases of another account's folders and files need root";
}

}  // namespace

namespace {

// Whoever may rename an entry of a folder above the site can put a folder
// of their own in the site's place, with a settings file of their own for
// the fingerprint library and a place for its template of the last finger.
// So brel-settings and init take a site only when every folder above it
// belongs to root or to us and is closed to others' writes, unless it is
// sticky like /tmp; else they name the folder and write nothing.
TEST(KzvAdminTest, ASiteBelowAFolderAnotherAccountCanChangeIsRefused) {
  fs::remove_all(RegistryRoot());
  fs::create_directories(RegistryRoot());
  TempDir base;
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOther = 65534;
  const auto folder = [&](const char* name, mode_t mode) {
    const fs::path p = base.path() / name;
    fs::create_directories(p / "filiale" / "tiefer");
    EXPECT_EQ(::chmod(p.c_str(), mode), 0) << p;
    return fs::canonical(p);
  };
  const fs::path open = folder("offen", 0777);
  const fs::path sticky = folder("sticky", 01777);
  struct Case {
    fs::path site, named;
    std::string why;
  };
  std::vector<Case> cases = {
      {open / "filiale", open, "ist für andere beschreibbar"},
      {open / "filiale" / "tiefer", open, "ist für andere beschreibbar"},
      {open / "neu", open, "ist für andere beschreibbar"},  // init would make it
  };
  if (const auto shared = GroupOfAnotherAccount()) {
    const fs::path group = folder("gruppe", 0775);
    EXPECT_EQ(::chown(group.c_str(), static_cast<uid_t>(-1), shared->gid), 0);
    EXPECT_EQ(::chmod(group.c_str(), 0775), 0);
    cases.push_back({group / "filiale", group,
                     "ist für die Gruppe \"" + shared->name +
                         "\" beschreibbar (ohne Sticky-Bit), zu der auch andere Benutzer gehören; sie könnten den "
                         "Standort " + (group / "filiale").string() + " austauschen"});
  }
  if (root) {
    const fs::path theirs = folder("fremd", 0755);
    EXPECT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
    cases.push_back({theirs / "filiale", theirs, "gehört einem anderen Benutzer"});
    cases.push_back({theirs / "filiale" / "tiefer", theirs, "gehört einem anderen Benutzer"});
  }
  for (const Case& c : cases) {
    const bool exists = fs::exists(c.site);
    std::vector<Result> refusals = {Admin("init " + Quote(c.site.string()) + " --generate-password")};
    if (exists) refusals.push_back(Admin("brel-settings " + Quote(c.site.string())));
    for (const Result& r : refusals) {
      EXPECT_EQ(r.status, 1) << c.site << "\n" << r.out;
      EXPECT_NE(r.out.find("kzv-admin: " + c.named.string() + " " + c.why), std::string::npos)
          << c.site << "\n" << r.out;
      EXPECT_EQ(r.out.find("geschrieben"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(fs::is_empty(RegistryRoot())) << c.site;
    EXPECT_EQ(fs::exists(c.site), exists) << c.site;
    EXPECT_FALSE(fs::exists(c.site / "db")) << c.site;
    EXPECT_FALSE(fs::exists(c.site / "brel")) << c.site;
  }
  // Below a sticky folder nobody else can move our site.
  const Result taken = Admin("brel-settings " + Quote((sticky / "filiale").string()));
  EXPECT_EQ(taken.status, 0) << taken.out;
  EXPECT_EQ(SettingsFolder(), (sticky / "filiale" / "brel").string());
  const Result made = Admin("init " + Quote((sticky / "neu").string()) + " --generate-password");
  EXPECT_EQ(made.status, 0) << made.out;
  if (!root) GTEST_SKIP() << "the cases of a folder of another account need root";
}

// The registry store holds the fingerprint library's settings and where
// it reads its settings file: kzv-admin writes it only where nobody but us
// and root can swap it, as a site, and names the folder at fault; nothing
// is made or written then, not even the site's database.
TEST(KzvAdminTest, ARegistryStoreOthersCouldSwapIsRefused) {
  TempDir base;
  const fs::path open = fs::canonical(base.path()) / "offen";
  fs::create_directories(open / "registry");
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const fs::path closed = fs::canonical(base.path()) / "zu";
  fs::create_directories(closed / "registry");
  ASSERT_EQ(::chmod((closed / "registry").c_str(), 0777), 0);
  struct Case {
    fs::path store;
    std::string names;
  };
  const Case cases[] = {
      {open / "registry", open.string() + " ist für andere beschreibbar (ohne Sticky-Bit); sie könnten den "
                                          "Registry-Speicher " + (open / "registry").string() + " austauschen"},
      {open / "neu", open.string() + " ist für andere beschreibbar (ohne Sticky-Bit)"},  // it would be made
      {closed / "registry",
       (closed / "registry").string() + " ist für andere beschreibbar und wird als Registry-Speicher nicht benutzt"},
  };
  for (const Case& c : cases) {
    const fs::path site = base.path() / "filiale";
    for (const std::string& args :
         {std::string("brel-settings"), "brel-settings " + Quote(site.string()), "init " + Quote(site.string()) + " --generate-password"}) {
      const Result r = AdminWithStore(c.store, args);
      EXPECT_EQ(r.status, 1) << args << "\n" << r.out;
      EXPECT_NE(r.out.find("kzv-admin: " + c.names), std::string::npos) << args << "\n" << r.out;
      EXPECT_EQ(r.out.find("geschrieben"), std::string::npos) << r.out;
      EXPECT_FALSE(fs::exists(site)) << args;
      EXPECT_FALSE(fs::exists(c.store / "HKEY_LOCAL_MACHINE")) << args;
      EXPECT_FALSE(fs::exists(open / "neu")) << args;
    }
  }
  // Closed again, the same store is written.
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  const Result r = AdminWithStore(open / "registry", "brel-settings");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(open / "registry" / "HKEY_LOCAL_MACHINE"));
}

// The store and the site are judged as their paths are given: a link on
// the way that another account could point elsewhere (ours in a folder
// open to all, another account's in a sticky one) is named and nothing is
// written through it; our own link in a closed folder is taken, and the
// store behind it written.
TEST(KzvAdminTest, AStoreOrSiteThroughALinkOthersCouldPointIsRefused) {
  fs::remove_all(RegistryRoot());
  fs::create_directories(RegistryRoot());
  TempDir base;
  const fs::path top = fs::canonical(base.path());
  const fs::path open = top / "offen";
  const fs::path sticky = top / "sticky";
  const fs::path closed = top / "zu";
  for (const auto& [folder, mode] : {std::pair{open, 0777}, std::pair{sticky, 01777}, std::pair{closed, 0755}}) {
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
  }
  const fs::path store = closed / "registry";
  const fs::path site = closed / "filiale";
  fs::create_directories(store);
  fs::create_directories(site);
  ASSERT_EQ(::chmod(site.c_str(), 0700), 0);
  const bool root = ::geteuid() == 0;
  struct Way {
    fs::path link;
    bool theirs;
    std::string says;  // how the refusal names the link, after "kzv-admin: "
  };
  const auto ways = [&](const char* what, const fs::path& name) {
    std::vector<Way> out = {{open / name, false,
                             open.string() + " ist für andere beschreibbar (ohne Sticky-Bit); die Verknüpfung " +
                                 (open / name).string() + " darin auf dem Weg zum " + what + " " +
                                 (open / name).string() + " könnte auf einen anderen Ordner gerichtet werden."}};
    if (root) {
      out.push_back({sticky / name, true,
                     "Die Verknüpfung " + (sticky / name).string() + " auf dem Weg zum " + what + " " +
                         (sticky / name).string() + " gehört einem anderen Benutzer"});
    }
    return out;
  };
  for (const Way& way : ways("Registry-Speicher", "reg")) {
    fs::create_directory_symlink(store, way.link);
    if (way.theirs) ASSERT_EQ(::lchown(way.link.c_str(), 65534, 65534), 0);
    for (const std::string& args : {std::string("brel-settings"), "brel-settings " + Quote(site.string()),
                                    "init " + Quote((closed / "neu").string()) + " --generate-password"}) {
      const Result r = AdminWithStore(way.link, args);
      EXPECT_EQ(r.status, 1) << args << "\n" << r.out;
      EXPECT_NE(r.out.find("kzv-admin: " + way.says), std::string::npos) << args << "\n" << r.out;
      EXPECT_TRUE(fs::is_empty(store)) << args;
      EXPECT_FALSE(fs::exists(closed / "neu")) << args;
    }
    fs::remove(way.link);
  }
  for (const Way& way : ways("Standort", "filiale")) {
    fs::create_directory_symlink(site, way.link);
    if (way.theirs) ASSERT_EQ(::lchown(way.link.c_str(), 65534, 65534), 0);
    for (const std::string& args :
         {"brel-settings " + Quote(way.link.string()), "init " + Quote(way.link.string()) + " --generate-password",
          "cashier " + Quote(way.link.string()) + " --id 11 --name Anna"}) {
      const Result r = Admin(args);
      EXPECT_EQ(r.status, 1) << args << "\n" << r.out;
      EXPECT_NE(r.out.find("kzv-admin: " + way.says), std::string::npos) << args << "\n" << r.out;
      EXPECT_TRUE(fs::is_empty(site)) << args;
      EXPECT_TRUE(fs::is_empty(RegistryRoot())) << args;
    }
    fs::remove(way.link);
  }
  // Our own link in a closed folder: the store behind it is written, the
  // site behind it stored by its real path.
  fs::create_directory_symlink(store, closed / "reg");
  fs::create_directory_symlink(site, closed / "verweis");
  const Result r = AdminWithStore(closed / "reg", "brel-settings " + Quote((closed / "verweis").string()));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(store / "HKEY_LOCAL_MACHINE"));
  EXPECT_TRUE(fs::is_directory(site / "brel"));
}

// cashier writes the site's database only where init would take the site.
TEST(KzvAdminTest, CashierTakesTheSiteOnlyByTheSiteRule) {
  TempDir base;
  const fs::path site = fs::canonical(base.path()) / "filiale";
  ASSERT_EQ(Admin("init " + Quote(site.string()) + " --generate-password").status, 0);
  const fs::path db = site / "db" / "kzvdaten.mdb";
  for (const mode_t mode : {0777u, 0757u}) {
    ASSERT_EQ(::chmod(site.c_str(), mode), 0);
    const Result r = Admin("cashier " + Quote(site.string()) + " --id 11 --name Anna");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("kzv-admin: " + site.string() + " ist für andere beschreibbar und wird als Standort nicht benutzt"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Sql(db, "SELECT count(*) FROM Kassierer"), "0\n");
  }
  ASSERT_EQ(::chmod(site.c_str(), 0700), 0);
  const Result r = Admin("cashier " + Quote(site.string()) + " --id 11 --name Anna");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Sql(db, "SELECT count(*) FROM Kassierer"), "1\n");
}

}  // namespace
