#include "sim/pty.h"

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace kzv::sim {

PtyPair::~PtyPair() { Close(); }

bool PtyPair::Open() {
  Close();
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  char name[128];
  termios tio{};
  bool ok = ::ptsname_r(master, name, sizeof name) == 0 && ::tcgetattr(slave, &tio) == 0;
  if (ok) {
    // Raw from the first byte: an echo or a CR/LF translation here would
    // put bytes on the wire that no device sends.
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ok = ::tcsetattr(slave, TCSANOW, &tio) == 0;
  }
  if (ok) {
    int flags = ::fcntl(master, F_GETFL);
    ok = flags >= 0 && ::fcntl(master, F_SETFL, flags | O_NONBLOCK) == 0 &&
         ::fcntl(master, F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(slave, F_SETFD, FD_CLOEXEC) == 0;
  }
  if (!ok) {
    ::close(master);
    ::close(slave);
    return false;
  }
  master_ = master;
  slave_ = slave;
  slave_path_ = name;
  return true;
}

void PtyPair::Close() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
  slave_path_.clear();
}

}  // namespace kzv::sim
