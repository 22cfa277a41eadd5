/*
 * Wraps an IoCard as a kzv-sim device: Start creates the image under the given name, Environment
 * passes that name to KZV as KZV_TRAMIX_SHM, the mantrap input commands reach the card's inputs
 * through lambdas, and "outputs" shows the output byte and the latest journal writes. Stop halts
 * the inputs' timed releases before the image is destroyed.
 */
#include "sim/io_card_device.h"

#include <time.h>

#include <cstdio>

#include "sim/outputs_command.h"

namespace kzv::sim {

namespace {

uint64_t MonotonicNs() {
  // CLOCK_MONOTONIC, so journal times minus started_ns_ give seconds since Start.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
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
  // A second Start keeps the image and its start time.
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
  return "shm " + shm_name_ + " inputs " + HexByte(card_.Inputs()) + " outputs " + HexByte(card_.Outputs());
}

ControlReply IoCardDevice::Outputs(const CommandArgs& a) {
  return OutputsCommand(a, card_.Outputs(), output_names_, [this](size_t count) {
    const uint64_t total = card_.JournalCount();
    // With 12 writes and count 10 the listing starts at write 2; writes the ring already dropped
    // are left out.
    const uint64_t from = total > count ? total - count : 0;
    std::string text;
    for (const OutputWrite& w : card_.Journal(from)) {
      char line[128];
      // A write stamped before Start shows as +0.000s rather than wrapping the unsigned
      // difference.
      double at = w.mono_ns >= started_ns_ ? static_cast<double>(w.mono_ns - started_ns_) / 1e9 : 0.0;
      std::snprintf(line, sizeof line, "\nwrite #%llu +%.3fs bit %d %s %s->%s%s",
                    static_cast<unsigned long long>(w.sequence), at, w.bit, w.state ? "on" : "off",
                    HexByte(w.before).c_str(), HexByte(w.after).c_str(), w.changed() ? "" : " (unchanged)");
      text += line;
    }
    return text;
  });
}

}  // namespace kzv::sim
