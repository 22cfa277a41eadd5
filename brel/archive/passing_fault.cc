#include "brel/archive/passing_fault.h"

#include <cerrno>

namespace brel {

bool IsPassingFault(int error) {
  switch (error) {
    // The process's or the system's file handles are used up.
    case EMFILE:
    case ENFILE:
    // The kernel has no memory or buffers for the call.
    case ENOMEM:
    case ENOBUFS:
    // Busy for a moment (a lease, a non-blocking call), or a signal came.
    case EAGAIN:
    case EINTR:
    // The disk or the account's quota is full: the file is as it was.
    case ENOSPC:
    case EDQUOT:
    // A network file system lost its handle or did not answer in time;
    // opened again by its name, the file is there.
    case ESTALE:
    case ETIMEDOUT:
    // The device failed this call. Whether the file is lost nobody can
    // tell from here, and a user deleted for it cannot come back.
    case EIO:
      return true;
    default:
      return false;
  }
}

}  // namespace brel
