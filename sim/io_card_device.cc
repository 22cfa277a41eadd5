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

// Whole decimal number in [lo, hi], or false.
bool ParseInt(const std::string& s, long lo, long hi, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

constexpr uint32_t kDefaultPressMs = 500;

}  // namespace

IoCardDevice::IoCardDevice(std::string shm_name, std::vector<std::string> output_names)
    : SimDevice(kSlotIoCard, "io-card"), shm_name_(std::move(shm_name)), output_names_(std::move(output_names)) {
  AddCommand({"input", "input N on|off        set card input N (0..7)", [this](const CommandArgs& a) { return Input(a); }});
  AddCommand({"inputs", "inputs [HEX]          show or set the whole input byte", [this](const CommandArgs& a) { return Inputs(a); }});
  AddCommand({"outputs", "outputs [N]           output byte and the last N output writes (10)", [this](const CommandArgs& a) { return Outputs(a); }});
  AddCommand({"button", "button [MS|down|up]   press the entry button (500 ms)", [this](const CommandArgs& a) { return Button(a); }});
  AddCommand({"door", "door outer|inner open|closed|unlocked", [this](const CommandArgs& a) { return Door(a); }});
}

IoCardDevice::~IoCardDevice() { Stop(); }

bool IoCardDevice::Start() {
  if (card_.created()) return true;
  if (!card_.Create(shm_name_)) return false;
  started_ns_ = MonotonicNs();
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = false;
    release_pending_ = false;
  }
  releaser_ = std::thread([this] { ReleaseLoop(); });
  return true;
}

void IoCardDevice::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (releaser_.joinable()) releaser_.join();
  card_.Destroy();
}

std::vector<std::string> IoCardDevice::Environment() const {
  return {"KZV_TRAMIX_SHM=" + shm_name_};
}

std::string IoCardDevice::Status() const {
  return "shm " + shm_name_ + " inputs " + Hex2(card_.Inputs()) + " outputs " + Hex2(card_.Outputs());
}

void IoCardDevice::PressButton(uint32_t ms) {
  card_.SetInput(bits_.button, true);
  {
    std::lock_guard<std::mutex> lock(mu_);
    release_pending_ = true;
    release_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  }
  cv_.notify_all();
}

void IoCardDevice::ReleaseLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (!release_pending_) {
      cv_.wait(lock);
      continue;
    }
    if (cv_.wait_until(lock, release_at_) == std::cv_status::timeout && release_pending_ &&
        std::chrono::steady_clock::now() >= release_at_) {
      release_pending_ = false;
      card_.SetInput(bits_.button, false);
    }
  }
}

ControlReply IoCardDevice::Input(const CommandArgs& a) {
  long bit;
  if (a.size() != 2 || !ParseInt(a[0], 0, 7, &bit) || (a[1] != "on" && a[1] != "off")) {
    return ControlReply::Error("usage: input N on|off (N 0..7)");
  }
  card_.SetInput(static_cast<int>(bit), a[1] == "on");
  return ControlReply::Ok("inputs " + Hex2(card_.Inputs()));
}

ControlReply IoCardDevice::Inputs(const CommandArgs& a) {
  if (a.size() == 1) {
    char* end = nullptr;
    unsigned long v = std::strtoul(a[0].c_str(), &end, 16);
    if (a[0].empty() || *end != '\0' || v > 0xFF) return ControlReply::Error("usage: inputs [HEX] (00..FF)");
    card_.SetInputs(static_cast<uint8_t>(v));
  } else if (!a.empty()) {
    return ControlReply::Error("usage: inputs [HEX]");
  }
  return ControlReply::Ok("inputs " + Hex2(card_.Inputs()));
}

ControlReply IoCardDevice::Outputs(const CommandArgs& a) {
  long count = 10;
  if (a.size() > 1 || (a.size() == 1 && !ParseInt(a[0], 0, 100000, &count))) {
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

ControlReply IoCardDevice::Button(const CommandArgs& a) {
  if (a.empty()) {
    PressButton(kDefaultPressMs);
  } else if (a.size() == 1 && a[0] == "down") {
    {
      std::lock_guard<std::mutex> lock(mu_);
      release_pending_ = false;
    }
    card_.SetInput(bits_.button, true);
  } else if (a.size() == 1 && a[0] == "up") {
    {
      std::lock_guard<std::mutex> lock(mu_);
      release_pending_ = false;
    }
    card_.SetInput(bits_.button, false);
  } else {
    long ms;
    if (a.size() != 1 || !ParseInt(a[0], 1, 600000, &ms)) return ControlReply::Error("usage: button [MS|down|up]");
    PressButton(static_cast<uint32_t>(ms));
  }
  return ControlReply::Ok("inputs " + Hex2(card_.Inputs()));
}

ControlReply IoCardDevice::Door(const CommandArgs& a) {
  if (a.size() != 2 || (a[0] != "outer" && a[0] != "inner") ||
      (a[1] != "open" && a[1] != "closed" && a[1] != "unlocked")) {
    return ControlReply::Error("usage: door outer|inner open|closed|unlocked");
  }
  const bool outer = a[0] == "outer";
  const int door = outer ? bits_.outer_door : bits_.inner_door;
  const int lock = outer ? bits_.outer_lock : bits_.inner_lock;
  // An open door reports on both contacts; "unlocked" is a shut door whose
  // bolt is back, so only the lock contact reports.
  card_.SetInput(door, a[1] == "open");
  card_.SetInput(lock, a[1] != "closed");
  return ControlReply::Ok("inputs " + Hex2(card_.Inputs()));
}

}  // namespace kzv::sim
