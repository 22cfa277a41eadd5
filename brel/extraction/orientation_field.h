// Local ridge direction and its reliability on a coarse grid, smoothing of
// the picture along the ridges, and the split into ridge and valley images.
#ifndef BREL_EXTRACTION_ORIENTATION_FIELD_H_
#define BREL_EXTRACTION_ORIENTATION_FIELD_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "brel/records/geometry.h"
#include "brel/records/image_records.h"

namespace brel {

class OrientationField {
 public:
  OrientationField() = default;
  OrientationField(const OrientationField&) = delete;
  OrientationField& operator=(const OrientationField&) = delete;

  // Throws 3 for a bad value. A step of 0 is refused as well: it would
  // give no grid at all.
  void Init(int32_t gradient_distance, int32_t line_radius, int32_t threshold, int32_t level, int32_t step,
            int32_t direction_bits);

  // The field of `image` and a new picture smoothed along the ridges.
  // Throws 3 when the grid has fewer than 4 cells either way.
  std::unique_ptr<GrayImage> ComputeAndFilter(const GrayImage& image, int* status);
  // The same with the field taken from `field_source` (of the image's
  // size) and the smoothing done on `image`.
  std::unique_ptr<GrayImage> ComputeAndFilter(const GrayImage& field_source, const GrayImage& image, int* status);

  // Ridges black in `ridge`, valleys black in `valley`; 3 when an output's
  // size or depth differs from the source.
  int Binarize(const GrayImage& source, GrayImage& ridge, GrayImage& valley, int32_t radius) const;

  // Short strokes along the field; 1 when the field is not computed.
  int Draw(Canvas& canvas, int32_t step, int32_t box, int32_t scale) const;

  const GrayImage* angle_image() const { return angle_.get(); }
  GrayImage* strength_image() { return strength_.get(); }
  const GrayImage* strength_image() const { return strength_.get(); }
  int32_t cell_count() const { return cell_count_; }
  int32_t mean_strength() const { return mean_strength_; }
  int32_t step() const { return step_; }
  int32_t directions() const { return directions_; }

 private:
  void ComputeField(const GrayImage& image);
  // Linear pixel offsets of the 2r + 1 taps of every direction, the first
  // direction at `start_degrees`, one direction after the other.
  struct Taps {
    int width = 0;
    std::vector<int32_t> offsets;
    const int32_t* of(int direction) const { return offsets.data() + static_cast<size_t>(direction) * width; }
  };
  Taps TapTable(int32_t radius, int32_t stride, double start_degrees) const;
  // Cell of a pixel, as an index into the grid.
  int32_t CellOf(int x, int y) const { return (y / step_) * cols_ + x / step_; }

  int32_t distance_ = 1;
  int32_t radius_ = 1;
  int32_t threshold_ = 1;
  int32_t level_ = 0;
  int32_t step_ = 1;
  int32_t bits_ = 2;
  int32_t directions_ = 4;
  int32_t cols_ = 0;
  int32_t rows_ = 0;
  int32_t cell_count_ = 0;
  int32_t mean_strength_ = 0;
  std::unique_ptr<GrayImage> angle_;
  std::unique_ptr<GrayImage> strength_;
};

}  // namespace brel

#endif  // BREL_EXTRACTION_ORIENTATION_FIELD_H_
