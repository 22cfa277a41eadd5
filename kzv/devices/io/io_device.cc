#include "kzv/devices/io/io_device.h"

#include <cstdlib>
#include <string>

#include "platform/ini_file.h"

namespace {

constexpr const char* kOutputKeys[kIoOutputCount] = {"TUEROEFFNER_INNEN",   "MOTORSCHLOSS_AUSSEN",
                                                     "ALARMSUMMER",         "ANZEIGE_SCHLEUSEFREI_INNEN",
                                                     "ANZEIGE_AUSSEN_FREI", "STILLER_ALARM"};
constexpr const char* kInputKeys[kIoInputCount] = {"TUERSTELLUNG_AUSSEN", "SCHLOSSSTELLUNG_AUSSEN",
                                                   "TUERSTELLUNG_INNEN", "SCHLOSSSTELLUNG_INNEN", "EINLASSTASTER"};

}  // namespace

CIODevice::CIODevice() {
  for (int i = 0; i < kIoOutputCount; ++i) output_bits_[i] = DefaultOutputBit(static_cast<IoOutput>(i));
  for (int i = 0; i < kIoInputCount; ++i) input_bits_[i] = DefaultInputBit(static_cast<IoInput>(i));
  for (auto& v : outputs_) v = 0;
  for (auto& v : inputs_) v = 0;
}

CIODevice::~CIODevice() = default;

int CIODevice::GetOutput(int bit) const { return ValidBit(bit) ? static_cast<int>(outputs_[bit].load()) : 0; }

int CIODevice::GetInput(int bit) const { return ValidBit(bit) ? static_cast<int>(inputs_[bit].load()) : 0; }

int CIODevice::OutputBit(IoOutput which) const { return output_bits_[static_cast<int>(which)]; }

int CIODevice::InputBit(IoInput which) const { return input_bits_[static_cast<int>(which)]; }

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

const char* CIODevice::OutputKey(IoOutput which) { return kOutputKeys[static_cast<int>(which)]; }

const char* CIODevice::InputKey(IoInput which) { return kInputKeys[static_cast<int>(which)]; }

void CIODevice::LoadBitNumbers(const kzv::IniFile& ini) {
  for (int i = 0; i < kIoOutputCount; ++i) {
    const auto which = static_cast<IoOutput>(i);
    const std::string value = ini.GetString(kOutputSection, OutputKey(which), "");
    if (!value.empty()) SetOutputBit(which, std::atoi(value.c_str()));
  }
  for (int i = 0; i < kIoInputCount; ++i) {
    const auto which = static_cast<IoInput>(i);
    const std::string value = ini.GetString(kInputSection, InputKey(which), "");
    if (!value.empty()) SetInputBit(which, std::atoi(value.c_str()));
  }
}

bool CIODevice::SaveBitNumbers(const std::string& ini_path) const {
  bool ok = true;
  for (int i = 0; i < kIoOutputCount; ++i) {
    const auto which = static_cast<IoOutput>(i);
    ok &= kzv::IniWriteString(ini_path, kOutputSection, OutputKey(which), std::to_string(OutputBit(which)));
  }
  for (int i = 0; i < kIoInputCount; ++i) {
    const auto which = static_cast<IoInput>(i);
    ok &= kzv::IniWriteString(ini_path, kInputSection, InputKey(which), std::to_string(InputBit(which)));
  }
  return ok;
}
