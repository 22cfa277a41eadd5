/*
 * Attaches a CTramix to the card's POSIX shared-memory image and reads inputs and drives outputs
 * through atomic views of fields at fixed offsets. Init finds the name from KZV_TRAMIX_SHM or from
 * a hash of the working folder, then opens the image and checks its owner, permissions and size.
 * It maps the image and checks the header, and only then stores the mapping, so IsOpen means every
 * check passed. GetInByte reads the input word. SetOutBit changes the output word atomically and
 * then claims a journal slot through the head counter. DeInit unmaps; Init calls it first, so
 * calling Init again replaces the old mapping.
 */
#include "tramix/tramix.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tramix/tramix_format.h"

namespace {

namespace fmt = tramix_format;

// std::atomic_ref needs a suitably aligned object: mmap returns a page-aligned base, and every
// offset used here is a multiple of its field's size, for example the 8-byte head at 24.
template <typename T>
std::atomic_ref<T> Field(void* image, size_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(static_cast<char*>(image) + offset));
}

// A non-empty variable is used as given, with a leading slash added ("card" becomes "/card").
// Otherwise the working folder is hashed, and the empty string is hashed if current_path fails.
std::string ImageName() {
  const char* env = std::getenv(fmt::kNameVariable);
  if (env == nullptr || *env == '\0') {
    std::error_code ec;
    const std::filesystem::path site = std::filesystem::current_path(ec);
    return fmt::SiteImageName(ec ? std::string() : site.string());
  }
  std::string name = env;
  if (name[0] != '/') name = "/" + name;
  return name;
}

// Accepts only a leading slash followed by 1 to 253 characters with no further slash. "/" alone
// and "/a/b" are rejected.
bool ValidName(const std::string& name) {
  return name.size() > 1 && name.size() < 255 && name.find('/', 1) == std::string::npos;
}

// The monotonic clock does not jump when the wall clock is set, so journal times of successive
// writes never run backwards.
uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void Complain(const std::string& name, const char* why) {
  std::fprintf(stderr, "Tramix: no I/O card at shared memory %s: %s\n", name.c_str(), why);
}

}  // namespace

void CTramix::Init() {
  // On every early return below, the object is left closed with no mapping.
  DeInit();
  const std::string name = ImageName();
  if (!ValidName(name)) {
    Complain(name, "bad name");
    return;
  }
  // There is no O_CREAT, so this only attaches to an image the simulator has already made; the
  // mode argument is then ignored.
  int fd = shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) {
    Complain(name, "no image");
    return;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    close(fd);
    Complain(name, "cannot stat");
    return;
  }
  // Whoever may write the image sets our door and button inputs: only an
  // image of this user (or root) that nobody else may write is the card.
  if ((st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    Complain(name, "image owned or writable by another user");
    return;
  }
  // A file shorter than the 32-byte header would make the header loads below read past the
  // mapping.
  if (st.st_size < static_cast<off_t>(fmt::kJournalOffset)) {
    close(fd);
    Complain(name, "image too small");
    return;
  }
  size_t size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (map == MAP_FAILED) {
    Complain(name, "cannot map");
    return;
  }
  const uint32_t magic = Field<uint32_t>(map, fmt::kMagicOffset).load(std::memory_order_acquire);
  const uint32_t version = Field<uint32_t>(map, fmt::kVersionOffset).load();
  const uint32_t declared = Field<uint32_t>(map, fmt::kSizeOffset).load();
  const uint32_t capacity = Field<uint32_t>(map, fmt::kCapacityOffset).load();
  // The header's claims are checked against the real size before the
  // journal is ever indexed.
  if (magic != fmt::kMagic || version != fmt::kVersion || capacity == 0 ||
      capacity > fmt::kMaxCapacity || declared != fmt::ImageSize(capacity) || declared > size) {
    munmap(map, size);
    Complain(name, "not a card image of this version");
    return;
  }
  image_ = map;
  size_ = size;
}

void CTramix::DeInit() {
  if (image_ != nullptr) munmap(image_, size_);
  image_ = nullptr;
  size_ = 0;
}

int CTramix::GetInByte(unsigned int* value) {
  if (value == nullptr) return kBadArgument;
  if (image_ == nullptr) {
    *value = 0;
    return kNoCard;
  }
  *value = Field<uint32_t>(image_, fmt::kInputsOffset).load(std::memory_order_acquire) & 0xFFu;
  return kOk;
}

int CTramix::SetOutBit(int bit, bool state) {
  if (image_ == nullptr) return kNoCard;
  if (bit < 0 || bit >= fmt::kBits) return kBadArgument;
  const uint32_t mask = 1u << bit;
  auto outputs = Field<uint32_t>(image_, fmt::kOutputsOffset);
  // fetch_or and fetch_and return the word as it was just before this change, so `before` is exact
  // even when another process writes at the same time. `after` is derived from it rather than
  // reloaded.
  const uint32_t before = state ? outputs.fetch_or(mask) : outputs.fetch_and(~mask);
  const uint32_t after = state ? (before | mask) : (before & ~mask);

  const uint32_t capacity = Field<uint32_t>(image_, fmt::kCapacityOffset).load();
  // fetch_add gives each call its own sequence number. With capacity 4, sequence 9 lands in slot
  // 1, at byte 32 + 1 * 32 = 64, overwriting sequence 5.
  const uint64_t seq = Field<uint64_t>(image_, fmt::kHeadOffset).fetch_add(1);
  const size_t entry = fmt::kJournalOffset + static_cast<size_t>(seq % capacity) * fmt::kEntrySize;
  // Mark the slot incomplete while it is rewritten, complete when done.
  Field<uint64_t>(image_, entry + fmt::kEntrySeqOffset).store(0, std::memory_order_release);
  Field<uint64_t>(image_, entry + fmt::kEntryTimeOffset).store(MonotonicNs());
  Field<uint32_t>(image_, entry + fmt::kEntryBitOffset).store(static_cast<uint32_t>(bit));
  Field<uint32_t>(image_, entry + fmt::kEntryStateOffset).store(state ? 1u : 0u);
  Field<uint32_t>(image_, entry + fmt::kEntryBeforeOffset).store(before & 0xFFu);
  Field<uint32_t>(image_, entry + fmt::kEntryAfterOffset).store(after & 0xFFu);
  // The field holds seq + 1 so that 0 can mean "never written". It is stored last with release, so
  // a reader that sees it also sees the fields above.
  Field<uint64_t>(image_, entry + fmt::kEntrySeqOffset).store(seq + 1, std::memory_order_release);
  // kWasOn depends only on the old bit, also when the call switches it off.
  return (before & mask) != 0 ? kWasOn : kOk;
}
