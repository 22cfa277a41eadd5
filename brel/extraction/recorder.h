// Recorders shared by the extraction drawings: a figure kept as move / line
// steps and replayed at any offset, and the bounded record of the pixels a
// plotter's line walk visits.
#ifndef BREL_EXTRACTION_RECORDER_H_
#define BREL_EXTRACTION_RECORDER_H_

#include <cstdint>
#include <vector>

#include "brel/extraction/line_plotter.h"

namespace brel {

class PointList {
 public:
  enum Kind : int32_t { kMove = 0, kLine = 1 };
  struct Entry {
    int32_t x;
    int32_t y;
    int32_t kind;
  };

  PointList() = default;
  virtual ~PointList() = default;
  virtual void Clear();
  virtual void AddLine(int x, int y);
  virtual void AddMove(int x, int y);
  virtual void Hide();
  virtual void Show();
  // Hidden: answers the hidden flag and draws nothing; else 0.
  virtual int Replay(Plotter& plotter, int ox, int oy);

  int32_t hidden() const { return hidden_; }
  const std::vector<Entry>& entries() const { return entries_; }

 protected:
  int32_t hidden_ = 0;
  std::vector<Entry> entries_;
};

// A cross of half size h.
class PointRecorder : public PointList {
 public:
  explicit PointRecorder(int h);
};

// Grey values and positions of up to kCapacity walked pixels; a longer walk
// keeps its first kCapacity pixels and drops the rest.
class PlotRecorder : public LineVisitor {
 public:
  static constexpr int kCapacity = 512;

  int Begin(int target_x, int target_y, uint8_t* start_pixel) override;
  int Visit(int x, int y, uint8_t* pixel) override;
  int End(int x, int y, uint8_t* pixel) override;
  // 1 when the record is full.
  int Finish() override;

  int32_t count() const { return count_; }
  uint8_t grey(int i) const { return grey_[i]; }
  int32_t x(int i) const { return x_[i]; }
  int32_t y(int i) const { return y_[i]; }
  int32_t target_x() const { return target_x_; }
  int32_t target_y() const { return target_y_; }
  int32_t end_x() const { return end_x_; }
  int32_t end_y() const { return end_y_; }

 private:
  uint8_t grey_[kCapacity] = {};
  int32_t x_[kCapacity] = {};
  int32_t y_[kCapacity] = {};
  int32_t count_ = 0;
  int32_t target_x_ = 0, target_y_ = 0;
  int32_t end_x_ = 0, end_y_ = 0;
};

}  // namespace brel

#endif  // BREL_EXTRACTION_RECORDER_H_
