// The reader module ("RAVELOK"): a plug-in bound at load time through three
// functions. Commands go out with DurnickCmd; the plug-in sets our data
// event after each notification, and the event thread fetches the code and
// the status byte, then the result data the notification needs.
//
// CModuleReaderBase owns the events, the event thread and one wrapper per
// command. CModuleReader is the mantrap's sequence engine in this
// configuration: it serves the entry button while the module is idle and
// turns enrolment and identification results into database changes, door
// releases, sounds, events and message boxes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/prompter.h"
#include "platform/tick.h"

class CKZVApp;
class CAussentuer;
class CInnentuer;
class CEinlasstaster;
class CAnzeigeAussenFrei;
class CAnzeigeSchleuseFrei;
class CPersonSeparation;

namespace kzv {
class SoundPlayer;
namespace dao {
class Database;
}
namespace db {
class CKassiererSet;
struct KassiererRecord;
}  // namespace db
}  // namespace kzv

// The plug-in's three functions; the default is the linked plug-in.
struct ReaderModuleApi {
  std::function<int(int cmd, const char* data, int len)> cmd;
  std::function<char(int type, void* buf, int len)> get_data;
  std::function<int()> modul_info;
  static ReaderModuleApi Linked();
};

class CModuleReaderBase {
 public:
  static constexpr uint8_t kAddress = 1;
  static constexpr uint32_t kWaitMs = 1000;
  // The entry button is an unlatched input on the I/O card: looked at this
  // often, a press of two input reads (400 ms) is never missed.
  static constexpr uint32_t kLookMs = 100;
  static constexpr size_t kMaxName = 20;

  explicit CModuleReaderBase(ReaderModuleApi api);
  CModuleReaderBase(const CModuleReaderBase&) = delete;
  CModuleReaderBase& operator=(const CModuleReaderBase&) = delete;
  // Sets the stop event and joins the event thread.
  virtual ~CModuleReaderBase();

  // Starts the event thread, then opens the module (command 0).
  virtual bool Open();
  // Command 9 with the name (at most 20 characters; a longer one is refused).
  virtual bool Enroll(const std::string& name);
  virtual bool Identify();
  virtual bool DeletePerson(const std::string& name);
  virtual bool Abort();
  virtual bool PlayWave(int number, bool wait, bool allow_default);
  virtual bool TestSensor();
  virtual bool SaveTestBitmap();
  virtual bool PlayModuleSound(int number);

  // Result data of the last notification; false when the module has none.
  bool GetData(int type, void* buf, int len);
  // The module's own description (its name and version), read once it has
  // opened; empty when it gives none.
  std::string module_description() const;
  kzv::EventId data_event_id() const { return data_event_id_; }

 protected:
  virtual void OnIdle() {}
  // Asked between two idle steps: true when the idle step should run now.
  virtual bool IdleWanted() const { return false; }
  virtual void EventLoop();
  virtual void OnModuleEvent();
  virtual void OnEnrollResult(bool ok, uint8_t status) { (void)ok, (void)status; }
  virtual void OnStatus(uint8_t status) { (void)status; }
  virtual void OnIdentifyResult(bool ok, uint8_t status) { (void)ok, (void)status; }

  // Lets the module hand over its next notification: the code, status and
  // data the handler needs have been read.
  void ReleaseNotification();
  // Sleeps up to `ms`; false when the stop event came first.
  bool Wait(uint32_t ms);
  bool Stopping() const { return stop_.IsSet(); }
  // The thread is stopped and joined; derived destructors call this first,
  // so no handler runs on a half-destroyed object.
  void StopThread();
  // Sets the sleeper the waits use (tests run the clock faster).
  void SetSleeper(kzv::Sleeper* sleeper) { sleeper_ = sleeper; }

  ReaderModuleApi api_;

 private:
  // Waits up to `ms` for the data event (0) or the stop event (1); -1 on
  // time-out. With a sleeper set, the time passes in its steps.
  int WaitForEvents(uint32_t ms);
  std::string ReadModuleDescription();
  bool Send(int cmd, const char* data, int len);
  bool SendName(int cmd, const std::string& name);

  std::shared_ptr<kzv::Event> data_event_;
  kzv::EventId data_event_id_ = 0;
  kzv::Event stop_{kzv::Event::ResetMode::kManual};
  kzv::Event done_{kzv::Event::ResetMode::kAuto};
  std::thread thread_;
  std::atomic<bool> released_{false};
  kzv::Sleeper* sleeper_ = nullptr;
  mutable std::mutex description_mu_;
  std::string description_;
};

