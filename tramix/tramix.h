// The I/O card library: eight inputs and eight outputs of the mantrap's
// card. The card is a shared-memory image named by KZV_TRAMIX_SHM (default:
// a name derived from the working folder, the site) that the I/O card
// simulator creates and drives.
#pragma once

#include <cstddef>

#define TRAMIX_API __attribute__((visibility("default")))

class TRAMIX_API CTramix {
 public:
  enum Result : int { kOk = 0, kNoCard = -1, kBadArgument = -2 };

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
  // Output `bit` (0..7) follows `state` at once.
  int SetOutBit(int bit, bool state);

 private:
  void* image_ = nullptr;
  size_t size_ = 0;
};
