/*
 * Drives the fingerprint module through the library's two handles and keeps a table that maps each
 * person text and finger to a module person id. TobrakScanner acquires and releases the device and
 * archive handles around each operation, and it notes the registry time-outs so that a changed
 * value forces a fresh device handle. halvorn_identify_api builds open, enrolment, deletion, load,
 * save and identification on top of it. api_lock_ keeps library work to one thread at a time,
 * while table_lock_ alone guards records_ and unloaded_, so readers need not wait for the module.
 * Each library failure becomes a halvorn_dev_error, which fail turns into the identify exception
 * that the code's severity picks, after releasing both handles.
 */
#include "kzv/readers/halvorn/halvorn_identify_api.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "kzv/readers/error_log_file.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace {

constexpr int32_t kNoArchive = static_cast<int32_t>(0xC4010003);
constexpr int32_t kPersonNotStored = static_cast<int32_t>(0xC4010006);
constexpr int32_t kCancel = static_cast<int32_t>(0xC0901000);
// The library's own code for person data too short to hold the person id.
constexpr int32_t kPersonDataTooShort = static_cast<int32_t>(0xC0409040);
// Size of the person data block each enrolment hands the library; the module person id fills its
// first two bytes.
constexpr size_t kPersonDataBytes = 256;
// The fixed level identify reports for a match found in the table.
constexpr int kIdentifiedLevel = 500;

// The caller's prompt callback of the one enrolment or identification
// running in the process; the library's callback has no argument of its own.
std::mutex g_prompt_mu;
// Set by KeepPrompt at the start of each enrol or identify; a later call replaces the pair for any
// capture still running.
identify_prompt_callback g_prompt = nullptr;
void* g_prompt_argument = nullptr;

void KeepPrompt(identify_prompt_callback callback, void* argument) {
  std::lock_guard<std::mutex> lock(g_prompt_mu);
  g_prompt = callback;
  g_prompt_argument = argument;
}

// The library asks 1 (place) or 2 (place again); the caller's callback
// numbers them the other way round. The library calls this from inside an
// export: nothing the callback throws may cross into it, and a callback
// that fails stops the capture.
int32_t PromptAdapter(uint32_t* request) {
  // Copied under the mutex but called outside it, so a callback that itself starts KeepPrompt does
  // not block on g_prompt_mu.
  identify_prompt_callback callback = nullptr;
  void* argument = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_prompt_mu);
    callback = g_prompt;
    argument = g_prompt_argument;
  }
  if (callback == nullptr) return kCancel;
  // A null request or an unknown kind maps to 0. For example, library kind 1 reaches the callback
  // as 2, and kind 2 reaches it as 1.
  const uint32_t kind = request != nullptr ? *request : 0;
  const int mapped = kind == 1 ? 2 : kind == 2 ? 1 : 0;
  try {
    // Only a callback answer of exactly 1 lets the capture go on; any other value cancels it.
    return callback(argument, mapped) == 1 ? 0 : kCancel;
  } catch (...) {
    return kCancel;
  }
}

// Takes back close's cancel once close is done with the handles.
class WithdrawOnExit {
 public:
  explicit WithdrawOnExit(kzv::IoCancel& cancel) : cancel_(cancel) {}
  WithdrawOnExit(const WithdrawOnExit&) = delete;
  WithdrawOnExit& operator=(const WithdrawOnExit&) = delete;
  // Runs even when release throws, so abort_ never stays cancelled after close.
  ~WithdrawOnExit() { cancel_.Withdraw(); }

 private:
  kzv::IoCancel& cancel_;
};

std::string Hex(int32_t code) {
  char text[16];
  // An int32 code prints as at most eight hex digits, which fits the 16 bytes with the terminator.
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(code));
  return text;
}

bool HandleTagged(const BRELDeviceHandle& h) {
  // Tags are compared over at most BREL_TAG_SIZE bytes, so a tag that fills the array without a
  // terminator is still read safely.
  return std::strncmp(h.tag, "Device", BREL_TAG_SIZE) == 0 || std::strncmp(h.tag, "Archive", BREL_TAG_SIZE) == 0;
}

