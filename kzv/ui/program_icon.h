// KZV's own window icon, drawn here rather than shipped as a file: a
// fingerprint on the blue of the program's door plate. Every top-level
// window and every window of the main frame shows it.
#pragma once

#include <QIcon>

namespace kzv {

QIcon ProgramIcon();

}  // namespace kzv
