// The header of a WAV file, read with every length checked against the
// bytes actually there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kzv {

struct WavInfo {
  uint16_t format = 0;  // wav::kFormatPcm, kFormatFloat, kFormatALaw or kFormatMuLaw
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
  std::size_t frame_bytes = 0;  // channels * bytes per sample
  // The samples: whole frames only, inside the file even when the data
  // chunk claims more than the file holds (a truncated file plays what it has).
  std::size_t data_offset = 0;
  std::size_t data_size = 0;
};

// nullopt for anything that is not a playable WAV; `error` says why.
std::optional<WavInfo> ParseWav(std::span<const uint8_t> file, std::string* error = nullptr);

}  // namespace kzv
