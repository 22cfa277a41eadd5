#include "kzv/base/event_log.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "platform/fnv1a.h"
#include "platform/paths.h"
#include "platform/regular_file.h"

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

constexpr char kTemporarySuffix[] = ".tmp";

bool HoldsJournal(const std::string& path, const ExportJournal& journal) {
  // The size tells most files apart without reading them (the file before
  // its export is the common case).
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != journal.size) return false;
  std::string content;
  bool existed = false;
  if (!ReadWholeFile(path, &content, &existed) || !existed) return false;
  return content.size() == journal.size && ExportHash(content) == journal.hash;
}

// "Prot_07032002_2315.txt.tmp" after the setting's prefix: a temporary
// export file of ours, and nothing else.
bool IsExportTemporary(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = name.substr(prefix.size());
  static const std::string kShape = "Prot_DDMMYYYY_HHMM.txt.tmp";
  if (rest.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = kShape[i] == 'D' || kShape[i] == 'M' || kShape[i] == 'Y' || kShape[i] == 'H';
    if (digit ? (rest[i] < '0' || rest[i] > '9') : rest[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

uint64_t ExportHash(std::string_view data) { return Fnv1a64(data); }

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

void CEventLog::RecoverExport() {
  std::lock_guard<std::mutex> lock(mu_);
  if (store_ != nullptr && FinishPendingExport()) RemoveStaleTemporaries();
}

bool CEventLog::FinishPendingExport() {
  std::optional<ExportJournal> journal;
  try {
    journal = store_->PendingExport();
  } catch (const std::exception&) {
    text_log_.WriteLine(LoadStringId(text_id::kExportJournalUnreadable));
    return false;
  }
  if (!journal) return true;
  return CompleteExport(*journal);
}

bool CEventLog::CompleteExport(const ExportJournal& journal) {
  // The rows are gone from the table; they are in the temporary file, or
  // already in the file, or at least in the journal itself.
  const std::string tmp = journal.file + kTemporarySuffix;
  bool placed = HoldsJournal(journal.file, journal);
  // A link in the file's place is refused, not renamed over: it stays as
  // found, and the export is completed once it is gone.
  if (!placed && HoldsJournal(tmp, journal) && !IsSymbolicLink(journal.file)) {
    placed = ::rename(tmp.c_str(), journal.file.c_str()) == 0;
    if (placed) SyncDir(DirOf(journal.file));
  }
  if (!placed) {
    std::string content;
    placed = ReadWholeFile(journal.file, &content) && WriteFileAtomically(journal.file, content + journal.appended);
  }
  if (!placed) {
    LogExportFailure(journal.file);
    return false;
  }
  ::unlink(tmp.c_str());
  try {
    store_->ClearExport();
  } catch (const std::exception&) {
    // The file is complete; the next look finds it so and clears again.
    text_log_.WriteLine(LoadStringId(text_id::kExportJournalNotCleared));
  }
  return true;
}

void CEventLog::LogExportFailure(const std::string& path) {
  text_log_.WriteLine(FormatStringId(text_id::kEventExportFailed, {path}));
  for (const std::string& file : {path, path + kTemporarySuffix}) {
    if (IsSymbolicLink(file)) text_log_.WriteLine(FormatStringId(text_id::kFileIsLink, {file}));
  }
}

void CEventLog::RemoveStaleTemporaries() {
  // Only an export that never committed leaves one: its rows are still in
  // the table and go out with the next export.
  const std::string dir = ExportFolder();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    if (!IsExportTemporary(e->d_name, name_prefix_)) continue;
    const std::string full = dir + "/" + e->d_name;
    struct stat st;
    if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) stale.push_back(full);
  }
  ::closedir(d);
  for (const std::string& path : stale) ::unlink(path.c_str());
  if (!stale.empty()) SyncDir(dir);
}

bool CEventLog::ExportProtokoll() {
  if (store_ == nullptr) return false;
  // An export a crash interrupted is completed before this one reads the
  // file it may share (an export in the same minute).
  if (!FinishPendingExport()) return false;
  RemoveStaleTemporaries();
  PruneExportFolder();
  const std::string path = ExportPathFor(LocalTime(clock_));

  std::vector<ProtokollRow> rows;
  try {
    rows = store_->ReadAll();
  } catch (const std::exception&) {
    text_log_.WriteLine(FormatStringId(text_id::kEventExportFailed, {path}));
    return false;
  }
  if (rows.empty()) {
    row_count_ = 0;
    return true;
  }

  // An export in the same minute as the previous one adds to its file.
  std::string content;
  if (!ReadWholeFile(path, &content)) {
    LogExportFailure(path);
    return false;
  }
  ExportJournal journal;
  journal.file = path;
  for (const ProtokollRow& row : rows) journal.appended += FormatExportLine(row);
  content += journal.appended;
  journal.size = content.size();
  journal.hash = ExportHash(content);
  // The complete file is on disk before the rows may go; an export that
  // cannot be written keeps every row in the table.
  const std::string tmp = path + kTemporarySuffix;
  if (!WriteFileDurably(tmp, content, 0644)) {
    LogExportFailure(path);
    return false;
  }

  std::vector<int64_t> keys;
  keys.reserve(rows.size());
  for (const ProtokollRow& row : rows) keys.push_back(row.key);
  try {
    store_->DeleteRowsJournaled(keys, journal);
  } catch (const std::exception&) {
    // Nothing committed: the rows stay in the table alone and go out, once,
    // with the next export.
    ::unlink(tmp.c_str());
    text_log_.WriteLine("ProtokollExport: Einträge konnten nicht gelöscht werden");
    return false;
  }
  row_count_ = 0;
  // From here on the journal knows the rows; should the rename fail now,
  // the next export or start completes it.
  CompleteExport(journal);
  return true;
}

}  // namespace kzv
