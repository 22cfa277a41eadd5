#include "platform/site_folder_check.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/regular_file.h"

namespace kzv {

namespace fs = std::filesystem;

namespace {

// The account database's walk (setpwent, getpwent) keeps one position per
// process: two walks at once would skip accounts.
std::mutex& AccountWalkMutex() {
  static std::mutex mu;
  return mu;
}

// Calls `lookup(buffer, size)` with a growing buffer until it fits;
// returns its error number (0 found, or not there with *result null).
template <typename Lookup>
int WithBuffer(std::vector<char>& buf, Lookup lookup) {
  for (size_t size = 1024; size <= (size_t{1} << 20); size *= 4) {
    buf.resize(size);
    const int error = lookup(buf.data(), buf.size());
    if (error != ERANGE) return error;
  }
  return ERANGE;
}

// Whether the group `gid` holds an account other than `user`; `holder`
// the name of the group entry that lists it, where one does (a number
// may have several).
bool GroupHolds(gid_t gid, uid_t user, std::string* holder);

std::string GroupName(gid_t gid) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buf;
  WithBuffer(buf, [&](char* b, size_t n) { return ::getgrgid_r(gid, &entry, b, n, &found); });
  return found != nullptr && found->gr_name != nullptr ? std::string(found->gr_name) : std::to_string(gid);
}

constexpr const char kAccessList[] = "system.posix_acl_access";

// Whether the folder or file carries an access list beyond its mode bits,
// asked through its descriptor where there is one. One that cannot be
// asked counts as having one.
bool HasAccessList(int fd, const char* path) {
  const ssize_t size = fd >= 0 ? ::fgetxattr(fd, kAccessList, nullptr, 0) : ::lgetxattr(path, kAccessList, nullptr, 0);
  if (size >= 0) return true;
  return errno != ENODATA && errno != ENOTSUP;
}

struct OpenTo {
  std::string group;  // set when the group's write alone opens the folder
  int error = 0;
};

// Whether another account may write the folder or file: others' write
// bit, a group write of a group that holds another account, or an access
// list.
std::optional<OpenTo> OthersMayWrite(int fd, const char* path, const struct stat& st, uid_t user) {
  if ((st.st_mode & S_IWOTH) != 0) return OpenTo{};
  if ((st.st_mode & S_IWGRP) == 0) return std::nullopt;
  if (HasAccessList(fd, path)) return OpenTo{};
  errno = 0;
  std::string holder;
  if (!GroupHolds(st.st_gid, user, &holder)) return std::nullopt;
  const int error = errno;
  return OpenTo{holder.empty() ? GroupName(st.st_gid) : holder, error};
}

// What the account files said of who is in which group, while they stay
// as they were. Never destroyed: a library's exit handler may still ask.
struct AccountMemo {
  std::mutex mu;
  std::vector<FileStamp> files;
  std::uint64_t generation = 0;
  struct Holding {
    bool other = false;
    std::string holder;
  };
  std::map<std::pair<gid_t, uid_t>, Holding> holds_others;

  // Forgets every answer once the files changed. Called with `mu` held.
  void Refresh() {
    std::vector<FileStamp> now;
    for (const char* path : {"/etc/passwd", "/etc/group"}) now.push_back(StampOf(path));
    if (now == files && generation != 0) return;
    files = std::move(now);
    holds_others.clear();
    ++generation;
  }
};

AccountMemo& Accounts() {
  static AccountMemo* memo = new AccountMemo;
  return *memo;
}

// The walk of the account database behind GroupHoldsOtherAccounts.
bool LookUpOtherAccounts(gid_t gid, uid_t user, std::string* holder);

bool GroupHolds(gid_t gid, uid_t user, std::string* holder) {
  AccountMemo& memo = Accounts();
  std::lock_guard<std::mutex> lock(memo.mu);
  memo.Refresh();
  if (const auto kept = memo.holds_others.find({gid, user}); kept != memo.holds_others.end()) {
    errno = 0;
    *holder = kept->second.holder;
    return kept->second.other;
  }
  errno = 0;
  const bool other = LookUpOtherAccounts(gid, user, holder);
  const int error = errno;
  // An answer that could not be told now is asked again next time.
  if (error == 0) memo.holds_others[{gid, user}] = AccountMemo::Holding{other, *holder};
  errno = error;
  return other;
}

}  // namespace

