#include "sim/io_card_device.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace kzv::sim {

namespace {

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
  return buf;
}

}  // namespace

IoCardDevice::IoCardDevice(std::string shm_name, std::vector<std::string> output_names)
    : SimDevice(kSlotIoCard, "io-card"),
      shm_name_(std::move(shm_name)),
      output_names_(std::move(output_names)),
      inputs_([this](int bit, bool on) { card_.SetInput(bit, on); }, [this] { return card_.Inputs(); },
              [this](uint8_t byte) { card_.SetInputs(byte); }) {
  inputs_.AddCommands(*this);
  AddCommand({"outputs", "outputs [N]           output byte and the last N output writes (10)",
              [this](const CommandArgs& a) { return Outputs(a); }});
}

IoCardDevice::~IoCardDevice() { Stop(); }

bool IoCardDevice::Start() {
  if (card_.created()) return true;
  if (!card_.Create(shm_name_)) return false;
  started_ns_ = MonotonicNs();
  return true;
}

void IoCardDevice::Stop() {
  inputs_.Stop();  // no timed release may touch the image once it is gone
  card_.Destroy();
}

std::vector<std::string> IoCardDevice::Environment() const { return {"KZV_TRAMIX_SHM=" + shm_name_}; }

std::string IoCardDevice::Status() const {
  return "shm " + shm_name_ + " inputs " + Hex2(card_.Inputs()) + " outputs " + Hex2(card_.Outputs());
}

ControlReply IoCardDevice::Outputs(const CommandArgs& a) {
  long count = 10;
  if (a.size() == 1) {
    char* end = nullptr;
    count = std::strtol(a[0].c_str(), &end, 10);
    if (a[0].empty() || *end != '\0' || count < 0 || count > 100000) return ControlReply::Error("usage: outputs [N]");
  } else if (a.size() > 1) {
    return ControlReply::Error("usage: outputs [N]");
  }
  const uint8_t out = card_.Outputs();
  std::string text = "outputs " + Hex2(out);
  for (int b = 0; b < 8; ++b) {
    std::string name = b < static_cast<int>(output_names_.size()) && !output_names_[b].empty()
                           ? output_names_[b] : "bit" + std::to_string(b);
    text += " " + name + "=" + ((out >> b) & 1 ? "1" : "0");
  }
  const uint64_t total = card_.JournalCount();
  const uint64_t from = total > static_cast<uint64_t>(count) ? total - static_cast<uint64_t>(count) : 0;
  for (const OutputWrite& w : card_.Journal(from)) {
    char line[128];
    double at = w.mono_ns >= started_ns_ ? static_cast<double>(w.mono_ns - started_ns_) / 1e9 : 0.0;
    std::snprintf(line, sizeof line, "\nwrite #%llu +%.3fs bit %d %s %s->%s%s",
                  static_cast<unsigned long long>(w.sequence), at, w.bit, w.state ? "on" : "off",
                  Hex2(w.before).c_str(), Hex2(w.after).c_str(), w.changed() ? "" : " (unchanged)");
    text += line;
  }
  return ControlReply::Ok(text);
}

}  // namespace kzv::sim
