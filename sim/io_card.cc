/*
 * Creates and reads the POSIX shared-memory card image whose layout tramix_format defines: a
 * header, an input word, an output word and a ring journal of output writes. This side sets inputs
 * and reads outputs and the journal; the other side of the image writes them. Every access to the
 * image goes through std::atomic_ref at a format offset. Create must come first; until then the
 * readers return 0 or nothing and the setters do nothing.
 */
#include "sim/io_card.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tramix/tramix_format.h"

namespace kzv::sim {

namespace {

namespace fmt = tramix_format;

// The offset must lie inside the image and be aligned for T, as std::atomic_ref requires.
template <typename T>
std::atomic_ref<T> At(uint8_t* image, size_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(image + offset));
}

}  // namespace

IoCard::~IoCard() { Destroy(); }

std::string IoCard::NameForSite(const std::string& site_dir) {
  const char* env = std::getenv(fmt::kNameVariable);
  // A set, non-empty variable wins, with a leading '/' added ("abc" becomes "/abc"); otherwise the
  // folder is resolved through symbolic links, or made absolute when that fails, so links to one
  // folder give the same name.
  if (env == nullptr || *env == '\0') {
    std::error_code ec;
    std::filesystem::path site = std::filesystem::canonical(site_dir, ec);
    if (ec) site = std::filesystem::absolute(site_dir, ec);
    return fmt::SiteImageName(site.string());
  }
  std::string name = env;
  if (name[0] != '/') name = "/" + name;
  return name;
}

std::string IoCard::NameFromEnvironment() { return NameForSite("."); }

bool IoCard::Create(const std::string& name, uint32_t journal_capacity) {
  Destroy();
  // A shared-memory name must start with '/', hold no other '/' and have at least one more
  // character.
  if (name.size() < 2 || name[0] != '/' || name.find('/', 1) != std::string::npos) return false;
  if (journal_capacity == 0 || journal_capacity > fmt::kMaxCapacity) return false;
  // Unlinking first lets the O_EXCL create succeed over an image left by an earlier run.
  shm_unlink(name.c_str());  // a stale image of an earlier run
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  const size_t size = fmt::ImageSize(journal_capacity);
  void* map = MAP_FAILED;
  // mmap runs only after a successful ftruncate; the descriptor is closed either way, since the
  // mapping stays valid without it, and on failure the name is removed.
  if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
    map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  close(fd);
  if (map == MAP_FAILED) {
    shm_unlink(name.c_str());
    return false;
  }
  image_ = static_cast<uint8_t*>(map);  // zero-filled by ftruncate
  size_ = size;
  capacity_ = journal_capacity;
  name_ = name;
  At<uint32_t>(image_, fmt::kVersionOffset).store(fmt::kVersion);
  At<uint32_t>(image_, fmt::kSizeOffset).store(static_cast<uint32_t>(size));
  At<uint32_t>(image_, fmt::kCapacityOffset).store(journal_capacity);
  // The magic last: a reader that sees it sees a complete header.
  At<uint32_t>(image_, fmt::kMagicOffset).store(fmt::kMagic, std::memory_order_release);
  return true;
}

void IoCard::Destroy() {
  // No image, nothing to do; Create and the destructor both call this.
  if (image_ == nullptr) return;
  munmap(image_, size_);
  shm_unlink(name_.c_str());
  image_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  name_.clear();
}

void IoCard::SetInput(int bit, bool on) {
  // Bits outside 0..kBits-1 are ignored; fetch_or and fetch_and change one bit and leave the
  // others as they are.
  if (image_ == nullptr || bit < 0 || bit >= fmt::kBits) return;
  auto inputs = At<uint32_t>(image_, fmt::kInputsOffset);
  if (on) inputs.fetch_or(1u << bit);
  else inputs.fetch_and(~(1u << bit));
}

void IoCard::SetInputs(uint8_t byte) {
  // Replaces the whole word, so the bits above the byte are cleared.
  if (image_ != nullptr) At<uint32_t>(image_, fmt::kInputsOffset).store(byte);
}

uint8_t IoCard::Inputs() const {
  if (image_ == nullptr) return 0;
  return static_cast<uint8_t>(At<uint32_t>(image_, fmt::kInputsOffset).load() & 0xFF);
}

uint8_t IoCard::Outputs() const {
  if (image_ == nullptr) return 0;
  return static_cast<uint8_t>(At<uint32_t>(image_, fmt::kOutputsOffset).load() & 0xFF);
}

bool IoCard::Output(int bit) const {
  if (bit < 0 || bit >= fmt::kBits) return false;
  return (Outputs() >> bit) & 1;
}

uint64_t IoCard::JournalCount() const {
  if (image_ == nullptr) return 0;
  return At<uint64_t>(image_, fmt::kHeadOffset).load(std::memory_order_acquire);
}

std::vector<OutputWrite> IoCard::Journal(uint64_t from) const {
  std::vector<OutputWrite> out;
  if (image_ == nullptr) return out;
  const uint64_t head = JournalCount();
  // Only the last capacity_ writes can still be in the ring: with head 1500 and capacity 1024 the
  // scan starts at 476, or later when `from` is larger; a `from` at or past head yields nothing.
  uint64_t first = head > capacity_ ? head - capacity_ : 0;
  if (from > first) first = from;
  for (uint64_t seq = first; seq < head; ++seq) {
    // Entry seq sits in slot seq % capacity_; its mark holds seq + 1, so a zero-filled slot never
    // passes as write 0.
    const size_t e = fmt::kJournalOffset + static_cast<size_t>(seq % capacity_) * fmt::kEntrySize;
    // Read between two looks at the sequence mark: an entry being written
    // or already overwritten is left out.
    if (At<uint64_t>(image_, e + fmt::kEntrySeqOffset).load(std::memory_order_acquire) != seq + 1) continue;
    OutputWrite w{};
    w.sequence = seq;
    w.mono_ns = At<uint64_t>(image_, e + fmt::kEntryTimeOffset).load();
    w.bit = static_cast<int>(At<uint32_t>(image_, e + fmt::kEntryBitOffset).load());
    w.state = At<uint32_t>(image_, e + fmt::kEntryStateOffset).load() != 0;
    w.before = static_cast<uint8_t>(At<uint32_t>(image_, e + fmt::kEntryBeforeOffset).load());
    w.after = static_cast<uint8_t>(At<uint32_t>(image_, e + fmt::kEntryAfterOffset).load());
    if (At<uint64_t>(image_, e + fmt::kEntrySeqOffset).load(std::memory_order_acquire) != seq + 1) continue;
    out.push_back(w);
  }
  return out;
}

bool IoCard::WaitOutput(int bit, bool on, uint32_t timeout_ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Checked before the deadline, so a matching output returns true even with a zero time-out;
    // polling is every 2 ms.
    if (Output(bit) == on) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace kzv::sim
