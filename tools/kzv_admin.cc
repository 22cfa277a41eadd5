// kzv-admin: site administration outside KZV.
//
//   kzv-admin init DIR [--supervisor NAME] [--generate-password]
//
// creates DIR/db/kzvdaten.mdb (and the folders) with KZV's four tables and a first
// supervisor (with service rights). The password is read from standard
// input (asked twice, without echo, on a terminal) or generated and
// printed once. An existing database is never touched.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "kzv/core/db/kzv_schema.h"
#include "kzv/core/db/password_hash.h"
#include "platform/dao_database.h"
#include "platform/dao_error.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr size_t kMaxField = 255;
constexpr char kDefaultSupervisor[] = "Supervisor";

int Usage() {
  std::cerr << "Aufruf: kzv-admin init VERZEICHNIS [--supervisor NAME] [--generate-password]\n"
               "  legt VERZEICHNIS/db/kzvdaten.mdb mit den Tabellen von KZV und einem ersten\n"
               "  Supervisor (mit Service-Rechten) an. Das Passwort kommt von der Standardeingabe\n"
               "  oder wird mit --generate-password erzeugt und einmal ausgegeben.\n";
  return kExitUsage;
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

void RemoveDatabaseFiles(const fs::path& file) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(file.string() + suffix, ec);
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
  if (supervisor.empty() || supervisor.size() > kMaxField) {
    std::cerr << "kzv-admin: Der Name des Supervisors muss 1 bis " << kMaxField << " Zeichen haben.\n";
    return kExitUsage;
  }
  for (unsigned char c : supervisor) {
    if (c < 0x20 || c == 0x7f) {
      std::cerr << "kzv-admin: Der Name des Supervisors enthält Steuerzeichen.\n";
      return kExitUsage;
    }
  }
  std::error_code ec;
  fs::create_directories(dir, ec);  // a new site may start from nothing
  if (!fs::is_directory(dir, ec)) {
    std::cerr << "kzv-admin: " << dir.string() << " ist kein Verzeichnis.\n";
    return kExitFailed;
  }
  fs::path target = kzv::db::DatabasePath(dir);
  fs::path db_dir = target.parent_path();
  if (fs::exists(fs::symlink_status(target, ec))) {
    std::cerr << "kzv-admin: " << target.string() << " existiert bereits und wird nicht überschrieben.\n";
    return kExitFailed;
  }
  fs::create_directories(db_dir, ec);
  if (ec) {
    std::cerr << "kzv-admin: " << db_dir.string() << " kann nicht angelegt werden: " << ec.message() << "\n";
    return kExitFailed;
  }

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
    if (password.size() > 1024) {
      std::cerr << "kzv-admin: Das Passwort ist zu lang.\n";
      return kExitFailed;
    }
  }

  // Built under a temporary name and linked into place: a database that
  // appeared meanwhile is not overwritten, and a half-made file never
  // carries the real name.
  fs::path temp = db_dir / (".kzvdaten.mdb.neu-" + std::to_string(::getpid()));
  RemoveDatabaseFiles(temp);
  try {
    auto db = kzv::dao::Database::Create(temp);
    kzv::db::CreateKzvSchema(*db);
    db->Execute("INSERT INTO \"Bediener\" (\"Name\", \"Passwort\", \"Service\") VALUES (?, ?, 1)",
                {supervisor, kzv::db::HashSupervisorPassword(password)});
    db->Close();
  } catch (const std::exception& e) {
    RemoveDatabaseFiles(temp);
    std::cerr << "kzv-admin: Die Datenbank kann nicht angelegt werden: " << e.what() << "\n";
    return kExitFailed;
  }
  SyncPath(temp, O_RDONLY);
  if (::link(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    RemoveDatabaseFiles(temp);
    std::cerr << "kzv-admin: " << target.string()
              << (err == EEXIST ? " existiert bereits und wird nicht überschrieben.\n"
                                : " kann nicht angelegt werden: " + std::string(std::strerror(err)) + "\n");
    return kExitFailed;
  }
  RemoveDatabaseFiles(temp);
  SyncPath(db_dir, O_RDONLY | O_DIRECTORY);

  std::cout << "Datenbank angelegt: " << target.string() << "\n";
  std::cout << "Supervisor: " << supervisor << "\n";
  if (generate) std::cout << "Passwort: " << password << "\n";
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "init") return Usage();
  std::optional<std::string> dir;
  std::string supervisor = kDefaultSupervisor;
  bool generate = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--supervisor") {
      if (++i >= args.size()) return Usage();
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
