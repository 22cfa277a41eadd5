// Logs, exports and data files are opened only when they are regular files:
// a FIFO or device planted under such a name must neither block a caller in
// open() nor receive what was meant for the file.
#pragma once

#include <string>
#include <string_view>

namespace kzv {

// open(2) for a regular file only: anything else at `path` is refused
// (-1, errno EINVAL) without waiting for a peer. O_CLOEXEC is added.
int OpenRegularFile(const std::string& path, int flags, unsigned mode = 0600);

// write(2) until all of `data` is written, again after a signal; false on
// an error (errno says which) or a write that takes nothing.
bool WriteAll(int fd, std::string_view data);

}  // namespace kzv
