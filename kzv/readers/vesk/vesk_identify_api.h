// The identify interface over the fingerprint identification unit (scanner
// type 1, "VESK"). The unit keeps the templates in numbered index slots and
// matches a scanned finger against a list of them; this side keeps who owns
// which slot, the accepted level range per finger and the finger-record
// file.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kzv/readers/identify_api.h"
#include "kzv/readers/vesk/vesk_device.h"
#include "platform/tick.h"

class vesk_identify_api : public identify_api {
 public:
  using identify_api::identify;

  // Throws identify_critical("vesk api/dll not present", -1) when the
  // library does not start.
  explicit vesk_identify_api(const kzv::Clock& clock = kzv::Clock::System());
  ~vesk_identify_api() override;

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
  // Opens the unit again on the last port when it was closed.
  void connect() override;

  // "COM1" gives 0, "com12" 11; -1 when the text holds no "com".
  static int PortNumber(const std::string& port);

  // For the tests: the slots in use, in table order.
  std::vector<int> Indices() const;
  int slot_count() const;
  size_t template_length() const;

 private:
  using record_table = std::multimap<std::string, finger_record>;

  // Places the finger, scans it and builds its template in the work slot;
  // the callback is asked before each try. Throws identify_time_out when
  // the finger does not come, the capture is aborted or the callback
  // cancels.
  void capture(identify_prompt_callback callback, void* argument, uint32_t timeout_s, const char* operation);
  int free_index() const;
  // Empties slots whose records were removed; one that fails stays noted.
  void clear_removed_slots();
  void note_removed(const std::vector<int>& indices);
  template <class Pred>
  std::vector<int> remove_records(const std::string& person, Pred pred);

  const kzv::Clock& clock_;
  vesk_device device_;
  std::string port_;  // of the last open, under the API lock
  vesk_device::device_info info_{};
  // The table is read by the access-cycle worker while the user-interface
  // thread may change it; its own lock keeps both apart without touching
  // the API lock that is_busy tries.
  mutable std::mutex table_lock_;
  record_table records_;
  std::set<int> removed_slots_;  // under table_lock_
  std::atomic<uint32_t> abort_{0};
  // A close waiting for the lock: an operation that took the lock just
  // before it resets the abort flag, and must still give way.
  std::atomic<int> closing_{0};
  bool aborted() const { return abort_.load() != 0 || closing_.load() != 0; }
  std::recursive_mutex api_lock_;
};
