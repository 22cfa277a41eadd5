// What start-up writes to the text log about a site another account could
// change since it was set up (platform/site_folder_check.h): the site
// folder and those above it, every folder the program writes into, and a
// file of the program's that is a symbolic link. The start goes on; the
// lines tell the technician what to close.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kzv {

// The line for the site folder, or for the first folder above it, that
// another account could change; nullopt when none can.
std::optional<std::string> SiteWarning(const std::string& site, uid_t user);

// A line for each folder of `folders` (folders the program writes into,
// inside the site or elsewhere) that another account could change, or
// that lies below such a folder on its way to "/". A folder that is not
// there is left out (it is made owner-only when needed), and so is a fault
// of the site folder or of a folder above it, which SiteWarning names.
// Each folder is named by its path here, and by its real path after it
// when a link leads elsewhere.
std::vector<std::string> WrittenFolderWarnings(const std::string& site, const std::vector<std::string>& folders,
                                               uid_t user);

// A line for each of `files` that is a symbolic link: the program opens
// none of them through it.
std::vector<std::string> LinkedFileWarnings(const std::vector<std::string>& files);

}  // namespace kzv
