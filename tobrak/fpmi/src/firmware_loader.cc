/*
 * Loads a firmware image file into the module in three steps that handleDownload runs in order.
 * The start step reads the file into image_, checks the start address, the length word and the
 * signature words, then sends StartFwDownload, whose first answer word is kept as the block size.
 * The code step sends the image in numbered blocks and folds an XOR checksum over it. The checksum
 * step sends that sum. Every failure sets kEnd and returns at once.
 */
#include "tobrak/fpmi/src/firmware_loader.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "tobrak/fpmi/src/fpmi_codes.h"
#include "tobrak/fpmi/src/module_commands.h"
#include "tobrak/fputilwin/src/error_record.h"
#include "tobrak/fputilwin/src/trace.h"

namespace tobrak {
namespace {

constexpr char kFacility[] = "FPMI";
constexpr char kFile[] = "fcfirmwareloader";
// Pause before the first code block, taken on the factory's sleeper.
constexpr uint32_t kPrepareMs = 1500;
// The header checks read up to this offset, so a file shorter than this is refused after reading.
// A file of 194 to 215 bytes passes the length test but fails here.
constexpr size_t kTestedBytes = 216;
constexpr size_t kShortest = 194;
// 255 blocks of the largest block size a module can name.
constexpr size_t kLongestKept = 255u * 0xFFFFu;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Bytes 01 02 03 04 read as 0x04030201.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Builds the trace text only when error tracing is wanted; the line defaults to the caller's.
void Refuse(const std::string& text, int line = __builtin_LINE()) {
  if (!TraceWanted(kTraceError)) return;
  TraceScope scope;
  scope.Write(kTraceError, kFacility, kFile, "FirmwareLoader::startDownload", line, text);
}

// Rewinds so the read starts at byte 0. A failed seek returns -1, which the length check then
// refuses.
long FileLength(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long n = std::ftell(f);
  std::rewind(f);
  return n;
}

}  // namespace

FirmwareLoader::FirmwareLoader(const FirmwareParams& params, const ObjectFactory& factory)
    : params_(params), factory_(factory) {}

uint32_t FirmwareLoader::handleDownload(SerialComm& comm) {
  // A missing file name fails before any state runs.
  if (params_.file_name.empty()) return kFwEmpty;
  uint32_t result = 0;
  for (;;) {
    switch (state_) {
      case kStart:
        result = startDownload(comm);
        if (result != 0) return result;
        break;
      case kCode:
        result = resumeFwCode(comm);
        if (result != 0) return result;
        break;
      // The checksum step is the last, so its code is the result.
      case kChecksum: return resumeFwChecksum(comm);
      case kEnd: return result;
      default:
        ReportError(kFacility, kFile, "FirmwareLoader", "FirmwareLoader::handleDownload", kLevelError,
                    kFpmiEnrollState, FpmiCodeText(kFpmiEnrollState));
        return kFpmiEnrollState;
    }
  }
}

uint32_t FirmwareLoader::startDownload(SerialComm& comm) {
  TraceInfo(kFacility, kFile, "FirmwareLoader::startDownload", "send StartFwDownload");
  File f(std::fopen(params_.file_name.c_str(), "rb"));
  if (!f) return kFwOpen;
  const long length = FileLength(f.get());
  if (length < static_cast<long>(kShortest)) return kFwCorrupt;
  // More than 255 blocks at any block size is refused by the code step; no
  // need to hold more of such a file.
  const size_t keep = std::min<size_t>(static_cast<size_t>(length), kLongestKept);
  image_.assign(keep, 0);
  // A file too long to keep is still read up to the cap; the flag makes the code step refuse it.
  image_too_long_ = static_cast<size_t>(length) > kLongestKept;
  // A short read empties image_, so a later code step finds nothing to send.
  if (std::fread(image_.data(), 1, keep, f.get()) != keep || keep < kTestedBytes) {
    image_.clear();
    return kFwCorrupt;
  }
  f.reset();
  const uint8_t* head = image_.data();
  char value[32];
  uint32_t v = Le32(head);
  if (v != kFwStartAddress) {
    std::snprintf(value, sizeof value, "%x", v);
    Refuse(std::string("( *vpTestDWORD != FW_START_ADDRESS )->  *vpTestDWORD=") + value);
    return kFwCorrupt;
  }
  v = Le32(head + 4);
  if (v >= kFwMaxLength) {
    std::snprintf(value, sizeof value, "%x", v);
    Refuse(std::string("( *vpTestDWORD >= FW_MAX_LENGTH ->  *vpTestDWORD=") + value);
    return kFwCorrupt;
  }
  // The signature words start at byte 184, one 32-bit word each.
  for (size_t i = 0; i < kFirmwareSignature.size(); ++i) {
    v = Le32(head + 184 + 4 * i);
    if (v != kFirmwareSignature[i]) {
      std::snprintf(value, sizeof value, "%x", v);
      Refuse("( *vpTestDWORD != cgsFirmwareSignature[index] )/  index = " + std::to_string(i) + " " + value);
      return kFwCorrupt;
    }
  }
  StartFwDownloadCommand start(kOpStartFwDownload, params_.timeout_1110,
                               static_cast<uint8_t>(params_.connection_id), params_.start_word, factory_);
  uint32_t rc = start.run(comm);
  // 0xC0100207 is the same code a rejected StartFwDownload status yields.
  if (rc == 0 && start.answerOpcode() != kAnsFwDownload) rc = 0xC0100207;
  if (rc != 0) {
    state_ = kEnd;
    return rc;
  }
  answer_ = start.words();
  state_ = kCode;
  return 0;
}

uint32_t FirmwareLoader::resumeFwCode(SerialComm& comm) {
  TraceInfo(kFacility, kFile, "FirmwareLoader::resumeFwCode", "send resumeFwCode");
  const size_t length = image_.size();
  if (length == 0) return kFwEmpty;
  // For example, 256 from the module.
  const size_t block = answer_[0];
  // A module that names no block size gets nothing: the count would divide by it.
  if (block == 0 || image_too_long_) return kFwTooManyPackets;
  // For a 1000-byte image and 256-byte blocks: whole is 3 and count is 4, with a last block of 232
  // bytes. Refusing whole ≥ 255 keeps count at most 255, so the packet number fits a byte.
  const size_t whole = length / block;
  if (whole >= 255) return kFwTooManyPackets;
  const size_t count = whole + (length % block != 0 ? 1 : 0);
  factory_.sleeper().SleepMs(kPrepareMs);
  uint32_t checksum = 0;
  std::vector<uint8_t> pending;  // bytes not yet folded into a whole word
  uint32_t rc = 0;
  for (size_t number = 1; number <= count; ++number) {
    const size_t at = (number - 1) * block;
    const size_t n = std::min(block, length - at);
    const uint8_t* chunk = image_.data() + at;
    // pending carries unfolded bytes into the next block, so words straddling a block edge fold as
    // in the whole image. For example, a 6-byte block folds one word and keeps 2 bytes.
    pending.insert(pending.end(), chunk, chunk + n);
    const size_t folded = pending.size() / 4 * 4;
    for (size_t i = 0; i < folded; i += 4) checksum ^= Le32(pending.data() + i);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(folded));
    const bool last = number == count;
    ResumeFwCodeCommand code(kOpResumeFwCode, params_.timeout_1111, static_cast<uint8_t>(params_.connection_id),
                             DataBlock(chunk, n), static_cast<uint8_t>(number), static_cast<uint8_t>(count),
                             factory_);
    rc = code.doCommand(comm, last, true, 2, 3000);
    // Only the last block's answer opcode is checked.
    if (rc == 0 && last && code.answerOpcode() != kAnsFwCode) rc = 0xC0100208;
    if (rc != 0) break;
    if (last) code_result_ = code.result();
  }
  if (rc != 0) {
    state_ = kEnd;
    return rc;
  }
  if (!pending.empty()) {
    // A 1-byte tail 05 is padded to 05 FF FF FF, which folds as 0xFFFFFF05.
    uint8_t tail[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(pending.begin(), pending.end(), tail);
    checksum ^= Le32(tail);
    if (TraceWanted(kTraceInfo)) {
      TraceInfo(kFacility, kFile, "FirmwareLoader::resumeFwCode", "hexvalue of fwCode Tail:" + HexDump(tail, 4));
    }
  }
  // The request is word 1, word 4, then the 32-bit sum, low byte first.
  checksum_request_.Clear();
  checksum_request_.AppendU16(1);
  checksum_request_.AppendU16(4);
  checksum_request_.AppendU32(checksum);
  state_ = kChecksum;
  return 0;
}

uint32_t FirmwareLoader::resumeFwChecksum(SerialComm& comm) {
  ResumeFwChecksumCommand sum(kOpResumeFwChecksum, params_.timeout_1112, static_cast<uint8_t>(params_.connection_id),
                              checksum_request_, factory_);
  // The download ends after this step whatever the module answers.
  state_ = kEnd;
  return sum.run(comm);
}

}  // namespace tobrak