bool GroupHoldsOtherAccounts(gid_t gid, uid_t user) {
  std::string holder;
  return GroupHolds(gid, user, &holder);
}

std::uint64_t AccountFilesGeneration() {
  AccountMemo& memo = Accounts();
  std::lock_guard<std::mutex> lock(memo.mu);
  memo.Refresh();
  return memo.generation;
}

namespace {

// Whether the group entry lists a member other than `my_name` (any member
// when the account has no name).
bool ListsOtherMember(const group& entry, const std::string& my_name) {
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (my_name.empty() || my_name != *member) return true;
  }
  return false;
}

// Walks an account database (`begin`, `next`, `end`: setgrent, getgrent_r,
// endgrent or the passwd ones) until `match` holds for an entry; true also
// when the walk could not be made to its end (the error in *walk_error).
// Called with the walk's lock held.
template <typename Entry, typename Next, typename Match>
bool AnyEntry(void (*begin)(), Next next, void (*end)(), Match match, std::vector<char>& buf, int* walk_error) {
  begin();
  bool found = false;
  Entry entry{};
  for (;;) {
    Entry* got = nullptr;
    const int error = WithBuffer(buf, [&](char* b, size_t n) { return next(&entry, b, n, &got); });
    if (got == nullptr) {
      // ENOENT is the end of the list; anything else leaves it unknown.
      if (error != 0 && error != ENOENT) {
        *walk_error = error;
        found = true;
      }
      break;
    }
    if (match(*got)) {
      found = true;
      break;
    }
  }
  end();
  return found;
}

bool LookUpOtherAccounts(gid_t gid, uid_t user, std::string* holder) {
  std::vector<char> buf;
  passwd account{};
  passwd* me = nullptr;
  int error = WithBuffer(buf, [&](char* b, size_t n) { return ::getpwuid_r(user, &account, b, n, &me); });
  if (error != 0) {
    errno = error;
    return true;
  }
  const std::string my_name = me != nullptr && me->pw_name != nullptr ? me->pw_name : std::string();

  group entry{};
  group* found = nullptr;
  error = WithBuffer(buf, [&](char* b, size_t n) { return ::getgrgid_r(gid, &entry, b, n, &found); });
  if (found == nullptr) {
    errno = error;  // 0: a group nobody has named may be anybody's
    return true;
  }
  if (ListsOtherMember(*found, my_name)) {
    errno = 0;
    return true;  // named by the number's first entry, this one
  }
  std::lock_guard<std::mutex> lock(AccountWalkMutex());
  int walk_error = 0;
  // A second group entry may carry the number (groupadd -o), with members
  // of its own: the kernel grants the number, whatever its name.
  const auto lists_others = [&](const group& next) {
    if (next.gr_gid != gid || !ListsOtherMember(next, my_name)) return false;
    if (next.gr_name != nullptr) *holder = next.gr_name;
    return true;
  };
  const auto primary_of_another = [&](const passwd& next) { return next.pw_gid == gid && next.pw_uid != user; };
  const bool other = AnyEntry<group>(::setgrent, ::getgrent_r, ::endgrent, lists_others, buf, &walk_error) ||
                     AnyEntry<passwd>(::setpwent, ::getpwent_r, ::endpwent, primary_of_another, buf, &walk_error);
  errno = walk_error;
  return other;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// More links on one walk than the system itself follows is a loop.
constexpr int kMaxLinks = 40;

std::string Below(const std::string& real, const std::string& name) {
  return real == "/" ? "/" + name : real + "/" + name;
}

// The path's names, in order ("" and "." dropped).
std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string name = path.substr(pos, slash - pos);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    pos = slash + 1;
  }
  return names;
}

// A folder opened on the walk.
struct Held {
  UniqueFd fd;
  std::string real;
  struct stat st {};
  std::size_t seen = 0;  // its place in Walk::seen
  bool judged = false;   // looked at as a folder on the way
};

// What the walk looked at, for PassedEntries.
struct Seen {
  std::string path;
  struct stat st {};
  bool link = false;
  bool inside = false;  // the last folder, judged by its own rule
  bool sticky_closes = true;
};

class Walk {
 public:
  Walk(uid_t user, FolderRule rule) : user_(user), rule_(rule) {}

