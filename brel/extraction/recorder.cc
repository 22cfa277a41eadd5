/*
 * PointList keeps move and line steps and replays them onto a Plotter shifted by an offset unless
 * hidden; PointRecorder fills one with a cross. PlotRecorder takes a line walk's LineVisitor
 * callbacks, each answering 1, and records the visited pixels.
 */
#include "brel/extraction/recorder.h"

namespace brel {

void PointList::Clear() { entries_.clear(); }
void PointList::AddLine(int x, int y) { entries_.push_back({x, y, kLine}); }
void PointList::AddMove(int x, int y) { entries_.push_back({x, y, kMove}); }
void PointList::Hide() { hidden_ = 1; }
void PointList::Show() { hidden_ = 0; }

int PointList::Replay(Plotter& plotter, int ox, int oy) {
  // After Hide the flag is 1, and that is what Replay answers.
  if (hidden_ != 0) return hidden_;
  for (const Entry& e : entries_) {
    if (e.kind == kMove) {
      plotter.MoveTo(e.x + ox, e.y + oy);
    } else if (e.kind == kLine) {
      plotter.LineTo(e.x + ox, e.y + oy);
    }
  }
  return 0;
}

PointRecorder::PointRecorder(int h) {
  // A horizontal stroke, then a vertical one, each from -h to h about the origin.
  AddMove(-h, 0);
  AddLine(h, 0);
  AddMove(0, -h);
  AddLine(0, h);
}

int PlotRecorder::Begin(int target_x, int target_y, uint8_t*) {
  target_x_ = target_x;
  target_y_ = target_y;
  // Begin empties the record, so one recorder serves walk after walk.
  count_ = 0;
  return 1;
}

int PlotRecorder::Visit(int x, int y, uint8_t* pixel) {
  if (count_ >= kCapacity) return 1;  // full: the surplus is dropped
  grey_[count_] = pixel != nullptr ? *pixel : 0;
  x_[count_] = x;
  y_[count_] = y;
  ++count_;
  return 1;
}

int PlotRecorder::End(int x, int y, uint8_t*) {
  end_x_ = x;
  end_y_ = y;
  return 1;
}

// The record is full once count reaches 512; any pixels past that were dropped.
int PlotRecorder::Finish() { return count_ >= kCapacity ? 1 : 0; }

}  // namespace brel
