// A device simulated in this process answers from a thread of its own, and
// a loaded machine can leave that thread unscheduled for longer than a
// device's reply window. A simulator that registers its line here makes a
// SerialPort on that path count the window in the device's time: before a
// read declares its time-out, the port waits until the partner has handled
// every byte written to it and has had one more turn of its own (a device
// that sends unasked sends then), then takes what came. A simulator program
// (kzv-sim) offers its lines to hosts in other processes as well, through a
// block of shared memory named for the pseudo-terminal. A line with no
// partner (every real port, a terminal whose simulator is gone) keeps the
// plain real-time windows.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kzv {

class LinePartners {
 public:
  // Partner side. Register and Unregister bracket the partner's life on the
  // path (Unregister frees every port waiting on it).
  static void Register(const std::string& path);
  static void Unregister(const std::string& path);
  // Lines registered from now on are offered to hosts in other processes
  // too (a simulator program calls it once at start). Only a pseudo-
  // terminal's line is offered; the block is owner-only and goes with
  // Unregister, and a host ignores one whose simulator has ended.
  static void OfferToOtherProcesses();
  // `read` takes bytes from the host and gives their count; run under the
  // path's lock so a host's flush cannot slip between the read and the
  // count.
  static size_t Take(const std::string& path, const std::function<size_t()>& read);
  // The partner is done with `count` taken bytes (answered or ignored).
  static void Handled(const std::string& path, size_t count);
  // The partner has had a turn: whatever it sends unasked is sent.
  static void TurnDone(const std::string& path);

  // Host side; all are no-ops on a path without a partner. A host finds a
  // partner in another process when it opens the port (Discard) and lets go
  // of it with Released.
  static void Written(const std::string& path, size_t count);
  // `flush` discards what the host wrote and the partner has not taken.
  static void Discard(const std::string& path, const std::function<void()>& flush);
  // Returns once the partner has handled all bytes written so far and
  // ended a turn after this call, or is gone.
  static void AwaitHandled(const std::string& path);
  // The host's port on `path` is closed.
  static void Released(const std::string& path);
};

}  // namespace kzv
