// Line drawing with one MoveTo / LineTo interface for two targets: a drawing
// surface (the screen) or single-grey lines into an 8-bit picture. The
// picture mode can also walk a line pixel by pixel for a visitor, which is
// how the type check samples rotated patches.
#ifndef BREL_EXTRACTION_LINE_PLOTTER_H_
#define BREL_EXTRACTION_LINE_PLOTTER_H_

#include <cstdint>
#include <memory>

#include "brel/records/geometry.h"
#include "brel/records/image_records.h"

namespace brel {

// Pen of a drawing surface; colours are 0x00BBGGRR.
struct Pen {
  uint32_t colour = 0;
  int32_t width = 1;
  int32_t style = 0;  // 0 solid
};

// What a display target offers the plotter. The GUI side implements it over
// its painter; tests record the calls.
class DrawingSurface {
 public:
  virtual ~DrawingSurface() = default;
  virtual void MoveTo(int x, int y) = 0;
  virtual void LineTo(int x, int y) = 0;
  // The pen that later lines use; the surface keeps its own copy.
  virtual void SelectPen(const Pen& pen) = 0;
};

// Visitor of a line walk. The default answers 1 to everything.
class LineVisitor {
 public:
  virtual ~LineVisitor() = default;
  // Once before the walk with the walk's target point and the current point's pixel
  // (null when the current point lies outside the picture).
  virtual int Begin(int target_x, int target_y, uint8_t* start_pixel);
  // Every walked pixel inside the picture.
  virtual int Visit(int x, int y, uint8_t* pixel);
  // Once at the last point (pixel null when it lies outside the picture).
  virtual int End(int x, int y, uint8_t* pixel);
  // The walk's answer.
  virtual int Finish();
};

class Plotter {
 public:
  enum Mode : int32_t { kDevice = 0, kImage = 1, kNone = 2 };

  // Draws nothing and answers 1 to MoveTo / LineTo / Walk.
  Plotter();
  // Device mode on a surface the caller keeps alive; the pen is selected at once.
  Plotter(DrawingSurface* surface, const Pen& pen);
  // Picture mode: current point (0, 0), grey 0.
  explicit Plotter(GrayImage* image);
  ~Plotter();
  Plotter(const Plotter&) = delete;
  Plotter& operator=(const Plotter&) = delete;

  int MoveTo(int x, int y);
  int LineTo(int x, int y);
  // From the current point to (x, y) in picture mode (1 otherwise); the end
  // point becomes the current point, as with LineTo.
  int Walk(int x, int y, LineVisitor& visitor);
  // Device mode: a new solid pen of that colour (width and style kept), the
  // old colour returned. Picture mode: the palette colour of the old grey
  // returned, the new grey the palette index nearest to `colour`.
  uint32_t SetColor(uint32_t colour);
  bool DrawsOnDevice() const { return mode_ != kImage; }

  int32_t mode() const { return mode_; }
  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  int32_t grey() const { return grey_; }
  void set_grey(int32_t grey) { grey_ = grey; }

 private:
  // Bresenham stepping from the current point; shared by LineTo and Walk.
  // 64-bit so that lines between far-off caller points never overflow.
  struct Stepper {
    int64_t x, y, dx, dy, sx, sy;
    bool swapped;
    int64_t error, remaining;
  };
  void StartWalk(int x1, int y1);
  void SkipToImage();
  bool Step();  // advances to the next point; false after the last
  uint8_t* PixelAt(int64_t x, int64_t y) const;

  int32_t mode_;
  DrawingSurface* surface_ = nullptr;
  GrayImage* image_ = nullptr;
  int32_t x_ = 0;
  int32_t y_ = 0;
  int32_t grey_ = 0;
  std::unique_ptr<Pen> pen_;
  Stepper walk_{};
};

// Lets record drawings (minutia lists, polylines) go through a plotter.
class PlotterCanvas : public Canvas {
 public:
  explicit PlotterCanvas(Plotter& plotter) : plotter_(plotter) {}
  void MoveTo(int x, int y) override { plotter_.MoveTo(x, y); }
  void LineTo(int x, int y) override { plotter_.LineTo(x, y); }

 private:
  Plotter& plotter_;
};

}  // namespace brel

#endif  // BREL_EXTRACTION_LINE_PLOTTER_H_
