// The README's demo for accounts other than root: scripts/demo --once from
// a fresh copy of the tree, with this build's binaries copied beside it,
// as a plain account (umask 022) and as an account with a group of its own
// (umask 002, so its folders are 0775). Both must pass the mantrap with
// nothing written outside their own folder. A folder that a group with a
// second member may write still keeps a site out. The accounts and the
// group are made here (root only) and removed again.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kzv/testsupport/program_process.h"
#include "platform/testing/test_steps.h"

namespace {

namespace fs = std::filesystem;
using kzv::test_support::TestStep;

using Outcome = kzv::test_support::ChildRun;

// Who runs a command: root (nullopt) or an account with its groups and
// umask, in `home` with an environment of its own.
struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t umask = 022;
  fs::path home;
};

// Runs `argv` (as `account` when given) in `cwd` with `env`; gives up and
// kills its process group after `limit`.
Outcome RunAs(const std::optional<Account>& account, const std::vector<std::string>& args,
              const std::vector<std::string>& env, const fs::path& cwd, std::chrono::seconds limit) {
  std::vector<std::string> all_args = args;
  std::vector<char*> argv;
  for (auto& a : all_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> all_env = env;
  std::vector<char*> envp;
  for (auto& e : all_env) envp.push_back(e.data());
  envp.push_back(nullptr);

  return kzv::test_support::RunInChild(
      [&] {
        if (account) {
          if (::initgroups(account->name.c_str(), account->gid) != 0 || ::setgid(account->gid) != 0 ||
              ::setuid(account->uid) != 0) {
            std::perror("account");
            ::_exit(126);
          }
          ::umask(account->umask);
        }
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
      },
      limit);
}

Outcome AsRoot(const std::vector<std::string>& args) {
  return RunAs(std::nullopt, args, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, "/", std::chrono::seconds(60));
}

// The accounts and the group of one run, made with the system's tools
// and removed with everything they own here, also when the test fails.
class Accounts {
 public:
  Accounts() : tag_(std::to_string(::getpid() % 100000)) {}
  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;
  ~Accounts() {
    // Qt's runtime folder for an account without a session's
    // XDG_RUNTIME_DIR: it would outlive the account.
    std::error_code ec;
    for (const std::string& name : users_) fs::remove_all(fs::temp_directory_path(ec) / ("runtime-" + name), ec);
    for (const std::string& name : users_) AsRoot({"/usr/sbin/userdel", "-f", name});
    for (const std::string& name : groups_) AsRoot({"/usr/sbin/groupdel", name});
  }

  std::string Name(const std::string& role) const { return "kzv" + role + tag_; }

  // `extra` are useradd's options for the primary group.
  std::optional<Account> Add(const std::string& role, const std::vector<std::string>& extra, mode_t umask,
                             const fs::path& under) {
    const std::string name = Name(role);
    std::vector<std::string> args = {"/usr/sbin/useradd", "-M", "-s", "/bin/bash"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(name);
    const Outcome made = AsRoot(args);
    EXPECT_EQ(made.status, 0) << made.out;
    if (made.status != 0) return std::nullopt;
    users_.push_back(name);  // userdel takes its own group (-U) with it
    const passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr) return std::nullopt;
    Account account{name, entry->pw_uid, entry->pw_gid, umask, under / name};
    fs::create_directories(account.home);
    if (::chown(account.home.c_str(), account.uid, account.gid) != 0) return std::nullopt;
    ::chmod(account.home.c_str(), 0777 & ~umask);
    return account;
  }

  std::optional<gid_t> AddGroup(const std::string& role, const std::vector<std::string>& members) {
    const std::string name = Name(role);
    const Outcome made = AsRoot({"/usr/sbin/groupadd", name});
    EXPECT_EQ(made.status, 0) << made.out;
    if (made.status != 0) return std::nullopt;
    groups_.push_back(name);
    for (const std::string& member : members) {
      const Outcome joined = AsRoot({"/usr/sbin/usermod", "-a", "-G", name, member});
      EXPECT_EQ(joined.status, 0) << joined.out;
    }
    const group* entry = ::getgrnam(name.c_str());
    return entry != nullptr ? std::optional<gid_t>(entry->gr_gid) : std::nullopt;
  }

 private:
  std::string tag_;
  std::vector<std::string> users_;
  std::vector<std::string> groups_;
};

bool Skipped(const fs::path& top) {
  const std::string name = top.filename().string();
  return name.rfind("build", 0) == 0 || name.rfind("demo-site", 0) == 0 || name == ".git";
}

// `from` copied to `to` as a fresh checkout by `account` would be: its
// files and folders, with the account's umask.
void CopyAsCheckout(const fs::path& from, const fs::path& to, const Account& account) {
  fs::create_directories(to);
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), from);
    if (it.depth() == 0 && Skipped(rel)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    const fs::path target = to / rel;
    if (it->is_symlink()) continue;
    if (it->is_directory()) {
      fs::create_directories(target);
      ::chmod(target.c_str(), 0777 & ~account.umask);
    } else if (it->is_regular_file()) {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing);
      const bool exec = (fs::status(it->path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
      ::chmod(target.c_str(), (exec ? 0777 : 0666) & ~account.umask);
    } else {
      continue;
    }
    ASSERT_EQ(::lchown(target.c_str(), account.uid, account.gid), 0) << target;
  }
  ::chmod(to.c_str(), 0777 & ~account.umask);
  ASSERT_EQ(::lchown(to.c_str(), account.uid, account.gid), 0);
}

