// The I/O card library: eight inputs and eight outputs of the mantrap's
// card. The card is a shared-memory image named by KZV_TRAMIX_SHM (default:
// a name derived from the working folder, the site) that the I/O card
// simulator creates and drives.
#pragma once

#include <cstddef>

#define TRAMIX_API __attribute__((visibility("default")))

class TRAMIX_API CTramix {
 public:
  // SetOutBit's results: the write went out, and the output was off (kOk)
  // or on (kWasOn) before it; or nothing was written.
  enum Result : int { kOk = 0, kWasOn = 1, kNoCard = -1, kBadArgument = -2 };

  CTramix() = default;
  CTramix(const CTramix&) = delete;
  CTramix& operator=(const CTramix&) = delete;
  ~CTramix() { DeInit(); }

  // Attaches to the card image. Without a valid image the object stays
  // closed: inputs read as 0, outputs are refused with kNoCard.
  void Init();
  void DeInit();
  bool IsOpen() const { return image_ != nullptr; }

  // *value = the input byte, bit n = input n.
  int GetInByte(unsigned int* value);
  // Output `bit` (0..7) follows `state` at once. The card keeps its outputs
  // while nobody drives it, so the result says what the output was before:
  // kOk (off) or kWasOn.
  int SetOutBit(int bit, bool state);

 private:
  void* image_ = nullptr;
  size_t size_ = 0;
};
