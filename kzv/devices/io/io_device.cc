/*
 * Keeps the output and input tables as atomics indexed by bit number, and maps each named point to
 * a bit, starting from the defaults, then from the settings file through LoadBitNumbers, written
 * back by SaveBitNumbers. PutOutputsAtRest works only through the virtual ReadBackOutputs,
 * ForceOutput and TellsOnWrite. It switches a list of outputs off and writes one held output as it
 * stood. Its finding tells which outputs are known and which of those were on.
 */
#include "kzv/devices/io/io_device.h"

#include <cstdlib>
#include <string>

#include "kzv/base/config.h"
#include "platform/ini_file.h"

namespace {

// The keys of the points, in the settings table in the points' order.
kzv::SettingId OutputSetting(IoOutput which) {
  // The settings table must hold the outputs in a row, in IoOutput order. For example, IoOutput
  // value 2 maps to kTueroeffnerInnen plus 2. InputSetting works the same way from
  // kTuerstellungAussen.
  return static_cast<kzv::SettingId>(static_cast<int>(kzv::SettingId::kTueroeffnerInnen) + static_cast<int>(which));
}

kzv::SettingId InputSetting(IoInput which) {
  return static_cast<kzv::SettingId>(static_cast<int>(kzv::SettingId::kTuerstellungAussen) + static_cast<int>(which));
}

}  // namespace

CIODevice::CIODevice() {
  // Each point starts at its default bit, so a table entry missing from the settings file still
  // has a bit.
  for (int i = 0; i < kIoOutputCount; ++i) output_bits_[i] = DefaultOutputBit(static_cast<IoOutput>(i));
  for (int i = 0; i < kIoInputCount; ++i) input_bits_[i] = DefaultInputBit(static_cast<IoInput>(i));
  for (auto& v : outputs_) v = 0;
  for (auto& v : inputs_) v = 0;
}

CIODevice::~CIODevice() = default;

// A bit outside the valid range reads as 0 and does not index the table.
int CIODevice::GetOutput(int bit) const { return ValidBit(bit) ? static_cast<int>(outputs_[bit].load()) : 0; }

int CIODevice::GetInput(int bit) const { return ValidBit(bit) ? static_cast<int>(inputs_[bit].load()) : 0; }

// The base class cannot tell the earlier state, so the answer is always empty.
std::optional<bool> CIODevice::ForceOutput(int bit, int value) {
  SetOutput(bit, value);
  return std::nullopt;
}

CIODevice::RestFinding CIODevice::PutOutputsAtRest(const std::vector<int>& off, int hold) {
  RestFinding finding;
  const std::optional<uint8_t> held = ReadBackOutputs();
  // A read-back wins over what the write told. When neither tells, the bit stays out of known.
  auto note = [&finding, &held](int bit, std::optional<bool> was_on) {
    if (held) was_on = ((*held >> bit) & 1u) != 0;
    if (!was_on) return;
    finding.known |= static_cast<uint8_t>(1u << bit);
    if (*was_on) finding.found_on |= static_cast<uint8_t>(1u << bit);
  };
  uint8_t done = 0;
  for (const int bit : off) {
    // Invalid bits, the held bit and repeats are skipped. For example, off {1, 1, 3} with hold 3
    // writes output 1 once.
    if (!ValidBit(bit) || bit == hold || ((done >> bit) & 1u) != 0) continue;
    done |= static_cast<uint8_t>(1u << bit);
    note(bit, ForceOutput(bit, 0));
  }
  if (!ValidBit(hold)) return finding;
  std::optional<bool> was_on;
  if (held) {
    // Read back: the output is written as it stands, nothing flickers.
    was_on = ((*held >> hold) & 1u) != 0;
    ForceOutput(hold, *was_on ? 1 : 0);
  } else if (TellsOnWrite()) {
    was_on = ForceOutput(hold, 0);
    if (was_on.value_or(false)) ForceOutput(hold, 1);
  }
  finding.held_on = was_on.value_or(false);
  note(hold, was_on);
  return finding;
}

int CIODevice::OutputBit(IoOutput which) const { return output_bits_[static_cast<int>(which)]; }

int CIODevice::InputBit(IoInput which) const { return input_bits_[static_cast<int>(which)]; }

// A bit outside the range is refused, and the point keeps its earlier bit.
bool CIODevice::SetOutputBit(IoOutput which, int bit) {
  if (!ValidBit(bit)) return false;
  output_bits_[static_cast<int>(which)] = bit;
  return true;
}

bool CIODevice::SetInputBit(IoInput which, int bit) {
  if (!ValidBit(bit)) return false;
  input_bits_[static_cast<int>(which)] = bit;
  return true;
}

const char* CIODevice::OutputKey(IoOutput which) { return kzv::Setting(OutputSetting(which)).key; }

const char* CIODevice::InputKey(IoInput which) { return kzv::Setting(InputSetting(which)).key; }

void CIODevice::LoadBitNumbers(const kzv::IniFile& ini) {
  for (int i = 0; i < kIoOutputCount; ++i) {
    const auto which = static_cast<IoOutput>(i);
    const std::string value = ini.GetString(kzv::Setting(OutputSetting(which)).section, OutputKey(which), "");
    // An empty or missing key keeps the current bit, and SetOutputBit refuses a value outside the
    // range.
    if (!value.empty()) SetOutputBit(which, std::atoi(value.c_str()));
  }
  for (int i = 0; i < kIoInputCount; ++i) {
    const auto which = static_cast<IoInput>(i);
    const std::string value = ini.GetString(kzv::Setting(InputSetting(which)).section, InputKey(which), "");
    if (!value.empty()) SetInputBit(which, std::atoi(value.c_str()));
  }
}

bool CIODevice::SaveBitNumbers(const std::string& ini_path) const {
  bool ok = true;
  for (int i = 0; i < kIoOutputCount; ++i) {
    const auto which = static_cast<IoOutput>(i);
    // The &= goes on writing the remaining keys after a failure, so the result is false if any
    // single write failed.
    ok &= kzv::IniWriteString(ini_path, kzv::Setting(OutputSetting(which)).section, OutputKey(which),
                              std::to_string(OutputBit(which)));
  }
  for (int i = 0; i < kIoInputCount; ++i) {
    const auto which = static_cast<IoInput>(i);
    ok &= kzv::IniWriteString(ini_path, kzv::Setting(InputSetting(which)).section, InputKey(which),
                              std::to_string(InputBit(which)));
  }
  return ok;
}
