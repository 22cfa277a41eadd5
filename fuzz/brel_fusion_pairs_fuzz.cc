// Two minutia lists, their branch samples and the pair search's tolerances
// from the input: the fusion pair search must end, report only running out
// of memory, and pair each minutia once at most (no more pairs than the
// shorter list holds).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brel/matching/fusion_pair_search.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  int Signed16() { return static_cast<int16_t>(Next() | (Next() << 8)); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A list of up to 48 minutiae (often at one point or on one line) and its
// branch samples, read through the record language as a stored one is.
void SideFrom(Bytes& in, brel::MinutiaList* list, brel::BifuSamplesRecord* samples) {
  const int count = in.Next() % 48;
  const int spread = 1 + in.Next() % 300;
  std::string body;
  for (int i = 0; i < count; ++i) {
    brel::MinutiaRecord m;
    m.Set(in.Signed16() % spread, in.Signed16() % spread, in.Signed16() % 181, 3, in.Next(), in.Next() % 4);
    list->Append(m);
    body += "{ ";
    for (int b = 0; b < 3; ++b) {
      body += b ? " ; { " : "{ ";
      const int n = in.Next() % 22;
      for (int k = 0; k < n; ++k) {
        char number[32];
        std::snprintf(number, sizeof number, "%d.%02d", in.Next() % 4 - 2, in.Next() % 100);
        body += std::string("{ ") + number + " } ";
      }
      body += "}";
    }
    body += " } ";
  }
  const std::string schema = brel::BifuSamplesRecord::kSchema;
  brel::FingerprintObject plain;
  plain.set_data(brel::MemBlock::FromText(schema.substr(0, schema.rfind("RecordData")) + "RecordData BifuSamples 1 { " +
                                          std::to_string(1 + in.Next() % 20) + " ; " + std::to_string(count) +
                                          " ; { " + body + " } } }"));
  samples->ParseData(plain, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  brel::FusionMatchParams params;
  params.MaxDeltaRadius = in.Next() % 40;
  params.MaxDeltaAngle = in.Next() % 200;
  params.MaxDeltaDirection = in.Next() % 200;
  params.DriftingRate = static_cast<float>(in.Next() % 21) / 10.0f - 0.5f;
  params.MaxDeltaAngleLocal = in.Next() % 90;
  params.PenaltyRadius = static_cast<float>(in.Next() % 5);
  params.PenaltyAngle = static_cast<float>(in.Next() % 5);
  params.PenaltyDirection = static_cast<float>(in.Next() % 5);
  params.MaxAlignScore = static_cast<float>(in.Next()) / 8.0f;
  params.MaxAlignPairs = in.Next() % 12;
  brel::MinutiaList query, reference;
  brel::BifuSamplesRecord query_samples(10), reference_samples(10);
  SideFrom(in, &query, &query_samples);
  SideFrom(in, &reference, &reference_samples);
  int error = 0;
  const auto pairs = brel::FindFusionPairs(query_samples, query, reference_samples, reference, params, &error);
  if (!pairs) {
    if (error != 7808) std::abort();
    return 0;
  }
  if (pairs->Count() > std::min(query.Count(), reference.Count())) std::abort();
  return 0;
}
