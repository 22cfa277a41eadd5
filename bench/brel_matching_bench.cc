// The point matcher's speed: one comparison of two unrelated prints, one
// of two impressions of one finger, and a 1:N search over 1,000 references;
// and the fusion pair search on the same kind of prints.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <memory>
#include <random>
#include <vector>

#include "brel/matching/fusion_pair_search.h"
#include "brel/matching/minutia_matcher.h"
#include "brel/records/bifu_samples.h"
#include "brel/records/record_set.h"
#include "brel/records/schema_records.h"

namespace {

using brel::FingerprintObjectSet;
using brel::MinutiaRecord;

// Frame width and height in pixels; Print keeps its points inside this frame, and Again rotates
// about its centre (112, 144).
constexpr int kW = 224, kH = 288;

// A print's minutiae, about as many as a sensor frame of this size holds.
std::vector<MinutiaRecord> Print(std::mt19937* rng, int count = 45) {
  // Points keep 10 pixels from every edge, so x lies in 10..213 and y in 10..277; angles lie in
  // -180..179 and the type is 1 or 2.
  std::uniform_int_distribution<int> xs(10, kW - 11), ys(10, kH - 11), angle(-180, 179), typ(1, 2);
  std::vector<MinutiaRecord> out;
  for (int i = 0; i < count; ++i) {
    MinutiaRecord m;
    // Drawing in a fixed order means one seed gives the same prints on every build, so timings
    // compare the same work.
    const int type = typ(*rng), a = angle(*rng), y = ys(*rng), x = xs(*rng);  // one order on every compiler
    m.Set(x, y, a, 3, 80, type);
    out.push_back(m);
  }
  return out;
}

// Makes a second impression of a print. The whole print gets one turn of up to 12 degrees about
// the frame centre and one shift of up to 20 pixels. Each minutia is dropped with chance 0.2, and
// each kept one gets up to 2 of jitter per coordinate and angle. The result is shorter than the
// input by about a fifth, and after the shift a point may lie outside the frame.
std::vector<MinutiaRecord> Again(const std::vector<MinutiaRecord>& in, std::mt19937* rng) {
  std::uniform_real_distribution<double> turn(-12, 12), drop(0, 1);
  std::uniform_int_distribution<int> shift(-20, 20), jitter(-2, 2);
  // The turn and shift are drawn once per call, so all minutiae move together as a finger would.
  // Example: a = 10 gives rad ≈ 0.1745.
  const double a = turn(*rng), rad = a * M_PI / 180;
  const int sx = shift(*rng), sy = shift(*rng);
  std::vector<MinutiaRecord> out;
  for (MinutiaRecord m : in) {
    if (drop(*rng) < 0.2) continue;
    // Example: a point at (162, 144) with a = 10 gives dx = 50 and dy = 0. Then x = 49.2 + 112 =
    // 161.2, which the cast cuts to 161, before the shift and jitter are added.
    const double dx = m.XPos - kW / 2.0, dy = m.YPos - kH / 2.0;
    m.XPos = static_cast<int>(dx * std::cos(rad) - dy * std::sin(rad) + kW / 2.0) + sx + jitter(*rng);
    m.YPos = static_cast<int>(dx * std::sin(rad) + dy * std::cos(rad) + kH / 2.0) + sy + jitter(*rng);
    m.Angle = static_cast<int>(std::lround(m.Angle + a)) + jitter(*rng);
    // A single correction is enough, because the angle moves by at most 12 + 2. For example, 179 +
    // 12 + 2 = 193 becomes -167.
    if (m.Angle > 180) m.Angle -= 360;
    if (m.Angle < -180) m.Angle += 360;
    out.push_back(m);
  }
  return out;
}

// Wraps the minutiae in a set the matcher can run on: a minutia list and a proxy record with the
// frame size. Both are named "1" and adopted with the same second argument.
std::unique_ptr<FingerprintObjectSet> SetOf(const std::vector<MinutiaRecord>& minutiae) {
  auto set = std::make_unique<FingerprintObjectSet>(brel::UserDataObject("B", "", "", "", ""));
  auto list = std::make_unique<brel::MinutiaList>();
  for (const MinutiaRecord& m : minutiae) list->Append(m);
  list->set_name("1");
  set->Adopt(list, 2);
  auto proxy = std::make_unique<brel::ProxyRecord>();
  proxy->XDim = kW;
  proxy->YDim = kH;
  proxy->set_name("1");
  set->Adopt(proxy, 2);
  return set;
}

// Uses 32 unrelated prints from seed 1. Each iteration compares neighbours i and i+1 modulo 32, so
// the pairs cycle through 32 combinations and the matcher does not see one pair every time. The
// score is not read.
void BM_ImpostorComparison(benchmark::State& state) {
  std::mt19937 rng(1);
  std::vector<std::unique_ptr<FingerprintObjectSet>> sets;
  for (int i = 0; i < 32; ++i) sets.push_back(SetOf(Print(&rng)));
  brel::MinutiaMatcher matcher;
  brel::MinutiaMatchParams params;
  matcher.SetParams(params);
  size_t i = 0;
  for (auto _ : state) {
    matcher.Run(*sets[i % 32], *sets[(i + 1) % 32]);
    ++i;
  }
}
BENCHMARK(BM_ImpostorComparison)->Unit(benchmark::kMicrosecond);

// Both sides are independent distortions of one print, and the same pair is compared in every
// iteration.
void BM_GenuineComparison(benchmark::State& state) {
  std::mt19937 rng(2);
  const std::vector<MinutiaRecord> print = Print(&rng);
  auto a = SetOf(Again(print, &rng));
  auto b = SetOf(Again(print, &rng));
  brel::MinutiaMatcher matcher;
  brel::MinutiaMatchParams params;
  matcher.SetParams(params);
  for (auto _ : state) matcher.Run(*a, *b);
}
BENCHMARK(BM_GenuineComparison)->Unit(benchmark::kMicrosecond);

// There are 100 fingers with ten impressions each, so reference i is finger i % 100. The probe is
// a fresh impression of finger 7, so references 7, 107, …, 907 are genuine and the other 990 are
// impostors.
void BM_Identify1000(benchmark::State& state) {
  std::mt19937 rng(3);
  std::vector<std::vector<MinutiaRecord>> fingers;
  for (int i = 0; i < 100; ++i) fingers.push_back(Print(&rng));
  std::vector<std::unique_ptr<FingerprintObjectSet>> references;
  for (int i = 0; i < 1000; ++i) references.push_back(SetOf(Again(fingers[i % 100], &rng)));
  auto probe = SetOf(Again(fingers[7], &rng));
  brel::MinutiaMatcher matcher;
  brel::MinutiaMatchParams params;
  matcher.SetParams(params);
  for (auto _ : state) {
    // Starting at -1 lets the first score of 0 or more replace it.
    int best = -1;
    for (auto& r : references) {
      matcher.Run(*probe, *r);
      int score = 0;
      matcher.GetScore(&score);
      best = std::max(best, score);
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_Identify1000)->Unit(benchmark::kMillisecond);

// The same search with the probe and the references gathered beforehand.
void BM_Identify1000Prepared(benchmark::State& state) {
  // This uses the same seed and the same draw order as BM_Identify1000, so the prints, references
  // and probe are identical, and any difference in time comes from preparing the sets.
  std::mt19937 rng(3);
  std::vector<std::vector<MinutiaRecord>> fingers;
  for (int i = 0; i < 100; ++i) fingers.push_back(Print(&rng));
  std::vector<std::unique_ptr<FingerprintObjectSet>> references;
  for (int i = 0; i < 1000; ++i) references.push_back(SetOf(Again(fingers[i % 100], &rng)));
  auto probe = SetOf(Again(fingers[7], &rng));
  brel::MinutiaMatcher matcher;
  brel::MinutiaMatchParams params;
  matcher.SetParams(params);
  brel::PreparedSet prepared_probe;
  // Preparation happens before the timed loop, so its cost is outside the measurement.
  matcher.Prepare(*probe, &prepared_probe);
  std::vector<brel::PreparedSet> prepared(references.size());
  for (size_t i = 0; i < references.size(); ++i) matcher.Prepare(*references[i], &prepared[i]);
  for (auto _ : state) {
    int best = -1;
    for (const brel::PreparedSet& r : prepared) {
      matcher.Run(prepared_probe, r);
      int score = 0;
      matcher.GetScore(&score);
      best = std::max(best, score);
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_Identify1000Prepared)->Unit(benchmark::kMillisecond);

// Branch samples for a list: three lines of 12 turns per minutia; the
// second impression's lines are the first's (the seeds are found).
brel::BifuSamplesRecord Lines(size_t count, uint32_t seed) {
  // Each value is "0." followed by turn + 100, which lies in 1..199. For example, a turn of -99
  // gives "0.1" and a turn of 5 gives "0.105".
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> turn(-99, 99);
  std::string body;
  for (size_t i = 0; i < count; ++i) {
    body += "{ ";
    for (int b = 0; b < 3; ++b) {
      // The first of the three groups opens with "{ ", and each later group is preceded by " ; ".
      body += b ? " ; { " : "{ ";
      for (int n = 0; n < 12; ++n) body += "{ 0." + std::to_string(turn(rng) + 100) + " } ";
      body += "}";
    }
    body += " } ";
  }
  const std::string schema = brel::BifuSamplesRecord::kSchema;
  brel::FingerprintObject plain;
  // The text is the schema up to its last "RecordData", followed by a record holding 10, the count
  // and the body. It then goes through ParseData, as stored text would.
  plain.set_data(brel::MemBlock::FromText(schema.substr(0, schema.rfind("RecordData")) + "RecordData BifuSamples 1 { 10 ; " +
                                          std::to_string(count) + " ; { " + body + " } } }"));
  brel::BifuSamplesRecord record(10);
  record.ParseData(plain, nullptr);
  return record;
}

void BM_FusionPairSearch(benchmark::State& state) {
  std::mt19937 rng(4);
  const std::vector<MinutiaRecord> print = Print(&rng);
  brel::MinutiaList a, b;
  for (const MinutiaRecord& m : print) a.Append(m);
  for (const MinutiaRecord& m : Again(print, &rng)) b.Append(m);
  // With range(0) set to 1, both use seed 1, so lb's lines equal the first b.Count() entries of
  // la. With range(0) set to 0, they share nothing.
  const brel::BifuSamplesRecord la = Lines(a.Count(), 1), lb = Lines(b.Count(), state.range(0) ? 1 : 2);
  const brel::FusionMatchParams params;
  for (auto _ : state) {
    int error = 0;
    benchmark::DoNotOptimize(brel::FindFusionPairs(la, a, lb, b, params, &error));
  }
}
// 0: unrelated lines (few seeds), 1: alike lines (every seed grows).
BENCHMARK(BM_FusionPairSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
