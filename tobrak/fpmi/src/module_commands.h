// One class per module command: its request layout, its answer and the
// module statuses it passes on.
#pragma once

#include <array>
#include <cstdint>

#include "tobrak/fpmi/src/fpmi_command.h"
#include "tobrak/fpmi/src/fpmi_data.h"

namespace tobrak {

// Overrides requestInputData only, so answer handling stays with AFpmiCommand; id_ and trsize_
// keep the constructor's values for that request.
class ConnectCommand : public AFpmiCommand {
 public:
  ConnectCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, uint16_t id, uint16_t trsize,
                 const ObjectFactory& f = ObjectFactory::Default());

 protected:
  uint32_t requestInputData(DataBlock* out) override;

 private:
  uint16_t id_;
  uint16_t trsize_;
};

// status() hands out a reference into record_, valid only while this command object lives; record_
// is private, so only this class's own members, extractAnswer among them, can fill it.
class GetModuleStatusCommand : public AFpmiCommand {
 public:
  GetModuleStatusCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id,
                         const ObjectFactory& f = ObjectFactory::Default());
  const FpmiData::ModuleStatus& status() const { return record_; }

 protected:
  uint32_t requestInputData(DataBlock* out) override;
  uint32_t extractAnswer(const DataBlock& data) override;

 private:
  FpmiData::ModuleStatus record_;
};

// config_ is a value member, so the command holds its own copy and the caller's ModuleConfig may
// change or go away after construction; with no extractAnswer override, it keeps no answer.
class SetModuleConfigCommand : public AFpmiCommand {
 public:
  SetModuleConfigCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id,
                         const FpmiData::ModuleConfig& config, const ObjectFactory& f = ObjectFactory::Default());

 protected:
  uint32_t requestInputData(DataBlock* out) override;

 private:
  FpmiData::ModuleConfig config_;
};

// Two separate pieces of state: selector_ is request input fixed at construction, and config_ is
// the answer side, read through config() as a reference valid only as long as the command.
class GetModuleConfigCommand : public AFpmiCommand {
 public:
  GetModuleConfigCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, uint16_t selector,
                         const ObjectFactory& f = ObjectFactory::Default());
  const FpmiData::ModuleConfig& config() const { return config_; }

 protected:
  uint32_t requestInputData(DataBlock* out) override;
  uint32_t extractAnswer(const DataBlock& data) override;

 private:
  uint16_t selector_;
  FpmiData::ModuleConfig config_;
};

// The constructor takes nothing beyond opcode, timeout, connection and factory; the only member is
// flash_, returned by reference through flash().
class GetFlashStatusCommand : public AFpmiCommand {
 public:
  GetFlashStatusCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id,
                        const ObjectFactory& f = ObjectFactory::Default());
  const FpmiData::FlashStatus& flash() const { return flash_; }

 protected:
  uint32_t requestInputData(DataBlock* out) override;
  uint32_t extractAnswer(const DataBlock& data) override;

 private:
  FpmiData::FlashStatus flash_;
};

// flags_ is the caller's request input and result_ the answer side; result() returns a reference,
// so copy the TestResult if it must outlive the command.
class ModuleSelfTestCommand : public AFpmiCommand {
 public:
  ModuleSelfTestCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, uint32_t flags,
                        const ObjectFactory& f = ObjectFactory::Default());
  const FpmiData::TestResult& result() const { return result_; }

 protected:
  uint32_t requestInputData(DataBlock* out) override;
  uint32_t extractAnswer(const DataBlock& data) override;

 private:
  uint32_t flags_;
  FpmiData::TestResult result_;
};

class StartFwDownloadCommand : public AFpmiCommand {
 public:
  StartFwDownloadCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, uint16_t start,
                         const ObjectFactory& f = ObjectFactory::Default());
  const std::array<uint16_t, 3>& words() const { return words_; }

 protected:
  uint32_t requestInputData(DataBlock* out) override;
  uint32_t extractAnswer(const DataBlock& data) override;

 private:
  uint16_t start_;
  // The {} initialiser zeroes all three words, so words() never returns indeterminate values.
  std::array<uint16_t, 3> words_{};
};