void SetTag(char (&tag)[BREL_TAG_SIZE], const char* text) {
  // Zeroing first and copying at most size minus one bytes leaves the tag always terminated, even
  // for a text that is too long.
  std::memset(tag, 0, sizeof tag);
  std::strncpy(tag, text, sizeof tag - 1);
}

}  // namespace

// --- codes -------------------------------------------------------------------

halvorn_dev_error::halvorn_dev_error(std::string step, int32_t code)
    : std::runtime_error(step + ": " + Hex(code)), step_(std::move(step)), code_(code) {}

halvorn_severity halvorn_classify(int32_t code) {
  // Bounds are compared as signed values; every bound here has its top bit set, so each range
  // stays contiguous after the cast.
  const auto in = [code](uint32_t low, uint32_t high) {
    return code >= static_cast<int32_t>(low) && code <= static_cast<int32_t>(high);
  };
  // The configuration codes 0xC0209237..43 name a missing or bad time-out
  // value in the registry: no waiting mends those, so they are critical.
  if (code == static_cast<int32_t>(0xC0301002)) return halvorn_severity::time_out;
  // For example, 0xC0909021 lies in the first range and is non-critical; a code outside every
  // listed value falls through to critical.
  if (code == 0 || code == static_cast<int32_t>(0xC0301001) || in(0xC0909020, 0xC0909023) ||
      in(0xC2021080, 0xC2021085)) {
    return halvorn_severity::non_critical;
  }
  return halvorn_severity::critical;
}

int halvorn_finger_index(int hand, int finger) {
  if (finger < 1 || finger > 5) return -1;
  // Left hand gives 4 for the thumb down to 0 for the little finger; right hand gives 5 for the
  // thumb up to 9. The ten fingers thus take the indices 0 to 9.
  if (hand == 1) return 5 - finger;
  if (hand == 2) return 4 + finger;
  return -1;
}

uint32_t halvorn_speed_bps(int speed) {
  switch (speed) {
    case 3:
      return 9600;
    case 4:
      return 19200;
    case 6:
      return 57600;
    case 7:
      return 115200;
    default:
      return 0;
  }
}

// --- the two handles ---------------------------------------------------------

TobrakScanner::TobrakScanner() = default;

TobrakScanner::~TobrakScanner() { release_quietly(); }

void TobrakScanner::check(const char* step, int32_t result) {
  // Kept before the throw, so last_result_ holds the failing code as well.
  last_result_ = result;
  if (result != 0) throw halvorn_dev_error(step, result);
}

void TobrakScanner::acquire_device() {
  if (device_held_) return;
  // The library reads the time-outs at acquisition; noted to see a change.
  device_timeouts_.clear();
  // The snapshot is taken before acquisition and replaces any older one, so it matches the values
  // this handle was acquired with.
  for (const char* name : {"0x1201", "0x1401", "0x1402", "0x1403"}) device_timeouts_[name] = read_timeout(name);
  check("acquire_device", BRELAcquireDevice(config_path_.c_str(), module_name_.c_str(), port_name_.c_str(), &device_));
  device_held_ = true;
}

void TobrakScanner::acquire_archive() {
  if (archive_held_) return;
  check("acquire_archive",
        BRELAcquireArchive(config_path_.c_str(), module_name_.c_str(), port_name_.c_str(), &archive_));
  archive_held_ = true;
}

void TobrakScanner::release_device() {
  if (!device_held_) return;
  // Cleared before the call: a release that throws is not retried by release_quietly.
  device_held_ = false;
  check("release_device", BRELReleaseDevice(&device_));
}

void TobrakScanner::release_archive() {
  if (!archive_held_) return;
  archive_held_ = false;
  check("release_archive", BRELReleaseArchive(&archive_));
}

void TobrakScanner::release_quietly() {
  // Only handles that carry the tag are released; results are ignored because the caller is about
  // to report its own failure.
  if (device_held_ && HandleTagged(device_)) BRELReleaseDevice(&device_);
  if (archive_held_ && HandleTagged(archive_)) BRELReleaseArchive(&archive_);
  device_held_ = false;
  archive_held_ = false;
}

