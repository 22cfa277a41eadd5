// The separation sensor: on request it measures the mantrap and answers
// with a message that carries two measured values and an occupied bit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "kzv/devices/com_port.h"
#include "platform/event.h"
#include "platform/tick.h"

namespace kzv {
class IniFile;
}

class CSensorPort : public CComPort {
 public:
  // One line of the text log.
  using TextLog = std::function<void(const std::string& line)>;

  static constexpr const char* kMeasureCommand = "oo";
  static constexpr const char* kRequestCommand = "nn";
  static constexpr uint32_t kMeasureSettleMs = 500;
  static constexpr uint32_t kReplyTimeoutMs = 2000;
  static constexpr size_t kMinMessage = 24;    // data bytes before the end marker
  static constexpr size_t kMaxMessage = 1024;  // a line that never ends keeps only its tail
  static constexpr uint8_t kOccupiedBit = 0x20;
  static constexpr const char* kNoReplyText = "keine Antwort von Sensortechnik";

  // sleeper: the pause between the measure and the request (tests pass a
  // fake one); null means the real one.
  explicit CSensorPort(TextLog text_log = {}, kzv::Sleeper* sleeper = nullptr);
  ~CSensorPort() override;

  // Opens [SENSOR] COMPORT at [SENSOR] BAUD_RATE, 8N1.
  bool Open();

  void OnReceiveChar(CComPort* port, unsigned char ch) override;
  // Measures and compares with the cashier's stored values. A measurement
  // that got no answer never passes.
  virtual bool CheckPerson(uint8_t expected1, uint8_t expected2);
  // The check on plain numbers (value 2 is ignored when the stored value 2
  // is 0).
  static bool ValuesMatch(uint8_t measured1, uint8_t measured2, uint8_t expected1, uint8_t expected2,
                          uint8_t tolerance1, uint8_t tolerance2);
  // Queries the occupied bit while enabled; FALSE without a query otherwise.
  virtual bool IsOccupied();
  virtual bool MeasureOccupied();
  virtual void GetValues(uint8_t* value1, uint8_t* value2) const;
  // Measures, writes both values to the text log and copies them out when
  // the measurement succeeded; returns whether it did.
  virtual bool MeasureAndLog(uint8_t* value1, uint8_t* value2);
  virtual int ResetValues();
  // "oo", 500 ms, "nn", then up to 2000 ms for the answer. Without one the
  // values become 0 and the result is FALSE.
  virtual bool Measure();
  // "nn" alone, for the occupied bit.
  bool Query();

  void SetEnabled(bool on) { enabled_ = on ? 1 : 0; }
  bool IsEnabled() const { return enabled_ != 0; }
  bool IsOccupiedBitSet() const { return occupied_ != 0; }
  // How many answers came after their request had given up (and were dropped).
  uint32_t LateAnswers() const { return late_answers_; }

  // [SENSOR] COMPORT (missing: 0), BAUD_RATE (38400), TOLERANZ_1 and
  // TOLERANZ_2 (10, kept in one byte).
  void ApplyConfig(const kzv::IniFile& ini);
  void SetComPort(unsigned port) { com_port_ = port; }
  unsigned GetComPort() const { return com_port_; }
  void SetBaudRate(unsigned baud) { baud_ = baud; }
  unsigned GetBaudRate() const { return baud_; }
  void SetTolerances(uint8_t t1, uint8_t t2) {
    tolerance1_ = t1;
    tolerance2_ = t2;
  }
  uint8_t Tolerance1() const { return tolerance1_; }
  uint8_t Tolerance2() const { return tolerance2_; }

 private:
  // Starts a request: forgets anything that came before it, so a late
  // answer to an earlier request cannot be taken for this one.
  void BeginRequest(bool awaiting);
  bool MeasureLocked();  // request_lock_ held
  bool AwaitReply();
  void Evaluate(const std::string& message);
  void Log(const std::string& line);

  TextLog text_log_;
  kzv::Sleeper* sleeper_;
  std::mutex request_lock_;          // one request at a time
  mutable std::mutex message_lock_;  // message, awaiting flag, values
  std::string message_;
  bool awaiting_ = false;
  kzv::Event reply_{kzv::Event::ResetMode::kAuto};
  std::atomic<uint32_t> occupied_{0};
  std::atomic<uint32_t> late_answers_{0};
  std::atomic<uint8_t> value1_{0};
  std::atomic<uint8_t> value2_{0};
  std::atomic<uint8_t> tolerance1_{10};
  std::atomic<uint8_t> tolerance2_{10};
  std::atomic<uint32_t> enabled_{0};
  std::atomic<unsigned> com_port_{1};
  std::atomic<unsigned> baud_{38400};
};
