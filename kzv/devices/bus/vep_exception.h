// Exception family of the serial device buses. Thrown by value, caught by
// reference; the message text is built from the string table by the thrower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

class CVEPException : public std::exception {
 public:
  CVEPException() = default;
  explicit CVEPException(std::string message) : message_(std::move(message)) {}

  void SetMessage(const std::string& text) { message_ = text; }
  const std::string& Message() const { return message_; }

  // Copies the text into the caller's buffer, cut to the buffer's size and
  // always zero-terminated. The help context is not used (0).
  bool GetErrorMessage(char* buffer, size_t size, unsigned* help_context = nullptr) const;

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Adds the 32-bit code of the interface that threw.
class CCodedBusException : public CVEPException {
 public:
  CCodedBusException(uint32_t code, std::string message) : CVEPException(std::move(message)), code_(code) {}
  uint32_t Code() const { return code_; }

 private:
  uint32_t code_;
};

class CDRAVException : public CCodedBusException {
 public:
  static constexpr uint32_t kInterfaceOffline = 9;
  static constexpr uint32_t kSlaveNotInitialised = 10;
  using CCodedBusException::CCodedBusException;
};

class CStandardProtokollException : public CCodedBusException {
 public:
  static constexpr uint32_t kPortNotOpened = 1;
  static constexpr uint32_t kSlaveNotInitialised = 3;
  using CCodedBusException::CCodedBusException;
};

class CUniIOException : public CCodedBusException {
 public:
  static constexpr uint32_t kPortNotOpened = 1;
  using CCodedBusException::CCodedBusException;
};

namespace kzv::bus {

// String-table numbers of the bus messages.
constexpr unsigned kStrPortNotOpened = 9000;        // "COM %1 konnte nicht geöffnet werden"
constexpr unsigned kStrDravOffline = 9002;          // "DRAV-Schnittstelle offline"
constexpr unsigned kStrSlaveNotInitialised = 9015;  // "Slave %1 wurde nicht initialisiert"

// Builds the exception with its string-table text and throws it.
[[noreturn]] void ThrowStandardProtokoll(uint32_t code, unsigned string_id, const std::string& arg);
[[noreturn]] void ThrowDrav(uint32_t code, unsigned string_id, const std::string& arg);
[[noreturn]] void ThrowUniIO(uint32_t code, unsigned string_id, const std::string& arg);

}  // namespace kzv::bus
