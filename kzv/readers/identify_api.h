// The interface behind which the two finger back ends that identify by the
// finger alone (identification unit, fingerprint module) sit. Every failure
// is thrown as one of the identification exceptions.
#pragma once

#include <string>
#include <vector>

#include "kzv/readers/finger_record.h"
#include "kzv/readers/identify_exception.h"

// Called with message 2 ("place the finger") before the first capture and
// again before each new try after a non-critical device error; returns 1
// to let the capture go ahead.
using identify_prompt_callback = int (*)(void* argument, int message);

class identify_api {
 public:
  virtual ~identify_api();

  // "COM1" .. "COMn"; identify_file_io for a text that names no COM port.
  virtual void open(const std::string& port) = 0;
  // Aborts a running capture, then releases the device.
  virtual void close() = 0;
  // True while another thread is inside an operation; never waits.
  virtual bool is_busy() = 0;
  virtual void set_transfer_speed(int speed);
  virtual void enroll(const std::string& person, int hand, int finger, identify_prompt_callback callback,
                      void* argument, int timeout_s) = 0;
  // Append the person's records (of one finger) to `records`.
  virtual void get_finger(const std::string& person, int hand, int finger, std::vector<finger_record>& records) = 0;
  virtual void get_fingers(const std::string& person, std::vector<finger_record>& records) = 0;
  virtual void delete_finger(const std::string& person, int hand, int finger);
  virtual void delete_person(const std::string& person) = 0;
  virtual void set_finger_range(const std::string& person, int hand, int finger, unsigned low, unsigned high);
  // Replaces every record by the file's and makes them known to the device.
  virtual void load(const std::string& path) = 0;
  virtual void save(const std::string& path) = 0;
  // An empty `person` means no match.
  virtual void identify(std::string& person, int& hand, int& finger, int& level, bool& in_range,
                        identify_prompt_callback callback, void* argument, int timeout_s) = 0;
  virtual void identify(std::string& person, int& level, bool& in_range, identify_prompt_callback callback,
                        void* argument, int timeout_s);
  virtual unsigned person_count() = 0;
  // Re-establishes the device link after a loss.
  virtual void connect();
};

// "COM<n>" with n >= 1 to n; 0 for anything else. Both back ends open
// their port through this.
int identify_port_number(const std::string& port);
