// Breaking off another thread's blocking serial I/O, for a caller whose
// library opens and waits on a port of its own (the caller holds no port it
// could cancel), in the way the system cancels a thread's synchronous I/O.
// Unlike that, a cancel here does not slip through between two calls: it
// stays in force until it is withdrawn, so a wait that begins after it ends
// at once as well.
//
// The thread that makes the calls marks them with an IoCancel::Scope; any
// thread may Cancel. While the cancel is in force, every SerialPort call
// made under the scope fails at once (nothing is read or written) and a
// wait in progress wakes and fails. Each Cancel is matched by one Withdraw,
// so two cancellers never lift each other's cancel.
#pragma once

#include <atomic>
#include <cstdint>

namespace kzv {

class IoCancel {
 public:
  IoCancel();
  IoCancel(const IoCancel&) = delete;
  IoCancel& operator=(const IoCancel&) = delete;
  ~IoCancel();

  void Cancel();
  void Withdraw();
  bool IsCancelled() const { return count_.load() > 0; }
  // Readable while the cancel is in force; -1 when none could be made (the
  // waits then see the cancel at their next slice).
  int fd() const { return fd_; }

  // The cancel the calling thread's serial calls watch, for the scope's
  // lifetime; scopes nest.
  class Scope {
   public:
    explicit Scope(IoCancel& cancel);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    IoCancel* previous_;
  };
  // The cancel of the innermost scope on the calling thread, or null.
  static IoCancel* Current();
  // True when the calling thread's serial calls are cancelled.
  static bool CurrentCancelled();

 private:
  std::atomic<uint32_t> count_{0};
  int fd_ = -1;
};

}  // namespace kzv
