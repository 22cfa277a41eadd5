// The simulated I/O card: creates the shared-memory card image that
// libTramix attaches to, sets and clears the inputs, and reads the outputs
// and the timestamped journal of every output write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kzv::sim {

struct OutputWrite {
  uint64_t sequence;    // 0, 1, 2, ... over the life of the image
  uint64_t mono_ns;     // CLOCK_MONOTONIC of the write
  int bit;
  bool state;
  uint8_t before;       // output byte before and after the write
  uint8_t after;
  bool changed() const { return before != after; }
};

class IoCard {
 public:
  IoCard() = default;
  IoCard(const IoCard&) = delete;
  IoCard& operator=(const IoCard&) = delete;
  ~IoCard();

  // The name libTramix looks for when KZV runs in `site_dir`:
  // KZV_TRAMIX_SHM, else one derived from the folder.
  static std::string NameForSite(const std::string& site_dir);
  // The same for the current folder.
  static std::string NameFromEnvironment();

  // Creates a fresh image (replacing a stale one of the same name).
  bool Create(const std::string& name, uint32_t journal_capacity = 1024);
  bool Create() { return Create(NameFromEnvironment()); }
  // Unmaps and removes the image.
  void Destroy();
  bool created() const { return image_ != nullptr; }
  const std::string& name() const { return name_; }

  void SetInput(int bit, bool on);
  void SetInputs(uint8_t byte);
  uint8_t Inputs() const;

  uint8_t Outputs() const;
  bool Output(int bit) const;

  // Writes with sequence >= `from`, oldest first; entries the ring already
  // overwrote are gone.
  std::vector<OutputWrite> Journal(uint64_t from = 0) const;
  uint64_t JournalCount() const;  // writes ever made
  // Waits until output `bit` is `on` (polled), false on time-out.
  bool WaitOutput(int bit, bool on, uint32_t timeout_ms) const;

 private:
  uint8_t* image_ = nullptr;
  size_t size_ = 0;
  uint32_t capacity_ = 0;
  std::string name_;
};

}  // namespace kzv::sim