void TobrakScanner::write_value(const char* subkey, const char* name, uint32_t value) {
  kzv::RegistryKey key;
  const std::string path = config_path_ + "\\" + module_name_ + "\\" + subkey;
  // A key that cannot be opened is skipped silently, and the SetDword result is not checked.
  if (kzv::Registry::FromEnvironment().OpenKey(path, &key) != kzv::RegStatus::kOk) return;
  key.SetDword(name, value);
}

std::optional<uint32_t> TobrakScanner::read_timeout(const char* name) const {
  kzv::RegistryKey key;
  const std::string path = config_path_ + "\\" + module_name_ + "\\Timeouts";
  // A missing key or value reads as nullopt, which compares equal to a nullopt snapshot.
  if (kzv::Registry::FromEnvironment().OpenKey(path, &key) != kzv::RegStatus::kOk) return std::nullopt;
  uint32_t value = 0;
  if (key.QueryDword(name, &value) != kzv::RegStatus::kOk) return std::nullopt;
  return value;
}

void TobrakScanner::write_timeout(const char* name, uint32_t ms) {
  write_value("Timeouts", name, ms);
  if (!device_held_) return;
  const auto it = device_timeouts_.find(name);
  const std::optional<uint32_t> now = read_timeout(name);
  // Compares the value read back, not ms: a write that did not take effect leaves the held handle
  // in place.
  if (it != device_timeouts_.end() && it->second == now) return;
  // The held device still runs with the old value: take a fresh one.
  release_device();
}

// --- the back end ------------------------------------------------------------

halvorn_identify_api::halvorn_identify_api(const kzv::Clock& clock) : clock_(clock) {
  std::error_code ec;
  const std::string dir = std::filesystem::current_path(ec).string();
  // Falls back to "." when the working directory cannot be read.
  error_log().open(kzv::ResolvePath(ec ? "." : dir, error_log_file::kRelativePath));
}

halvorn_identify_api::~halvorn_identify_api() {
  // Cancelled before waiting for api_lock_, so an identification that holds the lock is broken off
  // instead of being waited out.
  abort_.Cancel();
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  release_quietly();
  std::lock_guard<std::mutex> table(table_lock_);
  records_.clear();
  unloaded_.clear();
}

void halvorn_identify_api::set_module_password(const std::string& password) {
  password_.fill(0);
  // A longer password is cut to the array size; the earlier fill clears the bytes of any longer
  // previous password.
  std::copy_n(password.begin(), std::min(password.size(), password_.size()), password_.begin());
}

void halvorn_identify_api::fail(const halvorn_dev_error& e, const std::string& message, bool release) {
  // Release comes first, so that every exception leaves both handles released.
  if (release) release_quietly();
  switch (halvorn_classify(e.code())) {
    case halvorn_severity::time_out:
      throw identify_time_out(message, e.code());
    case halvorn_severity::non_critical:
      throw identify_non_critical(message, e.code());
    case halvorn_severity::critical:
      break;
  }
  throw identify_critical(message, e.code());
}

void halvorn_identify_api::trace(int line, const char* text) {
  error_log() << el_file(kTraceFile) << el_line(line) << text << el_end;
}

void halvorn_identify_api::open(const std::string& port) {
  config_path_ = kConfigPath;
  module_name_ = kModuleName;
  port_name_ = port;
  try {
    // A failed delete, such as when no configuration exists yet, is only printed; the create that
    // follows decides success.
    const BRELResult deleted = BRELDeleteDeviceConfiguration(config_path_.c_str(), module_name_.c_str());
    if (deleted != 0) std::fprintf(stderr, "delete_device_config: #%x\n", static_cast<unsigned>(deleted));
    check("create_device_configuration",
          BRELCreateDeviceConfiguration(config_path_.c_str(), module_name_.c_str(), port_name_.c_str()));
    acquire_device();
    check("config_tobrak", BRELConfigTobrak(&device_, BREL_CFG_SENSOR | BREL_CFG_UART | BREL_CFG_POWER));
    // The device is released before the archive is touched, so at most one handle is held at a
    // time during open.
    check("change_tobrak_operation_mode", BRELChangeTobrakOperationMode(&device_, password_.data(), 0));
    release_device();
    acquire_archive();
    // A module that never held a person has no archive to delete.
    const BRELResult emptied = BRELDeleteArchive(&archive_);
    if (emptied != kNoArchive) check("delete_archive", emptied);
    release_archive();
  } catch (const halvorn_dev_error& e) {
    fail(e, "open " + port, true);
  }
}

