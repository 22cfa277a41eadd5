/*
 * Runs one module command: the request comes from the subclass, then doCommand builds and sends
 * the packet, receives the answer and hands it to processOutputData. That method dispatches on the
 * answer opcode and the CommandTraits. Every failure found here is recorded through Fail, with the
 * code's text, and returned.
 */
#include "tobrak/fpmi/src/fpmi_command.h"

#include "tobrak/fpmi/src/fpmi_codes.h"
#include "tobrak/fputilwin/src/error_record.h"
#include "tobrak/fputilwin/src/trace.h"

namespace tobrak {
namespace {

constexpr char kFacility[] = "FPMI";
constexpr char kFile[] = "frmfpmicommand";

// The default argument is evaluated at each call, so the trace records the line of the Step call
// rather than of this helper.
void Step(const char* text, int line = __builtin_LINE()) {
  TraceInfo(kFacility, kFile, "AFpmiCommand::doCommand", text, line);
}

}  // namespace

AFpmiCommand::AFpmiCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, const CommandTraits& traits,
                           const ObjectFactory& factory)
    : opcode_(opcode),
      timeout_ms_(timeout_ms),
      connection_id_(connection_id),
      factory_(factory),
      request_(factory),
      answer_(factory),
      traits_(traits) {}

uint32_t AFpmiCommand::doCommand(SerialComm& comm, bool wait_for_answer, bool repeat_when_busy, uint16_t extra_tries,
                                 uint16_t pause_ms) {
  Step("request input data");
  DataBlock request;
  uint32_t rc = requestInputData(&request);
  if (rc != 0) return rc;
  Step("build command packet");
  rc = request_.build(opcode_, connection_id_, request, number_, count_);
  if (rc != 0) return rc;
  Step("send command to DSP module");
  // With repeat_when_busy the packet goes out up to extra_tries + 1 times, so run's 2 tries give
  // three sends with 3000 ms pauses; only kFpmiBusy repeats, and a final busy result is returned.
  const int sends = repeat_when_busy ? extra_tries + 1 : 1;
  for (int i = 0; i < sends; ++i) {
    rc = request_.send(comm);
    if (rc != kFpmiBusy) break;
    factory_.sleeper().SleepMs(pause_ms);
  }
  // Without waiting, no answer is read and the results and status_ keep their previous values.
  if (rc != 0 || !wait_for_answer) return rc;
  Step("wait for command from DSP module");
  rc = answer_.receive(comm, connection_id_, timeout_ms_);
  if (rc != 0) return rc;
  Step("process output data");
  return processOutputData();
}

uint16_t AFpmiCommand::answerOpcode() const {
  uint16_t op = 0;
  answer_.getOpcode(&op);
  return op;
}

uint32_t AFpmiCommand::Fail(const char* suffix, uint32_t code, const std::string& extra) {
  const std::string method = std::string(traits_.cls) + suffix;
  ReportError(kFacility, traits_.file, traits_.cls, method.c_str(), kLevelError, code, FpmiCodeText(code) + extra);
  return code;
}

uint32_t AFpmiCommand::extractAnswer(const DataBlock&) { return 0; }

uint32_t AFpmiCommand::processOutputData() {
  const uint16_t op = answerOpcode();
  const DataBlock& data = answer_.collected();
  // An answer of 0 in the traits marks a status-only command, so this branch is skipped and only a
  // status answer can succeed.
  if (traits_.answer != 0 && op == traits_.answer) {
    if (data.size() < traits_.min_length) return Fail("::processOutputData", kFpmiShortAnswer, "");
    return extractAnswer(data);
  }
  if (op == kAnsStatus) {
    if (data.size() < 4) return Fail("::processOutputData", kFpmiShortAnswer, "");
    status_ = data.U32At(0);
    return checkStatusCode(status_);
  }
  if (acceptOtherAnswer(op)) return 0;
  return Fail("::processOutputData", kFpmiWrongOpcode, " OpCode (" + std::to_string(op) + ")");
}

uint32_t AFpmiCommand::checkStatusCode(uint32_t status) {
  if (status == 0) return 0;
  uint32_t result = traits_.failure;
  // Every range is checked, so the last matching range decides, and a status outside all of them
  // becomes traits_.failure; both cases go through Fail as errors.
  for (const auto& [lo, hi] : traits_.accepted) {
    if (status >= lo && status <= hi) result = status;
  }
  return Fail("::checkStatusCode", result, " ReturnStatus (" + std::to_string(status) + ")");
}

}  // namespace tobrak
