#include "kzv/readers/vesk/vesk_identify_api.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "kzv/readers/vesk/cwait_timer.h"

namespace {

constexpr int kWorkSlot = 0;     // the unit's scratch slot for a capture
constexpr int kPlaceFinger = 2;  // prompt message: place the finger
constexpr int kSensorOn = 3;
constexpr int kSensorOff = 2;
constexpr int kDefaultSpeed = 6;
constexpr const char* kScannerKey = "vesk";
constexpr int32_t kLargestTemplate = 64 * 1024;

[[noreturn]] void Rethrow(const vesk_dev_error& e, const std::string& what) {
  if (e.critical()) throw identify_critical(what, e.code());
  throw identify_non_critical(what, e.code());
}

}  // namespace

vesk_identify_api::vesk_identify_api(const kzv::Clock& clock) : clock_(clock) {
  if (!vesk_device::Startup()) throw identify_critical("vesk api/dll not present", -1);
}

vesk_identify_api::~vesk_identify_api() {
  abort_.store(1);
  closing_.fetch_add(1);
  {
    std::lock_guard<std::recursive_mutex> lock(api_lock_);
    device_.release_quietly();
    vesk_device::Shutdown();
  }
  std::lock_guard<std::mutex> table(table_lock_);
  records_.clear();
}

int vesk_identify_api::PortNumber(const std::string& port) {
  std::string lower = port;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const size_t at = lower.find("com");
  if (at == std::string::npos) return -1;
  const std::string digits = lower.substr(at + 3, 2);
  return std::atoi(digits.c_str()) - 1;
}

int vesk_identify_api::slot_count() const {
  // The library knows no slot above 1000; a unit claiming more is held to it.
  return std::clamp<int32_t>(info_[2], 0, ZOR_MAX_INDEX + 1);
}

size_t vesk_identify_api::template_length() const {
  const int64_t sum = static_cast<int64_t>(info_[6]) + info_[7] + info_[8];
  if (sum <= 0 || sum > kLargestTemplate) return ZOR_TEMPLATE_SIZE;
  return static_cast<size_t>(sum);
}

void vesk_identify_api::open(const std::string& port) {
  const int number = PortNumber(port);
  if (number == -1) throw identify_file_io("open " + port, -1);
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  port_ = port;
  try {
    // A second open must not leave the first handle behind.
    device_.release_quietly();
    device_.accquire_device(number, 1);
    device_.set_device_transfer_speed(kDefaultSpeed);
    device_.get_device_info(info_);
    device_.clear_index(kWorkSlot);
    device_.set_global_compare_level(0);
  } catch (const vesk_dev_error& e) {
    Rethrow(e, "open " + port);
  }
}

void vesk_identify_api::connect() {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  // The access cycle closes the unit when an entry is not used; the next
  // entry's preparation brings the link back on the port of the last open.
  if (device_.acquired() || port_.empty()) return;
  open(port_);
}

void vesk_identify_api::close() {
  // Set before waiting for the lock, so a capture that holds it ends at its
  // next poll.
  abort_.store(1);
  closing_.fetch_add(1);
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  closing_.fetch_sub(1);
  // Shutdown closes the unit through the access cycle and again through the
  // scanner; a unit that is already released has nothing left to close.
  if (!device_.acquired()) return;
  try {
    device_.release_device();
  } catch (const vesk_dev_error& e) {
    Rethrow(e, "close");
  }
}

bool vesk_identify_api::is_busy() {
  if (!api_lock_.try_lock()) return true;
  api_lock_.unlock();
  return false;
}

void vesk_identify_api::set_transfer_speed(int speed) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  try {
    device_.set_device_transfer_speed(speed >= 0 && speed <= 5 ? speed : kDefaultSpeed);
  } catch (const vesk_dev_error& e) {
    Rethrow(e, "set_port_speed");
  }
}