  WalkedFolder Run(const std::string& given) {
    std::deque<std::string> names;
    if (const int error = Start(given, &names); error != 0) return Failed(given, error);
    WalkedFolder out;
    int links = 0;
    while (!names.empty()) {
      std::string name = std::move(names.front());
      names.pop_front();
      const int step = Step(std::move(name), &names, &links, &out.missing);
      if (step == kStop) return Refused(*fault_);
      if (step == kEnd) break;
      if (step != 0) return Failed(given, step);
    }
    Held& last = stack_.back();
    if (out.missing.empty()) {
      seen_[last.seen].inside = true;
      Note(LastFault(last));
    } else {
      JudgeOnTheWay(last);
    }
    if (fault_) return Refused(std::move(*fault_));
    out.real = last.real;
    out.st = last.st;
    out.fd = std::move(last.fd);
    return out;
  }

  // What passed, with the first missing name as absent.
  void Record(PassedEntries* passed, const WalkedFolder& walked) const {
    for (const Seen& seen : seen_) {
      if (seen.link) {
        passed->AddLink(seen.path, seen.st);
      } else if (seen.inside) {
        passed->AddInside(seen.path, seen.st);
      } else {
        passed->AddAbove(seen.path, seen.st, seen.sticky_closes);
      }
    }
    if (!walked.missing.empty()) passed->AddAbsent(Below(walked.real, walked.missing.front()));
  }

 private:
  // What a step answers besides 0 (go on) and an error number.
  static constexpr int kEnd = -1;   // the rest is not there
  static constexpr int kStop = -2;  // what stands there ends the walk

