// The correlation aligner's speed: its stages one by one (warp fit,
// local correlation of one pair, resampling onto the common grid) and
// whole alignments of a genuine and an impostor pair, on synthetic prints
// of a sensor frame's size.
#include <benchmark/benchmark.h>

#include <vector>

#include "brel/matching/alignment_test_support.h"
#include "brel/matching/correlation_aligner.h"
#include "brel/matching/support_points.h"
#include "brel/matching/warp.h"

namespace {

using brel::PointD;
using brel::testing::Distortion;
using brel::testing::Finger;
using brel::testing::Render;
using brel::testing::SyntheticPrint;

// Every synthetic print is rendered at 300 x 400, and the anchor rectangles below are inset from
// these bounds.
constexpr int kW = 300, kH = 400;

// One fixed distortion is shared by all benchmarks; cx and cy are set to the frame's middle, 150
// and 200.
Distortion Seen() {
  Distortion d;
  d.degrees = 9;
  d.sx = 12;
  d.sy = -8;
  d.bend = 2.5;
  d.cx = kW / 2.0;
  d.cy = kH / 2.0;
  return d;
}

// The members depend on declaration order: d is initialised before query and stranger, so their
// lambdas, which capture this, read a finished d. The genuine and impostor prints go through the
// same d, so the only difference between them is the finger.
struct Scene {
  Finger finger{41};
  Finger other{42};
  Distortion d = Seen();
  // The identity mapping leaves the reference undistorted.
  SyntheticPrint reference = Render(
      finger, kW, kH,
      [](double x, double y) {
        return PointD{x, y};
      },
      150, 200, 130, 180);
  SyntheticPrint query = Render(
      finger, kW, kH, [this](double x, double y) { return d.Backward(x, y); }, 155, 190, 130, 180);
  SyntheticPrint stranger = Render(
      other, kW, kH, [this](double x, double y) { return d.Backward(x, y); }, 155, 190, 130, 180);
  // Both lists are filled in the constructor from anchors spread over the frame. They differ in
  // count (14 and 12) and in the arguments passed to Anchors and AddPairs.
  brel::MinutiaPairList support, matcher;
  Scene() {
    brel::testing::AddPairs(d, brel::testing::Anchors(14, 50, 60, 250, 340, 6), 1, 1, &support);
    brel::testing::AddPairs(d, brel::testing::Anchors(12, 50, 60, 250, 340, 7), 1, 2, &matcher);
  }
};

// A function-local static is built once, on the first call. Each benchmark calls this before its
// loop, so rendering is never timed.
const Scene& TheScene() {
  static const Scene scene;
  return scene;
}

// The target points come from d.Forward, so the fit is given exact correspondences. The argument
// is their count: 10, 20 or 40.
void BM_FitWarp(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<PointD> at = brel::testing::Anchors(n, 10, 10, kW - 10, kH - 10, 3);
  std::vector<PointD> to;
  for (const PointD& p : at) to.push_back(TheScene().d.Forward(p.x, p.y));
  brel::Warp warp;
  for (auto _ : state) benchmark::DoNotOptimize(brel::FitWarp(at, to, &warp));
}
BENCHMARK(BM_FitWarp)->Arg(10)->Arg(20)->Arg(40);

// The query minutia's angle is 29, which is 20 plus the distortion's 9 degrees. With argument 0,
// the query's last Set value becomes 2 instead of 1.
void BM_BestCorrelation(benchmark::State& state) {
  const Scene& s = TheScene();
  const bool same = state.range(0) != 0;
  brel::MinutiaRecord q, r;
  const PointD p{150, 200}, at = s.d.Forward(p.x, p.y);
  r.Set(150, 200, 20, 3, 80, 1);
  // The cast truncates the forward-mapped coordinates toward zero.
  q.Set(static_cast<int>(at.x), static_cast<int>(at.y), 29, 3, 80, same ? 1 : 2);
  brel::CorrelationPeak peak;
  for (auto _ : state)
    benchmark::DoNotOptimize(brel::BestCorrelation(q, r, s.query.side().grey, s.reference.side().grey, &peak));
}
BENCHMARK(BM_BestCorrelation)->Arg(1)->Arg(0);

void BM_WarpQueryPictures(benchmark::State& state) {
  const Scene& s = TheScene();
  std::vector<PointD> q, r;
  for (const PointD& p : brel::testing::Anchors(12, 40, 40, kW - 40, kH - 40, 5)) {
    r.push_back(p);
    q.push_back(s.d.Forward(p.x, p.y));
  }
  brel::GridPictures grid;
  for (auto _ : state) benchmark::DoNotOptimize(brel::WarpQueryPictures(q, r, s.query.side(), kW, kH, &grid));
}
BENCHMARK(BM_WarpQueryPictures);

// Both counters report the values left by the last iteration.
void BM_AlignGenuine(benchmark::State& state) {
  const Scene& s = TheScene();
  brel::CorrelationAligner aligner;
  int code = 0;
  double quality = 0;
  for (auto _ : state) quality = aligner.Align(s.support, s.matcher, s.query.side(), s.reference.side(), &code);
  state.counters["quality"] = quality;
  state.counters["support_points"] = aligner.support_point_count();
}
BENCHMARK(BM_AlignGenuine)->Unit(benchmark::kMillisecond);

// The code is reported here as well, because an impostor alignment is expected to end differently.
void BM_AlignImpostor(benchmark::State& state) {
  const Scene& s = TheScene();
  brel::CorrelationAligner aligner;
  int code = 0;
  double quality = 0;
  for (auto _ : state) quality = aligner.Align(s.support, s.matcher, s.stranger.side(), s.reference.side(), &code);
  state.counters["quality"] = quality;
  state.counters["code"] = code;
}
BENCHMARK(BM_AlignImpostor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