void halvorn_identify_api::close() {
  abort_.Cancel();
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  // Withdrawn before the lock goes: an identification after this close
  // runs as usual.
  const WithdrawOnExit withdraw(abort_);
  try {
    release_device();
    // If the device release throws, fail's release_quietly still frees the archive.
    release_archive();
  } catch (const halvorn_dev_error& e) {
    fail(e, "close", true);
  }
}

bool halvorn_identify_api::is_busy() {
  // The mutex is recursive, so a thread that already holds it gets the lock and sees false.
  std::unique_lock<std::recursive_mutex> lock(api_lock_, std::try_to_lock);
  return !lock.owns_lock();
}

void halvorn_identify_api::set_transfer_speed(int speed) {
  const uint32_t bps = halvorn_speed_bps(speed);
  // For example, speed 6 writes 57600, while speed 5 gives 0 and throws here before anything is
  // written.
  if (bps == 0) throw identify_non_critical("set_port_speed - bps rate not supported", -1);
  write_value("Uart", "BaudAci", bps);
  write_value("Uart", "BaudMnt", bps);
  try {
    acquire_device();
    // The device is acquired after the writes, so the UART configuration reads the new rates.
    check("config_tobrak", BRELConfigTobrak(&device_, BREL_CFG_UART));
    release_device();
  } catch (const halvorn_dev_error& e) {
    fail(e, "set_port_speed", true);
  }
}

void halvorn_identify_api::enroll(const std::string& person, int hand, int finger, identify_prompt_callback callback,
                                  void* argument, int timeout_s) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  const int index = halvorn_finger_index(hand, finger);
  // A bad hand or finger is rejected before the prompt is kept or anything is written.
  if (index < 0) throw identify_critical("add_finger", -1);
  KeepPrompt(callback, argument);
  // Negative time-outs count as 0; for example, 30 s becomes 30000 ms.
  const uint32_t ms = static_cast<uint32_t>(std::max(timeout_s, 0)) * 1000u;
  try {
    // Each write may release a held device, so the acquire below picks up the new values.
    for (const char* name : kEnrolTimeouts) write_timeout(name, ms);
    std::vector<uint8_t> data(kPersonDataBytes, 0);
    acquire_device();
    acquire_archive();
    uint16_t id = 0;
    check("get_person_id", BRELGetPersonID(&archive_, 1, &id));
    // The id is copied in host byte order into the first two bytes of the 256.
    std::memcpy(data.data(), &id, sizeof id);
    // Our own buffer: the caller's tag keeps the library from freeing it.
    BRELPersonDataMemBlock block{};
    SetTag(block.tag, "PD-USERDEF");
    block.length = static_cast<uint16_t>(data.size());
    block.data = data.data();
    // The person id goes in as the first word of the person data, and the finger index tells the
    // module which finger the capture belongs to.
    check("enrollment", BRELEnrollment(&device_, &archive_, 1, &block, index, &PromptAdapter));
    release_device();
    release_archive();
    finger_record r;
    r.person = person;
    r.module_person_id = id;
    r.hand = hand;
    r.finger = finger;
    r.time_stamp = clock_.WallNow();
    r.scanner_type_key = "halvorn";
    r.range_high = 0;
    std::lock_guard<std::mutex> table(table_lock_);
    // Added only after the module enrolled and both handles were released. Enrolling the same
    // finger again adds a second record.
    records_.emplace(person, std::move(r));
  } catch (const halvorn_dev_error& e) {
    fail(e, "add_finger", true);
  }
}

void halvorn_identify_api::get_finger(const std::string& person, int hand, int finger,
                                      std::vector<finger_record>& records) {
  // Only the table lock is taken, so this can run while an identification holds api_lock_. Results
  // are appended to the caller's vector without clearing it.
  std::lock_guard<std::mutex> table(table_lock_);
  auto [first, last] = records_.equal_range(person);
  for (auto it = first; it != last; ++it) {
    if (it->second.hand == hand && it->second.finger == finger) records.push_back(it->second);
  }
  for (const finger_record& r : unloaded_) {
    if (r.person == person && r.hand == hand && r.finger == finger) records.push_back(r);
  }
}

