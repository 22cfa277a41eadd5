// The "bfu" record: for every minutia of a list, how up to three lines
// leave it: sampled turning angles at growing distances along each line.
//
// Its schema text, fixed because it goes into stored files (the blanks
// between items are single; any run of blanks reads the same):
//
//   Record bfu { Record Entry { Type Float Position } Record Triplet {
//   Multiplet Entry Branch1 Multiplet Entry Branch2 Multiplet Entry Branch3 }
//   Record BifuSamples { Type Integer SamplingRate Type Integer NumTriplets
//   Multiplet Triplet Triplets } RecordData BifuSamples - { } }
//
// (one line in the code, see kSchema).
#ifndef BREL_RECORDS_BIFU_SAMPLES_H_
#define BREL_RECORDS_BIFU_SAMPLES_H_

#include <array>
#include <cstdint>
#include <vector>

#include "brel/records/image_records.h"
#include "brel/records/minutia_list.h"
#include "brel/records/schema_record.h"

namespace brel {

class BifuSamplesRecord : public SchemaRecord<BifuSamplesRecord> {
 public:
  static constexpr const char* kSchema =
      "Record bfu { Record Entry { Type Float Position } Record Triplet { Multiplet Entry Branch1 "
      "Multiplet Entry Branch2 Multiplet Entry Branch3 } Record BifuSamples { Type Integer SamplingRate "
      "Type Integer NumTriplets Multiplet Triplet Triplets } RecordData BifuSamples - { } }";
  static constexpr int kMaxSamples = 20;
  // A stored count above this is taken as a failed allocation (no triplets).
  static constexpr int32_t kMaxTriplets = 65536;

  struct Branch {
    std::array<float, kMaxSamples> Position{};
    int32_t count = 0;
  };
  struct Triplet {
    std::array<Branch, 3> branch;
  };

  BifuSamplesRecord() : BifuSamplesRecord(10) {}
  explicit BifuSamplesRecord(int32_t sampling_rate);

  void Reset() override;
  BifuSamplesRecord* CastToBifuSamplesRecord() override { return this; }
  void ExportFields(rl::Node& node, const std::string& instance) override;
  void ImportFields(rl::Node& node, const std::string& instance) override;

  // 0, or 7808 when memory runs out (then no triplets). Line pixels are 0;
  // minutiae of Typ 0 are traced in the second image, others in the first.
  int32_t Compute(const MinutiaList& minutiae, const GrayImage& first, const GrayImage& second);

  const std::vector<Triplet>& triplets() const { return triplets_; }
  int32_t NumTriplets() const { return static_cast<int32_t>(triplets_.size()); }
  int32_t SamplingRate = 10;

 private:
  void TraceBranch(const GrayImage& image, int mx, int my, int angle, int px, int py, Branch& out) const;

  std::vector<Triplet> triplets_;
  size_t cur_triplet_ = 0;
  int cur_branch_ = 0;
  int cur_pos_ = 0;
};

}  // namespace brel

#endif  // BREL_RECORDS_BIFU_SAMPLES_H_
