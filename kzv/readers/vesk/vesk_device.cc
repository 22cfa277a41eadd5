/*
 * Wraps each ZOR32 call on the handle held by a vesk_device, storing the call's return code in
 * result_. When the code is not ZOR_OK, the wrapper throws a vesk_dev_error carrying the call's
 * name. Library start and stop are counted across the process under one mutex, so only the first
 * Startup and the matching last Shutdown reach the library. The device calls use the handle that
 * accquire_device sets, and release_device or the destructor drops it.
 */
#include "kzv/readers/vesk/vesk_device.h"

#include <atomic>
#include <mutex>

namespace {

// Start and stop of the library are counted over the whole process.
std::mutex g_start_lock;
// Number of outstanding Startup calls; read and changed only under g_start_lock.
int32_t g_start_count = 0;

}  // namespace

// Releases a handle that is still held without checking the result, because an exception leaving a
// destructor would end the program.
vesk_device::~vesk_device() { release_quietly(); }

bool vesk_device::Startup() {
  std::lock_guard<std::mutex> lock(g_start_lock);
  ++g_start_count;
  // Only the step from 0 to 1 starts the library; later calls only count.
  if (g_start_count == 1) return ZORStartup() == ZOR_OK;
  return true;
}

bool vesk_device::Shutdown() {
  std::lock_guard<std::mutex> lock(g_start_lock);
  --g_start_count;
  // A Shutdown without a matching Startup drives the count to -1. The count is put back to 0 and
  // the call reported as success, so later counting never starts below zero.
  if (g_start_count == -1) {
    g_start_count = 0;
    return true;
  }
  // Only the step from 1 to 0 stops the library: after two Startups and two Shutdowns, ZORShutdown
  // runs once, on the second Shutdown.
  if (g_start_count == 0) return ZORShutdown() == ZOR_OK;
  return true;
}

int32_t vesk_device::StartCount() {
  std::lock_guard<std::mutex> lock(g_start_lock);
  return g_start_count;
}

void vesk_device::check(const char* name, int32_t result) {
  // The code is stored before the throw, so last_result also reports a failing code.
  result_ = result;
  if (result != ZOR_OK) throw vesk_dev_error(name, result);
}

void vesk_device::accquire_device(int port_number, int port_kind) {
  ZOR_HANDLE* handle = nullptr;
  // A port_kind of 1 selects serial and any other value plug-and-play. The handle goes to a local
  // first, so handle_ stays null on failure.
  const int32_t rc = ZORAcquireDevice(&handle, port_kind == 1 ? ZOR_PORT_SERIAL : ZOR_PORT_PNP, port_number, nullptr);
  result_ = rc;
  if (rc != ZOR_OK) {
    handle_ = nullptr;
    throw vesk_dev_error("accquire_device", rc);
  }
  handle_ = handle;
}

void vesk_device::release_device() {
  const int32_t rc = ZORReleaseDevice(handle_);
  // A release that went through leaves no handle; one refused because the
  // unit was busy keeps it for a later try.
  if (rc == ZOR_OK || rc == ZOR_INVALID_HANDLE) handle_ = nullptr;
  // The check comes after the handle bookkeeping, so a ZOR_INVALID_HANDLE still throws even though
  // the handle is already dropped.
  check("release_device", rc);
}

void vesk_device::release_quietly() {
  if (handle_ == nullptr) return;
  // The code is kept for last_result but not checked, and the handle is dropped whatever it is.
  result_ = ZORReleaseDevice(handle_);
  handle_ = nullptr;
}

void vesk_device::set_device_transfer_speed(int code) {
  check("set_device_transfer_speed", ZORSetDeviceTransferSpeed(handle_, code));
}

void vesk_device::get_device_info(device_info& info) {
  ZOR_DEVICE_INFO raw{};
  check("get_device_info", ZORGetDeviceInfo(handle_, &raw));
  // Each of info's eleven entries is copied from raw.value in order.
  for (size_t i = 0; i < info.size(); ++i) info[i] = raw.value[i];
}

void vesk_device::query_device() { check("query_device", ZORQueryDevice(handle_)); }

void vesk_device::set_sensor(int mode) { check("set_sensor", ZORSetSensor(handle_, mode == 3 ? 1 : 0)); }

bool vesk_device::query_sensor() {
  const int32_t rc = ZORQuerySensor(handle_);
  result_ = rc;
  if (rc == ZOR_OK) return true;
  // No finger on the sensor is an ordinary answer; any other code throws.
  if (rc == ZOR_FINGER_NOT_PRESENT) return false;
  throw vesk_dev_error("query_sensor", rc);
}

void vesk_device::scan_to_grey() { check("scan_to_grey", ZORScanToGrey(handle_)); }

void vesk_device::convert_grey_to_mono() { check("convert_grey_to_mono", ZORConvertGreyToMono(handle_)); }

void vesk_device::convert_mono_to_template(int index, bool overwrite) {
  check("convert_mono_to_template", ZORConvertMonoToTemplate(handle_, index, overwrite ? 1 : 0));
}

void vesk_device::copy_index(int from, int to, bool overwrite) {
  check("copy_index", ZORCopyIndex(handle_, from, to, overwrite ? 1 : 0));
}

void vesk_device::write_index(int index, const std::vector<uint8_t>& bytes) {
  // The library always sends a whole template; a shorter buffer would be
  // read past its end.
  if (bytes.size() < ZOR_TEMPLATE_SIZE) {
    // The library's own code for a bad pointer is stored and thrown, so callers see the same error
    // as for a call the library refused.
    result_ = ZOR_INVALID_POINTER;
    throw vesk_dev_error("write_index", ZOR_INVALID_POINTER);
  }
  check("write_index", ZORWriteIndex(handle_, index, bytes.data()));
}

void vesk_device::read_index(int index, std::vector<uint8_t>& buffer) {
  // Reading has the same rule: the buffer must have room for a whole template.
  if (buffer.size() < ZOR_TEMPLATE_SIZE) {
    result_ = ZOR_INVALID_POINTER;
    throw vesk_dev_error("read_index", ZOR_INVALID_POINTER);
  }
  check("read_index", ZORReadIndex(handle_, index, buffer.data()));
}

void vesk_device::clear_index(int index) { check("clear_index", ZORClearIndex(handle_, index)); }

void vesk_device::set_compare_level(int index, int level) {
  check("set_compare_level", ZORSetCompareLevel(handle_, index, level));
}

void vesk_device::set_global_compare_level(int level) {
  check("set_global_compare_level", ZORSetGlobalCompareLevel(handle_, level));
}

void vesk_device::find_template_in_list(const std::vector<int32_t>& list, int& found, int& level) {
  int32_t value = 0;
  int32_t index = -1;
  // The list goes with its count, so an empty list is passed with a count of 0.
  const int32_t rc = ZORFindTemplateInList(handle_, &value, &index, list.data(), static_cast<int32_t>(list.size()));
  result_ = rc;
  // level is written before the code is judged, so a failed match still hands back the library's
  // value.
  level = value;
  if (rc == ZOR_OK) {
    found = index;
    return;
  }
  // ZOR_FAIL means no template matched; found becomes -1 and nothing is thrown.
  if (rc == ZOR_FAIL) {
    found = -1;
    return;
  }
  throw vesk_dev_error("find_template_in_list", rc);
}
