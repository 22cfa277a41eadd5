/*
 * Reads the header of a WAV file held in memory. ParseWav checks the RIFF/WAVE header, then walks
 * the chunks from byte 12, taking the format from each fmt chunk it meets and returning at the
 * first data chunk. Every offset it reads is checked against the file's real size, and every
 * refusal goes through Fail, which fills the optional error text.
 */
#include "platform/wav_file.h"

#include <cstring>

#include "platform/wav_format.h"

namespace kzv {
namespace {

// These reads have no bounds check of their own; ParseWav checks each offset before it reads.
uint16_t Le16(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t Le32(std::span<const uint8_t> b, std::size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

bool IdIs(std::span<const uint8_t> b, std::size_t at, const char (&id)[4]) {
  return std::memcmp(b.data() + at, id, 4) == 0;
}

std::optional<WavInfo> Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

// Only whole-byte sample sizes pass, so frame_bytes is always a true frame size; 12-bit PCM and
// 4-bit IMA ADPCM are refused.
bool SupportedSampleSize(uint16_t format, uint16_t bits) {
  switch (format) {
    case wav::kFormatPcm: return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case wav::kFormatFloat: return bits == 32 || bits == 64;
    case wav::kFormatALaw:
    case wav::kFormatMuLaw: return bits == 8;
    default: return false;
  }
}

}  // namespace

std::optional<WavInfo> ParseWav(std::span<const uint8_t> file, std::string* error) {
  if (file.size() < wav::kRiffHeaderSize || !IdIs(file, 0, wav::kRiff) || !IdIs(file, 8, wav::kWave)) {
    return Fail(error, "not a RIFF/WAVE file");
  }
  WavInfo info;
  bool have_fmt = false;
  std::size_t pos = wav::kRiffHeaderSize;
  // The RIFF size field is often wrong; the real file size bounds the walk.
  while (file.size() - pos >= wav::kChunkHeaderSize) {
    const uint32_t len = Le32(file, pos + 4);
    const std::size_t body = pos + wav::kChunkHeaderSize;
    const std::size_t avail = file.size() - body;
    if (IdIs(file, pos, wav::kFmt)) {
      // Requiring len ≤ avail keeps every field read below inside the file, even when len claims
      // 0xFFFFFFFF.
      if (len < wav::kFmtMinSize || len > avail) return Fail(error, "bad fmt chunk");
      info.format = Le16(file, body);
      info.channels = Le16(file, body + 2);
      info.sample_rate = Le32(file, body + 4);
      info.bits_per_sample = Le16(file, body + 14);
      if (info.format == wav::kFormatExtensible) {
        if (len < wav::kFmtExtensibleMinSize) return Fail(error, "bad extensible fmt chunk");
        // The real tag is the first two bytes of the SubFormat GUID, so an extensible PCM file
        // reports format 1.
        info.format = Le16(file, body + wav::kFmtSubFormatOffset);
      }
      if (!SupportedSampleSize(info.format, info.bits_per_sample)) {
        return Fail(error, "unsupported format " + std::to_string(info.format) + " with " +
                               std::to_string(info.bits_per_sample) + " bits");
      }
      if (info.channels == 0 || info.channels > wav::kMaxChannels) return Fail(error, "bad channel count");
      if (info.sample_rate == 0 || info.sample_rate > wav::kMaxSampleRate) return Fail(error, "bad sample rate");
      // 2 channels of 24 bits give 6 bytes per frame.
      info.frame_bytes = std::size_t{info.channels} * (info.bits_per_sample / 8u);
      have_fmt = true;
    } else if (IdIs(file, pos, wav::kData)) {
      if (!have_fmt) return Fail(error, "data before fmt");
      // A data chunk longer than the file is clipped to the bytes present.
      const std::size_t size = len < avail ? len : avail;
      info.data_offset = body;
      // Drops a trailing partial frame: 10 bytes of 16-bit stereo in 4-byte frames leave 8.
      info.data_size = size - size % info.frame_bytes;
      if (info.data_size == 0) return Fail(error, "no samples");
      return info;
    }
    // Chunks are padded to even sizes.
    const uint64_t next = uint64_t{body} + len + (len & 1u);
    // The next offset is summed in 64 bits, so a length near 0xFFFFFFFF cannot wrap. A chunk that
    // would end past the file stops the walk, which then reports the missing fmt or data chunk.
    if (next > file.size()) break;
    pos = static_cast<std::size_t>(next);
  }
  return Fail(error, have_fmt ? "no data chunk" : "no fmt chunk");
}

}  // namespace kzv
