// Replaces the module's firmware from an image file: start, the code as one
// numbered transfer of blocks, then the XOR checksum of the code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tobrak/fputilwin/src/data_block.h"
#include "tobrak/fputilwin/src/object_factory.h"
#include "tobrak/fputilwin/src/serial_comm.h"

namespace tobrak {

inline constexpr uint32_t kFwCorrupt = 0xC010023B;
inline constexpr uint32_t kFwEmpty = 0xC010023C;
inline constexpr uint32_t kFwOpen = 0xC010023D;
inline constexpr uint32_t kFwTooManyPackets = 0xC010023E;

inline constexpr uint32_t kFwStartAddress = 0x00010000;
inline constexpr uint32_t kFwMaxLength = 0x0004FFFC;
inline constexpr std::array<uint32_t, 8> kFirmwareSignature = {0xC5EA74F3, 0x951F10AD, 0x32BD7F83, 0xA9435C1B,
                                                               0xDDD4E3CF, 0xE4D5D616, 0x1E8A40B7, 0xD02D7F96};

struct FirmwareParams {
  uint32_t timeout_1110 = 5000;
  uint32_t timeout_1111 = 5000;
  uint32_t timeout_1112 = 5000;
  std::string file_name;
  uint16_t connection_id = 0;
  uint16_t start_word = 1;
};

class FirmwareLoader {
 public:
  enum State : int32_t { kStart = 0, kCode = 1, kChecksum = 3, kEnd = 4 };

  explicit FirmwareLoader(const FirmwareParams& params, const ObjectFactory& factory = ObjectFactory::Default());
  uint32_t handleDownload(SerialComm& comm);

 private:
  uint32_t startDownload(SerialComm& comm);
  uint32_t resumeFwCode(SerialComm& comm);
  uint32_t resumeFwChecksum(SerialComm& comm);

  int32_t state_ = kStart;
  FirmwareParams params_;
  const ObjectFactory& factory_;
  std::array<uint16_t, 3> answer_{};
  uint16_t code_result_ = 0;
  DataBlock checksum_request_;
  // The image as read by the first step: the bytes checked are the bytes
  // sent, whatever happens to the file in between.
  std::vector<uint8_t> image_;
  bool image_too_long_ = false;
};

}  // namespace tobrak