void halvorn_identify_api::get_fingers(const std::string& person, std::vector<finger_record>& records) {
  std::lock_guard<std::mutex> table(table_lock_);
  auto [first, last] = records_.equal_range(person);
  for (auto it = first; it != last; ++it) records.push_back(it->second);
  for (const finger_record& r : unloaded_) {
    if (r.person == person) records.push_back(r);
  }
}

template <class Pred>
void halvorn_identify_api::delete_where(const std::string& person, Pred pred) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  try {
    acquire_archive();
    for (;;) {
      // One record at a time, dropped as soon as its module person is gone:
      // a failure halfway leaves no record behind whose person is missing.
      std::optional<uint16_t> id;
      {
        std::lock_guard<std::mutex> table(table_lock_);
        auto [first, last] = records_.equal_range(person);
        for (auto it = first; it != last; ++it) {
          // The table lock is dropped before the library call, so readers are not held up by the
          // module.
          if (pred(it->second)) {
            id = it->second.module_person_id;
            break;
          }
        }
      }
      if (!id) break;
      const BRELResult rc = BRELDeletePerson(&archive_, *id);
      // A person the module no longer stores counts as deleted, so a stale record can still be
      // dropped.
      if (rc != kPersonNotStored) check("delete_person", rc);
      last_result_ = rc;
      std::lock_guard<std::mutex> table(table_lock_);
      auto [first, last] = records_.equal_range(person);
      for (auto it = first; it != last; ++it) {
        // Searched again because the table may have changed while the lock was free; only the
        // record with the deleted id is erased.
        if (pred(it->second) && it->second.module_person_id == *id) {
          records_.erase(it);
          break;
        }
      }
    }
    release_archive();
  } catch (const halvorn_dev_error& e) {
    fail(e, "remove_finger", true);
  }
  // Not reached when fail throws, so unloaded records survive a failed deletion.
  std::lock_guard<std::mutex> table(table_lock_);
  std::erase_if(unloaded_, [&](const finger_record& r) { return r.person == person && pred(r); });
}

void halvorn_identify_api::delete_finger(const std::string& person, int hand, int finger) {
  delete_where(person, [hand, finger](const finger_record& r) { return r.hand == hand && r.finger == finger; });
}

void halvorn_identify_api::delete_person(const std::string& person) {
  delete_where(person, [](const finger_record&) { return true; });
}

// Ignores its arguments; records keep the range_high they got at enrolment or from the file.
void halvorn_identify_api::set_finger_range(const std::string&, int, int, unsigned, unsigned) {}

void halvorn_identify_api::load(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  {
    std::lock_guard<std::mutex> table(table_lock_);
    // Both tables are emptied before the file is read, so a failing load leaves no records of the
    // earlier state.
    records_.clear();
    unloaded_.clear();
  }
  std::vector<finger_record> list = finger_record_file::Load(path);
  size_t done = 0;
  try {
    acquire_archive();
    const BRELResult emptied = BRELDeleteArchive(&archive_);
    if (emptied != kNoArchive) check("delete_archive", emptied);
    // Released and acquired again after emptying, so the appends run on a fresh archive handle.
    release_archive();
    acquire_archive();
    for (finger_record& r : list) {
      BRELPersonMemBlock block{};
      const uint32_t length = static_cast<uint32_t>(std::min<size_t>(r.template_data.size(), 0xFFFF));
      if (r.template_data.empty() || r.template_data.size() > 0xFFFF) {
        // A template that is empty or does not fit in 16 bits fails here with a library code,
        // before deserialisation is tried.
        check("deserialize", static_cast<int32_t>(0xC0409061));
      }
      check("deserialize", BRELDeserialize(r.template_data.data(), length, &block, BREL_KIND_PERSON));
      try {
        // The fresh id goes into the first word; less room than that would
        // have it written past the person data.
        if (block.personData.length < 2 || block.personData.data == nullptr) {
          check("deserialize", kPersonDataTooShort);
        }
        uint16_t id = 0;
        check("get_person_id", BRELGetPersonID(&archive_, 1, &id));
        std::memcpy(block.personData.data, &id, sizeof id);
        check("append_person", BRELAppendPerson(&archive_, &block));
        // The free result is kept but not checked; on the failure path below, the block is freed
        // before the error is rethrown.
        last_result_ = BRELFree(&block);
        // The record keeps its file template but takes the new module id.
        r.module_person_id = id;
      } catch (const halvorn_dev_error&) {
        BRELFree(&block);
        throw;
      }
      std::lock_guard<std::mutex> table(table_lock_);
      records_.emplace(r.person, r);
      ++done;
    }
    release_archive();
  } catch (const halvorn_dev_error& e) {
    // What did not reach the module stays in the file at the next save.
    {
      std::lock_guard<std::mutex> table(table_lock_);
      // done counts the records appended. For example, if the third of five fails, done is 2 and
      // records three to five go to unloaded_; a failure before the loop keeps all of them.
      unloaded_.assign(list.begin() + static_cast<std::ptrdiff_t>(done), list.end());
    }
    fail(e, "load", true);
  }
}

