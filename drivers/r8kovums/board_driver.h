// The function set of the optical board driver: one method per export,
// each built on the transport's SendFrame/ReceiveReply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/r8kovums/r8kovums.h"
#include "drivers/r8kovums/transport.h"

namespace kzv::r8kovums {

// Board version number from a version text: its decimal digits joined
// into one number, capped at the int16 range.
int16_t VersionNumberFromText(const char* text, size_t length);

class BoardDriver {
 public:
  BoardDriver(BoardLine& line, Clock& clock, Sleeper& sleeper, std::string ini_folder = "");

  int32_t Initialization();
  int16_t Exit();
  int16_t ResetBoard();
  int16_t GetBoardVersion(char* text, int16_t max);
  int16_t BoardVerNum(int16_t* out) const;
  int16_t DLLVerNum(int16_t* out) const;
  int16_t ApplicationVerNum(int16_t value);
  int16_t GetIllumination(int16_t* out);
  int16_t SetGrabTriggerLevel(int16_t level);
  int16_t SetImgQualityCheck(int16_t value);
  int16_t SetPlatenCheck(int16_t value);
  int16_t SetSysParam(const int16_t* record);
  int16_t GetBinaryImage(uint8_t* out);
  // `out` holds kReplyBufferSize bytes, the most the reply buffer can collect.
  int16_t GetGrayImage(uint8_t* out, int16_t a, int16_t b, int16_t* rows);
  int16_t EnrollStart();
  int16_t EnrollPlcFngr();
  int16_t EnrollRmvFngr();
  int16_t EnrollComplete(uint8_t* record);
  int16_t VerifyStart(const QemWinBlob* a, const QemWinBlob* b, uint8_t flag);
  int16_t VerifyPlcFngr();
  int16_t VerifyRmvFngr();
  int16_t VerifyComplete(uint8_t* result, QemWinBlob* out, const uint8_t* source);

  Transport& transport() { return transport_; }
  int16_t application_version() const { return application_version_; }

 private:
  // Sends `command` up to `tries` times until `reply` comes with at least
  // `min_length` data bytes. Returns the data length, or -1 without a valid
  // reply (or when the request was refused before sending).
  int32_t Exchange(uint8_t command, const uint8_t* data, size_t length, uint8_t reply, int tries,
                   size_t min_length);
  int16_t SendWord(uint8_t command, int16_t value, uint8_t reply);
  int16_t StepResult(uint8_t command, uint8_t reply, int tries);

  Transport transport_;
  int16_t board_version_ = 0;
  int16_t application_version_ = 0;
};

}  // namespace kzv::r8kovums
