// Per-stage CPU time of the extraction pipeline, for the benchmark. A
// StageTiming in scope on a thread makes ExtractFeatures add each stage's
// thread CPU time to it; without one the laps cost a null test each.
#ifndef BREL_EXTRACTION_STAGE_TIMER_H_
#define BREL_EXTRACTION_STAGE_TIMER_H_

#include <array>
#include <ctime>

namespace brel {

enum class ExtractionStage : int {
  kMask,
  kContrast,
  kField,
  kCoverage,
  kBinarize,
  kClean,
  kThin,
  kTrace,
  kMinutiae,
  kRest,
  kCount,
};

inline constexpr std::array<const char*, static_cast<int>(ExtractionStage::kCount)> kExtractionStageNames = {
    "mask", "contrast", "field+filter", "coverage", "binarise", "clean", "thin", "trace", "minutiae", "rest",
};

struct StageTimes {
  std::array<double, static_cast<int>(ExtractionStage::kCount)> seconds{};
  long runs = 0;
};

namespace stage_timer_detail {
inline thread_local StageTimes* active = nullptr;
}  // namespace stage_timer_detail

// Collects into `times` while in scope (not nestable).
class StageTiming {
 public:
  explicit StageTiming(StageTimes& times) { stage_timer_detail::active = &times; }
  ~StageTiming() { stage_timer_detail::active = nullptr; }
  StageTiming(const StageTiming&) = delete;
  StageTiming& operator=(const StageTiming&) = delete;
};

// Started at the top of a run; Lap(stage) books the time since the last lap.
class StageLap {
 public:
  StageLap() : times_(stage_timer_detail::active) {
    if (times_) {
      ++times_->runs;
      last_ = Now();
    }
  }
  void Lap(ExtractionStage stage) {
    if (!times_) return;
    const double now = Now();
    times_->seconds[static_cast<int>(stage)] += now - last_;
    last_ = now;
  }

 private:
  static double Now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  StageTimes* times_;
  double last_ = 0.0;
};

}  // namespace brel

#endif  // BREL_EXTRACTION_STAGE_TIMER_H_
