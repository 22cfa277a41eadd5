/*
 * Checks ParseWav against files built byte by byte with WavBuilder. One table holds playable
 * files, with the format, rate, data offset and sample size each must yield; the other holds
 * broken files, each of which must be refused with an error text.
 */
#include "platform/wav_file.h"

#include <gtest/gtest.h>

#include "platform/testing/wav_builder.h"

namespace kzv {
namespace {

using testing_wav::WavBuilder;

TEST(WavFileTest, AcceptsPlayableFiles) {
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    uint16_t format, channels;
    uint32_t rate;
    // 44 is 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header. A 3-byte chunk
    // padded to 4 before fmt makes it 56, and a 40-byte extensible fmt chunk makes it 68.
    std::size_t offset, size;
  } cases[] = {
      {"16-bit mono", WavBuilder().Header().Fmt(1, 1, 22050, 16).Data(10, 10).bytes, 1, 1, 22050, 44, 10},
      {"8-bit stereo", WavBuilder().Header().Fmt(1, 2, 8000, 8).Data(6, 6).bytes, 1, 2, 8000, 44, 6},
      {"mu-law", WavBuilder().Header().Fmt(7, 1, 8000, 8).Data(3, 3).bytes, 7, 1, 8000, 44, 3},
      {"odd chunk padded before fmt",
       WavBuilder().Header().Id("LIST").U32(3).Bytes(4).Fmt(1, 1, 8000, 16).Data(4, 4).bytes,
       1, 1, 8000, 56, 4},
      {"data cut short: whole frames of what is there",
       WavBuilder().Header().Fmt(1, 2, 8000, 16).Data(4000, 10).bytes, 1, 2, 8000, 44, 8},
      {"declared size with odd tail byte", WavBuilder().Header().Fmt(1, 1, 8000, 16).Data(5, 5).bytes,
       1, 1, 8000, 44, 4},
      {"extensible PCM",
       WavBuilder().Header().Id("fmt ").U32(40).U16(0xFFFE).U16(1).U32(48000).U32(96000).U16(2).U16(16)
           .U16(22).U16(16).U32(4).U16(1).Bytes(14).Data(2, 2).bytes,
       1, 1, 48000, 68, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const auto info = ParseWav(c.file, &error);
    // ASSERT ends this case before an empty result is used, and the error text says why it was
    // refused.
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->format, c.format);
    EXPECT_EQ(info->channels, c.channels);
    EXPECT_EQ(info->sample_rate, c.rate);
    EXPECT_EQ(info->data_offset, c.offset);
    EXPECT_EQ(info->data_size, c.size);
    // For every case the samples end inside the file, including the data that declares 4000 bytes
    // but holds 10.
    EXPECT_LE(info->data_offset + info->data_size, c.file.size());
  }
}

TEST(WavFileTest, RefusesBrokenFiles) {
  const struct {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"empty", {}},
      {"not RIFF", WavBuilder().Id("RIFX").U32(0).Id("WAVE").Fmt(1, 1, 8000, 16).Data(2, 2).bytes},
      {"not WAVE", WavBuilder().Id("RIFF").U32(0).Id("AVI ").Fmt(1, 1, 8000, 16).Data(2, 2).bytes},
      {"no fmt", WavBuilder().Header().Data(2, 2).bytes},
      {"no data", WavBuilder().Header().Fmt(1, 1, 8000, 16).bytes},
      {"empty data", WavBuilder().Header().Fmt(1, 1, 8000, 16).Data(0, 0).bytes},
      {"less than one frame", WavBuilder().Header().Fmt(1, 2, 8000, 16).Data(3, 3).bytes},
      {"fmt too short", WavBuilder().Header().Id("fmt ").U32(8).Bytes(8).Data(2, 2).bytes},
      {"fmt longer than the file", WavBuilder().Header().Id("fmt ").U32(0xFFFFFFFF).Bytes(16).bytes},
      {"chunk size beyond the file",
       WavBuilder().Header().Id("junk").U32(0xFFFFFFF0).Fmt(1, 1, 8000, 16).Data(2, 2).bytes},
      {"zero channels", WavBuilder().Header().Fmt(1, 0, 8000, 16).Data(2, 2).bytes},
      {"zero rate", WavBuilder().Header().Fmt(1, 1, 0, 16).Data(2, 2).bytes},
      {"12-bit", WavBuilder().Header().Fmt(1, 1, 8000, 12).Data(2, 2).bytes},
      {"IMA ADPCM", WavBuilder().Header().Fmt(0x11, 1, 8000, 4).Data(2, 2).bytes},
      {"short extensible", WavBuilder().Header().Id("fmt ").U32(18).U16(0xFFFE).U16(1).U32(8000)
                               .U32(16000).U16(2).U16(16).U16(0).Data(2, 2).bytes},
      {"truncated chunk header", WavBuilder().Header().Fmt(1, 1, 8000, 16).Id("dat").bytes},
  };
  // Some cases fail other than their name suggests: a junk chunk claiming 0xFFFFFFF0 bytes ends
  // the walk before fmt, giving "no fmt chunk", and three data bytes of 4-byte stereo frames round
  // down to no samples.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(ParseWav(c.file, &error));
    // The error text must be filled for each refusal, since it is the only way a caller learns
    // why.
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace kzv