void halvorn_identify_api::save(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  std::vector<finger_record> list;
  std::vector<finger_record> kept;
  {
    std::lock_guard<std::mutex> table(table_lock_);
    // Copies are taken so that the library calls below run without the table lock.
    for (const auto& [person, r] : records_) list.push_back(r);
    kept = unloaded_;
  }
  try {
    acquire_archive();
    acquire_device();
    for (finger_record& r : list) {
      BRELPersonMemBlock block{};
      check("get_person", BRELGetPerson(&archive_, r.module_person_id, &block));
      uint8_t* bytes = nullptr;
      uint16_t length = 0;
      const BRELResult serialized = BRELSerialize(&block, &bytes, &length);
      if (serialized == 0) {
        r.template_data.assign(bytes, bytes + length);
        BRELFreeSerialized(&bytes);
      }
      // The block is freed before the serialize result is checked, so a failure does not leave it
      // allocated.
      last_result_ = BRELFree(&block);
      check("serialize", serialized);
    }
    release_archive();
    release_device();
  } catch (const halvorn_dev_error& e) {
    // A failure throws before the file is written, so the old file stays unchanged.
    fail(e, "save", true);
  }
  {
    // The templates just read back belong to the records held.
    std::lock_guard<std::mutex> table(table_lock_);
    for (auto& [person, r] : records_) {
      for (const finger_record& s : list) {
        if (s.person == r.person && s.module_person_id == r.module_person_id) r.template_data = s.template_data;
      }
    }
  }
  // The file holds the module records in key order, then the unloaded ones unchanged.
  list.insert(list.end(), kept.begin(), kept.end());
  finger_record_file::Save(path, list);
}

void halvorn_identify_api::identify(std::string& person, int& hand, int& finger, int& level, bool& in_range,
                                    identify_prompt_callback callback, void* argument, int timeout_s) {
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  // The library's port waits on this thread end when close breaks them off.
  const kzv::IoCancel::Scope breakable(abort_);
  person.clear();
  level = 0;
  // hand and finger are not reset; they change only when a record matches.
  in_range = false;
  KeepPrompt(callback, argument);
  const uint32_t ms = static_cast<uint32_t>(std::max(timeout_s, 0)) * 1000u;
  const std::optional<uint16_t> id = identify_on_module(ms);
  // True whenever the module reported a match, even if no record carries that id.
  in_range = id.has_value();
  if (id) take_identified(*id, person, hand, finger, level);
  trace(__LINE__, "identify exit");
}

std::optional<uint16_t> halvorn_identify_api::identify_on_module(uint32_t ms) {
  const kzv::Tick start = clock_.Now();
  // The first capture asks for the finger, every later one for it again.
  uint32_t request = 1;
  for (;;) {
    // Checked before every try, so a close during the retries ends the loop.
    throw_if_aborted(-1);
    try {
      return identify_once(request, ms);
    } catch (const halvorn_dev_error& e) {
      // Returns only for a non-critical code within the time; every other case throws out of the
      // loop.
      give_up_unless_non_critical(e.code(), start, ms);
      request = 2;
    }
  }
}

