// Builds WAV files byte by byte for the sound tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kzv::testing_wav {

// Each call appends to `bytes` and returns the builder, so a file is written as one chain in field
// order. Nothing checks that the chain is a valid WAV, which lets tests build broken ones.
class WavBuilder {
 public:
  WavBuilder& Id(const char* s) {
    bytes.insert(bytes.end(), s, s + 4);
    return *this;
  }
  WavBuilder& U16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  WavBuilder& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  WavBuilder& Bytes(std::size_t n, uint8_t value = 0x11) {
    bytes.insert(bytes.end(), n, value);
    return *this;
  }
  // The RIFF size is written as 0; ParseWav bounds its walk by the real length and never reads
  // that field.
  WavBuilder& Header() { return Id("RIFF").U32(0).Id("WAVE"); }
  WavBuilder& Fmt(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
    // Bytes per frame: 2 channels of 16 bits give 4, so the byte rate is rate * 4.
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return Id("fmt ").U32(16).U16(format).U16(channels).U32(rate).U32(rate * align).U16(align).U16(bits);
  }
  // `declared` goes into the chunk header and `present` filler bytes follow, so the two can
  // differ.
  WavBuilder& Data(uint32_t declared, std::size_t present) { return Id("data").U32(declared).Bytes(present); }

  std::vector<uint8_t> bytes;
};

// A plain 16-bit mono file of `frames` frames.
inline std::vector<uint8_t> Pcm16Mono(uint32_t rate, uint32_t frames) {
  return WavBuilder().Header().Fmt(1, 1, rate, 16).Data(frames * 2, frames * 2).bytes;
}

}  // namespace kzv::testing_wav
