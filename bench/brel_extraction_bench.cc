// Whole extraction of one 224 x 288 development image (mask, contrast,
// field, binarisation, thinning, tracing, minutiae, filter), one core.
// Three parameter sets: the extraction context's own defaults on the images
// as stored; the site's path: the settings record applied to the context,
// the images mapped into the sensor's grey range 30..230; and the site's
// path on the same prints shrunk to a smaller finger.
// Run from build/bin in a Release build; the images come from the
// development sets (KZV_FINGERPRINT_DIR or shared/ beside the tree).
//
// Extra flags (read before Google Benchmark's own):
//   --stages[=N]  N passes over all images per parameter set, then the CPU
//                 milliseconds per image of every stage
//   --digest      a hash of every image's code, quality figures and
//                 minutiae per parameter set (equal before and after a change
//                 that must not alter results)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "brel/extraction/extract_features.h"
#include "brel/extraction/extraction_test_support.h"
#include "brel/extraction/minutiae.h"
#include "brel/extraction/stage_timer.h"
#include "brel/records/failure.h"
#include "brel/system/settings_record.h"
#include "sim/sensor_grey.h"

namespace {

std::vector<brel::GrayImage> LoadImages() {
  std::vector<brel::GrayImage> images;
  for (const char* set : {"fvc2000_db1b", "fvc2000_db3b"}) {
    for (int finger = 101; finger <= 110; ++finger) {
      for (int impression = 1; impression <= 8; ++impression) {
        if (auto image = brel::testing::ReadPgm(brel::testing::DevImagePath(set, finger, impression))) {
          images.push_back(std::move(*image));
        }
      }
    }
  }
  return images;
}

// The sensor delivers 30..230; the development prints use the whole range.
brel::GrayImage MapToSensorRange(const brel::GrayImage& image) {
  brel::GrayImage mapped(image);
  kzv::sim::ToSensorGreyRange(mapped.pixels(), static_cast<size_t>(image.width()) * image.height());
  return mapped;
}

struct ParameterSet {
  const char* name;
  std::vector<brel::GrayImage> images;
  bool site;
};

const std::vector<ParameterSet>& Sets() {
  static const std::vector<ParameterSet> sets = [] {
    std::vector<ParameterSet> s;
    s.push_back({"context defaults", LoadImages(), false});
    std::vector<brel::GrayImage> mapped;
    for (const auto& image : s[0].images) mapped.push_back(MapToSensorRange(image));
    // A small finger (ridges about 6.8 px apart) takes the dense-print
    // path: a first pass to measure the period, a second on an enlarged copy.
    std::vector<brel::GrayImage> smaller;
    for (const auto& image : mapped) smaller.push_back(brel::testing::SmallerFinger(image, 0.75));
    s.push_back({"site (settings record, 30..230)", std::move(mapped), true});
    s.push_back({"site, smaller fingers (0.75 of the size, whole in the frame)", std::move(smaller), true});
    return s;
  }();
  return sets;
}

void Configure(const ParameterSet& set, uint8_t keep_images, brel::ExtractionContext& context) {
  if (set.site && brel::SettingsRecord{}.ApplyTo(context) != 0) {
    std::fprintf(stderr, "the settings record does not apply\n");
    std::exit(1);
  }
  context.keep_images = keep_images;
}

int Extract(const ParameterSet& set, const brel::GrayImage& image, brel::MinutiaList& list, int32_t* quality) {
  brel::ExtractionContext context;
  Configure(set, 0, context);
  try {
    return brel::ExtractFeatures(image, context, list, quality, nullptr);
  } catch (const brel::Failure& failure) {
    return failure.code;
  }
}

void BM_ExtractFeatures(benchmark::State& state) {
  const ParameterSet& set = Sets()[static_cast<size_t>(state.range(1))];
  if (set.images.empty()) {
    state.SkipWithError("development images not found");
    return;
  }
  size_t next = 0;
  int64_t minutiae = 0;
  for (auto _ : state) {
    brel::ExtractionContext context;
    Configure(set, static_cast<uint8_t>(state.range(0)), context);
    brel::MinutiaList list;
    int32_t quality[6] = {};
    brel::ExtractFeatures(set.images[next], context, list, quality, nullptr);
    minutiae += quality[5];
    benchmark::DoNotOptimize(list);
    next = (next + 1) % set.images.size();
  }
  state.counters["minutiae"] = benchmark::Counter(static_cast<double>(minutiae), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ExtractFeatures)
    ->ArgNames({"keep", "set"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// The type check alone, at every minutia the site's extraction keeps, with
// the site's picture and angle field.
struct TypeCheckCase {
  const brel::GrayImage* image;
  std::shared_ptr<brel::GrayImage> angle;
  std::vector<std::pair<int, int>> points;
};

const std::vector<TypeCheckCase>& TypeCheckCases() {
  static const std::vector<TypeCheckCase> cases = [] {
    std::vector<TypeCheckCase> out;
    const ParameterSet& set = Sets()[1];
    for (size_t k = 0; k < set.images.size(); k += 8) {
      brel::ExtractionContext context;
      Configure(set, 1, context);
      brel::MinutiaList list;
      int32_t quality[6] = {};
      try {
        brel::ExtractFeatures(set.images[k], context, list, quality, nullptr);
      } catch (const brel::Failure&) {
        continue;
      }
      const brel::GrayImage* angle = context.GetStageImage(4);
      if (!angle) continue;
      TypeCheckCase c{&set.images[k], std::make_shared<brel::GrayImage>(*angle), {}};
      for (const auto& m : list.entries()) {
        if (m.Typ <= brel::kTypRidgeFailed) c.points.emplace_back(m.XPos, m.YPos);
      }
      out.push_back(std::move(c));
    }
    return out;
  }();
  return cases;
}

void BM_MinutiaTypeCheck(benchmark::State& state) {
  const auto& cases = TypeCheckCases();
  if (cases.empty()) {
    state.SkipWithError("development images not found");
    return;
  }
  const brel::TypeCheckParams params{9, 15, 20};
  int64_t checks = 0;
  for (auto _ : state) {
    for (const auto& c : cases) {
      for (const auto& [x, y] : c.points) {
        int result = 5;
        benchmark::DoNotOptimize(brel::CheckMinutiaType(params, *c.image, *c.angle, x, y, &result));
        benchmark::DoNotOptimize(result);
        ++checks;
      }
    }
  }
  // Seconds per check.
  state.counters["per_check"] =
      benchmark::Counter(static_cast<double>(checks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MinutiaTypeCheck)->Unit(benchmark::kMillisecond);

void PrintStages(int passes) {
  for (const ParameterSet& set : Sets()) {
    brel::StageTimes times;
    {
      brel::StageTiming timing(times);
      for (int pass = 0; pass < passes; ++pass) {
        for (const auto& image : set.images) {
          brel::MinutiaList list;
          int32_t quality[6] = {};
          Extract(set, image, list, quality);
        }
      }
    }
    // A dense print runs the stages twice: per image, not per run.
    const double images = static_cast<double>(passes) * static_cast<double>(set.images.size());
    std::printf("%s: %ld runs, CPU ms per image\n", set.name, times.runs);
    double total = 0.0;
    for (size_t i = 0; i < times.seconds.size(); ++i) {
      const double ms = images > 0 ? times.seconds[i] * 1e3 / images : 0.0;
      total += ms;
      std::printf("  %-14s %7.3f\n", brel::kExtractionStageNames[i], ms);
    }
    std::printf("  %-14s %7.3f\n", "whole", total);
  }
}

void PrintDigests() {
  for (const ParameterSet& set : Sets()) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](int64_t v) {
      for (int b = 0; b < 8; ++b) {
        hash ^= static_cast<uint64_t>(v >> (8 * b)) & 0xff;
        hash *= 1099511628211ull;
      }
    };
    int64_t total = 0;
    for (const auto& image : set.images) {
      brel::MinutiaList list;
      int32_t quality[6] = {};
      mix(Extract(set, image, list, quality));
      for (int32_t q : quality) mix(q);
      for (const auto& m : list.entries()) {
        for (int32_t v : {m.XPos, m.YPos, m.Angle, m.RidgeWidth, m.Quality, m.Typ, m.UserDefined, m.MinNum, m.Branch,
                          m.PosOnBranch}) {
          mix(v);
        }
      }
      total += list.Count();
    }
    std::printf("%s: %zu images, %lld minutiae, digest %016llx\n", set.name, set.images.size(),
                static_cast<long long>(total), static_cast<unsigned long long>(hash));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int passes = 0;
  bool digest = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--digest") == 0) {
      digest = true;
    } else if (i > 0 && std::strncmp(argv[i], "--stages", 8) == 0) {
      passes = argv[i][8] == '=' ? std::max(1, std::atoi(argv[i] + 9)) : 3;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (digest) PrintDigests();
  if (passes > 0) PrintStages(passes);
  if (digest || passes > 0) return 0;
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
