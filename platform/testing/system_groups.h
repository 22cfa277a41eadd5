// Groups made for a test with the system's own tool and removed again
// (root only): among them a second group entry with the number of another
// (groupadd -o), as an administrator may make one.
#pragma once

#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kzv::test_support {

class SystemGroups {
 public:
  SystemGroups() : tag_(std::to_string(::getpid() % 100000)) {}
  SystemGroups(const SystemGroups&) = delete;
  SystemGroups& operator=(const SystemGroups&) = delete;
  ~SystemGroups() {
    for (const std::string& name : made_) Run({"/usr/sbin/groupdel", name});
  }

  static bool Usable() { return ::geteuid() == 0 && ::access("/usr/sbin/groupadd", X_OK) == 0; }

  // The name a group of `role` gets in this test.
  std::string Name(const std::string& role) const { return "kzv" + role + tag_; }

  // A new group of `role` with `members`, with the number `number` when
  // given (shared with the group that has it); its number, or nullopt.
  std::optional<gid_t> Add(const std::string& role, const std::vector<std::string>& members,
                           std::optional<gid_t> number = std::nullopt) {
    std::vector<std::string> args = {"/usr/sbin/groupadd"};
    if (number) args.insert(args.end(), {"-o", "-g", std::to_string(*number)});
    if (!members.empty()) {
      std::string list;
      for (const std::string& member : members) list += (list.empty() ? "" : ",") + member;
      args.insert(args.end(), {"-U", list});
    }
    args.push_back(Name(role));
    if (Run(args) != 0) return std::nullopt;
    made_.push_back(Name(role));
    const group* entry = ::getgrnam(Name(role).c_str());
    return entry != nullptr ? std::optional<gid_t>(entry->gr_gid) : std::nullopt;
  }

 private:
  // The tool's exit status; again while another one holds the group
  // file's lock (status 10), as tests beside this one may make accounts.
  static int Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int status = -1;
    for (int attempt = 0; attempt < 50; ++attempt) {
      pid_t pid = -1;
      if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
      int raw = 0;
      pid_t ended = -1;
      do {
        ended = ::waitpid(pid, &raw, 0);
      } while (ended < 0 && errno == EINTR);
      status = ended == pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      if (status != 10) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status;
  }

  std::string tag_;
  std::vector<std::string> made_;
};

}  // namespace kzv::test_support