// code_ is the command's own copy of the caller's block; result_ is 0 until written, and that 0 is
// what result() gives before then.
class ResumeFwCodeCommand : public AFpmiCommand {
 public:
  ResumeFwCodeCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, const DataBlock& code,
                      uint8_t number, uint8_t count, const ObjectFactory& f = ObjectFactory::Default());
  uint16_t result() const { return result_; }

 protected:
  uint32_t requestInputData(DataBlock* out) override;
  uint32_t extractAnswer(const DataBlock& data) override;

 private:
  DataBlock code_;
  uint16_t result_ = 0;
};

// Commands whose request is a data block as given and whose answer is a
// status: ResumeFwChecksum, ResumeEnrollPerson, ChangePersonData.
class BlockStatusCommand : public AFpmiCommand {
 public:
  // The only constructor, with no default for traits or factory, so each derived command must pass
  // both; block_ is a copy, so the caller may reuse its DataBlock.
  BlockStatusCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, const DataBlock& block,
                     const CommandTraits& traits, const ObjectFactory& f);

 protected:
  uint32_t requestInputData(DataBlock* out) override;

 private:
  DataBlock block_;
};

// Adds only a constructor: request building and answer handling are those of BlockStatusCommand.
class ResumeFwChecksumCommand : public BlockStatusCommand {
 public:
  ResumeFwChecksumCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, const DataBlock& checksum,
                          const ObjectFactory& f = ObjectFactory::Default());
};

// Another constructor-only subclass; its behaviour is BlockStatusCommand's.
class ResumeEnrollPersonCommand : public BlockStatusCommand {
 public:
  ResumeEnrollPersonCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, const DataBlock& person,
                            const ObjectFactory& f = ObjectFactory::Default());
};

class ChangePersonDataCommand : public BlockStatusCommand {
 public:
  ChangePersonDataCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, const DataBlock& person,
                          const ObjectFactory& f = ObjectFactory::Default());
};

// person_id_ and second_ start at 0, so personId() and secondWord() read 0 until a member sets
// them; mode_ is the request input.
class OnlineIdentifyCommand : public AFpmiCommand {
 public:
  OnlineIdentifyCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, uint16_t mode,
                        const ObjectFactory& f = ObjectFactory::Default());
  uint16_t personId() const { return person_id_; }
  uint16_t secondWord() const { return second_; }

 protected:
  uint32_t requestInputData(DataBlock* out) override;
  uint32_t extractAnswer(const DataBlock& data) override;

 private:
  uint16_t mode_;
  uint16_t person_id_ = 0;
  uint16_t second_ = 0;
};

// encoded() returns a reference to encoded_, tied to this command's lifetime; mode_ is the only
// input the constructor adds.
class OnlineEncodeCommand : public AFpmiCommand {
 public:
  OnlineEncodeCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, uint16_t mode,
                      const ObjectFactory& f = ObjectFactory::Default());
  const DataBlock& encoded() const { return encoded_; }

 protected:
  uint32_t requestInputData(DataBlock* out) override;
  uint32_t extractAnswer(const DataBlock& data) override;

 private:
  uint16_t mode_;
  DataBlock encoded_;
};

// Worked value: person 7 with finger 3 is passed as 0x00030007, that is 3 << 16 | 7; word_ starts
// at 0 and is what requestWord() returns.
class StartEnrollCommand : public AFpmiCommand {
 public:
  // `value`: the person ID in the low word, the finger index in the high.
  StartEnrollCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, uint32_t value,
                     const ObjectFactory& f = ObjectFactory::Default());
  uint16_t requestWord() const { return word_; }

 protected:
  uint32_t requestInputData(DataBlock* out) override;
  uint32_t extractAnswer(const DataBlock& data) override;

 private:
  uint32_t value_;
  uint16_t word_ = 0;
};