void vesk_identify_api::capture(identify_prompt_callback callback, void* argument, uint32_t timeout_s,
                                const char* operation) {
  CWaitTimer timer(clock_);
  timer.Start(timeout_s);
  for (;;) {
    // Only a plain "go on" lets the capture run: anything else is a cancel,
    // so nothing left in the unit from an earlier capture is used. The
    // cancel names the operation the caller refused, not the wait for a
    // finger, which never began.
    const int answer = callback != nullptr ? callback(argument, kPlaceFinger) : 1;
    if (answer != 1) throw identify_time_out(operation, -1);
    try {
      device_.clear_index(kWorkSlot);
      device_.set_sensor(kSensorOn);
      while (!device_.query_sensor()) {
        if (timer.IsExpired() || aborted()) {
          try {
            device_.set_sensor(kSensorOff);
          } catch (const vesk_dev_error&) {
            // the time-out is what the caller has to hear about
          }
          throw identify_time_out("identify_finger", -1);
        }
      }
      device_.scan_to_grey();
      device_.set_sensor(kSensorOff);
      device_.convert_grey_to_mono();
      device_.convert_mono_to_template(kWorkSlot, true);
      return;
    } catch (const vesk_dev_error& e) {
      if (e.critical()) throw identify_critical("identify", e.code());
      // A refused step asks for the finger again, but never past the
      // time-out: a unit that keeps refusing must not hold the caller.
      if (timer.IsExpired() || aborted()) throw identify_time_out("identify_finger", -1);
    }
  }
}

int vesk_identify_api::free_index() const {
  std::set<int> used;
  for (const auto& [person, r] : records_) used.insert(r.index);
  for (int i = 1; i < slot_count(); ++i) {
    if (!used.count(i)) return i;
  }
  return -1;
}

void vesk_identify_api::note_removed(const std::vector<int>& indices) {
  for (int i : indices) {
    if (i > 0) removed_slots_.insert(i);
  }
}

void vesk_identify_api::clear_removed_slots() {
  std::set<int> pending;
  {
    std::lock_guard<std::mutex> table(table_lock_);
    pending = removed_slots_;
  }
  for (int slot : pending) {
    bool held = false;
    {
      std::lock_guard<std::mutex> table(table_lock_);
      for (const auto& [person, r] : records_) held = held || r.index == slot;
      if (held) removed_slots_.erase(slot);
    }
    if (held) continue;
    try {
      device_.clear_index(slot);
    } catch (const vesk_dev_error&) {
      return;  // tried again with the next operation
    }
    std::lock_guard<std::mutex> table(table_lock_);
    removed_slots_.erase(slot);
  }
}

void vesk_identify_api::enroll(const std::string& person, int hand, int finger, identify_prompt_callback callback,
                               void* argument, int timeout_s) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  try {
    device_.query_device();
    device_.set_compare_level(kWorkSlot, 0);
  } catch (const vesk_dev_error& e) {
    Rethrow(e, "add_finger");
  }
  clear_removed_slots();
  abort_.store(0);
  capture(callback, argument, static_cast<uint32_t>(std::max(timeout_s, 0)), "add_finger");

  finger_record record;
  record.person = person;
  record.hand = hand;
  record.finger = finger;
  record.range_low = 0;
  record.range_high = 1000;
  record.time_stamp = clock_.WallNow();
  record.scanner_type_key = kScannerKey;
  try {
    const size_t length = template_length();
    std::vector<uint8_t> buffer(std::max<size_t>(length, ZOR_TEMPLATE_SIZE));
    device_.read_index(kWorkSlot, buffer);
    buffer.resize(length);
    record.template_data = std::move(buffer);
    int index;
    {
      std::lock_guard<std::mutex> table(table_lock_);
      index = free_index();
    }
    // Every slot taken: the library would refuse the copy with this code.
    if (index < 0) throw vesk_dev_error("copy_index", ZOR_INVALID_INDEX);
    record.index = index;
    device_.copy_index(kWorkSlot, index, true);
    device_.set_compare_level(index, 0);
  } catch (const vesk_dev_error& e) {
    Rethrow(e, "add_finger");
  }
  // Only a finger whose template sits in its slot is known to the table.
  std::lock_guard<std::mutex> table(table_lock_);
  removed_slots_.erase(record.index);
  records_.emplace(person, std::move(record));
}

void vesk_identify_api::identify(std::string& person, int& hand, int& finger, int& level, bool& in_range,
                                 identify_prompt_callback callback, void* argument, int timeout_s) {
  person.clear();
  hand = 0;
  finger = 0;
  level = 0;
  in_range = false;
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  try {
    device_.query_device();
    device_.set_compare_level(kWorkSlot, 0);
  } catch (const vesk_dev_error& e) {
    Rethrow(e, "identify");
  }
  clear_removed_slots();
  const std::vector<int> list = Indices();
  if (list.empty()) return;
  abort_.store(0);
  // The unit searches with the template of its work slot: it is built from
  // this capture, so a template left from an earlier enrolment or search is
  // never what gets matched.
  capture(callback, argument, static_cast<uint32_t>(std::max(timeout_s, 0)), "identify");
  int found = -1;
  int score = 0;
  try {
    device_.find_template_in_list(std::vector<int32_t>(list.begin(), list.end()), found, score);
  } catch (const vesk_dev_error& e) {
    Rethrow(e, "identify");
  }
  level = score;
  if (found < 0) return;
  std::lock_guard<std::mutex> table(table_lock_);
  for (const auto& [key, r] : records_) {
    if (r.index != found) continue;
    person = r.person;
    hand = r.hand;
    finger = r.finger;
    in_range =
        score >= 0 && r.range_low <= static_cast<uint32_t>(score) && static_cast<uint32_t>(score) <= r.range_high;
    return;
  }
}

