// The settings record of the library: every tuning value with its built-in
// default, grouped as the layers that read them. The system object keeps a
// default copy and an active copy; "tesmar.ini" changes the sensor group of
// the active copy, nothing writes settings back.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "brel/matching/match_params.h"

namespace brel {

class ExtractionContext;

// Inner codes of the settings layer.
enum SettingsCode : int {
  kSettingsOk = 0,
  kSettingsSuccessToo = 3145,  // counts as success wherever a code is tested
  kSettingsInvalidParameter = 3,
  kSettingsOutOfMemory = 2999,
  kSettingsFileKeyMissing = 2002,
  // The settings folder, or the template file's, breaks the site rule now
  // (site_folder_guard.h): nothing is read from or written into it.
  kSettingsFolderRefused = 2005,
  kSettingsBadResolutionX = 4002,
  kSettingsBadResolutionY = 4004,
};

inline bool IsSuccess(int code) { return code == 0 || code == kSettingsSuccessToo; }

// The sensor parameter block the device layer gets, in its order.
struct SensorSettings {
  std::string port = "lpt1";
  std::int32_t resolution_x = 224;
  std::int32_t resolution_y = 288;
  std::int32_t bits_per_pixel = 8;
  std::int32_t line_end_mark = 1;
  std::int32_t check_line_end_mark = 1;
  std::int32_t rotate_picture = 0;
  std::int32_t word_a = 0;  // kept and handed on; no layer reads it
  std::int32_t contrast = 1;
  std::int32_t retry = 2;
  std::int32_t word_b = 0;  // likewise
};

// Largest side we accept from the settings: well above any sensor, small
// enough that width x height stays far inside 32 bits.
inline constexpr std::int32_t kLargestSensorSide = 4096;

// 0, or 4002 (resolution x) / 4004 (resolution y) for a side that is not
// positive or above kLargestSensorSide.
int CheckSensorResolution(const SensorSettings& sensor);

// What goes into an ExtractionContext, through its setters or directly.
struct ExtractionSettings {
  std::int32_t binarize_margin = 5;
  std::int32_t min_strength = 35;
  std::int32_t coherence_threshold = 10;
  std::int32_t gradient_distance = 1;
  std::int32_t line_radius = 12;
  std::int32_t grey_margin = 4;  // grey high and low are the record's own
  std::int32_t field_step = 1;
  std::int32_t equalize_percent = 15;
  std::int32_t equalize_grey = 2;
  std::int32_t equalize_third = 4;
  std::int32_t direction_bits = 6;
  std::int32_t binarize_radius = 6;
  std::int32_t trace_step = 1000;
  std::int32_t min_branch_length = 5;
  std::int32_t border_distance = 8;
  std::int32_t join_distance = 4;
  std::int32_t join_angle = 8;
  std::int32_t check_distance = 3;
  std::int32_t check_length = 15;
  std::int32_t check_span = 20;
  std::int32_t sample_spacing = 100;
  std::int32_t samples_per_branch = 0;
  // Context fields 1..9: clean and thin bands, minutia check flag, contrast
  // mode, spare, FFT filter record flag, spare.
  std::array<std::int32_t, 9> fields_1_to_9 = {16, 12, 16, 12, 1, 2, 2, 0, 0};
};

// Limits of the capture checks; one set for ordinary captures, one for
// enrolment captures.
struct CaptureLimits {
  std::int32_t histogram_check = 1;
  std::int32_t fft_check = 1;
  std::int32_t invalid_pixel_check = 1;
  std::int32_t coverage_check = 1;
  std::int32_t min_histogram = 20;
  std::int32_t min_fft_quality = 13;
  std::int32_t max_invalid_pixels = 128;
  // Share of the whole frame. A smaller finger lies whole inside the frame
  // and covers less of it: one of 0.7 times the frame's sides covers 43 to
  // 50 %, and such a whole print carries as many minutiae as it needs; the
  // minutia count below still refuses a print with too little on it.
  std::int32_t min_area_covered = 40;
  // Mean ridge coherence in percent. An empty frame's noise stays at 10 to
  // 11 at any strength; a pale print under strong noise comes to 16 to 18
  // and still yields its minutiae and its matches.
  std::int32_t min_texture_density = 15;
  std::int32_t min_minutiae = 9;
};

struct ProcessSwitches {
  std::int32_t repair_invalid_pixels = 1;
  std::int32_t minutia_network_check = 0;
  std::int32_t quality_record_export = 0;
  std::int32_t replay_minutiae = 0;
  std::string replay_folder;
};

// The enrolment policy's ten values, in their order (the matchers' two
// blocks are their own MinutiaMatchParams and FusionMatchParams).
struct EnrollSettings {
  std::int32_t min_pictures = 1;
  std::int32_t max_subset = 3;
  float min_pair_score = 20.0f;
  float max_pair_score = 90.0f;
  float weight_mean_score = 1.5f;
  float weight_score_deviation = 31.06f;
  float weight_subset_size = -30.67f;
  float weight_position_spread = -0.046f;
  float weight_pair_count = -5.6f;
  float weight_image_quality = -1.09f;
};

// The stored FusionEnroll value (registry 1) that has enrolment encode
// its samples for fusion and fuse the chosen ones into one reference.
inline constexpr std::int32_t kFusionEnrollOn = 2;

class SettingsRecord {
 public:
  // Grey range of the sensor: the highest and lowest valid grey value.
  std::int32_t grey_high = 230;
  std::int32_t grey_low = 30;
  SensorSettings sensor;
  // Base name of the minutia-check network file (".sym" is appended).
  std::string network_name = "1475HC92933GZW38";
  ExtractionSettings extraction;
  CaptureLimits capture_limits;
  CaptureLimits enrol_limits;
  ProcessSwitches process;
  // The accept threshold is one setting shared by both matcher blocks: the
  // minutia block's value.
  MinutiaMatchParams minutia_match;
  FusionMatchParams fusion_match;
  EnrollSettings enroll;
  std::int32_t enroll_policy = 2;
  // FusionEnroll of the registry as stored (1 off, kFusionEnrollOn), copied
  // in by the enrolment exports.
  std::int32_t fusion_enroll = 1;
  // A quick score above this against the last processed finger means the
  // finger was not lifted.
  std::int32_t low_variability_threshold = 13;

