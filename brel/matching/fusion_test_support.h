// Branch-sample records for the fusion tests, built through the record
// language the way a stored record is read.
#ifndef BREL_MATCHING_FUSION_TEST_SUPPORT_H_
#define BREL_MATCHING_FUSION_TEST_SUPPORT_H_

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "brel/records/bifu_samples.h"

namespace brel::testing {

using Triplet = std::array<std::vector<float>, 3>;

// Writes the triplets as the body of a BifuSamples record in the record language, after the schema
// text up to its last "RecordData", and parses that text as a stored record would be. Each sample
// sits in its own braces with six decimals, so values round to 1e-6. One triplet with the sample
// 0.5 in each branch becomes "{ { { 0.500000 } } ; { { 0.500000 } } ; { { 0.500000 } } } ".
inline BifuSamplesRecord SamplesOf(const std::vector<Triplet>& triplets, int rate = 10) {
  const std::string schema = BifuSamplesRecord::kSchema;
  std::string body;
  for (const Triplet& t : triplets) {
    body += "{ ";
    for (int b = 0; b < 3; ++b) {
      body += b ? " ; { " : "{ ";
      for (float v : t[b]) {
        char number[32];
        std::snprintf(number, sizeof number, "%.6f", static_cast<double>(v));
        body += std::string("{ ") + number + " } ";
      }
      body += "}";
    }
    body += " } ";
  }
  FingerprintObject plain;
  plain.set_data(MemBlock::FromText(schema.substr(0, schema.rfind("RecordData")) + "RecordData BifuSamples 1 { " +
                                    std::to_string(rate) + " ; " + std::to_string(triplets.size()) + " ; { " + body +
                                    " } } }"));
  BifuSamplesRecord record(rate);
  record.ParseData(plain, nullptr);
  return record;
}

// Line turns of one minutia: three branches of 12 samples in -1..1.
inline std::vector<Triplet> RandomTriplets(std::mt19937* rng, size_t count) {
  // The draws run triplet by triplet and branch by branch, so one seed gives the same triplets
  // every time.
  std::uniform_real_distribution<float> turn(-1.0f, 1.0f);
  std::vector<Triplet> out(count);
  for (Triplet& t : out)
    for (auto& branch : t)
      for (int n = 0; n < 12; ++n) branch.push_back(turn(*rng));
  return out;
}

}  // namespace brel::testing

#endif  // BREL_MATCHING_FUSION_TEST_SUPPORT_H_
