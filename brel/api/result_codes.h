// Result codes of the exports: inner codes (raised inside the library)
// become interface codes through the translator, an interface code and the
// export's group base make the returned value, and every returned code has
// a text for BRELGetErrorText.
#pragma once

#include <cstddef>
#include <string>

namespace brel {

// Group bases of the exports.
inline constexpr int kBaseFree = 100000;
inline constexpr int kBaseProcessing = 200000;
inline constexpr int kBaseImage = 600000;
inline constexpr int kBaseArchive = 700000;
inline constexpr int kBaseDevice = 800000;

// Interface codes the exports use themselves.
inline constexpr int kApiFatal = 29000;
inline constexpr int kApiUnknownMode = 29001;
inline constexpr int kApiInvalidHandle = 29002;
inline constexpr int kApiInvalidRawData = 29003;
inline constexpr int kApiInvalidBiometric = 29004;
inline constexpr int kApiInvalidIterator = 29005;
inline constexpr int kApiInvalidReference = 29006;
inline constexpr int kApiNoMemory = 22999;
// A user's archive entry that was read and is wrong (does not decipher or
// parse, is stored twice, holds another user's record), or is missing or
// no entry of the archive.
inline constexpr int kApiDamagedEntry = 21103;
// An archive entry (or the archive's lock file) that could not be read now:
// no file handle or memory left, an I/O or database engine error. Says
// nothing about the entry.
inline constexpr int kApiUnreadableNow = 21010;
// An archive whose lock cannot be taken at all (a lock file of another
// account, a file system without locks): not opened.
inline constexpr int kApiCannotLock = 21011;

// The inner code a bridge raises for a null or unknown cell.
inline constexpr int kInnerDeadCell = 9002;

// base + code for the codes that pass, folded ones onto their partner,
// every other code onto 29000. Called only with a code other than 0.
int ComposeApiResult(int base, int code);

// The interface code of an inner code (0 for 0, 29000 for unknown ones).
int TranslateInnerCode(int inner);

// The detail message of a failure: "ERROR <A>:\n<text> (<inner>)".
std::string DetailMessage(int interface_code, int inner);

// Keeps the last detail message, as the bridges leave it behind.
class ErrorTranslator {
 public:
  // The interface code; for any code but 0 the detail message is replaced.
  int Translate(int inner);
  const std::string& detail() const { return detail_; }
  void ClearDetail() { detail_.clear(); }

 private:
  std::string detail_;
};

// The text BRELGetErrorText writes for a code (the remainder after the
// group base); null for an unknown code.
const char* ApiErrorText(int code);

// Longest text with its terminating zero: what a caller must provide.
inline constexpr std::size_t kErrorTextBufferSize = 163;

// BRELGetErrorText behind the export: writes the text of code % 100000
// (never more than kErrorTextBufferSize bytes); 0, or 629000 for an
// unknown code ("Unknown errorcode" is written then).
int GetErrorText(int code, char* buffer);

// Every code that has a text, in ascending order (tests, tools).
const int* ApiErrorTextCodes(std::size_t* count);

}  // namespace brel
