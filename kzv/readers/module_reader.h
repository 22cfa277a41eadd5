// The reader module ("RAVELOK"): a plug-in bound at load time through three
// functions. Commands go out with DurnickCmd; the plug-in sets our data
// event after each notification, and whoever waits for it fetches the code
// and the status byte, then the result data the notification needs.
//
// CModuleReaderBase is the back end: the data event, one wrapper per
// command, the wait for a notification and its dispatch. The mantrap's
// sequence in this configuration (CModuleReader) is in kzv/mantrap.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/event.h"
#include "platform/tick.h"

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
  static constexpr size_t kMaxName = 20;

  explicit CModuleReaderBase(ReaderModuleApi api);
  CModuleReaderBase(const CModuleReaderBase&) = delete;
  CModuleReaderBase& operator=(const CModuleReaderBase&) = delete;
  virtual ~CModuleReaderBase();

  // Opens the module (command 0) with our data event.
  virtual bool Open();
  // Closes an opened module (command 1): it stops its worker and lets the
  // sensor go before the call returns. Our data event is withdrawn first,
  // so the module does not wait for a notification nobody takes any more.
  // The destructor closes a module that is still open.
  bool Close();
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
  // Waits up to `ms` for a notification (true) or for `stop` (false); with
  // a sleeper the time passes in its steps.
  bool AwaitNotification(uint32_t ms, kzv::Event& stop, kzv::Sleeper* sleeper);
  // Dispatches the pending notification and lets the module hand over the
  // next one.
  void ServeNotification();

  virtual void OnModuleEvent();
  virtual void OnEnrollResult(bool ok, uint8_t status) { (void)ok, (void)status; }
  virtual void OnStatus(uint8_t status) { (void)status; }
  virtual void OnIdentifyResult(bool ok, uint8_t status) { (void)ok, (void)status; }

  // Lets the module hand over its next notification: the code, status and
  // data the handler needs have been read.
  void ReleaseNotification();

  ReaderModuleApi api_;

 private:
  std::string ReadModuleDescription();
  bool Send(int cmd, const char* data, int len);
  bool SendName(int cmd, const std::string& name);

  std::shared_ptr<kzv::Event> data_event_;
  kzv::EventId data_event_id_ = 0;
  std::atomic<bool> open_sent_{false};
  std::atomic<bool> released_{false};
  mutable std::mutex description_mu_;
  std::string description_;
};