  // The three parameter blocks, filled from this record.
  void GetMinutiaMatchParams(MinutiaMatchParams& out) const;
  void GetFusionMatchParams(FusionMatchParams& out) const;
  void GetEnrollParams(EnrollSettings& out) const { out = enroll; }

  // Copies the extraction values into a context: the setters in table
  // order (a refusal is the result), then the direct fields (one out of
  // its range gives 3).
  int ApplyTo(ExtractionContext& context) const;
};

// The eight words every sensor operation starts from.
inline constexpr std::array<std::int32_t, 8> kOperationParameterBlock = {10, 0, 4, 2, 0, 1, 0, 0};

// The seven figures of a processed picture; -1 (-1.0) when not measured.
struct QualityFigures {
  std::int32_t histogram = -1;
  std::int32_t fft_quality = -1;
  std::int32_t invalid_pixels = -1;
  std::int32_t area_covered = -1;
  std::int32_t texture_density = -1;
  std::int32_t minutiae = -1;
  double average_deviation = -1.0;
};

// The text of the quality record ("HistogrammCharakteristik: 42;...").
std::string FormatQualityText(const QualityFigures& figures);

// The Process call's answer after the quick score against the last
// processed finger: 11800 when the score is above the threshold, 0 when
// it is not or when the scoring itself failed.
inline constexpr int kLowVariability = 11800;
int LowVariabilityGate(const SettingsRecord& settings, int score_code, int score);

}  // namespace brel
