// RIFF/WAVE constants: the chunk ids and format tags the sound player
// understands.
#pragma once

#include <cstdint>

namespace kzv::wav {

constexpr char kRiff[4] = {'R', 'I', 'F', 'F'};
constexpr char kWave[4] = {'W', 'A', 'V', 'E'};
constexpr char kFmt[4] = {'f', 'm', 't', ' '};
constexpr char kData[4] = {'d', 'a', 't', 'a'};

constexpr uint32_t kRiffHeaderSize = 12;  // "RIFF", size, "WAVE"
constexpr uint32_t kChunkHeaderSize = 8;  // id, little-endian size
constexpr uint32_t kFmtMinSize = 16;
constexpr uint32_t kFmtExtensibleMinSize = 40;
constexpr uint32_t kFmtSubFormatOffset = 24;  // first two bytes of the GUID are the tag

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatALaw = 6;
constexpr uint16_t kFormatMuLaw = 7;
constexpr uint16_t kFormatExtensible = 0xFFFE;

constexpr uint16_t kMaxChannels = 8;
constexpr uint32_t kMaxSampleRate = 384000;

}  // namespace kzv::wav
