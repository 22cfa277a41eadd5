// A device-independent bitmap read from a ".bmp" file: the fingerprint
// report pictures the readers write. The file is opened read-only and
// copied in, so a reader rewriting it cannot pull the pages from under
// the window. Every size the file states is checked against what the file
// holds before anything is read; a bad file is refused as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

// What loading from an archive throws for a short or foreign header.
class CDibException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CDib {
 public:
  struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
  };
  struct Size {
    int cx = 0;
    int cy = 0;
  };
  using MessageSink = std::function<void(const std::string& text)>;

  static constexpr const char* kEmptyFileText = "Leere Bitmap-Datei";
  static constexpr const char* kInvalidFileText = "Ungültige Bitmap-Datei";
  static constexpr const char* kWriteFailedText = "Fehler beim Schreiben";

  CDib() = default;
  explicit CDib(MessageSink sink) : sink_(std::move(sink)) {}
  CDib(const CDib&) = delete;
  CDib& operator=(const CDib&) = delete;
  ~CDib() { Free(); }

  void SetMessageSink(MessageSink sink) { sink_ = std::move(sink); }

  // Attaches the file; false after "Leere Bitmap-Datei" (empty, missing or
  // unreadable) or "Ungültige Bitmap-Datei" (anything that is not a whole
  // bitmap). `share` lets other programs read the file meanwhile; they
  // always may here.
  bool Read(const std::string& path, bool share = true);
  // The same checks on a file image in memory.
  bool ReadBytes(const uint8_t* data, size_t size);

  bool IsAttached() const { return attached_; }
  // Width and height in pixels (a top-down bitmap counts its rows the
  // same); 0 x 0 when nothing is attached.
  Size GetDimensions() const;
  int bit_count() const { return bit_count_; }
  uint32_t compression() const { return compression_; }
  uint32_t image_size() const { return image_size_; }
  uint32_t colour_count() const { return colour_count_; }
  // The palette built from the colour table; empty without one.
  const std::vector<Rgb>& palette() const { return palette_; }

  // The picture as 0xAARRGGBB pixels, top row first; false when nothing is
  // attached.
  bool ToArgb(std::vector<uint32_t>* pixels) const;

  // Writes the bitmap as a ".bmp" file image; false after "Fehler beim
  // Schreiben" when the stream fails.
  bool Store(std::ostream& out) const;
  // Reads a ".bmp" file image; throws CDibException for a short or foreign
  // file header and for anything else that is not a whole bitmap.
  void Load(std::istream& in);

  void Free();

 private:
  // Checks and takes the header at `header_at` of data_, with the colour
  // table and image behind it. Empty text: accepted; else why not.
  std::string Attach(size_t header_at);
  void Message(const char* text) const {
    if (sink_) sink_(text);
  }
  bool DecodeRle(std::vector<uint8_t>* indices) const;

  MessageSink sink_;
  std::vector<uint8_t> data_;  // file image (Read) or header, table and bits (Load)
  bool attached_ = false;
  size_t header_at_ = 0;
  size_t masks_at_ = 0;
  size_t colours_at_ = 0;
  size_t image_at_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;  // negative: top row first
  int bit_count_ = 0;
  uint32_t compression_ = 0;
  uint32_t image_size_ = 0;
  uint32_t colour_count_ = 0;
  std::vector<Rgb> palette_;
};
