// The serial line to the optical board as the transport needs it. The real
// one runs on kzv::SerialPort; tests put the board firmware simulator or a
// scripted line behind the same interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kzv::r8kovums {

class BoardLine {
 public:
  virtual ~BoardLine() = default;

  // Opens `com_name` ("COM2") exclusively and sets baud, 8N1 and the read
  // rule: what is waiting comes back at once, otherwise the read gives up
  // after 20 ms with nothing. False leaves the line closed.
  virtual bool Open(const std::string& com_name, uint32_t baud) = 0;
  virtual bool Close() = 0;  // false when nothing was open or the close failed
  virtual bool IsOpen() const = 0;

  virtual bool WaitSent() = 0;  // until the output queue is empty
  virtual bool PurgeInput() = 0;
  virtual bool Write(const uint8_t* data, size_t length) = 0;
  // Under the read rule above. False only on an I/O error.
  virtual bool Read(uint8_t* buffer, size_t capacity, size_t* got) = 0;
};

std::unique_ptr<BoardLine> MakeSerialBoardLine();

}  // namespace kzv::r8kovums
