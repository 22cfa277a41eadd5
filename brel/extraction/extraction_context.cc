/*
 * Validates and stores the tuning values of one extraction run, and keeps the pictures of its
 * stages. Every setter checks its range before writing, so a rejected value returns kBadSetting
 * and leaves the field as it was. The grouped getters copy their fields out through references.
 * The stage slots own copies of the pictures they are given, and only while keep_images is
 * nonzero; each slot's caption sits at the same index in ExtractionStageTitles.
 */
#include "brel/extraction/extraction_context.h"

namespace brel {

// The array size is fixed by kStageSlots: an extra caption fails to compile, and a missing one
// would leave a null pointer in the last slot.
const char* const ExtractionStageTitles[kStageSlots] = {
    "Original picture with filtered minutia",
    "Repaired picture",
    "Equalized picture",
    "Quality field",
    "Discrete vector field",
    "Picture, filtered using vector field",
    "Binarzied picture, ridges",
    "Binarized picture, valleys",
    "Extracted ridges",
    "Extracted valleys",
    "Extracted minutia: Yellow -> White Fork, Blue -> Black Fork, Length -> Quality",
    "Filtered minutia: Yellow -> White Fork, Blue -> Black Fork, Length -> Quality",
};

namespace {

// The check comes before the write, so a rejected value never touches the field; for example,
// SetFieldStep(6) returns 3184 and field_step stays at 1.
int SetIf(bool ok, int32_t& field, int32_t v) {
  if (!ok) return kBadSetting;
  field = v;
  return 0;
}

}  // namespace

int ExtractionContext::SetMinStrength(int32_t v) { return SetIf(v >= 0 && v <= 255, min_strength, v); }
int ExtractionContext::SetCoherenceThreshold(int32_t v) { return SetIf(v >= 0, coherence_threshold, v); }
int ExtractionContext::SetGradientDistance(int32_t v) { return SetIf(v >= 1, gradient_distance, v); }
int ExtractionContext::SetBinarizeRadius(int32_t v) { return SetIf(v >= 1 && v <= 99, binarize_radius, v); }
int ExtractionContext::SetLineRadius(int32_t v) { return SetIf(v >= 1, line_radius, v); }
int ExtractionContext::SetFieldStep(int32_t v) { return SetIf(v >= 1 && v <= 5, field_step, v); }
int ExtractionContext::SetDirectionBits(int32_t v) { return SetIf(v >= 2 && v <= 6, direction_bits, v); }
// The margin is stored in field_level and accepts 0 to 253.
int ExtractionContext::SetBinarizeMargin(int32_t v) { return SetIf(v >= 0 && v <= 253, field_level, v); }

// Low must lie strictly below high, so (200, 200, 0) is rejected; together with low >= 0 this
// forces high >= 1. The margin has no upper bound.
int ExtractionContext::SetValidGreyRange(int32_t high, int32_t low, int32_t margin) {
  if (high > 255 || low < 0 || low >= high || margin < 0) return kBadSetting;
  grey_high = high;
  grey_low = low;
  grey_margin = margin;
  return 0;
}

void ExtractionContext::GetValidGreyRange(int32_t& high, int32_t& low, int32_t& margin) const {
  high = grey_high;
  low = grey_low;
  margin = grey_margin;
}

// Only the third value has no upper bound.
int ExtractionContext::SetEqualizeParams(int32_t percent, int32_t grey, int32_t third) {
  if (percent < 0 || percent > 100 || grey < 0 || grey > 255 || third < 0) return kBadSetting;
  equalize_percent = percent;
  equalize_grey = grey;
  equalize_third = third;
  return 0;
}

void ExtractionContext::GetEqualizeParams(int32_t& percent, int32_t& grey, int32_t& third) const {
  percent = equalize_percent;
  grey = equalize_grey;
  third = equalize_third;
}

// The slot is checked before the keep flag, so a bad slot returns 3184 even when keeping is off. A
// good slot returns 0 even when nothing is stored, and a new copy frees the picture the slot held
// before.
int ExtractionContext::SetStageImage(const GrayImage& image, int slot) {
  if (slot < 0 || slot >= kStageSlots) return kBadSetting;
  if (keep_images == 0) return 0;
  stages_[slot] = std::make_unique<GrayImage>(image);
  return 0;
}

// The pointer stays valid only until the slot is replaced or the context is destroyed.
const GrayImage* ExtractionContext::GetStageImage(int slot) const {
  if (slot < 0 || slot >= kStageSlots) return nullptr;
  return stages_[slot].get();
}

}  // namespace brel
