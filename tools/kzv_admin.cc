// kzv-admin: site administration outside KZV.
//
//   kzv-admin init DIR [--supervisor NAME] [--generate-password]
//
// creates DIR/db/kzvdaten.mdb (and the folders) with KZV's four tables and a first
// supervisor (with service rights). The password is read from standard
// input (asked twice, without echo, on a terminal) or generated and
// printed once. An existing database is never touched.
//
//   kzv-admin cashier DIR --id N --name NAME [--weight KG] [--valid-from TT.MM.JJJJ]
//                         [--valid-to TT.MM.JJJJ] [--one-finger]
//
// adds a cashier to an existing database as the cashier form does for a new
// one: fingers not yet enrolled (the first visit at the mantrap registers
// them), and every weekday open from "00:00" to "24:00".
//
//   kzv-admin brel-settings [DIR] [--reset]
//
// writes the fingerprint library's registry values that are not set yet
// (all of them again with --reset); with DIR it points the library's
// settings folder (where its template file of the last fingerprint goes)
// at DIR/brel, owner-only; a DIR that cannot take it is refused before
// anything is written. init does the same for a new site, the folder only
// when none is set yet. All three take a site, and init and brel-settings
// the registry store, only where no other account can swap it
// (platform/site_folder_check.h): each path as it is given, a link on the
// way counting only where nobody else could point it elsewhere; they name
// the folder or link that breaks this, and write only into the folders as
// they were judged.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "brel/api/default_settings.h"
#include "kzv/base/shown_text.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/database/kzv_schema.h"
#include "kzv/database/password_hash.h"
#include "platform/dao_database.h"
#include "platform/dao_error.h"
#include "platform/site_folder_check.h"

namespace fs = std::filesystem;

