// A pseudo-terminal pair in raw mode: the simulator holds the master, the
// code under test opens the slave path as its serial port.
#pragma once

#include <string>

namespace kzv::sim {

class PtyPair {
 public:
  PtyPair() = default;
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  ~PtyPair();

  // Opens both ends raw (no echo, no line discipline). The simulator keeps
  // its own slave descriptor open so the master never sees a hang-up while
  // the code under test closes and reopens the port.
  bool Open();
  void Close();
  int master_fd() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

}  // namespace kzv::sim
