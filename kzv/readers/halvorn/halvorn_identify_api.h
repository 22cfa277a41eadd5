// The identify interface over the fingerprint module (scanner type 2,
// "HALVORN") that libtobrak drives. The module keeps the templates and
// identifies 1:N on board; each enrolled finger is one module person, and
// this side keeps which person text owns which module person id, plus a
// file copy of every template so the module can be refilled at each start.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kzv/readers/identify_api.h"
#include "platform/io_cancel.h"
#include "platform/tick.h"
#include "tobrak/tobrak.h"

// A failed library call: the step's name and the library's result code.
class halvorn_dev_error : public std::runtime_error {
 public:
  halvorn_dev_error(std::string step, int32_t code);
  const std::string& step() const { return step_; }
  int32_t code() const { return code_; }

 private:
  std::string step_;
  int32_t code_;
};

enum class halvorn_severity { time_out, non_critical, critical };
// How a library code is sorted into the identification exceptions.
halvorn_severity halvorn_classify(int32_t code);

// Finger index the module stores a finger under; -1 for a pair that names
// no finger (hand 1 left, 2 right; finger 1 thumb .. 5 little finger).
int halvorn_finger_index(int hand, int finger);

// Line speed of a speed value (3, 4, 6, 7); 0 for any other value.
uint32_t halvorn_speed_bps(int speed);

// Owns the two library handles and the configuration texts they are
// acquired with; releases whatever it still holds when destroyed.
class TobrakScanner {
 public:
  static constexpr const char* kConfigPath = "SOFTWARE\\marwold\\tobrak^_1";
  static constexpr const char* kModuleName = "module1";

  TobrakScanner();
  TobrakScanner(const TobrakScanner&) = delete;
  TobrakScanner& operator=(const TobrakScanner&) = delete;
  virtual ~TobrakScanner();

 protected:
  // Stores the result as the last one; throws halvorn_dev_error when it is
  // not 0.
  void check(const char* step, int32_t result);
  void acquire_device();
  void acquire_archive();
  void release_device();
  void release_archive();
  // Both, ignoring failures (before an operation reports its own).
  void release_quietly();
  // A 32-bit value in a subkey of the module's configuration; a key that
  // cannot be opened is skipped.
  void write_value(const char* subkey, const char* name, uint32_t value);
  // Writes a time-out; a held device handle acquired with another value is
  // released, so the next call runs with the new one.
  void write_timeout(const char* name, uint32_t ms);

  BRELDeviceHandle device_{};
  BRELArchiveHandle archive_{};
  std::string config_path_ = kConfigPath;
  std::string port_name_;
  std::string module_name_ = kModuleName;
  int32_t last_result_ = 0;
  bool device_held_ = false;
  bool archive_held_ = false;

 private:
  std::optional<uint32_t> read_timeout(const char* name) const;
  std::map<std::string, std::optional<uint32_t>> device_timeouts_;  // as at the device's acquisition
};

class halvorn_identify_api : public identify_api, protected TobrakScanner {
 public:
  using identify_api::identify;

  // The time-outs KZV writes, in the module configuration's "Timeouts".
  static constexpr const char* kEnrolTimeouts[3] = {"0x1401", "0x1402", "0x1403"};
  static constexpr const char* kIdentifyTimeout = "0x1201";
  // Where the module's source lines of the identification trace point.
  static constexpr const char* kTraceFile = "api/halvorn/halvorn_identify_api";

  explicit halvorn_identify_api(const kzv::Clock& clock = kzv::Clock::System());
  ~halvorn_identify_api() override;

  // The module password sent with the operation mode at open; up to 16
  // bytes, the rest zero. Empty (all zero) by default.
  void set_module_password(const std::string& password);

  void open(const std::string& port) override;
  void close() override;
  bool is_busy() override;
  void set_transfer_speed(int speed) override;
  void enroll(const std::string& person, int hand, int finger, identify_prompt_callback callback, void* argument,
              int timeout_s) override;
  void get_finger(const std::string& person, int hand, int finger, std::vector<finger_record>& records) override;
  void get_fingers(const std::string& person, std::vector<finger_record>& records) override;
  void delete_finger(const std::string& person, int hand, int finger) override;
  void delete_person(const std::string& person) override;
  void set_finger_range(const std::string& person, int hand, int finger, unsigned low, unsigned high) override;
  void load(const std::string& path) override;
  void save(const std::string& path) override;
  void identify(std::string& person, int& hand, int& finger, int& level, bool& in_range,
                identify_prompt_callback callback, void* argument, int timeout_s) override;
  unsigned person_count() override;
  void connect() override;

  // For the tests: every record held, those on the module first (in key
  // order), then those of the file that a failed load did not bring there.
  std::vector<finger_record> records() const;

 private:
  using record_table = std::multimap<std::string, finger_record>;

  // Sorts the failure and throws the identification exception.
  [[noreturn]] void fail(const halvorn_dev_error& e, const std::string& message, bool release);
  template <class Pred>
  void delete_where(const std::string& person, Pred pred);
  void trace(int line, const char* text);

  // The steps of identify. Captures until the module answers: the matched
  // module person, none when the prompt said stop or no finger matched.
  std::optional<uint16_t> identify_on_module(uint32_t ms);
  // One capture with the handles acquired and released around it.
  std::optional<uint16_t> identify_once(uint32_t request, uint32_t ms);
  // Throws identify_time_out when close broke the identification off.
  void throw_if_aborted(int32_t code);
  // Throws the exception of a failure that is not worth a new capture.
  void give_up_unless_non_critical(int32_t code, kzv::Tick start, uint32_t ms);
  // The record of the matched module person gives person, hand and finger.
  void take_identified(uint16_t id, std::string& person, int& hand, int& finger, int& level);

  const kzv::Clock& clock_;
  std::array<uint8_t, BREL_PASSWORD_SIZE> password_{};
  // The access-cycle worker reads the table while the user-interface
  // thread may change it.
  mutable std::mutex table_lock_;
  record_table records_;
  // File records a failed load did not bring onto the module: written back
  // unchanged, never identified.
  std::vector<finger_record> unloaded_;
  // Set by close and the destructor before they wait for the lock: an
  // identification that waits for the module's answer is broken off at
  // once (the library's port wait watches it), and one about to start does
  // not start. The module has no command that cancels an identification.
  kzv::IoCancel abort_;
  std::recursive_mutex api_lock_;
};
