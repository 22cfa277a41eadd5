// Logs, exports and data files are opened only when they are regular files:
// a FIFO or device planted under such a name must neither block a caller in
// open() nor receive what was meant for the file. An open that may write
// never follows a symbolic link in the file's place: whoever could put one
// there (in a folder others may write) would have the program write, as its
// own account or as root, into any file the link names.
#pragma once

#include <string>
#include <string_view>

namespace kzv {

// open(2) for a regular file only: anything else at `path` is refused
// (-1, errno EINVAL) without waiting for a peer. O_CLOEXEC is added; an
// open for writing, creating, truncating or appending also gets O_NOFOLLOW
// (a link at `path` gives -1, errno ELOOP, and its target is not touched).
// A read follows a link unless the caller passes O_NOFOLLOW.
int OpenRegularFile(const std::string& path, int flags, unsigned mode = 0600);

// Whether `path` itself is a symbolic link (not followed): what a refused
// open or write names when it says why.
bool IsSymbolicLink(const std::string& path);

// write(2) until all of `data` is written, again after a signal; false on
// an error (errno says which) or a write that takes nothing.
bool WriteAll(int fd, std::string_view data);

}  // namespace kzv
