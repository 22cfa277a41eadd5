#include "kzv/devices/io/io_bus_device.h"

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
  StoreOutput(bit, value);
  if (!module_) return -1;
  return module_->SetOutput(kzv::uniio::kModuleAddress, bit, value & 0xFF);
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
