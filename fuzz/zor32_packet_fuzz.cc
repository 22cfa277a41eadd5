// The identification unit's reply receiver on arbitrary line bytes: frames
// are read one after another until the input runs dry, then the drain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "drivers/zor32/zor32.h"
#include "drivers/zor32/zor32_packet_reader.h"
#include "drivers/zor32/zor32_packet_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zor32::MemorySource source(data, size);
  zor32::Packet packet;
  while (source.consumed() < size) {
    const size_t before = source.consumed();
    const int32_t rc = zor32::ReceivePacket(source, 100, &packet);
    if (rc == ZOR_OK) {
      if (packet.data_length > zor32::kMaxData) std::abort();
      // A plain frame that was accepted is exactly what the writer makes.
      if (packet.type == zor32::kFramePlain) {
        const std::vector<uint8_t> again =
            zor32::BuildFrame(packet.command, packet.data.data(), packet.data_length);
        const size_t length = source.consumed() - before;
        if (again.size() != length) std::abort();
        for (size_t i = 0; i < length; ++i) {
          if (again[i] != data[before + i]) std::abort();
        }
      }
    } else if (rc != ZOR_HARDWARE_NOT_RESPONDING && rc != ZOR_HARDWARE_FAILURE && rc != ZOR_CHECKSUM_ERROR) {
      std::abort();
    }
    if (source.consumed() == before) break;
  }
  zor32::MemorySource rest(data, size);
  const int32_t drained = zor32::DrainInput(rest);
  if ((size >= zor32::kDrainLimit) != (drained == ZOR_CLEAR_RX_BUFFER_FAILURE)) std::abort();
  return 0;
}