  // "/" held, and the names of `given` (from the working directory's real
  // path when relative) in `names`: 0, or the error number.
  int Start(const std::string& given, std::deque<std::string>* names) {
    std::string path = given;
    if (path.empty() || path.front() != '/') {
      std::error_code ec;
      const fs::path cwd = fs::current_path(ec);
      if (ec) return ec.value();
      path = cwd.string() + "/" + path;
    }
    UniqueFd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0 || !Push(std::move(root), "/")) return errno;
    for (std::string& name : Names(path)) names->push_back(std::move(name));
    return 0;
  }

  // The name `name` from the folder the walk is in: 0 to go on, kEnd when
  // it is not there (it and the rest go into `missing`), kStop when a file
  // stands at the path's end, else the error number.
  int Step(std::string name, std::deque<std::string>* names, int* links, std::vector<std::string>* missing) {
    if (name == "..") {
      // The real parent, already on the way.
      if (stack_.size() > 1) stack_.pop_back();
      return 0;
    }
    Held& at = stack_.back();
    JudgeOnTheWay(at);
    struct stat st {};
    if (::fstatat(at.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return errno;
      // Not there (yet): the nearest folder is held, the rest is missing.
      missing->push_back(std::move(name));
      for (std::string& rest : *names) {
        if (rest == "..") return ENOENT;
        missing->push_back(std::move(rest));
      }
      names->clear();
      return kEnd;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++*links > kMaxLinks) return ELOOP;
      return FollowLink(at, name, st, names) ? 0 : errno;
    }
    if (!S_ISDIR(st.st_mode)) {
      // A file: at the end no folder, on the way no path.
      if (!names->empty()) return ENOTDIR;
      Note(SiteFolderFinding{SiteFolderFault::kNotAFolder, Below(at.real, name)});
      return kStop;
    }
    UniqueFd fd(::openat(at.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) return errno;
      // Replaced since it was looked at: looked at again.
      names->push_front(std::move(name));
      return ++*links > kMaxLinks ? ELOOP : 0;
    }
    return Push(std::move(fd), Below(at.real, name)) ? 0 : errno;
  }

  bool Push(UniqueFd fd, std::string real) {
    Held held;
    if (::fstat(fd.get(), &held.st) != 0) return false;
    held.fd = std::move(fd);
    held.real = std::move(real);
    held.seen = seen_.size();
    seen_.push_back(Seen{held.real, held.st});
    stack_.push_back(std::move(held));
    return true;
  }

  // The rule of a folder on the way: the account's or root's, closed to
  // others' writes unless sticky.
  std::optional<SiteFolderFinding> AboveFault(const Held& at) const {
    if (at.st.st_uid != 0 && at.st.st_uid != user_) {
      return SiteFolderFinding{SiteFolderFault::kAboveOtherOwner, at.real};
    }
    if ((at.st.st_mode & S_ISVTX) != 0) return std::nullopt;
    if (auto open = OthersMayWrite(at.fd.get(), at.real.c_str(), at.st, user_)) {
      return SiteFolderFinding{SiteFolderFault::kAboveOpen, at.real, open->group, open->error};
    }
    return std::nullopt;
  }

  // A folder the walk goes on from, judged once.
  void JudgeOnTheWay(Held& at) {
    if (at.judged) return;
    at.judged = true;
    if (auto finding = AboveFault(at)) {
      Note(std::move(finding));
      faulted_at_ = at.seen;
    }
  }

  // The link `name` in `at`: followed where nobody else could point it
  // elsewhere, its target's names put before the rest.
  bool FollowLink(Held& at, const std::string& name, const struct stat& st, std::deque<std::string>* names) {
    const std::string place = Below(at.real, name);
    seen_.push_back(Seen{place, st, /*link=*/true});
    if (faulted_at_ == at.seen && fault_ && fault_->folder == at.real && fault_->link.empty()) {
      fault_->link = place;  // the link others could point, in the folder at fault
    } else if (st.st_uid != 0 && st.st_uid != user_) {
      // Only in a folder others may not write can nobody but us have put it
      // there; in a sticky one open to others it is theirs to point.
      seen_[at.seen].sticky_closes = false;
      if ((at.st.st_mode & S_ISVTX) != 0 && OthersMayWrite(at.fd.get(), at.real.c_str(), at.st, user_)) {
        SiteFolderFinding finding{SiteFolderFault::kAboveOtherOwner, place};
        finding.entry = SiteEntry::kLink;
        finding.link = place;
        Note(std::move(finding));
      }
    }
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    for (;;) {
      const ssize_t n = ::readlinkat(at.fd.get(), name.c_str(), target.data(), target.size());
      if (n < 0) return false;
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // grew since it was looked at
    }
    const std::string text(target.begin(), target.end());
    if (text.empty()) {
      errno = ENOENT;
      return false;
    }
    if (text.front() == '/') stack_.resize(1);
    const std::vector<std::string> inner = Names(text);
    names->insert(names->begin(), inner.begin(), inner.end());
    return true;
  }

  // The rule of the last folder.
  std::optional<SiteFolderFinding> LastFault(const Held& last) const {
    if (rule_ == FolderRule::kAbove) return AboveFault(last);
    if (last.st.st_uid != user_ && !(rule_ == FolderRule::kStore && last.st.st_uid == 0)) {
      return SiteFolderFinding{SiteFolderFault::kSiteNotOwn, last.real};
    }
    if (auto open = OthersMayWrite(last.fd.get(), last.real.c_str(), last.st, user_)) {
      return SiteFolderFinding{SiteFolderFault::kSiteOpen, last.real, open->group, open->error};
    }
    return std::nullopt;
  }

  // The walk goes on past a fault (to what lies below, whose own fault is
  // the one named), but holds nothing.
  void Note(std::optional<SiteFolderFinding> finding) {
    if (finding) fault_ = std::move(finding);
  }

  WalkedFolder Refused(SiteFolderFinding finding) const {
    WalkedFolder out;
    out.refusal = std::move(finding);
    return out;
  }

  // Not walked to the end: a fault met on the way stands; else the path
  // cannot be examined.
  WalkedFolder Failed(const std::string& given, int error) const {
    if (fault_) return Refused(*fault_);
    return Refused(SiteFolderFinding{SiteFolderFault::kNotAFolder, given, {}, error});
  }

  const uid_t user_;
  const FolderRule rule_;
  std::vector<Held> stack_;  // from "/" to the folder the walk is in
  std::vector<Seen> seen_;
  std::optional<SiteFolderFinding> fault_;
  std::size_t faulted_at_ = static_cast<std::size_t>(-1);  // the folder of the last fault on the way
};

}  // namespace

WalkedFolder WalkToFolder(const std::string& path, uid_t user, FolderRule rule, PassedEntries* passed) {
  std::optional<PassedEntries> recorded;
  // Taken before anything is looked at: a change of the account files
  // meanwhile makes the next look differ.
  if (passed != nullptr) recorded.emplace();
  Walk walk(user, rule);
  WalkedFolder walked = walk.Run(path);
  if (passed != nullptr && !walked.refusal) {
    walk.Record(&*recorded, walked);
    *passed = std::move(*recorded);
  }
  return walked;
}

