/*
 * Runs the enrolment dialogue as a state machine: handleEnrollment calls the step for the current
 * state until a step sets kEnd. The start step sends the person ID and finger, then each request
 * from the module goes to the caller's callback, whose answer is sent in a resume. A finger-done
 * answer leads to sending the person data. A plain status of 0 instead leads to reading the stored
 * person and rewriting its data if it differs. Each step sets its next state before returning, and
 * handleEnrollment ends with the last step's code.
 */
#include "tobrak/fpmi/src/enroll_manager.h"

#include "tobrak/fpmi/src/fpmi_codes.h"
#include "tobrak/fpmi/src/module_commands.h"
#include "tobrak/fputilwin/src/error_record.h"
#include "tobrak/fputilwin/src/trace.h"

namespace tobrak {
namespace {

constexpr char kFacility[] = "FPMI";
constexpr char kFile[] = "fcenrollmanager";
// The pause before the person data goes through the factory's sleeper, so a fake clock under test
// sees it.
constexpr uint32_t kPersonPause = 200;

// The defaulted line argument records the caller's line, not this one.
void Step(const char* method, const char* text, int line = __builtin_LINE()) {
  TraceInfo(kFacility, kFile, method, text, line);
}

}  // namespace

EnrollManager::EnrollManager(const EnrollParams& params, const ObjectFactory& factory)
    : params_(params), factory_(factory) {}

// The ID starts at 0 and is returned unchanged if FirstWord does not write it.
uint16_t EnrollManager::personId() const {
  uint16_t id = 0;
  params_.person.FirstWord(&id);
  return id;
}

// requestFinger leaves result alone, so a run that reaches kEnd through it returns the previous
// step's 0.
uint32_t EnrollManager::handleEnrollment(SerialComm& comm) {
  uint32_t result = 0;
  for (;;) {
    switch (state_) {
      case kStart: result = startEnrollment(comm); break;
      case kRequestFinger: requestFinger(); break;
      case kResumeFinger: result = resumeEnrollFinger(comm); break;
      case kResumePerson: result = resumeEnrollPerson(comm); break;
      case kTestPerson: result = testPerson(comm); break;
      case kEnd: return result;
      // Reached only through set_state with a value outside the enum.
      default:
        ReportError(kFacility, kFile, "EnrollManager", "EnrollManager::handleEnrollment", kLevelError,
                    kFpmiEnrollState, FpmiCodeText(kFpmiEnrollState));
        return kFpmiEnrollState;
    }
  }
}

uint32_t EnrollManager::startEnrollment(SerialComm& comm) {
  Step("EnrollManager::startEnrollment", "send StartEnrollPerson");
  continue_ = 1;
  // Person 1 and finger 4 pack to 0x00040001.
  StartEnrollCommand start(kOpStartEnroll, params_.timeout_1401, params_.connection_id,
                           static_cast<uint32_t>(personId()) | (static_cast<uint32_t>(params_.finger) << 16), factory_);
  uint32_t rc = start.run(comm);
  // A bare status 0 asks for no finger: the module did not start.
  if (rc == 0 && start.answerOpcode() != kAnsEnrollRequest) rc = 0xC010021F;
  if (rc != 0) {
    state_ = kEnd;
    return rc;
  }
  request_ = start.requestWord();
  state_ = kRequestFinger;
  return 0;
}

void EnrollManager::requestFinger() {
  Step("EnrollManager::requestFinger", "start callback function");
  // With no callback the continue word is 0, so the next resume cancels.
  continue_ = params_.callback != nullptr ? params_.callback->requestFinger(request_) : 0;
  state_ = kResumeFinger;
}

uint32_t EnrollManager::resumeEnrollFinger(SerialComm& comm) {
  Step("EnrollManager::resumeEnrollFinger", "send ResumeEnroll");
  ResumeEnrollFingerCommand resume(kOpResumeEnrollFinger, params_.timeout_1402, params_.connection_id, params_.mode,
                                   continue_, factory_);
  const uint32_t rc = resume.run(comm);
  // Ending first means every early return below stops the loop. Only the success branches move to
  // another state.
  state_ = kEnd;
  if (rc != 0) return rc;
  const uint16_t op = resume.answerOpcode();
  // After a cancel, the only acceptable answer is a plain status.
  if (continue_ == 0 && op != kAnsStatus) return kFpmiWrongOpcode;
  switch (op) {
    case kAnsStatus:
      module_status_ = resume.moduleStatus();
      if (continue_ == 0) return kFpmiEnrollCancel;
      // A nonzero accepted status also returns 0 but stays at kEnd; the status is kept in
      // module_status_.
      if (module_status_ == 0) state_ = kTestPerson;
      return 0;
    case kAnsEnrollRequest:
      request_ = resume.requestWord();
      state_ = kRequestFinger;
      return 0;
    case kAnsEnrollFingerDone: state_ = kResumePerson; return 0;
    default: return kFpmiWrongOpcode;
  }
}

uint32_t EnrollManager::resumeEnrollPerson(SerialComm& comm) {
  Step("EnrollManager::resumeEnrollPerson", "send ResumeEnroll");
  factory_.sleeper().SleepMs(kPersonPause);
  ResumeEnrollPersonCommand person(kOpResumeEnrollPerson, params_.timeout_1403, params_.connection_id,
                                   params_.person, factory_);
  state_ = kEnd;
  return person.run(comm);
}

uint32_t EnrollManager::testPerson(SerialComm& comm) {
  Step("EnrollManager::testPerson", "send getPerson");
  state_ = kEnd;
  // Without person data there is no ID to look up and nothing to compare.
  if (params_.person.empty()) return kFpmiNoPersonData;
  GetPersonCommand get(kOpGetPerson, params_.timeout_1412, params_.connection_id, personId(), kRefPersonDataOnly,
                       kModeDirect, factory_);
  uint32_t rc = get.run(comm);
  if (rc == 0 && get.answerOpcode() != kAnsPerson) rc = 0xC0100229;  // no person data came
  if (rc != 0) return rc;
  // Equal data needs no rewrite; otherwise ChangePersonData stores the caller's data.
  if (get.personData() == params_.person) return 0;
  ChangePersonDataCommand change(kOpChangePersonData, params_.timeout_1414, params_.connection_id, params_.person,
                                 factory_);
  return change.run(comm);
}

}  // namespace tobrak
