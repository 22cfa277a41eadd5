#include "kzv/base/event_log.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/paths.h"

namespace kzv {
namespace {

// "Prot_07032002_2315.txt" gives its time as a number for ordering; files
// that do not parse order by their modification time.
bool ParseExportName(const std::string& name, long long* key) {
  int d = 0, m = 0, y = 0, hh = 0, mm = 0;
  char tail[8] = {};
  if (std::sscanf(name.c_str(), "Prot_%2d%2d%4d_%2d%2d%7s", &d, &m, &y, &hh, &mm, tail) != 6) {
    return false;
  }
  if (std::strcmp(tail, ".txt") != 0) return false;
  std::tm t{};
  t.tm_mday = d;
  t.tm_mon = m - 1;
  t.tm_year = y - 1900;
  t.tm_hour = hh;
  t.tm_min = mm;
  t.tm_isdst = -1;
  *key = static_cast<long long>(std::mktime(&t));
  return true;
}

}  // namespace

std::string FormatExportLine(const ProtokollRow& row) {
  std::string line = std::to_string(row.index);
  line.append(";").append(row.datum);
  line.append(";").append(row.uhrzeit);
  line.append(";").append(row.bediener);
  line.append(";").append(row.text);
  line.append("\r\r\n");
  return line;
}

CEventLog::CEventLog(CTextLog& text_log, const Clock& clock) : text_log_(text_log), clock_(clock) {}

void CEventLog::SetExportPrefix(const std::string& base_dir, const std::string& prefix) {
  std::string p = prefix;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  // The folder part is found as it exists on disk (any letter case); the
  // rest of the prefix goes in front of "Prot_" as written.
  const size_t slash = p.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash);
  if (slash == 0) folder = "/";
  export_dir_ = folder.empty() ? base_dir : ResolvePath(base_dir, folder);
  name_prefix_ = slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string CEventLog::ExportFolder() const { return export_dir_; }

std::string CEventLog::ExportPathFor(const std::tm& t) const {
  std::string path = export_dir_;
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path + name_prefix_ + FormatTime(t, "Prot_%d%m%Y_%H%M.txt");
}

bool CEventLog::InitRowCount() {
  std::lock_guard<std::mutex> lock(mu_);
  if (store_ == nullptr) return false;
  try {
    row_count_ = store_->CountRows();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void CEventLog::AppendEvent(const std::string& datum, const std::string& uhrzeit, const std::string& bediener,
                            const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  try {
    if (store_ == nullptr) throw std::runtime_error("no store");
    store_->AppendNext(datum, uhrzeit, bediener, text);
    ++row_count_;
  } catch (const std::exception&) {
    text_log_.WriteLine("ProtokollEintrag fehlgeschlagen");
    return;
  }
  if (row_count_ > backup_cycle_) ExportProtokoll();
}

void CEventLog::PruneExportFolder() {
  const std::string dir = ExportFolder();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  unsigned long long total = 0;
  long long oldest_key = 0;
  std::string oldest;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string full = dir + "/" + e->d_name;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    total += static_cast<unsigned long long>(st.st_size);
    // Only our own export files may go, never a link or a folder.
    if (!S_ISREG(st.st_mode) || std::strncmp(e->d_name, "Prot_", 5) != 0) continue;
    long long key = 0;
    if (!ParseExportName(e->d_name, &key)) key = static_cast<long long>(st.st_mtime);
    if (oldest.empty() || key < oldest_key) {
      oldest_key = key;
      oldest = full;
    }
  }
  ::closedir(d);
  if (total >= kExportFolderLimit && !oldest.empty()) ::unlink(oldest.c_str());
}

bool CEventLog::ExportProtokoll() {
  if (store_ == nullptr) return false;
  PruneExportFolder();
  const std::string path = ExportPathFor(LocalTime(clock_));

  std::vector<ProtokollRow> rows;
  try {
    rows = store_->ReadAll();
  } catch (const std::exception&) {
    text_log_.WriteLine("ProtokollExport fehlgeschlagen: " + path);
    return false;
  }
  if (rows.empty()) {
    row_count_ = 0;
    return true;
  }

  // An export in the same minute as the previous one adds to its file.
  std::string content;
  if (!ReadWholeFile(path, &content)) {
    text_log_.WriteLine("ProtokollExport fehlgeschlagen: " + path);
    return false;
  }
  for (const ProtokollRow& row : rows) content += FormatExportLine(row);
  // The rows may only go once the file that holds them is complete on disk;
  // an export that cannot be written keeps every row in the table.
  if (!WriteFileAtomically(path, content)) {
    text_log_.WriteLine("ProtokollExport fehlgeschlagen: " + path);
    return false;
  }

  std::vector<int64_t> keys;
  keys.reserve(rows.size());
  for (const ProtokollRow& row : rows) keys.push_back(row.key);
  try {
    store_->DeleteRows(keys);
  } catch (const std::exception&) {
    // The rows are now both in the file and in the table; the next export
    // writes them again rather than losing them.
    text_log_.WriteLine("ProtokollExport: Einträge konnten nicht gelöscht werden");
    return false;
  }
  row_count_ = 0;
  return true;
}

}  // namespace kzv
