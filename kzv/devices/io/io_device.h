// The one I/O device of the mantrap (the I/O card, or later the I/O module
// on the UniIO bus): the bit numbers of its six outputs and five inputs, the
// last value written to each output and the last state read of each input.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kzv {
class IniFile;
}

enum class IoOutput : int {
  kTueroeffnerInnen = 0,      // inner door opener
  kMotorschlossAussen,        // outer motor lock
  kAlarmsummer,               // buzzer
  kAnzeigeSchleusefreiInnen,  // inner mantrap-free lamp
  kAnzeigeAussenFrei,         // outer free lamp
  kStillerAlarm,              // silent alarm
  kCount
};

enum class IoInput : int {
  kTuerstellungAussen = 0,  // outer door contact
  kSchlossstellungAussen,   // outer lock contact
  kTuerstellungInnen,       // inner door contact
  kSchlossstellungInnen,    // inner lock contact
  kEinlasstaster,           // entry button outside
  kCount
};

constexpr int kIoOutputCount = static_cast<int>(IoOutput::kCount);
constexpr int kIoInputCount = static_cast<int>(IoInput::kCount);

class CIODevice {
 public:
  // The card has eight inputs and eight outputs; bit numbers outside 0..7
  // are refused so no table is ever indexed out of bounds.
  static constexpr int kBitCount = 8;

  CIODevice();
  CIODevice(const CIODevice&) = delete;
  CIODevice& operator=(const CIODevice&) = delete;

  // Refreshes the input table from the hardware; returns the raw input byte.
  virtual unsigned ReadInputs() = 0;
  virtual bool Init() = 0;
  virtual void DeInit() = 0;
  // The last value written to / read from a bit; 0 for a bit out of range.
  virtual int GetOutput(int bit) const;
  virtual int GetInput(int bit) const;
  // Stores value & 0xFF, then drives the output. Returns the hardware's
  // result; -1 for a bit out of range (nothing is written).
  virtual int SetOutput(int bit, int value) = 0;
  virtual ~CIODevice();

  // The outputs as the hardware holds them (bit n = output n), where it can
  // be asked; the card cannot, so nothing there.
  virtual std::optional<uint8_t> ReadBackOutputs() { return std::nullopt; }
  // Writes `value` whatever the table says. Returns whether the output was
  // on before, where the hardware tells; nothing when it cannot tell.
  virtual std::optional<bool> ForceOutput(int bit, int value);
  // Whether ForceOutput's answer tells the earlier state (the card's does).
  virtual bool TellsOnWrite() const { return false; }
  // Whether the hardware is known to hold the table's value of `bit`: not
  // while a command for it is on its way or waits for hardware that does
  // not answer. The card takes every write at once.
  virtual bool IsOutputConfirmed(int bit) const {
    (void)bit;
    return true;
  }

  // Whether the input table holds what the hardware reads now: not while
  // hardware that reports its inputs does not answer (the bus module
  // silent, or its line down), nor before it first did. The card is read
  // where it stands.
  virtual bool AreInputsCurrent() const { return true; }

  // What PutOutputsAtRest found on the hardware before it wrote.
  struct RestFinding {
    uint8_t known = 0;     // bits whose earlier state the hardware told
    uint8_t found_on = 0;  // of those, the ones that were on
    bool held_on = false;  // the held output was on and stays on
  };
  // Writes every bit of `off` off, whatever the table says, so that table
  // and hardware agree again; a program that ended (or died) may have left
  // any of them on. `hold` (when valid) is the one output that stays on
  // when the hardware has it on, and goes off otherwise. On the card, which
  // cannot be read back, it is written off and at once on again when the
  // write says it was on; hardware that tells neither way keeps it as it
  // is, unwritten.
  virtual RestFinding PutOutputsAtRest(const std::vector<int>& off, int hold);
  // Hardware that could not be asked when its outputs were put at rest is
  // asked once it answers; what it held then is taken here, once.
  virtual std::optional<RestFinding> TakeLateRestFinding() { return std::nullopt; }

  // Where the device writes what the text log should know of its
  // hardware (the bus module's silences); the card has nothing to tell.
  virtual void SetTextLog(std::function<void(const std::string&)> log) { (void)log; }

  // The latched entry button of the bus module: DisableLatch clears the
  // latched press and ignores further presses, EnableLatch lets them latch
  // again. The card reads the button live, so both do nothing there.
  virtual bool IsBusModule() const { return false; }
  virtual void DisableLatch() {}
  virtual void EnableLatch() {}

  // Bit numbers of the points.
  int OutputBit(IoOutput which) const;
  int InputBit(IoInput which) const;
  bool SetOutputBit(IoOutput which, int bit);  // false: out of range, kept
  bool SetInputBit(IoInput which, int bit);

  static const char* OutputKey(IoOutput which);
  static const char* InputKey(IoInput which);
  static int DefaultOutputBit(IoOutput which) { return static_cast<int>(which); }
  static int DefaultInputBit(IoInput which) { return static_cast<int>(which); }

  // The eleven bit numbers from [TRAMIXAUSGAENGE] and [TRAMIXEINGAENGE], so a
  // wiring changed in the settings survives a restart; a missing or bad key
  // keeps the built-in number.
  void LoadBitNumbers(const kzv::IniFile& ini);
  // Writes all eleven as decimal text; false when a write failed.
  bool SaveBitNumbers(const std::string& ini_path) const;

 protected:
  static bool ValidBit(int bit) { return bit >= 0 && bit < kBitCount; }
  void StoreOutput(int bit, int value) { outputs_[bit] = static_cast<uint32_t>(value & 0xFF); }
  void StoreInput(int bit, uint32_t value) { inputs_[bit] = value; }

  std::array<std::atomic<int>, kIoOutputCount> output_bits_;
  std::array<std::atomic<int>, kIoInputCount> input_bits_;
  std::array<std::atomic<uint32_t>, kBitCount> outputs_;
  std::array<std::atomic<uint32_t>, kBitCount> inputs_;
};