// first_ and second_ keep the two constructor words apart so their send order can differ from the
// argument order; word_ starts at 0.
class ResumeEnrollFingerCommand : public AFpmiCommand {
 public:
  // Sent as `second`, then `first`: the enrolment manager passes the mode
  // first and the continue word second.
  ResumeEnrollFingerCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, uint16_t first,
                            uint16_t second, const ObjectFactory& f = ObjectFactory::Default());
  uint16_t requestWord() const { return word_; }

 protected:
  uint32_t requestInputData(DataBlock* out) override;
  uint32_t extractAnswer(const DataBlock& data) override;
  // True for kAnsEnrollFingerDone alone; every other opcode gets false from this override.
  bool acceptOtherAnswer(uint16_t opcode) override { return opcode == kAnsEnrollFingerDone; }

 private:
  uint16_t first_;
  uint16_t second_;
  uint16_t word_ = 0;
};

// Two value members keep copies of the person and reference blocks; there is no extractAnswer
// override, so no answer is kept here.
class AddPersonCommand : public AFpmiCommand {
 public:
  AddPersonCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, const DataBlock& person,
                   const DataBlock& references, const ObjectFactory& f = ObjectFactory::Default());

 protected:
  uint32_t requestInputData(DataBlock* out) override;

 private:
  DataBlock person_;
  DataBlock references_;
};

// person_id_, reference_id_ and mode_ are the three PersonRequest inputs; person_ and references_
// are the two halves of the answer, both returned by reference.
class GetPersonCommand : public AFpmiCommand {
 public:
  GetPersonCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, uint16_t person_id,
                   uint16_t reference_id, uint16_t mode, const ObjectFactory& f = ObjectFactory::Default());
  const DataBlock& personData() const { return person_; }
  const DataBlock& references() const { return references_; }

 protected:
  uint32_t requestInputData(DataBlock* out) override;
  uint32_t extractAnswer(const DataBlock& data) override;

 private:
  uint16_t person_id_;
  uint16_t reference_id_;
  uint16_t mode_;
  DataBlock person_;
  DataBlock references_;
};

// Keeps the same three request words as GetPersonCommand but has no extractAnswer override, so it
// keeps no answer data.
class DeletePersonCommand : public AFpmiCommand {
 public:
  DeletePersonCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, uint16_t person_id,
                      uint16_t reference_id, uint16_t mode, const ObjectFactory& f = ObjectFactory::Default());

 protected:
  uint32_t requestInputData(DataBlock* out) override;

 private:
  uint16_t person_id_;
  uint16_t reference_id_;
  uint16_t mode_;
};

// mode_ is request input; person_id_ is 0 until written, and personId() returns it by value.
class GetPersonIDCommand : public AFpmiCommand {
 public:
  GetPersonIDCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, uint16_t mode,
                     const ObjectFactory& f = ObjectFactory::Default());
  uint16_t personId() const { return person_id_; }

 protected:
  uint32_t requestInputData(DataBlock* out) override;
  uint32_t extractAnswer(const DataBlock& data) override;

 private:
  uint16_t mode_;
  uint16_t person_id_ = 0;
};

// The person request of GetPerson and DeletePerson, and the layout of an
// AddPerson request and a GetPerson answer: u16 L1, L1 bytes, u16 L2, L2
// bytes. Split gives false unless the lengths add up exactly.
DataBlock PersonRequest(uint16_t person_id, uint16_t reference_id, uint16_t mode);
// Example: a length word 2, two bytes, a length word 1, one byte is 2 + 2 + 2 + 1 = 7 bytes and
// splits into a 2-byte person and a 1-byte references block; 6 or 8 bytes give false.
bool SplitPersonAnswer(const DataBlock& data, DataBlock* person, DataBlock* references);

}  // namespace tobrak