std::vector<int> vesk_identify_api::Indices() const {
  std::lock_guard<std::mutex> table(table_lock_);
  std::vector<int> out;
  for (const auto& [person, r] : records_) out.push_back(r.index);
  return out;
}

void vesk_identify_api::get_finger(const std::string& person, int hand, int finger,
                                   std::vector<finger_record>& records) {
  std::lock_guard<std::mutex> table(table_lock_);
  auto [first, last] = records_.equal_range(person);
  for (auto it = first; it != last; ++it) {
    if (it->second.hand == hand && it->second.finger == finger) records.push_back(it->second);
  }
}

void vesk_identify_api::get_fingers(const std::string& person, std::vector<finger_record>& records) {
  std::lock_guard<std::mutex> table(table_lock_);
  auto [first, last] = records_.equal_range(person);
  for (auto it = first; it != last; ++it) records.push_back(it->second);
}

template <class Pred>
std::vector<int> vesk_identify_api::remove_records(const std::string& person, Pred pred) {
  std::vector<int> removed;
  {
    std::lock_guard<std::mutex> table(table_lock_);
    auto [first, last] = records_.equal_range(person);
    for (auto it = first; it != last;) {
      if (pred(it->second)) {
        removed.push_back(it->second.index);
        it = records_.erase(it);
      } else {
        ++it;
      }
    }
    note_removed(removed);
  }
  // The template of a removed finger does not stay on the unit. When the
  // unit is busy with a capture the slots are emptied by the next
  // operation instead, so the user-interface thread never waits here.
  if (!removed.empty() && api_lock_.try_lock()) {
    std::lock_guard<std::recursive_mutex> lock(api_lock_, std::adopt_lock);
    if (device_.acquired()) clear_removed_slots();
  }
  return removed;
}

void vesk_identify_api::delete_finger(const std::string& person, int hand, int finger) {
  remove_records(person, [&](const finger_record& r) { return r.hand == hand && r.finger == finger; });
}

void vesk_identify_api::delete_person(const std::string& person) {
  remove_records(person, [](const finger_record&) { return true; });
}

void vesk_identify_api::set_finger_range(const std::string& person, int hand, int finger, unsigned low, unsigned high) {
  std::lock_guard<std::mutex> table(table_lock_);
  auto [first, last] = records_.equal_range(person);
  for (auto it = first; it != last; ++it) {
    if (it->second.hand == hand && it->second.finger == finger) {
      it->second.range_low = low;
      it->second.range_high = high;
    }
  }
}

void vesk_identify_api::load(const std::string& path) {
  {
    std::lock_guard<std::mutex> table(table_lock_);
    records_.clear();
  }
  std::vector<finger_record> list = finger_record_file::Load(path);
  // The library sends a whole template from the bytes it is given; a record
  // of another length would have it read past the record or send a torn
  // template, so such a file is refused like any other bad line.
  const size_t length = template_length();
  for (const finger_record& r : list) {
    if (r.template_data.size() != length) throw identify_file_io("load: " + path, -1);
  }
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  try {
    device_.query_device();
    int index = 1;
    for (finger_record& r : list) {
      r.index = index;
      std::vector<uint8_t> bytes = r.template_data;
      if (bytes.size() < ZOR_TEMPLATE_SIZE) bytes.resize(ZOR_TEMPLATE_SIZE, 0);
      device_.write_index(index, bytes);
      device_.set_compare_level(index, 0);
      std::lock_guard<std::mutex> table(table_lock_);
      removed_slots_.erase(index);
      records_.emplace(r.person, std::move(r));
      ++index;
    }
  } catch (const vesk_dev_error& e) {
    Rethrow(e, "load");
  }
}

void vesk_identify_api::save(const std::string& path) {
  std::vector<finger_record> list;
  {
    std::lock_guard<std::mutex> table(table_lock_);
    for (const auto& [person, r] : records_) list.push_back(r);
  }
  finger_record_file::Save(path, list);
}

unsigned vesk_identify_api::person_count() {
  std::lock_guard<std::mutex> table(table_lock_);
  return static_cast<unsigned>(records_.size());
}
