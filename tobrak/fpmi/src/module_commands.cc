/*
 * Defines the concrete module commands. Each one pairs a CommandTraits table with a subclass of
 * AFpmiCommand. The table names the class and file for records, gives the answer opcode with data
 * and its minimum length, lists the module statuses returned unchanged, and sets the code used for
 * any other status. The subclass builds its request in requestInputData. When the command answers
 * with data, the subclass decodes it in extractAnswer into members that are read after run
 * returns.
 */
#include "tobrak/fpmi/src/module_commands.h"

#include "tobrak/fpmi/src/fpmi_codes.h"
#include "tobrak/fputilwin/src/trace.h"

namespace tobrak {
namespace {

using R = std::pair<uint32_t, uint32_t>;
// Turns a single status into a one-value range, so single codes and spans share one list; every
// range includes both of its ends.
R One(uint32_t v) { return {v, v}; }

// A status-only command, since its answer opcode is 0. Example: status 0xC6000003 is returned as
// it is, and 0xC6000005 is reported as 0xC0100201.
const CommandTraits kConnect{"ConnectCommand", "fcconnect", 0, 0,
                             {One(0xC6000002), One(0xC6000003), One(0xC6100110)}, 0xC0100201};
// The minimum length is the whole record, so extractAnswer can copy kModuleStatusSize bytes
// without checking the length again.
const CommandTraits kModuleStatus{"GetModuleStatusCommand", "fcmodulestatus", kAnsModuleStatus, kModuleStatusSize,
                                  {One(0xC6000002)}, 0xC0100202};
// The span R{0xC6100132, 0xC6100139} passes on all eight statuses from the first value to the
// last.
const CommandTraits kSetConfig{"SetModuleConfigCommand",
                               "fcsetmoduleconfig",
                               0,
                               0,
                               {One(0xC4010001), One(0xC4010002), One(0xC6000002), One(0xC6000003), One(0xC6000006),
                                One(0xC6100130), R{0xC6100132, 0xC6100139}},
                               0xC0100312};
// The minimum is the wire size, which guarantees that FromWire has its 68 bytes.
const CommandTraits kGetConfig{"GetModuleConfigCommand", "fcmoduleconfig", kAnsModuleConfig, kModuleConfigWireSize,
                               {One(0xC6000002), One(0xC6000003), One(0xC6100130)}, 0xC0100204};
const CommandTraits kFlash{"GetFlashStatusCommand", "fcgetflash", kAnsFlashStatus, kFlashStatusSize,
                           {One(0xC6000002)}, 0xC0100205};
const CommandTraits kSelfTest{"ModuleSelfTestCommand", "fcselftest", kAnsSelfTest, kTestResultSize,
                              {One(0xC6000002), One(0xC6000003), One(0xC6100160)}, 0xC0100206};
// A minimum of 6 bytes covers the three 16-bit words that extractAnswer reads.
const CommandTraits kStartFw{"StartFwDownloadCommand", "fcstartdownload", kAnsFwDownload, 6,
                             {One(0xC6000003), One(0xC61001E0)}, 0xC0100207};
// A minimum of 2 bytes covers the single result word.
const CommandTraits kFwCode{"ResumeFwCodeCommand", "fcresumefwcode", kAnsFwCode, 2,
                            {One(0xC204F001), One(0xC204F002), One(0xC6000003), One(0xC61001E1)}, 0xC0100208};
// A status-only command: the module answers the checksum with a status alone, and any status not
// listed becomes 0xC0100209.
const CommandTraits kFwChecksum{"ResumeFwChecksumCommand",
                                "fcresumefwchecksum",
                                0,
                                0,
                                {One(0xC204F001), One(0xC204F002), One(0xC6000003), One(0xC61001E0),
                                 One(0xC61001E1), One(0xC61001F0), One(0xC61001F1)},
                                0xC0100209};
// A minimum of 4 bytes covers the two words that extractAnswer reads.
const CommandTraits kIdentify{"OnlineIdentifyCommand",
                              "fconlineidentify",
                              kAnsIdentify,
                              4,
                              {R{0xC2021080, 0xC2021084}, R{0xC202F001, 0xC202F004}, R{0xC203F001, 0xC203F003},
                               One(0xC4010003), R{0xC6000002, 0xC6000004}, One(0xC6000006), One(0xC6200210)},
                              0xC0100214};
// A minimum of 2 bytes, although extractAnswer keeps the whole answer whatever its length.
const CommandTraits kEncode{"OnlineEncodeCommand",
                            "fconlineencode",
                            kAnsEncode,
                            2,
                            {R{0xC2021080, 0xC2021084}, R{0xC202F001, 0xC202F003}, R{0xC203F001, 0xC203F003},
                             R{0xC6000002, 0xC6000004}, One(0xC6000006)},
                            0xC0100218};
// A minimum of 2 bytes covers the one word that extractAnswer reads.
const CommandTraits kStartEnroll{"StartEnrollCommand",
                                 "fcstartenroll",
                                 kAnsEnrollRequest,
                                 2,
                                 {One(0xC4010004), One(0xC4010007), One(0xC6000002), One(0xC6000003),
                                  One(0xC6000006), One(0xC6400401), One(0xC6400402), One(0xC68004E0),
                                  One(0xC68004F0)},
                                 0xC010021F};
// Shares its answer opcode with kStartEnroll and reads one word in the same way.
const CommandTraits kEnrollFinger{"ResumeEnrollFingerCommand",
                                  "fcenrollref",
                                  kAnsEnrollRequest,
                                  2,
                                  {R{0xC202F001, 0xC202F003}, One(0xC203F001), One(0xC203F002), One(0xC4010001),
                                   R{0xC6000003, 0xC6000005}, One(0xC68004E0), One(0xC68004E1)},
                                  0xC0100222};
// A status-only command, like the other tables with answer 0.
const CommandTraits kEnrollPerson{"ResumeEnrollPersonCommand",
                                  "fcenrollperson",
                                  0,
                                  0,
                                  {One(0xC4010001), One(0xC6000003), One(0xC6000005), One(0xC6400401),
                                   One(0xC6400404), One(0xC68004F0)},
                                  0xC0100221};
const CommandTraits kAddPerson{"AddPersonCommand",
                               "fcaddperson",
                               0,
                               0,
                               {One(0xC4010001), One(0xC4010004), One(0xC6000002), One(0xC6000003), One(0xC6000006),
                                One(0xC6400404), One(0xC6400410)},
                               0xC0100228};
// Only the minimum length is checked here; SplitPersonAnswer then enforces the exact layout.
const CommandTraits kGetPerson{"GetPersonCommand",
                               "fcgetperson",
                               kAnsPerson,
                               8,
                               {One(0xC4010003), One(0xC4010006), One(0xC4010008), One(0xC6000002), One(0xC6000003),
                                One(0xC6000006), R{0xC6400401, 0xC6400403}},
                               0xC0100229};
const CommandTraits kDeletePerson{"DeletePersonCommand",
                                  "fcdeleteperson",
                                  0,
                                  0,
                                  {One(0xC4010003), One(0xC4010006), One(0xC4010008), One(0xC6000002),
                                   One(0xC6000003), One(0xC6000006), One(0xC6400401), One(0xC6400402),
                                   One(0xC6400430)},
                                  0xC010022F};
const CommandTraits kChangePerson{"ChangePersonDataCommand",
                                  "fcchangeperson",
                                  0,
                                  0,
                                  {One(0xC4010003), One(0xC4010006), One(0xC6000002), One(0xC6000003),
                                   One(0xC6000006), One(0xC6400401), One(0xC6400404)},
                                  0xC010022B};
// A minimum of 2 bytes covers the person ID word.
const CommandTraits kPersonID{"GetPersonIDCommand", "fcpersonid", kAnsPersonID, 2,
                              {One(0xC6000002), One(0xC6000003), One(0xC6000006), One(0xC6400401)}, 0xC010022C};

// Appends the words in list order, so the first value is the first word on the wire.
DataBlock U16s(std::initializer_list<uint16_t> words) {
  DataBlock out;
  for (uint16_t w : words) out.AppendU16(w);
  return out;
}

}  // namespace

// Six bytes made of the person ID, the reference ID and the mode, in that order; both
// GetPersonCommand and DeletePersonCommand send this request.
DataBlock PersonRequest(uint16_t person_id, uint16_t reference_id, uint16_t mode) {
  return U16s({person_id, reference_id, mode});
}

// The layout is a 16-bit length l1, l1 bytes of person data, a 16-bit length l2 and then l2 bytes
// of references. Example: l1 = 3 and l2 = 2 need exactly 9 bytes, and the second length sits at
// offset 5.
bool SplitPersonAnswer(const DataBlock& data, DataBlock* person, DataBlock* references) {
  if (data.size() < 4) return false;
  const size_t l1 = data.U16At(0);
  // This check ensures that the second length field, at offsets 2 + l1 and 3 + l1, lies inside the
  // data before it is read.
  if (data.size() < l1 + 4) return false;
  const size_t l2 = data.U16At(2 + l1);
  // The total must match exactly, so trailing bytes are rejected as well as a shortfall.
  if (data.size() != l1 + 2 + l2 + 2) return false;
  // The person data is assigned before the references, so on a later failure it may already hold
  // new bytes; the caller clears both.
  if (person->Assign(data.data() + 2, l1) != 0) return false;
  return references->Assign(data.data() + 4 + l1, l2) == 0;
}

ConnectCommand::ConnectCommand(uint16_t op, uint32_t to, uint8_t conn, uint16_t id, uint16_t trsize,
                               const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kConnect, f), id_(id), trsize_(trsize) {
  // The trace text is built only when info tracing is wanted.
  if (TraceWanted(kTraceInfo)) {
    TraceInfo("FPMI", "fcconnect", "ConnectCommand::ConnectCommand",
              "\nModuleConnection.ID=" + Dec(id) + " / ModuleConnection.TRSIZE=" + Dec(trsize));
  }
}
// The request is the ID word followed by the transfer-size word.
uint32_t ConnectCommand::requestInputData(DataBlock* out) {
  *out = U16s({id_, trsize_});
  return 0;
}

GetModuleStatusCommand::GetModuleStatusCommand(uint16_t op, uint32_t to, uint8_t conn, const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kModuleStatus, f) {}
// The command sends no data; the request is cleared to an empty block.
uint32_t GetModuleStatusCommand::requestInputData(DataBlock* out) {
  out->Clear();
  return 0;
}
uint32_t GetModuleStatusCommand::extractAnswer(const DataBlock& data) {
  if (TraceWanted(kTraceInfo)) {
    TraceInfo("CTRL", "rcmodulestatus", "extractModuleStatus",
              "\nexpected Length:" + Dec(kModuleStatusSize) + " / length of data :" + Dec(data.size()) +
                  "modulstatus:\n" + HexDump(data.data(), kModuleStatusSize));
  }
  // Any bytes beyond the record are ignored; processOutputData has already ensured at least
  // kModuleStatusSize bytes.
  std::copy(data.data(), data.data() + kModuleStatusSize, record_.bytes.begin());
  return 0;
}

SetModuleConfigCommand::SetModuleConfigCommand(uint16_t op, uint32_t to, uint8_t conn,
                                               const FpmiData::ModuleConfig& config, const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kSetConfig, f), config_(config) {}
uint32_t SetModuleConfigCommand::requestInputData(DataBlock* out) {
  *out = config_.ToWire();
  // Any size other than kModuleConfigWireSize is reported as kFpmiNoMemory, and the request is not
  // sent.
  return out->size() == kModuleConfigWireSize ? 0 : kFpmiNoMemory;
}

GetModuleConfigCommand::GetModuleConfigCommand(uint16_t op, uint32_t to, uint8_t conn, uint16_t selector,
                                               const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kGetConfig, f), selector_(selector) {}
// The request is the single selector word.
uint32_t GetModuleConfigCommand::requestInputData(DataBlock* out) {
  *out = U16s({selector_});
  return 0;
}
uint32_t GetModuleConfigCommand::extractAnswer(const DataBlock& data) {
  // The whole config_ is replaced, so no values from an earlier answer remain.
  config_ = FpmiData::ModuleConfig::FromWire(data.data());
  return 0;
}

GetFlashStatusCommand::GetFlashStatusCommand(uint16_t op, uint32_t to, uint8_t conn, const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kFlash, f) {}
// The command sends no data; the request is cleared to an empty block.
uint32_t GetFlashStatusCommand::requestInputData(DataBlock* out) {
  out->Clear();
  return 0;
}
uint32_t GetFlashStatusCommand::extractAnswer(const DataBlock& data) {
  // The four values are read from bytes 0 to 11 of the answer, at offsets 0, 4, 8 and 10.
  flash_.value1 = data.U32At(0);
  flash_.value2 = data.U32At(4);
  flash_.value3 = data.U16At(8);
  flash_.value4 = data.U16At(10);
  return 0;
}

ModuleSelfTestCommand::ModuleSelfTestCommand(uint16_t op, uint32_t to, uint8_t conn, uint32_t flags,
                                             const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kSelfTest, f), flags_(flags) {}
uint32_t ModuleSelfTestCommand::requestInputData(DataBlock* out) {
  out->Clear();
  // The request is the flags as one 32-bit value, and the result code of the append is returned as
  // the result of the request.
  return out->AppendU32(flags_);
}
uint32_t ModuleSelfTestCommand::extractAnswer(const DataBlock& data) {
  if (TraceWanted(kTraceInfo)) {
    TraceInfo("CTRL", "fcselftest", "ModuleSelfTestCommand::processOutputData",
              "sizeof(FpmiData::TestResult)=" + Dec(kTestResultSize) + "\nFpmiData::TestResult: " +
                  HexDump(data.data(), kTestResultSize));
  }
  // The six words are read from offsets 0, 4, 8, 12, 16 and 20, which is 24 bytes in all.
  for (size_t i = 0; i < 6; ++i) result_.words[i] = data.U32At(4 * i);
  return 0;
}

StartFwDownloadCommand::StartFwDownloadCommand(uint16_t op, uint32_t to, uint8_t conn, uint16_t start,
                                               const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kStartFw, f), start_(start) {}
// The request is the single start word.
uint32_t StartFwDownloadCommand::requestInputData(DataBlock* out) {
  *out = U16s({start_});
  return 0;
}
uint32_t StartFwDownloadCommand::extractAnswer(const DataBlock& data) {
  // The three words come from offsets 0, 2 and 4, which fill the 6 bytes of the minimum length.
  for (size_t i = 0; i < 3; ++i) words_[i] = data.U16At(2 * i);
  return 0;
}

ResumeFwCodeCommand::ResumeFwCodeCommand(uint16_t op, uint32_t to, uint8_t conn, const DataBlock& code,
                                         uint8_t number, uint8_t count, const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kFwCode, f), code_(code) {
  // The number and count go into the packet header through request_.build, so each block of a
  // multi-packet code transfer carries its own position.
  setPacketNumbers(number, count);
}
uint32_t ResumeFwCodeCommand::requestInputData(DataBlock* out) {
  *out = code_;
  return 0;
}
uint32_t ResumeFwCodeCommand::extractAnswer(const DataBlock& data) {
  // Only the first word of the answer is kept as the result.
  result_ = data.U16At(0);
  return 0;
}

// A shared base for commands whose request is a caller's block sent verbatim. The traits passed in
// by each subclass decide how statuses are mapped.
BlockStatusCommand::BlockStatusCommand(uint16_t op, uint32_t to, uint8_t conn, const DataBlock& block,
                                       const CommandTraits& traits, const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, traits, f), block_(block) {}
uint32_t BlockStatusCommand::requestInputData(DataBlock* out) {
  *out = block_;
  return 0;
}

// Status-only: kFwChecksum has answer 0, so success depends on a status of 0.
ResumeFwChecksumCommand::ResumeFwChecksumCommand(uint16_t op, uint32_t to, uint8_t conn, const DataBlock& checksum,
                                                 const ObjectFactory& f)
    : BlockStatusCommand(op, to, conn, checksum, kFwChecksum, f) {}
// Sends the person block verbatim and maps statuses through kEnrollPerson.
ResumeEnrollPersonCommand::ResumeEnrollPersonCommand(uint16_t op, uint32_t to, uint8_t conn, const DataBlock& person,
                                                     const ObjectFactory& f)
    : BlockStatusCommand(op, to, conn, person, kEnrollPerson, f) {}
// Sends the person block verbatim and maps statuses through kChangePerson.
ChangePersonDataCommand::ChangePersonDataCommand(uint16_t op, uint32_t to, uint8_t conn, const DataBlock& person,
                                                 const ObjectFactory& f)
    : BlockStatusCommand(op, to, conn, person, kChangePerson, f) {}

OnlineIdentifyCommand::OnlineIdentifyCommand(uint16_t op, uint32_t to, uint8_t conn, uint16_t mode,
                                             const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kIdentify, f), mode_(mode) {}
uint32_t OnlineIdentifyCommand::requestInputData(DataBlock* out) {
  *out = U16s({mode_});
  return 0;
}
uint32_t OnlineIdentifyCommand::extractAnswer(const DataBlock& data) {
  // The first word is kept as the person ID and the second word as second_.
  person_id_ = data.U16At(0);
  second_ = data.U16At(2);
  return 0;
}

OnlineEncodeCommand::OnlineEncodeCommand(uint16_t op, uint32_t to, uint8_t conn, uint16_t mode,
                                         const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kEncode, f), mode_(mode) {}
uint32_t OnlineEncodeCommand::requestInputData(DataBlock* out) {
  *out = U16s({mode_});
  return 0;
}
uint32_t OnlineEncodeCommand::extractAnswer(const DataBlock& data) {
  // The whole answer is kept; a copy of a different size is reported as kFpmiNoMemory.
  encoded_ = data;
  return encoded_.size() == data.size() ? 0 : kFpmiNoMemory;
}

StartEnrollCommand::StartEnrollCommand(uint16_t op, uint32_t to, uint8_t conn, uint32_t value,
                                       const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kStartEnroll, f), value_(value) {}
uint32_t StartEnrollCommand::requestInputData(DataBlock* out) {
  *out = U16s({static_cast<uint16_t>(value_), static_cast<uint16_t>(value_ >> 16)});
  return 0;
}
uint32_t StartEnrollCommand::extractAnswer(const DataBlock& data) {
  word_ = data.U16At(0);
  return 0;
}

ResumeEnrollFingerCommand::ResumeEnrollFingerCommand(uint16_t op, uint32_t to, uint8_t conn, uint16_t first,
                                                     uint16_t second, const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kEnrollFinger, f), first_(first), second_(second) {}
uint32_t ResumeEnrollFingerCommand::requestInputData(DataBlock* out) {
  *out = U16s({second_, first_});
  return 0;
}
uint32_t ResumeEnrollFingerCommand::extractAnswer(const DataBlock& data) {
  word_ = data.U16At(0);
  return 0;
}

AddPersonCommand::AddPersonCommand(uint16_t op, uint32_t to, uint8_t conn, const DataBlock& person,
                                   const DataBlock& references, const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kAddPerson, f), person_(person), references_(references) {}
uint32_t AddPersonCommand::requestInputData(DataBlock* out) {
  // Each length must fit in its 16-bit prefix. Example: a 300-byte person and empty references
  // give a 304-byte request made of 300, the 300 bytes and then 0.
  if (person_.size() > 0xFFFF || references_.size() > 0xFFFF) return kFpmiTooLong;
  out->Clear();
  uint32_t rc = out->AppendU16(static_cast<uint16_t>(person_.size()));
  // Each append runs only after the previous one succeeded, so the first failing append's code is
  // returned.
  if (rc == 0) rc = out->Append(person_);
  if (rc == 0) rc = out->AppendU16(static_cast<uint16_t>(references_.size()));
  if (rc == 0) rc = out->Append(references_);
  return rc;
}

GetPersonCommand::GetPersonCommand(uint16_t op, uint32_t to, uint8_t conn, uint16_t person_id,
                                   uint16_t reference_id, uint16_t mode, const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kGetPerson, f), person_id_(person_id), reference_id_(reference_id), mode_(mode) {
  if (TraceWanted(kTraceInfo)) {
    TraceInfo("FPMI", "fcgetperson", "GetPersonCommand::GetPersonCommand",
              "dpersID=" + Dec(person_id) + " / dRefID=" + Dec(reference_id) + " / dReqMode=" + Dec(mode));
    TraceInfo("FPMI", "fcgetperson", "GetPersonCommand::GetPersonCommand", "REQUEST: sizeof(dPersonRequest)=6");
  }
}
uint32_t GetPersonCommand::requestInputData(DataBlock* out) {
  *out = PersonRequest(person_id_, reference_id_, mode_);
  return 0;
}
uint32_t GetPersonCommand::extractAnswer(const DataBlock& data) {
  // A malformed answer leaves both blocks empty rather than partly filled, and is reported as a
  // short answer.
  if (!SplitPersonAnswer(data, &person_, &references_)) {
    person_.Clear();
    references_.Clear();
    return Fail("::processOutputData", kFpmiShortAnswer, "");
  }
  return 0;
}

DeletePersonCommand::DeletePersonCommand(uint16_t op, uint32_t to, uint8_t conn, uint16_t person_id,
                                         uint16_t reference_id, uint16_t mode, const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kDeletePerson, f), person_id_(person_id), reference_id_(reference_id), mode_(mode) {
  if (TraceWanted(kTraceInfo)) {
    TraceInfo("FPMI", "fcdeleteperson", "DeletePersonCommand::DeletePersonCommand",
              "dpersID=" + Dec(person_id) + " / dRefID=" + Dec(reference_id) + " / dReqMode=" + Dec(mode));
  }
}
uint32_t DeletePersonCommand::requestInputData(DataBlock* out) {
  *out = PersonRequest(person_id_, reference_id_, mode_);
  return 0;
}

GetPersonIDCommand::GetPersonIDCommand(uint16_t op, uint32_t to, uint8_t conn, uint16_t mode, const ObjectFactory& f)
    : AFpmiCommand(op, to, conn, kPersonID, f), mode_(mode) {}
uint32_t GetPersonIDCommand::requestInputData(DataBlock* out) {
  *out = U16s({mode_});
  return 0;
}
uint32_t GetPersonIDCommand::extractAnswer(const DataBlock& data) {
  // The person ID is the first word of the answer; the trace is written only when info tracing is
  // enabled.
  person_id_ = data.U16At(0);
  if (TraceWanted(kTraceInfo)) TraceInfo("CTRL", "fcpersonid", "GetPersonIDCommand::getPersonID", "PersonID: " + Dec(person_id_));
  return 0;
}

}  // namespace tobrak
