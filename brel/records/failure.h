// Inner error codes of the record layer. They travel as exceptions that
// carry the integer alone; the export frame turns them into results.
#ifndef BREL_RECORDS_FAILURE_H_
#define BREL_RECORDS_FAILURE_H_

namespace brel {

struct Failure {
  int code;
};

[[noreturn]] inline void Fail(int code) { throw Failure{code}; }

// Codes raised or returned by the record layer.
namespace code {
inline constexpr int kNoWorkingDirectory = 3003;  // the working directory could not be read (no memory)
inline constexpr int kNoMemory = 3008;
inline constexpr int kNegativeSize = 3009;
inline constexpr int kFileFailed = 3015;
inline constexpr int kBadSize = 3017;
inline constexpr int kCipherRejected = 3018;
inline constexpr int kBadId = 3022;
inline constexpr int kNullText = 3026;
inline constexpr int kBadApiValue = 3027;
inline constexpr int kApiNotEmpty = 3029;
inline constexpr int kBadBits = 3033;
inline constexpr int kCompressed = 3034;
inline constexpr int kBadBmp = 3035;
inline constexpr int kMinutiaNoFirst = 3046;
inline constexpr int kMinutiaEnd = 3047;
inline constexpr int kBitsNotSupported = 3054;
inline constexpr int kBitsUnsupported14 = 3055;
inline constexpr int kPolylineWalk = 3063;
inline constexpr int kPointMapWalk = 3070;
inline constexpr int kPointMapKeyEnd = 3071;
inline constexpr int kNoSuchRecord = 3139;
inline constexpr int kDuplicate = 3140;
inline constexpr int kUserData = 3141;
inline constexpr int kNoFirst = 3144;
inline constexpr int kUnknownTag = 3145;
inline constexpr int kSourceFile = 3148;
inline constexpr int kSourceData = 3149;
inline constexpr int kBifuNoMemory = 7808;
}  // namespace code

}  // namespace brel

#endif  // BREL_RECORDS_FAILURE_H_