namespace {

using kzv::CodePoints;
using kzv::HasControlCharacters;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr size_t kMaxField = 255;
constexpr char kDefaultSupervisor[] = "Supervisor";

// The cashier form's limits: IDs the terminal can take, names of at most
// 20 characters (UTF-16 units, as its field counts) without the separators
// of the finger-record, archive and export files.
constexpr int kMinCashierId = 10;
constexpr int kMaxCashierId = 99;
constexpr size_t kMaxCashierName = 20;
constexpr char kBadNameCharacters[] = ";|%";
constexpr char kDefaultValidTo[] = "31.12.2029";

int Usage() {
  std::cerr << "Aufruf: kzv-admin init VERZEICHNIS [--supervisor NAME] [--generate-password]\n"
               "  legt VERZEICHNIS/db/kzvdaten.mdb mit den Tabellen von KZV und einem ersten\n"
               "  Supervisor (mit Service-Rechten) an. Das Passwort kommt von der Standardeingabe\n"
               "  oder wird mit --generate-password erzeugt und einmal ausgegeben.\n"
               "Aufruf: kzv-admin cashier VERZEICHNIS --id N --name NAME [--weight KG]\n"
               "                  [--valid-from TT.MM.JJJJ] [--valid-to TT.MM.JJJJ] [--one-finger]\n"
               "  legt in der vorhandenen Datenbank einen Kassierer an (Finger noch nicht erfasst,\n"
               "  Zutritt an jedem Wochentag 00:00-24:00).\n"
               "Aufruf: kzv-admin brel-settings [VERZEICHNIS] [--reset]\n"
               "  schreibt die fehlenden Registry-Werte der Fingerabdruck-Bibliothek mit ihren\n"
               "  Voreinstellungen (mit --reset alle); mit VERZEICHNIS legt es deren\n"
               "  Einstellungsordner VERZEICHNIS/brel an (nur für den Eigentümer lesbar).\n";
  return kExitUsage;
}

// The length in UTF-16 units: what the login dialog's fields count.
size_t Utf16Length(const std::u32string& text) {
  return std::accumulate(text.begin(), text.end(), size_t{0},
                         [](size_t units, char32_t c) { return units + (c >= 0x10000 ? 2 : 1); });
}

// Why a name or password would show nothing, or something other than it
// is, in the login dialog, the forms and the lists; empty when it is fine.
std::string InvisibleProblem(const std::u32string& text, bool name) {
  return kzv::ShownTextReason(kzv::FindShownTextFault(text, name));
}

constexpr char kBrelFolder[] = "brel";

// Whether `st` is ours and nobody else may write it.
bool OursAlone(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// What a refusal names: a site, or the registry store.
struct Refused {
  const char* what;  // "Standort", "Registry-Speicher"
  std::string path;
};

// Who may write the folder: others, or the members of its group where the
// group holds other accounts (named), with `note` after the first part.
std::string OpenTo(const kzv::SiteFolderFinding& finding, const char* note) {
  if (finding.group.empty()) return std::string(" ist für andere beschreibbar") + note;
  return " ist für die Gruppe \"" + finding.group + "\" beschreibbar" + note + ", zu der auch andere Benutzer gehören";
}

// Says why a site or store is not taken: the folder at fault is named, and
// the link on the way that another account could point elsewhere.
void ReportFault(const kzv::SiteFolderFinding& finding, const Refused& refused) {
  if (finding.error == 0 && !finding.link.empty()) {
    if (finding.entry == kzv::SiteEntry::kLink) {
      std::cerr << "kzv-admin: Die Verknüpfung " << finding.link << " auf dem Weg zum " << refused.what << " "
                << refused.path << " gehört einem anderen Benutzer, der sie auf einen anderen Ordner richten könnte; "
                << "der " << refused.what << " wird nicht benutzt.\n";
      return;
    }
    std::cerr << "kzv-admin: " << finding.folder
              << (finding.fault == kzv::SiteFolderFault::kAboveOpen ? OpenTo(finding, " (ohne Sticky-Bit)")
                                                                    : std::string(" gehört einem anderen Benutzer"))
              << "; die Verknüpfung " << finding.link << " darin auf dem Weg zum " << refused.what << " "
              << refused.path << " könnte auf einen anderen Ordner gerichtet werden. Der " << refused.what
              << " wird deshalb nicht benutzt.\n";
    return;
  }
  std::cerr << "kzv-admin: " << finding.folder;
  if (finding.error != 0 && finding.fault != kzv::SiteFolderFault::kNotAFolder) {
    std::cerr << " kann nicht geprüft werden (" << std::strerror(finding.error) << "); der " << refused.what << " "
              << refused.path << " wird nicht benutzt.\n";
    return;
  }
  switch (finding.fault) {
    case kzv::SiteFolderFault::kNotAFolder:
      std::cerr << " ist kein Verzeichnis.\n";
      return;
    case kzv::SiteFolderFault::kSiteNotOwn:
      std::cerr << " gehört einem anderen Benutzer und wird als " << refused.what << " nicht benutzt.\n";
      return;
    case kzv::SiteFolderFault::kSiteOpen:
      std::cerr << OpenTo(finding, "") << (finding.group.empty() ? "" : ",") << " und wird als " << refused.what
                << " nicht benutzt.\n";
      return;
    case kzv::SiteFolderFault::kAboveOtherOwner:
      std::cerr << " gehört einem anderen Benutzer, der den " << refused.what << " " << refused.path
                << " austauschen könnte; der " << refused.what << " wird nicht benutzt.\n";
      return;
    case kzv::SiteFolderFault::kAboveOpen:
      std::cerr << OpenTo(finding, " (ohne Sticky-Bit)") << "; sie könnten den " << refused.what << " " << refused.path
                << " austauschen, der deshalb nicht benutzt wird.\n";
      return;
  }
}

void ReportSiteFault(const kzv::SiteFolderFinding& finding, const std::string& site) {
  ReportFault(finding, Refused{"Standort", site});
}

// The fingerprint library reads its settings (and where its settings file
// lies) from the registry store: it is written only where nobody but us
// and root can swap it, as a site. A store still to be made is judged by
// the folders above it.
bool StoreMayBeUsed(const kzv::Registry& hive) {
  const std::string& store = hive.root();
  const kzv::WalkedFolder walked = kzv::WalkToFolder(store, ::geteuid(), kzv::FolderRule::kStore);
  if (!walked.refusal) return true;
  ReportFault(*walked.refusal, Refused{"Registry-Speicher", store});
  return false;
}

// A site as it was taken: held as it was judged, by its real path, which
// is what is stored.
struct TakenSite {
  kzv::UniqueFd fd;
  fs::path real;
};

// A site is taken only where nobody but us and root can change which
// folder its path names (see site_folder_check.h).
std::optional<TakenSite> TakeSite(const fs::path& site) {
  kzv::WalkedFolder walked = kzv::WalkToFolder(site.string(), ::geteuid(), kzv::FolderRule::kSite);
  if (walked.refusal) {
    ReportSiteFault(*walked.refusal, site.string());
    return std::nullopt;
  }
  if (!walked.missing.empty()) {
    std::cerr << "kzv-admin: " << site.string() << " ist kein Verzeichnis.\n";
    return std::nullopt;
  }
  return TakenSite{std::move(walked.fd), walked.real};
}

// The folder of the fingerprint library's settings and of its template
// file, which holds a fingerprint: SITE/brel, ours and closed to others,
// in a site nobody else can swap (TakeSite). A link, or an entry of
// another owner or open to others' writes, is refused, never used: the
// library reads its settings file from there.
std::optional<std::string> MakeBrelFolder(const fs::path& site) {
  const std::optional<TakenSite> taken = TakeSite(site);
  if (!taken) return std::nullopt;
  // Made and looked at in the site as it was judged, never by its name.
  const fs::path folder = taken->real / kBrelFolder;
  if (::mkdirat(taken->fd.get(), kBrelFolder, 0700) != 0 && errno != EEXIST) {
    std::cerr << "kzv-admin: " << folder.string() << " kann nicht angelegt werden: " << std::strerror(errno) << "\n";
    return std::nullopt;
  }
  const kzv::UniqueFd held(::openat(taken->fd.get(), kBrelFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (held.get() < 0 || ::fstat(held.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    std::cerr << "kzv-admin: " << folder.string()
              << " ist kein eigenes Verzeichnis und wird für die Fingerabdruck-Bibliothek nicht benutzt.\n";
    return std::nullopt;
  }
  if (!OursAlone(st)) {
    std::cerr << "kzv-admin: " << folder.string()
              << " ist für andere beschreibbar und wird für die Fingerabdruck-Bibliothek nicht benutzt.\n";
    return std::nullopt;
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(held.get(), 0700) != 0) {
    std::cerr << "kzv-admin: " << folder.string() << " kann nicht geschützt werden: " << std::strerror(errno) << "\n";
    return std::nullopt;
  }
  const int listed = ::openat(held.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (listing == nullptr) {
    std::cerr << "kzv-admin: " << folder.string() << " kann nicht gelesen werden: " << std::strerror(errno) << "\n";
    if (listed >= 0) ::close(listed);
    return std::nullopt;
  }
  bool clean = true;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat entry_st {};
    if (::fstatat(held.get(), name.c_str(), &entry_st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(entry_st.st_mode) ||
        !OursAlone(entry_st)) {
      std::cerr << "kzv-admin: " << (folder / name).string()
                << " ist eine Verknüpfung, gehört einem anderen Benutzer oder ist für andere beschreibbar; die "
                   "Fingerabdruck-Bibliothek würde es lesen. Bitte entfernen oder ersetzen.\n";
      clean = false;
      break;
    }
  }
  ::closedir(listing);
  if (!clean) return std::nullopt;
  return folder.string();
}

// Whether a site pointed the library at its settings folder already.
bool BrelFolderSet(const kzv::Registry& hive) {
  kzv::RegistryKey key;
  std::string present;
  return hive.OpenKey(std::string(brel::kSdkKey) + "\\General", &key) == kzv::RegStatus::kOk &&
         key.QueryString("SettingsFolder", &present) == kzv::RegStatus::kOk && !present.empty();
}

// Points the library at the folder MakeBrelFolder made.
bool WriteBrelFolder(const kzv::Registry& hive, const std::string& folder) {
  if (!brel::WriteSettingsFolder(hive, folder)) {
    std::cerr << "kzv-admin: Der Einstellungsordner kann nicht in die Registry geschrieben werden (" << hive.root()
              << ").\n";
    return false;
  }
  std::cout << "Einstellungsordner der Fingerabdruck-Bibliothek: " << folder << "\n";
  return true;
}

// Whether init may make or use `dir` as a site: an existing one by the
// site's rule, a new one by the rule of the folders above it, from the
// nearest folder that exists.
bool SiteMayBeTaken(const fs::path& dir) {
  const kzv::WalkedFolder walked = kzv::WalkToFolder(dir.string(), ::geteuid(), kzv::FolderRule::kSite);
  if (!walked.refusal) return true;
  ReportSiteFault(*walked.refusal, dir.string());
  return false;
}

std::string RightTrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

std::optional<std::string> ReadLine(bool echo_off) {
  termios saved{};
  bool restore = false;
  if (echo_off && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    restore = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  std::string line;
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (restore) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << "\n";
  }
  if (!ok && line.empty()) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

std::optional<std::string> AskPassword(const std::string& supervisor) {
  bool tty = isatty(STDIN_FILENO);
  if (tty) std::cerr << "Passwort für Supervisor \"" << supervisor << "\": " << std::flush;
  auto first = ReadLine(tty);
  if (!first) return std::nullopt;
  if (tty) {
    std::cerr << "Passwort wiederholen: " << std::flush;
    auto second = ReadLine(true);
    if (!second || *second != *first) {
      std::cerr << "kzv-admin: Die Passwortbestätigung stimmt nicht mit dem vergebenen Passwort überein.\n";
      return std::nullopt;
    }
  }
  return first;
}

void SyncPath(const fs::path& p, int flags) {
  int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

int Init(const fs::path& dir, const std::string& supervisor_in, bool generate) {
  std::string supervisor = RightTrim(supervisor_in);
  const std::optional<std::u32string> name = CodePoints(supervisor);
  if (!name) {
    std::cerr << "kzv-admin: Der Name des Supervisors ist kein gültiger UTF-8-Text.\n";
    return kExitUsage;
  }
  if (supervisor.empty() || Utf16Length(*name) > kMaxField) {
    std::cerr << "kzv-admin: Der Name des Supervisors muss 1 bis " << kMaxField << " Zeichen haben.\n";
    return kExitUsage;
  }
  if (HasControlCharacters(*name)) {
    std::cerr << "kzv-admin: Der Name des Supervisors enthält Steuerzeichen.\n";
    return kExitUsage;
  }
  if (const std::string problem = InvisibleProblem(*name, true); !problem.empty()) {
    std::cerr << "kzv-admin: Der Name des Supervisors " << problem << ".\n";
    return kExitUsage;
  }
  // The site is refused before a password is asked for. A site still to
  // be made is judged by the folder it goes into; the folders made here are
  // ours and closed.
  if (!SiteMayBeTaken(dir) || !StoreMayBeUsed(kzv::Registry::FromEnvironment())) return kExitFailed;
  std::string password;
  if (generate) {
    password = kzv::db::GenerateSupervisorPassword();
  } else {
    auto typed = AskPassword(supervisor);
    if (!typed) {
      std::cerr << "kzv-admin: Kein Passwort gelesen.\n";
      return kExitFailed;
    }
    password = RightTrim(*typed);  // stored passwords carry no trailing blanks
    if (password.empty()) {
      std::cerr << "kzv-admin: Ein leeres Passwort wird für den ersten Supervisor nicht angenommen.\n";
      return kExitFailed;
    }
    const std::optional<std::u32string> typed_text = CodePoints(password);
    if (!typed_text) {
      std::cerr << "kzv-admin: Das Passwort ist kein gültiger UTF-8-Text.\n";
      return kExitFailed;
    }
    if (Utf16Length(*typed_text) > kMaxField) {
      std::cerr << "kzv-admin: Das Passwort ist zu lang (höchstens " << kMaxField
                << " Zeichen, wie im Anmeldedialog).\n";
      return kExitFailed;
    }
    if (HasControlCharacters(*typed_text)) {
      std::cerr << "kzv-admin: Das Passwort enthält Steuerzeichen, die sich im Anmeldedialog nicht eingeben "
                   "lassen.\n";
      return kExitFailed;
    }
    if (const std::string problem = InvisibleProblem(*typed_text, false); !problem.empty()) {
      std::cerr << "kzv-admin: Das Passwort " << problem << ".\n";
      return kExitFailed;
    }
  }

  // A new site may start from nothing: its folders are made in the
  // nearest one there, as it was judged, and go again when the database
  // cannot be made.
  std::error_code ec;
  std::vector<fs::path> made;
  auto remove_made = [&made] {
    std::error_code ignored;
    for (const fs::path& p : made) fs::remove(p, ignored);  // only when empty
  };
  {
    const kzv::WalkedFolder walked = kzv::WalkToFolder(dir.string(), ::geteuid(), kzv::FolderRule::kSite);
    if (walked.refusal) {
      ReportSiteFault(*walked.refusal, dir.string());
      return kExitFailed;
    }
    const kzv::OpenedEntry site =
        kzv::MakeClosedFolders(walked.fd.get(), walked.real, walked.missing, 0700, ::geteuid());
    if (site.fd >= 0) ::close(site.fd);
    fs::path p = walked.real;
    for (const std::string& name : walked.missing) {
      p /= name;
      made.insert(made.begin(), p);
    }
    if (site.fd < 0) {
      std::cerr << "kzv-admin: " << dir.string() << " ist kein Verzeichnis.\n";
      remove_made();
      return kExitFailed;
    }
  }
  const std::optional<TakenSite> site = TakeSite(dir);
  if (!site) {
    remove_made();
    return kExitFailed;
  }
  fs::path target = kzv::db::DatabasePath(site->real);
  fs::path db_dir = target.parent_path();
  if (fs::exists(fs::symlink_status(target, ec))) {
    std::cerr << "kzv-admin: " << target.string() << " existiert bereits und wird nicht überschrieben.\n";
    return kExitFailed;
  }
  if (!fs::exists(db_dir, ec)) made.insert(made.begin(), db_dir);
  fs::create_directories(db_dir, ec);
  if (ec) {
    std::cerr << "kzv-admin: " << db_dir.string() << " kann nicht angelegt werden: " << ec.message() << "\n";
    remove_made();
    return kExitFailed;
  }

  // Built under a temporary name and linked into place: a database that
  // appeared meanwhile is not overwritten, and a half-made file never
  // carries the real name.
  fs::path temp = db_dir / (".kzvdaten.mdb.neu-" + std::to_string(::getpid()));
  kzv::dao::RemoveDatabaseFiles(temp);
  try {
    auto db = kzv::dao::Database::Create(temp);
    kzv::db::CreateKzvSchema(*db);
    db->Execute("INSERT INTO \"Bediener\" (\"Name\", \"Passwort\", \"Service\") VALUES (?, ?, 1)",
                {supervisor, kzv::db::HashSupervisorPassword(password)});
    db->Close();
  } catch (const std::exception& e) {
    kzv::dao::RemoveDatabaseFiles(temp);
    std::cerr << "kzv-admin: Die Datenbank kann nicht angelegt werden: " << e.what() << "\n";
    remove_made();
    return kExitFailed;
  }
  SyncPath(temp, O_RDONLY);
  if (::link(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    kzv::dao::RemoveDatabaseFiles(temp);
    std::cerr << "kzv-admin: " << target.string()
              << (err == EEXIST ? " existiert bereits und wird nicht überschrieben.\n"
                                : " kann nicht angelegt werden: " + std::string(std::strerror(err)) + "\n");
    remove_made();
    return kExitFailed;
  }
  kzv::dao::RemoveDatabaseFiles(temp);
  SyncPath(db_dir, O_RDONLY | O_DIRECTORY);

  std::cout << "Datenbank angelegt: " << target.string() << "\n";
  std::cout << "Supervisor: " << supervisor << "\n";
  if (generate) std::cout << "Passwort: " << password << "\n";
  // The fingerprint library reads its settings on every call: a new site
  // gets them here, and its folder when no site set one yet. The folder
  // comes first: one the site cannot take leaves the registry as it was.
  const kzv::Registry hive = kzv::Registry::FromEnvironment();
  const bool folder_set = BrelFolderSet(hive);
  const std::optional<std::string> folder = folder_set ? std::nullopt : MakeBrelFolder(dir);
  if ((!folder_set && !folder) || !brel::WriteDefaultSettings(hive) || (folder && !WriteBrelFolder(hive, *folder))) {
    std::cerr << "kzv-admin: Die Registry-Werte der Fingerabdruck-Bibliothek können nicht geschrieben werden "
                 "(kzv-admin brel-settings).\n";
    return kExitFailed;
  }
  return kExitOk;
}

bool ParseInt(const std::string& text, long low, long high, int* out) {
  if (text.empty() || text.size() > 9) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
  }
  long v = std::stol(text);
  if (v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

// "TT.MM.JJJJ" as the cashier form stores it; the day must exist.
std::optional<std::tuple<int, int, int>> ParseDate(const std::string& text) {
  if (text.size() != 10 || text[2] != '.' || text[5] != '.') return std::nullopt;
  int d = 0, m = 0, y = 0;
  if (!ParseInt(text.substr(0, 2), 1, 31, &d) || !ParseInt(text.substr(3, 2), 1, 12, &m) ||
      !ParseInt(text.substr(6, 4), 1900, 9999, &y)) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] || (m == 2 && d == 29 && !leap)) return std::nullopt;
  return std::make_tuple(y, m, d);
}

std::string Today() {
  std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  char buf[16];
  std::strftime(buf, sizeof buf, "%d.%m.%Y", &now);
  return buf;
}

struct CashierArgs {
  int id = 0;
  std::optional<std::string> name;
  int weight = 0;
  std::string valid_from = Today();
  std::string valid_to = kDefaultValidTo;
  bool one_finger = false;
};

int AddCashier(const fs::path& dir, const CashierArgs& a) {
  const std::string name = RightTrim(a.name.value_or(""));
  const std::optional<std::u32string> characters = CodePoints(name);
  if (!characters) {
    std::cerr << "kzv-admin: Der Name des Kassierers ist kein gültiger UTF-8-Text.\n";
    return kExitUsage;
  }
  if (name.empty() || Utf16Length(*characters) > kMaxCashierName) {
    std::cerr << "kzv-admin: Der Name des Kassierers muss 1 bis " << kMaxCashierName << " Zeichen haben.\n";
    return kExitUsage;
  }
  if (HasControlCharacters(*characters) || name.find_first_of(kBadNameCharacters) != std::string::npos) {
    std::cerr << "kzv-admin: Der Name darf die Zeichen \";\", \"|\" und \"%\" sowie Steuerzeichen nicht "
                 "enthalten.\n";
    return kExitUsage;
  }
  if (const std::string problem = InvisibleProblem(*characters, true); !problem.empty()) {
    std::cerr << "kzv-admin: Der Name des Kassierers " << problem << ".\n";
    return kExitUsage;
  }
  const auto from = ParseDate(a.valid_from);
  const auto to = ParseDate(a.valid_to);
  if (!from || !to) {
    std::cerr << "kzv-admin: Ein Datum muss die Form TT.MM.JJJJ haben und existieren.\n";
    return kExitUsage;
  }
  if (*to < *from) {
    std::cerr << "kzv-admin: Das Ende der Gültigkeit liegt vor ihrem Anfang.\n";
    return kExitUsage;
  }
  // The database is written only in a site nobody else can swap, as init
  // made it.
  const std::optional<TakenSite> site = TakeSite(dir);
  if (!site) return kExitFailed;
  std::error_code ec;
  const fs::path file = kzv::db::DatabasePath(site->real);
  if (!fs::is_regular_file(file, ec)) {
    std::cerr << "kzv-admin: " << file.string() << " existiert nicht (zuerst kzv-admin init).\n";
    return kExitFailed;
  }
  try {
    auto db = kzv::dao::Database::Open(file);
    kzv::dao::Database::Transaction tx(*db);
    const auto taken =
        db->QueryValue("SELECT count(*) FROM \"Kassierer\" WHERE \"ID\" = ? OR rtrim(\"Name\", ' ') = ?", {a.id, name});
    if (taken.AsInteger() != 0) {
      std::cerr << "kzv-admin: Ein Kassierer mit der ID " << a.id << " oder dem Namen \"" << name
                << "\" existiert bereits.\n";
      return kExitFailed;
    }
    db->Execute(
        "INSERT INTO \"Kassierer\" (\"Name\", \"Gesperrt\", \"ID\", \"Gewicht\", \"Gueltig_bis\", "
        "\"Gueltig_von\", \"Finger_erfasst\", \"Einen_Finger_erfassen\", \"Stiller_Alarm_Finger\") "
        "VALUES (?, 0, ?, ?, ?, ?, 0, ?, '')",
        {name, a.id, a.weight, a.valid_to, a.valid_from, a.one_finger});
    // Rows left by a cashier of this ID that was deleted outside KZV would
    // widen the new cashier's access times.
    db->Execute("DELETE FROM \"Zutritt\" WHERE \"ID\" = ?", {a.id});
    for (const char* day : kzv::db::kWochentage) {
      db->Execute(
          "INSERT INTO \"Zutritt\" (\"Index\", \"ID\", \"Wochentag\", \"Uhrzeit_von\", \"Uhrzeit_bis\") "
          "VALUES (0, ?, ?, '00:00', '24:00')",
          {a.id, day});
    }
    tx.Commit();
    db->Close();
  } catch (const std::exception& e) {
    std::cerr << "kzv-admin: Der Kassierer kann nicht angelegt werden: " << e.what() << "\n";
    return kExitFailed;
  }
  std::cout << "Kassierer angelegt: " << name << " (ID " << a.id << ", " << a.weight << " kg, gültig " << a.valid_from
            << " - " << a.valid_to << ")\n";
  return kExitOk;
}

int CashierMain(const std::vector<std::string>& args) {
  std::optional<std::string> dir;
  CashierArgs a;
  bool have_id = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& opt = args[i];
    auto value = [&]() -> const std::string* { return ++i < args.size() ? &args[i] : nullptr; };
    if (opt == "--id") {
      const std::string* v = value();
      if (!v || !ParseInt(*v, kMinCashierId, kMaxCashierId, &a.id)) {
        std::cerr << "kzv-admin: Die ID ist eine ganze Zahl zwischen " << kMinCashierId << " und " << kMaxCashierId
                  << ".\n";
        return kExitUsage;
      }
      have_id = true;
    } else if (opt == "--name") {
      const std::string* v = value();
      if (!v) return Usage();
      a.name = *v;
    } else if (opt == "--weight") {
      const std::string* v = value();
      if (!v || !ParseInt(*v, 0, 999, &a.weight)) {
        std::cerr << "kzv-admin: Das Gewicht ist eine ganze Zahl zwischen 0 und 999 (kg).\n";
        return kExitUsage;
      }
    } else if (opt == "--valid-from" || opt == "--valid-to") {
      const std::string* v = value();
      if (!v) return Usage();
      (opt == "--valid-from" ? a.valid_from : a.valid_to) = *v;
    } else if (opt == "--one-finger") {
      a.one_finger = true;
    } else if (!opt.empty() && opt[0] == '-') {
      return Usage();
    } else if (!dir) {
      dir = opt;
    } else {
      return Usage();
    }
  }
  if (!dir || !have_id || !a.name) return Usage();
  return AddCashier(*dir, a);
}

int BrelSettingsMain(const std::vector<std::string>& args) {
  bool reset = false;
  std::optional<fs::path> site;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--reset") {
      reset = true;
    } else if (!args[i].empty() && args[i][0] != '-' && !site) {
      site = args[i];
    } else {
      return Usage();
    }
  }
  // The store and the site's folder are checked (and the folder made)
  // before anything is written: a path that cannot take it leaves the
  // registry as it was.
  const kzv::Registry hive = kzv::Registry::FromEnvironment();
  if (!StoreMayBeUsed(hive)) return kExitFailed;
  std::optional<std::string> folder;
  if (site) {
    folder = MakeBrelFolder(*site);
    if (!folder) return kExitFailed;
  }
  if (!brel::WriteDefaultSettings(hive, reset)) {
    std::cerr << "kzv-admin: Die Registry-Werte können nicht geschrieben werden (" << hive.root() << ").\n";
    return kExitFailed;
  }
  std::cout << "Registry-Werte der Fingerabdruck-Bibliothek geschrieben: " << hive.root() << "\n";
  if (folder && !WriteBrelFolder(hive, *folder)) return kExitFailed;
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // A site's files hold password hashes and cashiers: owner-only whatever
  // the caller's umask.
  ::umask(077);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "cashier") return CashierMain(args);
  if (!args.empty() && args[0] == "brel-settings") return BrelSettingsMain(args);
  if (args.empty() || args[0] != "init") return Usage();
  std::optional<std::string> dir;
  std::string supervisor = kDefaultSupervisor;
  bool generate = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--supervisor") {
      // "--supervisor --generate-password" is a forgotten name, not a name.
      if (++i >= args.size() || (!args[i].empty() && args[i][0] == '-')) return Usage();
      supervisor = args[i];
    } else if (args[i] == "--generate-password") {
      generate = true;
    } else if (args[i] == "--help" || args[i] == "-h") {
      Usage();
      return kExitOk;
    } else if (!args[i].empty() && args[i][0] == '-') {
      return Usage();
    } else if (!dir) {
      dir = args[i];
    } else {
      return Usage();
    }
  }
  if (!dir) return Usage();
  return Init(*dir, supervisor, generate);
}