// The programs the demo runs and the shared libraries they load, from this
// build, owned by the account.
void CopyBuild(const fs::path& to, const Account& account) {
  const fs::path build = KZV_BUILD_DIR;
  for (const char* sub : {"bin", "lib"}) fs::create_directories(to / sub);
  for (const char* program : {"kzv", "kzv-sim", "kzv-admin"}) {
    fs::copy_file(build / "bin" / program, to / "bin" / program, fs::copy_options::overwrite_existing);
  }
  for (const auto& entry : fs::directory_iterator(build / "lib")) {
    if (entry.path().filename().string().find(".so") == std::string::npos) continue;
    fs::copy(entry.path(), to / "lib" / entry.path().filename(),
             fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing);
  }
  for (const auto& entry : fs::recursive_directory_iterator(to)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), account.uid, account.gid), 0) << entry.path();
  }
  ASSERT_EQ(::lchown(to.c_str(), account.uid, account.gid), 0);
}

// An account's environment: nothing of root's but the sanitizers' options.
std::vector<std::string> Environment(const Account& account, const fs::path& build) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                  "HOME=" + account.home.string(),
                                  "USER=" + account.name,
                                  "LOGNAME=" + account.name,
                                  "LANG=C.UTF-8",
                                  "KZV_BUILD_DIR=" + build.string(),
                                  "QT_QPA_PLATFORM=offscreen",
                                  "KZV_SOUND_DEVICE=null"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

uid_t OwnerOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

class DemoAccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "making accounts (useradd) needs root; run as root to test the demo "
                      "for other accounts";
    if (!fs::exists("/usr/sbin/useradd")) GTEST_SKIP() << "no useradd on this system";
    std::string tmpl = "/tmp/kzv_konten_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    top_ = tmpl;
    // Root's, closed to others' writes: the accounts' folders lie below.
    ASSERT_EQ(::chmod(top_.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (top_.empty()) return;
    if (HasFailure()) {
      std::fprintf(stderr, "folders kept: %s\n", top_.c_str());
      return;
    }
    std::error_code ec;
    fs::remove_all(top_, ec);
  }

  // The demo from the account's copy of the tree, on a site in its folder.
  void ExpectDemoPasses(const Account& account) {
    const fs::path tree = account.home / "kzv";
    const fs::path build = account.home / "build";
    {
      TestStep step("copy the tree and the build for " + account.name);
      CopyAsCheckout(KZV_SOURCE_DIR, tree, account);
      CopyBuild(build, account);
    }
    const fs::path site = account.home / "filiale";
    TestStep step("scripts/demo --once as " + account.name);
    const Outcome run = RunAs(account, {(tree / "scripts" / "demo").string(), "--once", "--site", site.string()},
                              Environment(account, build), account.home, std::chrono::seconds(300));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Innentürfreigabe für Kassierer Anna Berger (ID 11) erteilt"), std::string::npos) << run.out;
    // Everything the demo keeps is in the site and the account's alone.
    EXPECT_EQ(OwnerOf(site / "registry"), account.uid);
    EXPECT_EQ(ModeOf(site / "registry") & 022, 0u);
    for (const char* file : {"db/kzvdaten.mdb", "Log/KZVLog.txt", "comports.ini"}) {
      EXPECT_EQ(ModeOf(site / file), 0600u) << file;
      EXPECT_EQ(OwnerOf(site / file), account.uid) << file;
    }
  }

  fs::path top_;
};

TEST_F(DemoAccountsTest, DemoPassesForAPlainAccountAndForOneWithAGroupOfItsOwn) {
  Accounts accounts;
  // A plain account: a group shared with others, umask 022.
  const auto plain = accounts.Add("p", {"-N", "-g", "users"}, 022, top_);
  ASSERT_TRUE(plain);
  // A group of its own and umask 002: its folders are 0775.
  const auto own = accounts.Add("e", {"-U"}, 002, top_);
  ASSERT_TRUE(own);
  ExpectDemoPasses(*plain);
  ExpectDemoPasses(*own);

  // A group with a second member may write a folder above the site: the
  // site is refused, and the group named.
  const auto shared = accounts.AddGroup("g", {own->name, plain->name});
  ASSERT_TRUE(shared);
  const fs::path common = own->home / "gemeinsam";
  fs::create_directory(common);
  ASSERT_EQ(::chown(common.c_str(), own->uid, *shared), 0);
  ASSERT_EQ(::chmod(common.c_str(), 02775), 0);
  const Outcome refused = RunAs(*own,
                                {(own->home / "build" / "bin" / "kzv-admin").string(), "init",
                                 (common / "filiale").string(), "--generate-password"},
                                Environment(*own, own->home / "build"), own->home, std::chrono::seconds(60));
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_NE(refused.out.find(common.string() + " ist für die Gruppe \"" + accounts.Name("g") +
                             "\" beschreibbar (ohne Sticky-Bit), zu der auch andere Benutzer gehören"),
            std::string::npos)
      << refused.out;
  EXPECT_FALSE(fs::exists(common / "filiale"));
}

}  // namespace
