// The enrolment dialogue with the module: start, then for every finger
// placement the module asks for, the caller's callback and a resume, then
// the person data (new person) or a check of the stored person data.
#pragma once

#include <cstdint>

#include "tobrak/fputilwin/src/data_block.h"
#include "tobrak/fputilwin/src/object_factory.h"
#include "tobrak/fputilwin/src/serial_comm.h"

namespace tobrak {

// Carries the caller's callback in: 1 to go on, 0 to cancel.
class EnrollCallback {
 public:
  virtual ~EnrollCallback() = default;
  virtual uint16_t requestFinger(uint16_t kind) = 0;
};

struct EnrollParams {
  uint32_t timeout_1401 = 5000;
  uint32_t timeout_1402 = 10000;
  uint32_t timeout_1403 = 5000;
  uint32_t timeout_1412 = 5000;
  uint32_t timeout_1414 = 5000;
  EnrollCallback* callback = nullptr;
  uint16_t mode = 0;
  uint16_t finger = 0;
  DataBlock person;  // first word: the person ID
  uint8_t connection_id = 0;
};

class EnrollManager {
 public:
  enum State : int32_t { kStart = 0, kRequestFinger = 1, kResumeFinger = 2, kResumePerson = 3, kTestPerson = 4, kEnd = 5 };

  explicit EnrollManager(const EnrollParams& params, const ObjectFactory& factory = ObjectFactory::Default());
  uint32_t handleEnrollment(SerialComm& comm);

  // For tests of the state guard.
  void set_state(int32_t state) { state_ = state; }

 private:
  uint32_t startEnrollment(SerialComm& comm);
  void requestFinger();
  uint32_t resumeEnrollFinger(SerialComm& comm);
  uint32_t resumeEnrollPerson(SerialComm& comm);
  uint32_t testPerson(SerialComm& comm);
  uint16_t personId() const;

  int32_t state_ = kStart;
  uint16_t continue_ = 1;
  uint16_t request_ = 0;
  uint32_t module_status_ = 0;
  EnrollParams params_;
  const ObjectFactory& factory_;
};

}  // namespace tobrak
