/*
 * Implements the Plotter. Device mode forwards moves, lines and pen changes to a DrawingSurface.
 * Picture mode steps lines with a 64-bit Bresenham stepper, either writing the current grey into a
 * GrayImage or passing each inside pixel to a LineVisitor. LineTo and Walk both call StartWalk,
 * which sets the stepper from the current point and jumps to where the line enters the picture.
 * They then alternate PixelAt and Step until Step reports the last point.
 */
#include "brel/extraction/line_plotter.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace brel {

// The default visitor answers 1 to every call, so a walk with a plain LineVisitor returns 1.
int LineVisitor::Begin(int, int, uint8_t*) { return 1; }
int LineVisitor::Visit(int, int, uint8_t*) { return 1; }
int LineVisitor::End(int, int, uint8_t*) { return 1; }
int LineVisitor::Finish() { return 1; }

Plotter::Plotter() : mode_(kNone), pen_(std::make_unique<Pen>()) {}

Plotter::Plotter(DrawingSurface* surface, const Pen& pen)
    : mode_(kDevice), surface_(surface), pen_(std::make_unique<Pen>(pen)) {
  // A null surface is accepted: every later surface call is skipped, while the point and pen are
  // still kept.
  if (surface_ != nullptr) surface_->SelectPen(*pen_);
}

Plotter::Plotter(GrayImage* image) : mode_(kImage), image_(image), pen_(std::make_unique<Pen>()) {}

Plotter::~Plotter() = default;

int Plotter::MoveTo(int x, int y) {
  if (mode_ == kDevice) {
    if (surface_ != nullptr) surface_->MoveTo(x, y);
  } else if (mode_ != kImage) {
    return 1;
  }
  x_ = x;
  y_ = y;
  return 0;
}

int Plotter::LineTo(int x, int y) {
  if (mode_ == kDevice) {
    if (surface_ != nullptr) surface_->LineTo(x, y);
  } else if (mode_ == kImage) {
    StartWalk(x, y);
    const uint8_t grey = static_cast<uint8_t>(grey_);
    do {
      // The do-while writes the start point before the first Step; PixelAt gives null for points
      // outside, and those are skipped.
      if (uint8_t* p = PixelAt(walk_.x, walk_.y)) *p = grey;
    } while (Step());
  } else {
    return 1;
  }
  x_ = x;
  y_ = y;
  return 0;
}

int Plotter::Walk(int x, int y, LineVisitor& visitor) {
  if (mode_ != kImage) return 1;
  // Begin sees the pixel under the current (start) point and End the one under the target; only
  // Finish's answer is returned.
  visitor.Begin(x, y, PixelAt(x_, y_));
  StartWalk(x, y);
  do {
    if (uint8_t* p = PixelAt(walk_.x, walk_.y)) {
      visitor.Visit(static_cast<int>(walk_.x), static_cast<int>(walk_.y), p);
    }
  } while (Step());
  visitor.End(x, y, PixelAt(x, y));
  x_ = x;
  y_ = y;
  return visitor.Finish();
}

uint32_t Plotter::SetColor(uint32_t colour) {
  if (mode_ == kDevice) {
    const uint32_t old = pen_->colour;
    auto pen = std::make_unique<Pen>(Pen{colour, pen_->width, pen_->style});
    pen_ = std::move(pen);
    if (surface_ != nullptr) surface_->SelectPen(*pen_);
    return old;
  }
  if (mode_ == kImage) {
    if (image_ == nullptr) return colour;
    const uint32_t old = image_->PaletteColour(grey_);
    grey_ = image_->NearestPaletteIndex(colour);
    return old;
  }
  return colour;
}

void Plotter::StartWalk(int x1, int y1) {
  Stepper& w = walk_;
  w.x = x_;
  w.y = y_;
  // Differences are taken in 64 bits, so spans near 3000000000 stay exact.
  w.dx = std::llabs(static_cast<int64_t>(x1) - x_);
  w.dy = std::llabs(static_cast<int64_t>(y1) - y_);
  w.sx = x1 > x_ ? 1 : (x1 < x_ ? -1 : 0);
  w.sy = y1 > y_ ? 1 : (y1 < y_ ? -1 : 0);
  w.swapped = w.dy > w.dx;
  if (w.swapped) std::swap(w.dx, w.dy);
  // Example (0, 0) to (5, 2): dx 5, dy 2, error -1; stepping then visits (1, 0), (2, 1), (3, 1),
  // (4, 2), (5, 2), five points after the first.
  w.error = 2 * w.dy - w.dx;
  w.remaining = w.dx;  // points after the first
  SkipToImage();
}

// Lines from far outside would otherwise be stepped point by point: jump
// straight to where the major axis enters the picture, with the minor axis
// and the error term the plain stepping would have reached there.
void Plotter::SkipToImage() {
  Stepper& w = walk_;
  if (image_ == nullptr || w.dx == 0) return;
  const int64_t size = w.swapped ? image_->height() : image_->width();
  const int64_t major = w.swapped ? w.y : w.x;
  const int64_t dir = w.swapped ? w.sy : w.sx;
  int64_t k = 0;
  if (dir > 0 && major < 0) k = -major;
  // k is the number of major steps until the major coordinate first lies inside [0, size); a start
  // already inside, or one moving away, gives 0.
  if (dir < 0 && major >= size) k = major - size + 1;
  k = std::min(k, w.remaining);
  if (k <= 0) return;
  const __int128 e0 = 2 * static_cast<__int128>(w.dy) - w.dx;
  const __int128 before = e0 + 2 * static_cast<__int128>(w.dy) * (k - 1);  // error before the k-th step
  // The minor loop runs while the error is non-negative, so over k steps the minor axis moves
  // floor(before / 2dx) + 1 times, or 0 if before is negative. Example (-3, 0) to (2, 2): k 3,
  // before 7, minor 1, error 1, landing on (0, 1) just as plain stepping does.
  const __int128 minor = before >= 0 ? before / (2 * static_cast<__int128>(w.dx)) + 1 : 0;
  w.error = static_cast<int64_t>(e0 + 2 * static_cast<__int128>(w.dy) * k - 2 * static_cast<__int128>(w.dx) * minor);
  const int64_t m = static_cast<int64_t>(minor);
  if (w.swapped) {
    w.y += w.sy * k;
    w.x += w.sx * m;
  } else {
    w.x += w.sx * k;
    w.y += w.sy * m;
  }
  w.remaining -= k;
}

bool Plotter::Step() {
  Stepper& w = walk_;
  if (w.remaining <= 0) return false;
  // dx > 0 here, so the minor-axis loop always ends.
  while (w.error >= 0) {
    if (w.swapped) {
      w.x += w.sx;
    } else {
      w.y += w.sy;
    }
    w.error -= 2 * w.dx;
  }
  if (w.swapped) {
    w.y += w.sy;
  } else {
    w.x += w.sx;
  }
  w.error += 2 * w.dy;
  --w.remaining;
  if (image_ != nullptr) {  // past the picture on the major axis: nothing more to draw
    const int64_t major = w.swapped ? w.y : w.x;
    const int64_t dir = w.swapped ? w.sy : w.sx;
    const int64_t size = w.swapped ? image_->height() : image_->width();
    if ((dir > 0 && major >= size) || (dir < 0 && major < 0)) {
      w.remaining = 0;
      return false;
    }
  }
  return true;
}

uint8_t* Plotter::PixelAt(int64_t x, int64_t y) const {
  if (image_ == nullptr || x < 0 || y < 0 || x >= image_->width() || y >= image_->height()) return nullptr;
  return image_->pixels() + y * image_->width() + x;
}

}  // namespace brel