namespace {

// A walk's answer in the terms of the rule's questions: a path whose last
// names are missing is no folder (yet).
std::optional<SiteFolderFinding> FaultOf(const std::string& path, uid_t user, FolderRule rule) {
  WalkedFolder walked = WalkToFolder(path, user, rule);
  if (walked.refusal) return walked.refusal;
  if (!walked.missing.empty()) return SiteFolderFinding{SiteFolderFault::kNotAFolder, path, {}, ENOENT};
  return std::nullopt;
}

}  // namespace

std::optional<SiteFolderFinding> FindFaultAboveSite(const std::string& folder, uid_t user) {
  return FaultOf(folder, user, FolderRule::kAbove);
}

std::optional<SiteFolderFinding> FindSiteFolderFault(const std::string& site, uid_t user) {
  return FaultOf(site, user, FolderRule::kSite);
}

std::optional<SiteFolderFinding> FindStoreFolderFault(const std::string& store, uid_t user) {
  return FaultOf(store, user, FolderRule::kStore);
}

std::optional<SiteFolderFinding> FindEntryFault(int fd, const struct stat& st, const std::string& path, bool folder,
                                                uid_t user) {
  const SiteEntry entry = folder ? SiteEntry::kFolder : SiteEntry::kFile;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return SiteFolderFinding{SiteFolderFault::kNotAFolder, path, {}, 0, entry};
  }
  if (st.st_uid != user && st.st_uid != 0) return SiteFolderFinding{SiteFolderFault::kSiteNotOwn, path, {}, 0, entry};
  if (auto open = OthersMayWrite(fd, path.c_str(), st, user)) {
    return SiteFolderFinding{SiteFolderFault::kSiteOpen, path, open->group, open->error, entry};
  }
  return std::nullopt;
}

OpenedEntry OpenClosedEntry(int dir_fd, const std::string& name, const std::string& path, bool folder, uid_t user) {
  OpenedEntry opened;
  // A FIFO must not hold the caller until a writer comes: it is refused
  // once open.
  const int flags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : O_NONBLOCK);
  const int fd = ::openat(dir_fd, name.c_str(), flags);
  if (fd < 0) {
    opened.error = errno;
    // A link answers ELOOP, or ENOTDIR where a folder is wanted (as does a
    // file there).
    struct stat st {};
    if ((opened.error == ELOOP || opened.error == ENOTDIR) &&
        ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      opened.refusal = SiteFolderFinding{SiteFolderFault::kNotAFolder, path, {}, 0, SiteEntry::kLink};
      opened.error = 0;
    } else if (opened.error == ENOTDIR && folder) {
      opened.error = ENOENT;  // a file where a folder would be: no such folder
    }
    return opened;
  }
  if (::fstat(fd, &opened.st) != 0) {
    opened.error = errno;
    ::close(fd);
    return opened;
  }
  opened.refusal = FindEntryFault(fd, opened.st, path, folder, user);
  if (opened.refusal) {
    ::close(fd);
    return opened;
  }
  opened.fd = fd;
  return opened;
}

OpenedEntry MakeClosedFolders(int dir_fd, const std::string& real, const std::vector<std::string>& missing, mode_t mode,
                              uid_t user) {
  OpenedEntry opened;
  UniqueFd held(missing.empty() ? ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
  if (missing.empty() && (held.get() < 0 || ::fstat(held.get(), &opened.st) != 0)) opened.error = errno;
  int at = dir_fd;
  std::string path = real;
  for (const std::string& name : missing) {
    path = Below(path, name);
    if (::mkdirat(at, name.c_str(), mode) != 0 && errno != EEXIST) {
      opened.error = errno;
      return opened;
    }
    opened = OpenClosedEntry(at, name, path, /*folder=*/true, user);
    if (opened.fd < 0) return opened;
    held = UniqueFd(opened.fd);
    at = held.get();
  }
  opened.fd = held.Release();
  return opened;
}

namespace {

std::int64_t CoarseNowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Nanoseconds(now);
}

// A change time this close to now may be shared by a change still to come
// within the same tick of the clock the file system stamps with: such an
// entry is looked at again rather than taken as unchanged.
bool Racy(std::int64_t changed_ns) {
  static const std::int64_t margin = [] {
    timespec tick{};
    ::clock_getres(CLOCK_REALTIME_COARSE, &tick);
    return std::max<std::int64_t>(2 * Nanoseconds(tick), 10'000'000);
  }();
  return CoarseNowNs() - changed_ns < margin;
}

}  // namespace

