// Settings and stage pictures of one extraction run. The Process operation
// fills a context, hands it to the pipeline and reads the stage pictures
// back to store or draw them.
#ifndef BREL_EXTRACTION_EXTRACTION_CONTEXT_H_
#define BREL_EXTRACTION_EXTRACTION_CONTEXT_H_

#include <array>
#include <cstdint>
#include <memory>

#include "brel/records/image_records.h"
#include "brel/records/minutia_list.h"

namespace brel {

inline constexpr int kStageSlots = 12;
inline constexpr int kBadSetting = 3184;

// Captions of the twelve stage slots, spelt as the users know them.
extern const char* const ExtractionStageTitles[kStageSlots];

class ExtractionContext {
 public:
  ExtractionContext() = default;
  ExtractionContext(const ExtractionContext&) = delete;
  ExtractionContext& operator=(const ExtractionContext&) = delete;
  ~ExtractionContext() = default;

  // Each setter answers 0, or 3184 and keeps the old value.
  int SetMinStrength(int32_t v);
  int SetCoherenceThreshold(int32_t v);
  int SetGradientDistance(int32_t v);
  int SetBinarizeRadius(int32_t v);
  int SetLineRadius(int32_t v);
  int SetFieldStep(int32_t v);
  int SetDirectionBits(int32_t v);
  int SetBinarizeMargin(int32_t v);
  int SetValidGreyRange(int32_t high, int32_t low, int32_t margin);
  void GetValidGreyRange(int32_t& high, int32_t& low, int32_t& margin) const;
  int SetEqualizeParams(int32_t percent, int32_t grey, int32_t third);
  void GetEqualizeParams(int32_t& percent, int32_t& grey, int32_t& third) const;

  // Stores a copy when the keep flag is set; a bad slot gives 3184.
  int SetStageImage(const GrayImage& image, int slot);
  // The slot's picture (owned here) or null.
  const GrayImage* GetStageImage(int slot) const;

  // Copies the minutiae of `in` that lie well inside the usable
  // foreground to `out`, with their companion entries; with the minutia
  // check on, a minutia whose kind the picture contradicts is demoted.
  int FilterMinutiae(const MinutiaList& in, MinutiaList& out, const GrayImage& image, const GrayImage& strength,
                     const GrayImage& mask, const GrayImage& angle, int32_t step, int32_t min_strength,
                     int32_t border) const;

  // Fields in their record order; the pipeline reads them directly.
  int32_t clean_band_end = 0;
  int32_t clean_band_step = 0;
  int32_t thin_band_end = 0;
  int32_t thin_band_step = 0;
  int32_t minutia_check = 0;
  int32_t contrast_mode = 1;
  int32_t spare7 = 2;
  int32_t spare8 = 0;
  int32_t spare9 = 0;
  int32_t field_level = 1;
  int32_t spare11 = 4;
  int32_t min_branch_length = 10;
  int32_t trace_step = 2;
  int32_t min_strength = 5;
  int32_t coherence_threshold = 5;
  int32_t gradient_distance = 1;
  int32_t line_radius = 8;
  uint8_t keep_images = 1;
  int32_t grey_high = 254;
  int32_t grey_low = 5;
  int32_t grey_margin = 8;
  int32_t equalize_percent = 25;
  int32_t equalize_grey = 1;
  int32_t equalize_third = 5;
  int32_t field_step = 1;
  int32_t direction_bits = 5;
  int32_t binarize_radius = 6;
  int32_t border_distance = 15;
  int32_t join_distance = 5;
  int32_t join_angle = 35;
  int32_t check_distance = 3;
  int32_t check_length = 15;
  int32_t check_span = 20;
  int32_t samples_per_branch = 0;
  int32_t sample_spacing = 20;

 private:
  std::array<std::unique_ptr<GrayImage>, kStageSlots> stages_;
};

}  // namespace brel

#endif  // BREL_EXTRACTION_EXTRACTION_CONTEXT_H_
