// The hand-reader plug-in behind the three reader-module exports: up to six
// hand readers on one serial line, polled in turn every 100 ms.
//
// Notifications for the host are queued and handed over one at a time:
// while the host's event is still set, the head of the queue waits (looked
// at every 50 ms) and is dropped after 5 s. Code, status byte and the
// reader's data (template, score, state) are published together when the
// notification is handed over, and the event is set outside every lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_sink.h"
#include "platform/event.h"
#include "platform/tick.h"
#include "plugins/durnick/durnick_format.h"
#include "plugins/durnick/frame.h"

namespace durnick {

using Template = std::array<uint8_t, kTemplateLength>;

// What the host can read of one reader after a notification.
struct ReaderData {
  Template result{};
  bool result_valid = false;
  int score = kScoreUnknown;
  int state = 1;
};

struct ModuleOptions {
  kzv::Clock* clock = &kzv::Clock::System();
  std::string ini_path = kIniFile;
  // Tests run the bus and the hand-over step by step instead of from the
  // polling thread.
  bool manual = false;
  std::string debug_socket = kzv::DebugSink::DefaultPath();
};

class DurnickModule {
 public:
  explicit DurnickModule(ModuleOptions options = {});
  ~DurnickModule();
  DurnickModule(const DurnickModule&) = delete;
  DurnickModule& operator=(const DurnickModule&) = delete;

  // The three exports.
  int Command(int cmd, const uint8_t* data, int len);
  bool GetData(int type, uint8_t* buf, int len);
  int ModuleInfoCode();

  // One poll tick with `elapsed_ms` of time passed (manual mode).
  void Tick(int elapsed_ms);
  // Takes in what has arrived on the line, nothing else (manual mode: an
  // answer that comes within the current tick).
  void ReceivePending();
  // One hand-over step (manual mode; the thread runs it every 50 ms).
  void DeliverStep();

  // For tests.
  size_t QueuedNotifications() const;
  int AwaitedReader();  // index whose answer is awaited, -1 none
  int Threshold() const { return threshold_; }

 private:
  struct Reader {
    int pending_op = 0;  // 0 none, 1 enrol, 2 verify
    Template result{};
    bool result_valid = false;
    int score = kScoreUnknown;
    Template verify{};
    int pending_command = kSendNone;
    uint8_t last_command = 0;
    int hold = 0;
    int reply_timer = 0;
    int poll_holdoff = 0;
    int state = 1;
    // The reader answers every frame, in order. Answers it still owes, and
    // how many of them answer frames sent before its operation began or
    // was aborted: those come late and decide nothing.
    int owed = 0;
    int owed_late = 0;
  };
  struct Notification {
    int code;
    uint8_t status;
    int reader;
    ReaderData data;
  };

  int Open(const uint8_t* data);
  void Close();
  bool CheckAddress(uint8_t address, int* reader);
  void Abort(int reader);  // bus lock held

  // Everything below runs with bus_mu_ held.
  void Send(int reader, int kind, const std::vector<uint8_t>& display = {});
  void SetState(int reader, int state);
  void Notify(int code, int reader);
  void OnAnswer(const FrameReceiver::Answer& answer);
  void ResultsReady(int reader);
  void FailedStatus(int reader);
  void ReadLine();

  void PollLoop();
  void Debug(const std::string& text, int level = 1);
  void Dump(const std::string& name, const uint8_t* bytes, size_t n, int level = 1);

  const ModuleOptions options_;
  kzv::DebugSink debug_;

  // Open and close against every other export.
  std::mutex api_mu_;
  bool open_ = false;

  std::mutex bus_mu_;
  std::vector<Reader> readers_;
  void* serial_ = nullptr;
  int awaited_ = -1;
  int poll_pos_ = 0;
  int ms_acc_ = 0;
  int threshold_ = kDefaultThreshold;
  std::atomic<int> debug_level_{kDefaultDebugLevel};
  FrameReceiver receiver_;

  std::thread poller_;
  std::atomic<bool> running_{false};
  kzv::Event stop_{kzv::Event::ResetMode::kManual};

  // The hand-over queue and what the host reads.
  mutable std::mutex notify_mu_;
  std::deque<Notification> queue_;
  bool head_waiting_ = false;
  kzv::Tick head_since_ = 0;
  std::atomic<kzv::EventId> host_event_{0};

  mutable std::mutex published_mu_;
  int code_ = 0;
  uint8_t status_ = 0;
  std::vector<ReaderData> published_;
};

}  // namespace durnick
