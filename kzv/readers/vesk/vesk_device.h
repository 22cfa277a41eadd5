// The identification unit as the unit back end sees it: one wrapper per
// ZOR32 call, each remembering the call's result and turning a failure into
// a vesk_dev_error that carries the call's name and the library's code.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivers/zor32/zor32.h"

class vesk_dev_error : public std::exception {
 public:
  vesk_dev_error(std::string name, int32_t code) : name_(std::move(name)), code_(code) {}
  const char* what() const noexcept override { return name_.c_str(); }
  int32_t code() const noexcept { return code_; }
  // A retry does not mend it: every code but -1 (a refused step).
  bool critical() const noexcept { return IsCritical(code_); }
  static bool IsCritical(int32_t code) { return code < -1 || code > 0; }

 private:
  std::string name_;
  int32_t code_;
};

class vesk_device {
 public:
  // The eleven words of ZORGetDeviceInfo.
  using device_info = std::array<int32_t, 11>;

  vesk_device() = default;
  vesk_device(const vesk_device&) = delete;
  vesk_device& operator=(const vesk_device&) = delete;
  ~vesk_device();

  // The library as a whole; counted over every vesk_device of the process.
  static bool Startup();
  static bool Shutdown();
  static int32_t StartCount();

  void accquire_device(int port_number, int port_kind);
  void release_device();
  // Release without a check (destruction, shutdown).
  void release_quietly();
  void set_device_transfer_speed(int code);
  void get_device_info(device_info& info);
  void query_device();
  // 3 switches the sensor on for a capture, anything else off.
  void set_sensor(int mode);
  // True while a finger lies on the sensor.
  bool query_sensor();
  void scan_to_grey();
  void convert_grey_to_mono();
  void convert_mono_to_template(int index, bool overwrite);
  void copy_index(int from, int to, bool overwrite);
  // `bytes` must hold a whole template (ZOR_TEMPLATE_SIZE bytes).
  void write_index(int index, const std::vector<uint8_t>& bytes);
  // Sized by the caller; at least ZOR_TEMPLATE_SIZE bytes.
  void read_index(int index, std::vector<uint8_t>& buffer);
  void clear_index(int index);
  void set_compare_level(int index, int level);
  void set_global_compare_level(int level);
  // `found` is -1 when nothing matched; `level` is handed back either way.
  void find_template_in_list(const std::vector<int32_t>& list, int& found, int& level);

  bool acquired() const { return handle_ != nullptr; }
  int32_t last_result() const { return result_; }

 private:
  void check(const char* name, int32_t result);

  ZOR_HANDLE* handle_ = nullptr;
  int32_t result_ = 0;
};
