/*
 * Holds the settings record's checks and copies: the sensor resolution check, the matcher
 * parameter getters that share one accept threshold, the copy of the extraction values into an
 * ExtractionContext, the quality record text and the low-variability gate. ApplyTo runs the
 * context's own setters first, any of which may refuse a value. It then range-checks the fields
 * the context takes without a setter, and writes them only when all pass.
 */
#include "brel/system/settings_record.h"

#include <cstdio>

#include "brel/extraction/extraction_context.h"

namespace brel {

// x is checked before y, so a record with both sides out of range answers 4002. Both bounds are
// inclusive: 1 and kLargestSensorSide pass.
int CheckSensorResolution(const SensorSettings& sensor) {
  // The device multiplies and divides by these; refuse them before it does.
  if (sensor.resolution_x <= 0 || sensor.resolution_x > kLargestSensorSide) return kSettingsBadResolutionX;
  if (sensor.resolution_y <= 0 || sensor.resolution_y > kLargestSensorSide) return kSettingsBadResolutionY;
  return kSettingsOk;
}

void SettingsRecord::GetMinutiaMatchParams(MinutiaMatchParams& out) const { out = minutia_match; }

// The fusion block keeps its own values except the accept threshold. That is overwritten with the
// minutia block's value, so both matchers accept at the same score.
void SettingsRecord::GetFusionMatchParams(FusionMatchParams& out) const {
  out = fusion_match;
  out.accept_threshold = minutia_match.accept_threshold;
}

namespace {

bool AtLeast(std::int32_t v, std::int32_t low) { return v >= low; }
bool Within(std::int32_t v, std::int32_t low, std::int32_t high) { return v >= low && v <= high; }

}  // namespace

int SettingsRecord::ApplyTo(ExtractionContext& context) const {
  const ExtractionSettings& e = extraction;
  // The setters in table order; the first refusal ends the copy.
  int code = context.SetBinarizeMargin(e.binarize_margin);
  if (IsSuccess(code)) code = context.SetMinStrength(e.min_strength);
  if (IsSuccess(code)) code = context.SetCoherenceThreshold(e.coherence_threshold);
  if (IsSuccess(code)) code = context.SetGradientDistance(e.gradient_distance);
  if (IsSuccess(code)) code = context.SetLineRadius(e.line_radius);
  // Grey high and low are the record's own fields, not the extraction group's. A low equal to high
  // is refused by the setter with its own code.
  if (IsSuccess(code)) code = context.SetValidGreyRange(grey_high, grey_low, e.grey_margin);
  if (IsSuccess(code)) code = context.SetFieldStep(e.field_step);
  if (IsSuccess(code)) code = context.SetEqualizeParams(e.equalize_percent, e.equalize_grey, e.equalize_third);
  if (IsSuccess(code)) code = context.SetDirectionBits(e.direction_bits);
  if (IsSuccess(code)) code = context.SetBinarizeRadius(e.binarize_radius);
  // A setter's refusal is returned as it stands. The setters after it and every direct field below
  // keep what the context held.
  if (!IsSuccess(code)) return code;

  // All direct fields are range-checked before any is written, so a refusal with 3 leaves all of
  // them as they were. trace_step, min_branch_length and the nine words are copied unchecked.
  // Example: join_distance 20 or join_angle 180 gives 3.
  const bool direct_ok = AtLeast(e.border_distance, 0) && Within(e.join_distance, 0, 19) &&
                         Within(e.join_angle, 0, 179) && AtLeast(e.check_distance, 0) &&
                         AtLeast(e.check_length, 1) && AtLeast(e.check_span, 1) && AtLeast(e.sample_spacing, 1) &&
                         AtLeast(e.samples_per_branch, 0);
  if (!direct_ok) return kSettingsInvalidParameter;

  context.trace_step = e.trace_step;
  context.min_branch_length = e.min_branch_length;
  context.border_distance = e.border_distance;
  context.join_distance = e.join_distance;
  context.join_angle = e.join_angle;
  context.check_distance = e.check_distance;
  context.check_length = e.check_length;
  context.check_span = e.check_span;
  context.sample_spacing = e.sample_spacing;
  context.samples_per_branch = e.samples_per_branch;
  const auto& f = e.fields_1_to_9;
  context.clean_band_end = f[0];
  context.clean_band_step = f[1];
  context.thin_band_end = f[2];
  context.thin_band_step = f[3];
  context.minutia_check = f[4];
  context.contrast_mode = f[5];
  context.spare7 = f[6];
  context.spare8 = f[7];
  context.spare9 = f[8];
  return kSettingsOk;
}

std::string FormatQualityText(const QualityFigures& q) {
  char text[256];
  // snprintf cuts the text to fit the 256 bytes rather than writing past them. %5.1f rounds the
  // deviation: 12.34 prints as " 12.3".
  std::snprintf(text, sizeof text,
                "HistogrammCharakteristik:%3d;InvalidPixel:%5d;AreaCovered:%3d;TexturDichte:%3d;"
                "MinutienAnzahl:%5d;FFTPicQuality:%3d;AverageDeviation:%5.1f",
                q.histogram, q.invalid_pixels, q.area_covered, q.texture_density, q.minutiae, q.fft_quality,
                q.average_deviation);
  return text;
}

int LowVariabilityGate(const SettingsRecord& settings, int score_code, int score) {
  // A failed scoring lets the call pass, since there is no score to compare. 3145 counts as
  // success here. With threshold 13, a score of 14 gives 11800 and 13 gives 0.
  if (!IsSuccess(score_code)) return kSettingsOk;
  return score > settings.low_variability_threshold ? kLowVariability : kSettingsOk;
}

}  // namespace brel
