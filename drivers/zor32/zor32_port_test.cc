/*
 * Checks how port numbers and base addresses map to COM names, that only the serial port type
 * opens, and how ZORAcquireDevice refuses a non-serial type and a null handle pointer.
 */
#include <gtest/gtest.h>

#include "drivers/zor32/zor32.h"
#include "drivers/zor32/zor32_port.h"

namespace zor32 {
namespace {

TEST(Zor32PortName, NumbersAndBaseAddresses) {
  const struct {
    uint32_t number;
    const char* name;
  } cases[] = {
      {0, "COM1"},       {1, "COM2"},       {9, "COM10"},     {64, "COM65"},
      {65, "COM0"},      {0x3F8, "COM1"},   {0x2F8, "COM2"},  {0x3E8, "COM3"},
      {0x2E8, "COM4"},   {0x3F0, "COM0"},   {0xFFFFFFFF, "COM0"},
  };
  // Numbers 0..64 give COM1..COM65, and 65, the unlisted address 0x3F0 and 0xFFFFFFFF all give
  // COM0.
  for (const auto& c : cases) EXPECT_EQ(ComNameForPort(c.number), c.name) << c.number;
}

TEST(Zor32PortName, OnlySerialPortsOpen) {
  UnitPort port;
  for (int32_t type : {0, 2, 3, 4, 5, 6, -1}) EXPECT_EQ(port.Open(type, 0), ZOR_INVALID_PORT_TYPE) << type;
  // A base address that names no COM port fails like a missing device.
  EXPECT_EQ(port.Open(ZOR_PORT_SERIAL, 0x3F0), ZOR_FAIL);
  EXPECT_FALSE(port.IsOpen());

  // The seed is not null, so the check below shows that a refusal writes nullptr.
  ZOR_HANDLE* handle = reinterpret_cast<ZOR_HANDLE*>(0x1);
  EXPECT_EQ(ZORAcquireDevice(&handle, ZOR_PORT_USB, 0, nullptr), ZOR_INVALID_PORT_TYPE);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(ZORAcquireDevice(nullptr, ZOR_PORT_SERIAL, 0, nullptr), ZOR_INVALID_POINTER);
}

}  // namespace
}  // namespace zor32
