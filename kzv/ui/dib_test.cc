// The bitmap reader against bitmap files built field by field here: what
// it shows of good files of every depth, and that every cut or lying file
// is refused with its message and nothing read beyond the file.
#include "kzv/ui/dib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kzv/testsupport/dib_bytes_fixture.h"

namespace {

using kzv::dib_testing::BmpSpec;
using kzv::dib_testing::MakeBmp;
using ::testing::ElementsAre;

// Collects every text the reader reports through its sink, in order, so a test can expect exactly
// one message. The lambda captures this, so the object must outlive any CDib given the sink.
struct Messages {
  std::vector<std::string> texts;
  CDib::MessageSink Sink() {
    return [this](const std::string& t) { texts.push_back(t); };
  }
};

// A fresh directory under the system temp path for the files a test writes; it is removed with all
// its contents when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kzv-dib-XXXXXX").string();
    // mkdtemp creates the directory and writes the unique name over the X's inside tmpl's own
    // buffer, which is why data() is passed rather than a copy.
    dir_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const auto path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

TEST(Dib, GoodFilesOfEveryDepthShowTheirPixelsTopRowFirst) {
  // Two rows of three pixels: top row red, green, blue; bottom row white,
  // black, grey.
  const uint32_t r = 0xFFFF0000, g = 0xFF00FF00, b = 0xFF0000FF, w = 0xFFFFFFFF, k = 0xFF000000, grey = 0xFF808080;
  struct Case {
    int bits;
    uint32_t compression;
    bool top_down;
  };
  // Each case writes the same six pixels at another depth or layout: compression 3 is kBitFields
  // at 16 bits, 1 is kRle8 at 8 bits, and the 32-bit file stores its top row first. ToArgb must
  // give the top row first in every case.
  for (const Case c : {Case{8, 0, false}, Case{4, 0, false}, Case{24, 0, false}, Case{32, 0, true}, Case{16, 3, false},
                       Case{8, 1, false}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, compression " << c.compression);
    BmpSpec spec;
    spec.bits = c.bits;
    spec.compression = c.compression;
    spec.top_down = c.top_down;
    spec.rows = {{r, g, b}, {w, k, grey}};
    Messages m;
    CDib dib(m.Sink());
    const std::vector<uint8_t> file = MakeBmp(spec);
    ASSERT_TRUE(dib.ReadBytes(file.data(), file.size()));
    EXPECT_EQ(dib.GetDimensions().cx, 3);
    EXPECT_EQ(dib.GetDimensions().cy, 2);
    std::vector<uint32_t> px;
    ASSERT_TRUE(dib.ToArgb(&px));
    if (c.bits == 16) {
      // Five bits a colour: 0x80 comes back as 0x84.
      EXPECT_THAT(px, ElementsAre(r, g, b, w, k, 0xFF848484u));
    } else {
      EXPECT_THAT(px, ElementsAre(r, g, b, w, k, grey));
    }
    // Only depths of eight bits or fewer carry a colour table.
    EXPECT_EQ(dib.palette().empty(), c.bits > 8);
    EXPECT_TRUE(m.texts.empty());
  }
}

TEST(Dib, ImageSizeZeroIsComputedAndAColourCountComesFromTheDepth) {
  BmpSpec spec;
  spec.bits = 8;
  spec.rows = {{0xFF101010, 0xFF202020, 0xFF303030, 0xFF404040, 0xFF505050}};
  // With the image size field zero and no colour count, the reader has to work out both; 256
  // colours follows from 8 bits.
  spec.image_size_field_zero = true;
  spec.clr_used = 0;
  const auto file = MakeBmp(spec);
  CDib dib;
  ASSERT_TRUE(dib.ReadBytes(file.data(), file.size()));
  EXPECT_EQ(dib.image_size(), 8u);  // five bytes padded to eight
  EXPECT_EQ(dib.colour_count(), 256u);
  EXPECT_EQ(dib.palette().size(), 256u);
}

TEST(Dib, EmptyMissingAndForeignFilesGiveTheirMessages) {
  TempDir dir;
  const std::string empty = dir.Write("leer.bmp", {});
  const std::string text = dir.Write("text.bmp", {'H', 'a', 'l', 'l', 'o', '\n'});
  struct Case {
    std::string path;
    const char* message;
  };
  // An empty file, a path that does not exist and a directory all get the empty-file text; a short
  // text file gets the invalid-file text. Each failure reports once and leaves nothing attached.
  for (const Case& c :
       {Case{empty, CDib::kEmptyFileText}, Case{(dir.dir() / "fehlt.bmp").string(), CDib::kEmptyFileText},
        Case{dir.dir().string(), CDib::kEmptyFileText}, Case{text, CDib::kInvalidFileText}}) {
    Messages m;
    CDib dib(m.Sink());
    EXPECT_FALSE(dib.Read(c.path)) << c.path;
    EXPECT_THAT(m.texts, ElementsAre(c.message)) << c.path;
    EXPECT_FALSE(dib.IsAttached());
    EXPECT_EQ(dib.GetDimensions().cx, 0);
  }
}

TEST(Dib, ReadsAFileThatNobodyMayWrite) {
  TempDir dir;
  BmpSpec spec;
  spec.rows = {{0xFF000000, 0xFFFFFFFF}};
  const std::string path = dir.Write("ro.bmp", MakeBmp(spec));
  // Only the owner may read, so the reader has to open the file without asking for write access.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  CDib dib;
  EXPECT_TRUE(dib.Read(path));
  EXPECT_EQ(dib.GetDimensions().cx, 2);
}

TEST(Dib, EveryCutOfAGoodFileIsRefusedAsInvalid) {
  BmpSpec spec;
  spec.bits = 8;
  spec.rows = {{0xFF000000, 0xFF111111, 0xFF222222}, {0xFF333333, 0xFF444444, 0xFF555555}};
  const auto file = MakeBmp(spec);
  // Every prefix from one byte to one short of the whole file must fail with exactly one
  // invalid-file message.
  for (size_t n = 1; n < file.size(); ++n) {
    Messages m;
    CDib dib(m.Sink());
    EXPECT_FALSE(dib.ReadBytes(file.data(), n)) << n;
    EXPECT_THAT(m.texts, ElementsAre(CDib::kInvalidFileText)) << n;
  }
}

TEST(Dib, HeadersThatLieAboutSizesAreRefused) {
  struct Case {
    const char* what;
    size_t offset;  // in the information header
    uint32_t value;
  };
  BmpSpec spec;
  spec.bits = 8;
  spec.rows = {{0xFF000000, 0xFF111111}, {0xFF222222, 0xFF333333}};
  // Example of a lie: two rows of two 8-bit pixels need 4 bytes each after padding, 8 in all, so
  // an image size of 4 is short of the rows and 0x10000 runs past the end; 257 colours exceed what
  // 8 bits can index.
  for (const Case& c :
       {Case{"header size 12", 0, 12}, Case{"header size 124", 0, 124}, Case{"width 0", 4, 0},
        Case{"width -2", 4, static_cast<uint32_t>(-2)}, Case{"height 0", 8, 0}, Case{"huge width", 4, 0x7FFFFFFF},
        Case{"huge height", 8, 0x7FFFFFFF}, Case{"bit count 7", 14, 7}, Case{"unknown compression", 16, 9},
        Case{"image size past the end", 20, 0x10000}, Case{"image size short of the rows", 20, 4},
        Case{"colour count 257", 32, 257}, Case{"colour count past the end", 32, 0x40000000}}) {
    auto file = MakeBmp(spec);
    // Offsets count from the information header, which starts after the 14-byte file header.
    // Offset 14 is the 2-byte bit count; every other field patched here is 4 bytes, written
    // little-endian.
    uint8_t* field = file.data() + 14 + c.offset;
    if (c.offset == 14) {
      field[0] = static_cast<uint8_t>(c.value);
      field[1] = static_cast<uint8_t>(c.value >> 8);
    } else {
      for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(c.value >> (8 * i));
    }
    Messages m;
    CDib dib(m.Sink());
    EXPECT_FALSE(dib.ReadBytes(file.data(), file.size())) << c.what;
    EXPECT_THAT(m.texts, ElementsAre(CDib::kInvalidFileText)) << c.what;
  }
}

TEST(Dib, StoredBitmapLoadsBackAndShortArchivesThrow) {
  BmpSpec spec;
  spec.bits = 4;
  spec.rows = {{0xFF000000, 0xFFFFFFFF, 0xFF808080}};
  const auto file = MakeBmp(spec);
  CDib dib;
  ASSERT_TRUE(dib.ReadBytes(file.data(), file.size()));
  std::stringstream archive;
  ASSERT_TRUE(dib.Store(archive));
  const std::string stored = archive.str();
  EXPECT_EQ(stored.substr(0, 2), "BM");
  EXPECT_EQ(stored[2], 0);  // no file size
  CDib back;
  back.Load(archive);
  std::vector<uint32_t> a, b;
  dib.ToArgb(&a);
  back.ToArgb(&b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(back.palette(), dib.palette());

  // Cuts inside the file header, at its end, inside the information header and one byte short must
  // each throw and leave the target with nothing attached.
  for (size_t n : {size_t{0}, size_t{10}, size_t{14}, size_t{30}, stored.size() - 1}) {
    std::istringstream cut(stored.substr(0, n));
    CDib failed;
    EXPECT_THROW(failed.Load(cut), CDibException) << n;
    EXPECT_FALSE(failed.IsAttached());
  }
  // A stream that starts with another format's signature is refused by Load with an exception as
  // well.
  std::istringstream foreign("GIF89a" + std::string(60, '\0'));
  EXPECT_THROW(back.Load(foreign), CDibException);

  // A stream that fails while writing reports it.
  Messages m;
  CDib writer(m.Sink());
  ASSERT_TRUE(writer.ReadBytes(file.data(), file.size()));
  // A default-constructed ofstream has no file open, so every write fails: Store returns false and
  // reports the write-failed text once.
  std::ofstream closed;
  EXPECT_FALSE(writer.Store(closed));
  EXPECT_THAT(m.texts, ElementsAre(CDib::kWriteFailedText));
}

}  // namespace