// What the reader drives on the site.
struct ModuleReaderParts {
  CKZVApp* app = nullptr;
  CAussentuer* outer = nullptr;
  CInnentuer* inner = nullptr;
  CEinlasstaster* button = nullptr;
  CAnzeigeAussenFrei* outer_free_lamp = nullptr;
  CAnzeigeSchleuseFrei* free_lamp = nullptr;
  CPersonSeparation* separation = nullptr;  // the scale's weight, SCHWELLENWERT, TOLERANZ
  kzv::dao::Database* database = nullptr;   // owned by the user-interface thread
  // The application's cashier set: the cashier form leaves the remembered
  // ID and the first-finger flag of a pending enrolment there.
  kzv::db::CKassiererSet* form_cashiers = nullptr;
  // Told (on the event thread) that an enrolment result was stored in the
  // cashier's row, so that a form showing the row can follow.
  std::function<void(int id)> cashier_stored;
  kzv::SoundPlayer* sound = nullptr;
  std::string sound_dir;  // the working folder of "%d.WAV"
  // Posts a message box to the user-interface thread; the event thread
  // goes on at once.
  std::function<void(const std::string& text, kzv::PromptIcon icon)> post_message;
  const kzv::Clock* clock = nullptr;  // null: the system clock
  kzv::Sleeper* sleeper = nullptr;    // null: the real one
};

class CModuleReader : public CModuleReaderBase {
 public:
  // Sounds.
  static constexpr int kSoundGranted = 2;
  static constexpr int kSoundSeparationFailed = 40;
  static constexpr int kSoundUnknownPerson = 41;
  static constexpr int kSoundRefused = 42;
  static constexpr uint32_t kPollMs = 10;
  static constexpr uint32_t kDoorWatchMs = 100;

  CModuleReader(ModuleReaderParts parts, ReaderModuleApi api = ReaderModuleApi::Linked());
  ~CModuleReader() override;

  // Aborts first unless the module is waiting.
  bool Enroll(const std::string& name) override;

  int state() const { return state_; }
  std::string GetStateText() const;
  bool IsActive() const { return state_ == 3; }
  std::string LevelText() const;
  std::string LastIdentifiedName() const;
  // How often the released outer door was seen open: a person has come in.
  uint32_t OuterDoorOpenings() const { return outer_openings_; }
  // How often a released inner door was seen open: a person has gone in.
  uint32_t InnerDoorOpenings() const { return inner_openings_; }
  void SetTestMode(bool on) { test_mode_ = on ? 1 : 0; }
  bool test_mode() const { return test_mode_ != 0; }

 protected:
  void OnIdle() override;
  bool IdleWanted() const override;
  void OnEnrollResult(bool ok, uint8_t status) override;
  void OnStatus(uint8_t status) override;
  void OnIdentifyResult(bool ok, uint8_t status) override;
  virtual void OnEnrollDone(bool ok, uint8_t status);
  virtual void OnIdentifyDone(bool ok, uint8_t status);
  virtual void OnTestEnrollDone(bool ok, uint8_t status);
  virtual void OnTestIdentifyDone(bool ok, uint8_t status);

 private:
  // Data of the module, fetched for reader address `status`.
  bool FetchLevel(int type, uint8_t status, float* level);
  std::string FetchName(int type, uint8_t status);
  std::string Level(uint8_t status, const char* format);
  bool WeightAbove() const;
  bool WeightAtLeast() const;
  int Weight() const;
  void TryAgain();
  void Sound(int number);
  void Event(const std::string& text);
  void Log(const std::string& text);
  void Post(const std::string& text, kzv::PromptIcon icon);
  // Finds the cashier for a result name: the whole name first; a trailing
  // "2" then marks the second finger.
  bool FindCashier(const std::string& name, kzv::db::KassiererRecord* cashier, bool* second);
  bool Admits(const kzv::db::KassiererRecord& cashier);
  void ReleaseInnerDoor(const kzv::db::KassiererRecord& cashier, bool second, const std::string& level);
  kzv::Tick Now() const { return clock_.Now(); }

  ModuleReaderParts p_;
  const kzv::Clock& clock_;
  std::atomic<int> state_{1};
  std::atomic<int> test_mode_{0};
  mutable std::mutex text_mu_;
  std::string level_text_;
  std::string last_name_;
  std::atomic<kzv::Tick> occupancy_start_{0};
  std::atomic<bool> occupancy_armed_{false};
  std::atomic<uint32_t> outer_openings_{0};
  std::atomic<uint32_t> inner_openings_{0};
  std::unique_ptr<kzv::db::CKassiererSet> cashiers_;  // the event thread's own set
};
