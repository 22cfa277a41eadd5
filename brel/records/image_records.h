// Picture records: in memory a plain array of width x height bytes, top row
// first; as record data a complete 8-bit BMP file. Pictures have no
// schema, so a record set stores each as a plain record of its own.
#ifndef BREL_RECORDS_IMAGE_RECORDS_H_
#define BREL_RECORDS_IMAGE_RECORDS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brel/records/fingerprint_object.h"

namespace brel {

// The header block MakeBmpHeader writes for a picture (3017 when the file
// would not fit 32 bits).
MemBlock MakeBmpHeader(int32_t width, int32_t height, int32_t bits);

class PixelImage : public FingerprintObject {
 public:
  PixelImage();
  PixelImage(const PixelImage& other);

  int ToRecord(FingerprintObject& target) override;
  int LoadFromFile(const std::string& base_path, RecordCipher* cipher) override;
  void FromRecord(const FingerprintObject& plain) override;
  std::unique_ptr<FingerprintObject> Clone() override;

  // The image slots.
  virtual PixelImage& AssignImage(const PixelImage& other);
  virtual void GetRowsAligned2(MemBlock& out) const;
  virtual void GetRowsAligned4(MemBlock& out) const;
  virtual int NearestPaletteIndex(uint32_t colour) const;
  virtual uint32_t PaletteColour(int index) const;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t bits() const { return bits_; }
  uint8_t* pixels() { return pixels_.bytes(); }
  const uint8_t* pixels() const { return pixels_.bytes(); }
  const MemBlock& pixel_block() const { return pixels_; }
  const MemBlock& header() const { return header_; }
  uint8_t& at(int x, int y) { return pixels_.bytes()[static_cast<size_t>(y) * width_ + x]; }
  uint8_t at(int x, int y) const { return pixels_.bytes()[static_cast<size_t>(y) * width_ + x]; }

  // Palette entries the header really holds: colours used (or 2^bits when
  // 0), never more than the stored palette.
  int PaletteEntries() const;

 protected:
  void Build(int32_t width, int32_t height, int32_t bits);
  void RowsAligned(MemBlock& out, int align) const;

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bits_ = 8;
  MemBlock pixels_;
  MemBlock header_;
};

class GrayImage : public PixelImage {
 public:
  GrayImage() = default;
  // bits 1 or 4 raise 3055, others but 8 raise 3054; negative or too large
  // sizes 3017. fill >= 0 sets every pixel.
  GrayImage(int32_t width, int32_t height, int32_t bits, int fill);
  // A block whose length is not width x height raises 3017.
  GrayImage(int32_t width, int32_t height, int32_t bits, const MemBlock& pixels);
  GrayImage(const GrayImage& other) = default;
  // Loads "<file>.<tag>" without cipher.
  GrayImage(const std::string& file, const std::string& tag);

  std::unique_ptr<FingerprintObject> Clone() override;
  GrayImage* CastToGrayImage() override { return this; }

  // Pixels 0 become 1 and above 254 become 254; palette entry 0 becomes
  // colour a and the last entry colour b (colours 0x00BBGGRR).
  void SetMarkerColours(uint32_t a, uint32_t b);
  // 8-neighbours inside the picture with a value below 2, as linear indexes.
  int UnlabelledNeighbours(int x, int y, std::vector<int32_t>& out) const;
};

// A second base with the same behaviour.
class BmpImage : public PixelImage {
 public:
  BmpImage() = default;
  std::unique_ptr<FingerprintObject> Clone() override;
};

class B03Image : public BmpImage {
 public:
  B03Image() { tag_ = "b03"; }
  explicit B03Image(const PixelImage& other);
  std::unique_ptr<FingerprintObject> Clone() override;
  B03Image* CastToB03Image() override { return this; }
};

// Row pointers of a picture, row r addressing row r; empty for null.
std::vector<uint8_t*> MakeRowPointers(PixelImage* image);

}  // namespace brel

#endif  // BREL_RECORDS_IMAGE_RECORDS_H_
