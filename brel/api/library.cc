/*
 * Holds the library's process-wide state: per-kind object registries, byte blocks handed out to
 * callers, and the one pending enrolment image. Access goes through the single Library::Get()
 * instance. Reset empties everything and also runs on destruction.
 */
#include "brel/api/library.h"

#include <cstring>

#include "brel/api/bridge.h"
#include "brel/system/system_object.h"

namespace brel {

// One lock is shared by every caller of ExportLock.
TurnLock& ExportLock() {
  static TurnLock lock;
  return lock;
}

bool Library::Holds(std::uint32_t cell) {
  return cell != 0 && (raw_data.Lookup(cell) != nullptr || biometric.Lookup(cell) != nullptr ||
                       archives.Lookup(cell) != nullptr || devices.Lookup(cell) != nullptr);
}

RawData::RawData(std::unique_ptr<GrayImage> picture) : image(std::move(picture)) {
  if (image) header = image->header();
}

std::unique_ptr<RawData> RawData::EnrollCopy(const GrayImage& picture) {
  auto copy = std::make_unique<RawData>(std::make_unique<GrayImage>(picture));
  copy->enroll_copy = true;
  return copy;
}

// Builds the 4-byte-aligned rows on first use and caches them; it stays empty without an image.
const MemBlock& RawData::Rows4() {
  if (rows4.empty() && image) image->GetRowsAligned4(rows4);
  return rows4;
}

Library::~Library() { Reset(); }

Library& Library::Get() {
  static Library library;
  return library;
}

SystemObject* Library::system() { return system_override_ ? system_override_ : LibrarySystem(); }

// A zero-length block still gets 1 byte, so every hand-out has a distinct non-null address that
// FreeBlock can find. A second free of the same address returns false.
unsigned char* Library::HandOutBlock(const MemBlock& bytes) {
  const std::size_t n = bytes.length() > 0 ? static_cast<std::size_t>(bytes.length()) : 1;
  auto block = std::make_unique<unsigned char[]>(n);
  if (bytes.length() > 0) std::memcpy(block.get(), bytes.bytes(), n);
  unsigned char* data = block.get();
  blocks_.emplace(data, std::move(block));
  return data;
}

bool Library::FreeBlock(unsigned char* data) { return blocks_.erase(data) == 1; }

void Library::SetEnrollImage(std::unique_ptr<RawData> copy) {
  // Once handed out, the image is left registered, because the caller's handle now refers to it.
  if (enroll_image_ != 0 && !enroll_image_out_) raw_data.Release(enroll_image_);
  enroll_image_ = 0;
  enroll_image_out_ = false;
  if (copy) enroll_image_ = raw_data.Register(std::move(copy));
}

// The result is 0 when no image is pending or its cell was already released.
std::uint32_t Library::HandOutEnrollImage() {
  if (enroll_image_ == 0 || raw_data.Lookup(enroll_image_) == nullptr) return 0;
  enroll_image_out_ = true;
  return enroll_image_;
}

void Library::Reset() {
  raw_data.Clear();
  biometric.Clear();
  archives.Clear();
  devices.Clear();
  blocks_.clear();
  enroll_image_ = 0;
  enroll_image_out_ = false;
}

}  // namespace brel
