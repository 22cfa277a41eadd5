// The smooth warp that lays a query print over a reference print: a
// radial-basis map with an affine part fitted to support points, how much
// it stretches the picture, and the resampling of the query pictures onto
// a grid shared with the reference pictures.
#ifndef BREL_MATCHING_WARP_H_
#define BREL_MATCHING_WARP_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brel {

enum AlignmentCode : int {
  kTooFewSupportPoints = 7805,
  kWarpOutOfRange = 7806,  // the warp throws the picture too far to lay a grid
  kNoAlignmentHeld = 7807,
  kAlignmentNoMemory = 7808,  // also: an input picture is missing
};

struct PointD {
  double x = 0;
  double y = 0;
};

// A picture as the alignment reads it: width x height bytes, top row first.
struct PictureView {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;

  bool empty() const { return pixels == nullptr || width <= 0 || height <= 0; }
  const uint8_t* row(int y) const { return pixels + static_cast<std::ptrdiff_t>(y) * width; }
  uint8_t at(int x, int y) const { return row(y)[x]; }
};

// An owned picture of the alignment's working grid.
struct Plane {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  // 7808 when the memory is not there; every pixel becomes fill.
  int Allocate(int w, int h, uint8_t fill = 0);
  void Release();
  // Empty, but the memory stays for the next picture of about this size.
  void Clear();
  uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x]; }
  uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x]; }
  PictureView view() const { return {pixels.empty() ? nullptr : pixels.data(), width, height}; }
};

// One print's three pictures: grey values, the grey values of the masked
// picture (foreground bit split off), and the foreground mask (non-zero
// inside the print).
struct AlignSide {
  PictureView grey;
  PictureView masked;
  PictureView mask;
};

// Maps a point to a0 + a1 x + a2 y + sum w_i r_i^2 / (r_i^2 + 7000), r_i
// the distance to centre i; one such sum for x and one for y.
class Warp {
 public:
  PointD Map(PointD p) const;
  int Count() const { return static_cast<int>(centres_.size()); }
  bool empty() const { return centres_.empty(); }
  const std::vector<PointD>& centres() const { return centres_; }
  // n kernel weights (already times 7000), then a0, a1, a2.
  const std::vector<double>& x_coefficients() const { return cx_; }
  const std::vector<double>& y_coefficients() const { return cy_; }

 private:
  friend int FitWarpWithResiduals(const std::vector<PointD>& from, const std::vector<PointD>& to, Warp* out,
                                  std::vector<PointD>* leave_one_out);
  std::vector<PointD> centres_;
  std::vector<double> cx_;
  std::vector<double> cy_;
};

constexpr double kWarpKernelScale = 7000.0;

// Fits the warp that takes from[i] to to[i]. 0; 7805 with fewer than 3
// points or lists of different length; 7803 or 7808 from the
// decomposition. Degenerate point sets (all on one line) still give the
// minimum-norm fit.
int FitWarp(const std::vector<PointD>& from, const std::vector<PointD>& to, Warp* out);

// The same fit, and for each point how far the warp fitted from all the
// other points would miss its partner (the leave-one-out error, found from
// the one decomposition).
int FitWarpWithResiduals(const std::vector<PointD>& from, const std::vector<PointD>& to, Warp* out,
                         std::vector<PointD>* leave_one_out);

// The largest ratio of squared distances (or its inverse, when below 1)
// between pairs of sample points spread over a width x height picture,
// before and after the warp; at least 1.0.
double MeasureStretching(const Warp& warp, int width, int height);

// Grey value at (x, y) by cubic convolution over the 4 x 4 neighbourhood,
// rows and columns clipped to the picture, limited to 0 .. 255.
double SampleCubic(PictureView picture, double x, double y);

// The query's three pictures resampled onto the common grid, or the
// reference's three shifted into it.
struct GridPictures {
  Plane grey;
  Plane masked;
  Plane mask;
  int offset_x = 0;  // how far the grid starts left of the reference origin
  int offset_y = 0;  // ... and above it
  void Release();
  void Clear();
};

// Fits the warp from the query support points to their reference partners,
// lays the common grid over the mapped query picture and the reference
// picture (of reference_width x reference_height), and resamples the query
// pictures onto it through the inverse warp. 0; 7805, 7803, 7808 as for
// FitWarp; 7806 when the mapped query picture is not finite or would make
// a grid far beyond both pictures.
int WarpQueryPictures(const std::vector<PointD>& query_points, const std::vector<PointD>& reference_points,
                      const AlignSide& query, int reference_width, int reference_height, GridPictures* out);

// Copies the reference pictures unchanged into grid-sized pictures at the
// offsets. 0, or 7808.
int ShiftReferencePictures(const AlignSide& reference, int grid_width, int grid_height, int offset_x, int offset_y,
                           GridPictures* out);

}  // namespace brel

#endif  // BREL_MATCHING_WARP_H_
