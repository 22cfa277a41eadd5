// Whether a failed system call says something about the file it was
// aimed at, or only about the moment: no file handle, memory or disk space
// left, an interrupted call, a network file system that did not answer in
// time. A fault of the moment makes an archive or a setting "could not be
// read now" (try again), never damaged, missing or locked for good, so
// that nobody mends or deletes what is sound.
#ifndef BREL_ARCHIVE_PASSING_FAULT_H_
#define BREL_ARCHIVE_PASSING_FAULT_H_

#include <cerrno>

#include "platform/registry.h"

namespace brel {

namespace archive_code {
// A passing fault (handles, memory, I/O): could not be read now.
inline constexpr int kUnreadableNow = 3172;
}  // namespace archive_code

// `error` is an errno value; 0 is none.
bool IsPassingFault(int error);

// A call of the registry store, and whether it failed for a fault of the
// moment. The store reads its files on the calling thread and answers
// kIoError for one it could not read, with the error number left as the
// system gave it (platform/registry.h); a key or value that is not there
// answers kNotFound.
struct RegistryAnswer {
  kzv::RegStatus status = kzv::RegStatus::kOk;
  bool not_now = false;
};

template <typename Call>
RegistryAnswer AskRegistry(Call&& call) {
  errno = 0;
  const kzv::RegStatus status = call();
  const int error = errno;
  return {status, status == kzv::RegStatus::kIoError && IsPassingFault(error)};
}

}  // namespace brel

#endif  // BREL_ARCHIVE_PASSING_FAULT_H_
