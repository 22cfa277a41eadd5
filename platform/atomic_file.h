// Files that hold the only copy of their data are never rewritten in place:
// the new contents go to a temporary file in the same folder, are flushed
// to disk and then renamed over the old file, so a crash leaves either the
// old or the new file, never half of one.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace kzv {

// Replaces (or creates) `path` with `data`. An existing file keeps its
// permission bits. A symbolic link at `path` is refused (errno ELOOP): it
// stays as it is, and so does the file it names. On failure the old file
// is untouched and `error` (if given) says why.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error = nullptr);

// Flushes the folder itself, so that a rename, creation or removal in it
// outlasts a crash; a folder that cannot be opened is left as it is.
void SyncFolder(const std::string& folder);

// Replaces (or creates) the file `name` in the open folder `dir_fd` with
// `data`: written and flushed under a temporary name, then renamed over
// it, so a crash leaves the old or the new file; the rename replaces a
// link in its place, never what it points to. The file gets `mode`, less
// the umask unless `exact_mode`. False with errno when it could not be
// written (the old file stays).
bool ReplaceFileAt(int dir_fd, const std::string& name, std::string_view data, mode_t mode, bool exact_mode = false);

// The whole file, or nullopt when it cannot be read (errno is kept).
std::optional<std::string> ReadWholeFile(const std::string& path);
// As ReadWholeFile, but a symbolic link at `path` is not followed: nullopt,
// errno ELOOP.
std::optional<std::string> ReadWholeFileNoFollow(const std::string& path);

// The whole contents of the open file `fd`; nullopt with errno on a
// failed read.
std::optional<std::string> ReadOpenFile(int fd);

}  // namespace kzv
