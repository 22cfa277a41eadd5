// The frame every modal dialog of KZV gets: a title and a close button, no
// minimise or maximise buttons, and a fixed size (its layout's), so that a
// window manager draws no resize handle under its bottom edge.
#pragma once

class QDialog;

namespace kzv {

// Fixes the size when the dialog first shows.
void UseDialogFrame(QDialog& dialog);

}  // namespace kzv