PassedEntries::PassedEntries() : accounts_at_(AccountFilesGeneration()) {}

void PassedEntries::AddAbove(const std::string& path, const struct stat& st, bool sticky_closes) {
  Entry entry;
  entry.sticky_closes = sticky_closes;
  Add(path, st, Kind::kAbove, std::move(entry));
}

void PassedEntries::AddLink(const std::string& path, const struct stat& st) { Add(path, st, Kind::kLink, Entry{}); }

void PassedEntries::AddInside(const std::string& path, const struct stat& st, bool same_tick_stands) {
  Add(path, st, Kind::kInside, Entry{});
  if (same_tick_stands && !S_ISDIR(st.st_mode)) entries_.back().racy = false;
}

void PassedEntries::AddAbsent(const std::string& path) {
  Entry entry;
  entry.stamp.path = path;
  entry.kind = Kind::kAbsent;
  entries_.push_back(std::move(entry));
}

void PassedEntries::Add(const std::string& path, const struct stat& st, Kind kind, Entry entry) {
  entry.stamp = StampOf(path, st);
  entry.kind = kind;
  entry.mode = st.st_mode;
  entry.owner = st.st_uid;
  entry.group = st.st_gid;
  entry.racy = Racy(entry.stamp.changed_ns);
  // Who is in the group matters to the rule only where the group may write.
  if (OpenToGroup(entry)) needs_accounts_ = true;
  entries_.push_back(std::move(entry));
}

bool PassedEntries::OpenToGroup(const Entry& entry) {
  if ((entry.mode & S_IWGRP) == 0 || entry.kind == Kind::kLink) return false;
  return entry.kind != Kind::kAbove || (entry.mode & S_ISVTX) == 0 || !entry.sticky_closes;
}

bool PassedEntries::StillAsKept(Entry& entry, const struct stat& now) {
  FileStamp& was = entry.stamp;
  if (now.st_dev != was.device || now.st_ino != was.inode || now.st_mode != entry.mode || now.st_uid != entry.owner ||
      now.st_gid != entry.group) {
    return false;
  }
  const std::int64_t changed_ns = Nanoseconds(now.st_ctim);
  // What was read from a file stands only while it is the same; a link
  // pointed elsewhere is a new one, whose number a removed one may have
  // left free, but not its times.
  if (!S_ISDIR(now.st_mode)) {
    return !entry.racy && now.st_size == was.size && Nanoseconds(now.st_mtim) == was.modified_ns &&
           changed_ns == was.changed_ns;
  }
  if (changed_ns == was.changed_ns && !entry.racy) return true;
  // Without the group's write bits no access list can let anybody write.
  if (OpenToGroup(entry) && HasAccessList(-1, was.path.c_str())) return false;
  was.changed_ns = changed_ns;
  entry.racy = Racy(changed_ns);
  return true;
}

bool PassedEntries::StillAsKept(OneLook* look) {
  if (entries_.empty()) return false;
  for (Entry& entry : entries_) {
    struct stat now {};
    const int error = look != nullptr ? look->Lstat(entry.stamp.path, &now)
                                      : (::lstat(entry.stamp.path.c_str(), &now) == 0 ? 0 : errno);
    if (error != 0) {
      if (entry.kind == Kind::kAbsent && error == ENOENT) continue;
      return false;
    }
    if (entry.kind == Kind::kAbsent || !StillAsKept(entry, now)) return false;
  }
  if (!needs_accounts_) return true;
  return (look != nullptr ? look->AccountsGeneration() : AccountFilesGeneration()) == accounts_at_;
}

int OneLook::Lstat(const std::string& path, struct stat* st) {
  auto [it, fresh] = seen_.try_emplace(path);
  if (fresh && ::lstat(path.c_str(), &it->second.st) != 0) it->second.error = errno;
  *st = it->second.st;
  return it->second.error;
}

std::uint64_t OneLook::AccountsGeneration() {
  if (!accounts_) accounts_ = AccountFilesGeneration();
  return *accounts_;
}

}  // namespace kzv
