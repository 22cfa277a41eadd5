#include "kzv/devices/io/io_bus_device.h"

#include <string_view>

#include "kzv/devices/bus/uniio_format.h"

CIOBusDevice::CIOBusDevice(unsigned port, unsigned baud) : port_(port), baud_(baud) {}

CIOBusDevice::~CIOBusDevice() {
  // The bus thread calls back into this object: it ends first.
  module_.reset();
}

bool CIOBusDevice::Init() {
  if (module_) return true;
  auto module = std::make_unique<CUniIOModule>(port_, baud_);
  module->SetOwner(this);
  module->AddSlave(kzv::uniio::kModuleAddress);
  const bool opened = module->Open();
  module_ = std::move(module);
  return opened;
}

int CIOBusDevice::GetInput(int bit) const {
  std::lock_guard<std::mutex> guard(lock_);
  return CIODevice::GetInput(bit);
}

int CIOBusDevice::SetOutput(int bit, int value) {
  if (!ValidBit(bit)) return -1;
  std::lock_guard<std::mutex> guard(output_lock_);
  StoreOutput(bit, value);
  const auto mask = static_cast<uint8_t>(1u << bit);
  const int result = module_ ? module_->SetOutput(kzv::uniio::kModuleAddress, bit, value & 0xFF) : -1;
  if (result == CUniIOProtokoll::kReplied) {
    unconfirmed_ &= static_cast<uint8_t>(~mask);
  } else {
    unconfirmed_ |= mask;
  }
  return result;
}

std::optional<bool> CIOBusDevice::ForceOutput(int bit, int value) {
  if (!ValidBit(bit)) return std::nullopt;
  UniIOSlaveState slave;
  if (module_ && module_->SlaveSnapshot(kzv::uniio::kModuleAddress, &slave) && !slave.online) {
    std::lock_guard<std::mutex> guard(output_lock_);
    StoreOutput(bit, value);
    unconfirmed_ |= static_cast<uint8_t>(1u << bit);
    return std::nullopt;
  }
  SetOutput(bit, value);
  return std::nullopt;
}

unsigned CIOBusDevice::ReadInputs() {
  if (unconfirmed_.load() == 0 || !module_) return 0;
  UniIOSlaveState slave;
  // A module that has not answered since would only hold this thread up.
  if (!module_->SlaveSnapshot(kzv::uniio::kModuleAddress, &slave) || !slave.online) return 0;
  for (int bit = 0; bit < kBitCount; ++bit) {
    if (((unconfirmed_.load() >> bit) & 1u) == 0) continue;
    std::lock_guard<std::mutex> guard(output_lock_);
    // Another thread's write may have gone out meanwhile.
    if (((unconfirmed_.load() >> bit) & 1u) == 0) continue;
    if (module_->SetOutput(kzv::uniio::kModuleAddress, bit, GetOutput(bit)) != CUniIOProtokoll::kReplied) break;
    unconfirmed_ &= static_cast<uint8_t>(~(1u << bit));
  }
  return 0;
}

std::optional<uint8_t> CIOBusDevice::ReadBackOutputs() {
  if (!module_) return std::nullopt;
  static constexpr char kAskOutputs[] = "SO";
  // A poll's answer may come in between and take the record's last reply;
  // the question is then asked again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (module_->Send(kzv::uniio::kModuleAddress, std::string_view(kAskOutputs)) != CUniIOProtokoll::kReplied) {
      return std::nullopt;
    }
    UniIOSlaveState slave;
    if (!module_->SlaveSnapshot(kzv::uniio::kModuleAddress, &slave)) return std::nullopt;
    // Only an answer that carries the output group tells: "SO" and eight
    // digits, the highest first, so outputs 0 to 7 are the last two.
    if (slave.last_reply.size() >= 2 + kzv::uniio::kGroupDigits && slave.last_reply.compare(0, 2, kAskOutputs) == 0) {
      return static_cast<uint8_t>((slave.outputs[7] & 0x0F) | ((slave.outputs[6] & 0x0F) << 4));
    }
    if (slave.last_reply.rfind("SI", 0) != 0) return std::nullopt;  // a module that does not know the question
  }
  return std::nullopt;
}

void CIOBusDevice::DisableLatch() {
  std::lock_guard<std::mutex> guard(lock_);
  const int button = InputBit(IoInput::kEinlasstaster);
  if (ValidBit(button)) StoreInput(button, 0);
  latch_disabled_ = 1;
}

void CIOBusDevice::EnableLatch() {
  std::lock_guard<std::mutex> guard(lock_);
  latch_disabled_ = 0;
}

bool CIOBusDevice::latch_disabled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return latch_disabled_ != 0;
}

void CIOBusDevice::OnInputChange(const UniIOReport& report) {
  // Group 1's eighth digit carries the four contacts, group 2's seventh
  // digit the entry button in its lowest bit.
  const uint8_t contacts = report.inputs1[7];
  const bool button = (report.inputs2[6] & 1) != 0;
  std::lock_guard<std::mutex> guard(lock_);
  if (button && latch_disabled_ == 0) {
    const int b = InputBit(IoInput::kEinlasstaster);
    if (ValidBit(b)) StoreInput(b, 1);
  }
  const IoInput contact_points[4] = {IoInput::kTuerstellungAussen, IoInput::kSchlossstellungAussen,
                                     IoInput::kTuerstellungInnen, IoInput::kSchlossstellungInnen};
  for (int i = 0; i < 4; ++i) {
    const int b = InputBit(contact_points[i]);
    if (ValidBit(b)) StoreInput(b, contacts & (1u << i));
  }
}
