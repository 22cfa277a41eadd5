// kzv-sim's control channel: one command a line, on standard input or on a
// Unix stream socket. Every reply ends with a line that starts with "ok" or
// "error"; a one-line answer rides on that line ("ok inputs 0x10").
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/sim_device.h"
#include "sim/sim_site.h"

namespace kzv::sim {

class Control {
 public:
  explicit Control(SimSite& site);

  // Runs one line; "" for a blank or comment line (no reply).
  std::string Execute(const std::string& line);
  bool quit_requested() const { return quit_; }
  // Verbs two devices both claimed (the first one keeps it).
  const std::vector<std::string>& conflicts() const { return conflicts_; }

 private:
  ControlReply Run(const std::string& verb, const CommandArgs& args);
  ControlReply Help() const;
  ControlReply Status() const;
  ControlReply Fault(const CommandArgs& args);
  ControlReply Log(const CommandArgs& args);

  SimSite& site_;
  std::map<std::string, const CommandSpec*> verbs_;
  std::vector<std::string> conflicts_;
  bool quit_ = false;
};

class ControlServer {
 public:
  explicit ControlServer(Control& control);
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;
  ~ControlServer();

  // Listens on `path` (a stale socket there is replaced; any other file is
  // left alone and the call fails).
  bool Listen(const std::string& path, std::string* error);
  // Serves commands from `in_fd` (replies to `out_fd`; -1: none) and from
  // socket clients until "quit" or RequestStop(). End of input on in_fd
  // only stops reading it.
  void Run(int in_fd, int out_fd);
  // Safe from a signal handler.
  void RequestStop();

 private:
  struct Client {
    int fd;
    std::string pending;
  };
  // Runs every complete line in `pending`; false when the peer should go.
  bool Serve(std::string& pending, int reply_fd, bool is_socket);
  void CloseClients();

  Control& control_;
  int listen_fd_ = -1;
  std::string path_;
  int stop_pipe_[2] = {-1, -1};
  std::vector<Client> clients_;
};

}  // namespace kzv::sim
