#include "kzv/devices/io/io_device.h"

#include <cstdlib>
#include <string>

#include "kzv/base/config.h"
#include "platform/ini_file.h"

namespace {

// The keys of the points, in the settings table in the points' order.
kzv::SettingId OutputSetting(IoOutput which) {
  return static_cast<kzv::SettingId>(static_cast<int>(kzv::SettingId::kTueroeffnerInnen) + static_cast<int>(which));
}

kzv::SettingId InputSetting(IoInput which) {
  return static_cast<kzv::SettingId>(static_cast<int>(kzv::SettingId::kTuerstellungAussen) + static_cast<int>(which));
}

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

const char* CIODevice::OutputKey(IoOutput which) { return kzv::Setting(OutputSetting(which)).key; }

const char* CIODevice::InputKey(IoInput which) { return kzv::Setting(InputSetting(which)).key; }

void CIODevice::LoadBitNumbers(const kzv::IniFile& ini) {
  for (int i = 0; i < kIoOutputCount; ++i) {
    const auto which = static_cast<IoOutput>(i);
    const std::string value = ini.GetString(kzv::Setting(OutputSetting(which)).section, OutputKey(which), "");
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