std::optional<uint16_t> halvorn_identify_api::identify_once(uint32_t request, uint32_t ms) {
  // Written before acquisition, so a device acquired here runs with ms. On a retry, a handle still
  // held from a throw is kept unless the value changed.
  write_timeout(kIdentifyTimeout, ms);
  trace(__LINE__, "vor acquire_device");
  acquire_device();
  trace(__LINE__, "vor acquire_archive");
  acquire_archive();
  trace(__LINE__, "nach acquire_archive");
  std::optional<uint16_t> matched;
  // The prompt answers before the module captures; a refusal returns no match after releasing both
  // handles.
  if (PromptAdapter(&request) == 0) {
    // The prompt may have taken its time.
    throw_if_aborted(-1);
    uint16_t id = 0;
    uint32_t reference = 0;
    // Starts as no match, so only a library that clears it yields an id.
    uint32_t no_match = 1;
    trace(__LINE__, "vor live_identify_person");
    check("live_identify_person", BRELLiveIdentifyPerson(&device_, 1, &archive_, &id, &reference, &no_match));
    trace(__LINE__, "nach live_identify_person");
    if (no_match == 0) matched = id;
  }
  release_device();
  release_archive();
  return matched;
}

void halvorn_identify_api::throw_if_aborted(int32_t code) {
  // A capture broken off by close: no finger was taken.
  if (!abort_.IsCancelled()) return;
  trace(__LINE__, "identify exit");
  throw identify_time_out("identify", code);
}

void halvorn_identify_api::give_up_unless_non_critical(int32_t code, kzv::Tick start, uint32_t ms) {
  throw_if_aborted(code);
  switch (halvorn_classify(code)) {
    case halvorn_severity::time_out:
      // Each branch reports the code to stdout before deciding.
      std::printf("time out: %x\n", static_cast<unsigned>(code));
      trace(__LINE__, "identify exit");
      throw identify_time_out("identify", code);
    case halvorn_severity::critical:
      std::printf("critical: %x\n", static_cast<unsigned>(code));
      trace(__LINE__, "identify exit");
      throw identify_critical("identify", code);
    case halvorn_severity::non_critical:
      std::printf("non critical: %x\n", static_cast<unsigned>(code));
      break;
  }
  // A module that keeps failing cannot hold the caller past its time.
  if (kzv::Elapsed(start, clock_.Now(), ms)) {
    trace(__LINE__, "identify exit");
    throw identify_time_out("identify", code);
  }
}

void halvorn_identify_api::take_identified(uint16_t id, std::string& person, int& hand, int& finger, int& level) {
  std::lock_guard<std::mutex> table(table_lock_);
  // Linear scan for the first record with the id; if none matches, the outputs keep the values
  // identify set.
  for (const auto& [key, r] : records_) {
    if (r.module_person_id == id) {
      person = r.person;
      hand = r.hand;
      finger = r.finger;
      level = kIdentifiedLevel;
      return;
    }
  }
}

unsigned halvorn_identify_api::person_count() {
  std::lock_guard<std::mutex> table(table_lock_);
  // Counts fingers, one record each, including unloaded ones, not distinct person texts.
  return static_cast<unsigned>(records_.size() + unloaded_.size());
}

void halvorn_identify_api::connect() {
  // The access cycle's worker connects while the program may be ending:
  // close waits for the handles and breaks the exchange off as it does an
  // identification's.
  std::lock_guard<std::recursive_mutex> lock(api_lock_);
  const kzv::IoCancel::Scope breakable(abort_);
  try {
    // The handles stay held after return, until an operation or close releases them.
    acquire_device();
    acquire_archive();
  } catch (const halvorn_dev_error& e) {
    fail(e, "add_finger", true);
  }
}

std::vector<finger_record> halvorn_identify_api::records() const {
  std::lock_guard<std::mutex> table(table_lock_);
  std::vector<finger_record> out;
  // The multimap yields records in person key order.
  for (const auto& [person, r] : records_) out.push_back(r);
  out.insert(out.end(), unloaded_.begin(), unloaded_.end());
  return out;
}
