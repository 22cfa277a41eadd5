// The I/O module on the "UniIO-Protokoll" bus (TYP "V3800"): the bus
// module's poll thread fills the input table from each reply, outputs go
// out as output commands to slave 1. The entry button is latched here: a
// press stays set until Block or Clear takes it back.
//
// Output commands reach the module in the order they were made. A command
// the module has not confirmed stays queued and goes out again before any
// later one; while the module does not answer, it goes out again in place
// of the polls, with the offs right behind it (a module that still hears
// gets them in order), and the later ones wait until the module answers. So the module never holds a
// combination of outputs the table never held, and a release switched off
// while the line was down does not stay on beside the next. The text log
// names each silence and its end, with the commands that waited.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kzv/devices/bus/uniio_protokoll.h"
#include "kzv/devices/io/io_device.h"
#include "kzv/devices/io/output_queue.h"
#include "platform/tick.h"

class CIOBusDevice : public CIODevice, public CUniIOOwner {
 public:
  // `clock` (null: the system's) times the silences.
  explicit CIOBusDevice(unsigned port, unsigned baud = kzv::uniio::kModuleBaud, const kzv::Clock* clock = nullptr);
  ~CIOBusDevice() override;

  // The inputs come in with every reply: nothing to do here.
  unsigned ReadInputs() override { return 0; }
  // Creates the bus module, registers slave 1 and opens it; throws
  // CUniIOException when the port does not open.
  bool Init() override;
  void DeInit() override {}
  int GetInput(int bit) const override;
  // Refused (-1) for a bit outside 0..7, or before Init. Otherwise the
  // command is queued behind those the module has not confirmed, and the
  // queue goes out in order: kReplied once this one is confirmed too,
  // another send result when the module did not answer (the rest waits).
  // A module whose last answer is missing is not waited for: the poll
  // sends the queue once it answers again.
  int SetOutput(int bit, int value) override;
  // Asks the module for its outputs ("SO"); nothing when it does not answer.
  std::optional<uint8_t> ReadBackOutputs() override;
  // As SetOutput; the module's answer does not tell the earlier state.
  std::optional<bool> ForceOutput(int bit, int value) override;
  bool IsOutputConfirmed(int bit) const override;
  // The inputs come from the module's last reply: current only while its
  // last request was answered.
  bool AreInputsCurrent() const override;
  // The module is asked for its outputs first. When it does not answer,
  // the offs wait in the queue, and the question is asked again before
  // them once it answers (TakeLateRestFinding).
  RestFinding PutOutputsAtRest(const std::vector<int>& off, int hold) override;
  std::optional<RestFinding> TakeLateRestFinding() override;
  // Where the silences of the module and their ends are written.
  void SetTextLog(std::function<void(const std::string&)> log) override;
  // Outputs with a command the module has not confirmed (bit n = output n).
  uint8_t unconfirmed_outputs() const { return unconfirmed_.load(); }
  // The commands waiting for the module, oldest first.
  size_t queued_commands() const;

  bool IsBusModule() const override { return true; }
  void DisableLatch() override;
  void EnableLatch() override;
  bool latch_disabled() const;

  // From the bus thread, after every reply of the module.
  void OnInputChange(const UniIOReport& report) override;
  // From the poll thread: a module that answers again gets what waits.
  void OnPolled() override;
  // From the poll thread: while the module does not answer, the oldest
  // command it did not confirm (and, at the start, the question what it
  // held) goes out in place of the poll.
  bool PollInstead() override;
  void OnSilenceChange(bool silent) override;

  unsigned port() const { return port_; }
  CUniIOModule* module() const { return module_.get(); }

 private:
  // Under output_lock_.
  bool ModuleSilentLocked() const;
  int SendQueueLocked();
  void QueueLocked(int bit, int value);
  void TakeRestAnswerLocked(uint8_t held);
  // What goes out in place of a poll while the module does not answer.
  std::vector<kzv::OutputCommandQueue::Command> SilentRangeLocked() const;
  // The queue changed: what counts as unconfirmed, and what the text log
  // names as waiting.
  void PublishQueueLocked();
  // Sends only through the module; no lock of this object needed.
  std::optional<uint8_t> AskOutputs();
  std::string WaitingText(const std::vector<kzv::OutputCommandQueue::Command>& commands, bool ask) const;

  const unsigned port_;
  const unsigned baud_;
  mutable std::mutex lock_;  // the input table and the latch
  uint32_t latch_disabled_ = 0;
  // Every output command, its table entry and every question about the
  // outputs go through here, so nothing overtakes what is queued.
  mutable std::mutex output_lock_;
  kzv::OutputCommandQueue queue_;
  std::atomic<uint8_t> unconfirmed_{0};
  // The poll thread sends the queue's first commands (or the question)
  // without the lock, while the module does not answer; nobody else sends
  // meanwhile.
  bool resending_ = false;
  // The rest at start whose question the module did not answer.
  bool rest_unasked_ = false;
  uint8_t rest_off_ = 0;
  int rest_hold_ = -1;
  // Outputs a command went out for before that question was answered, and
  // whether the last of them was an on: their answer no longer tells what
  // the run before left.
  uint8_t rest_told_ = 0;
  uint8_t rest_told_on_ = 0;
  // The silences, for the text log: the commands waiting (a copy of the
  // queue), whether the question at the start waits too, since when the
  // module has not answered. A silence is found out only a reply time-out
  // after its start: it is counted from the module's last answer (or from
  // the opening, when it never answered).
  const kzv::Clock& clock_;
  std::atomic<kzv::Tick> last_answer_{0};
  std::mutex line_lock_;
  std::function<void(const std::string&)> text_log_;
  std::vector<kzv::OutputCommandQueue::Command> waiting_;
  bool ask_waiting_ = false;
  bool silent_ = false;
  kzv::Tick silent_since_ = 0;
  std::mutex finding_lock_;
  std::optional<RestFinding> late_finding_;
  std::unique_ptr<CUniIOModule> module_;
};
