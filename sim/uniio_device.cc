/*
 * Wraps a UniIOSlaveSim at address 1 as a site device on one COM port, and adds control commands
 * for its mantrap inputs, its output journal and its reply faults. The constructor wires
 * MantrapInputs to the slave through three callbacks: one sets a bit, one reads the mantrap byte
 * and one writes the byte whole, so every input change lands in the slave's input words. Start and
 * Stop pass through to the slave. Ports exposes the slave's device path only while it runs.
 * MakeUniIODevice builds the output bit labels from the site configuration.
 */
#include "sim/uniio_device.h"

#include <cstdlib>

#include "sim/outputs_command.h"

namespace kzv::sim {

UniIODevice::UniIODevice(int com, std::vector<std::string> output_names)
    : SimDevice(kSlotIoModule, "uniio-module"),
      com_(com),
      output_names_(std::move(output_names)),
      slave_(1),
      inputs_([this](int bit, bool on) { slave_.SetMantrapBit(bit, on); }, [this] { return slave_.MantrapByte(); },
              [this](uint8_t byte) { slave_.SetMantrapByte(byte); }) {
  inputs_.AddCommands(*this);
  AddCommand({"outputs", "outputs [N]           output bits 0..7 and the last N output commands (10)",
              [this](const CommandArgs& a) { return Outputs(a); }});
  AddCommand({"uniio", "uniio fault none|badcheck|overlong|short|nonhex|address|silent|deaf [once] | uniio delay MS",
              [this](const CommandArgs& a) { return Fault(a); }});
}

// Stopping here ends the slave's serial side before the members are destroyed.
UniIODevice::~UniIODevice() { Stop(); }

// Calling Start while the slave already runs reports success without restarting it.
bool UniIODevice::Start() { return slave_.running() || slave_.Start(); }

void UniIODevice::Stop() {
  // The input side is stopped before the slave that its callbacks write into.
  inputs_.Stop();
  slave_.Stop();
}

std::vector<PortBinding> UniIODevice::Ports() const {
  // A device without a COM number, or with a stopped slave, offers no port to bind.
  if (com_ <= 0 || !slave_.running()) return {};
  return {{com_, slave_.device_path()}};
}

// Each value comes from a separate locked call, so the line may mix values read at slightly
// different moments. A stopped slave on COM3 reads "COM3 stopped inputs …".
std::string UniIODevice::Status() const {
  return "COM" + std::to_string(com_) + " " + (slave_.running() ? slave_.device_path() : "stopped") + " inputs " +
         HexByte(slave_.MantrapByte()) + " outputs " + HexByte(slave_.Outputs()) + " polls " +
         std::to_string(slave_.PollCount());
}

ControlReply UniIODevice::Outputs(const CommandArgs& a) {
  // The output word is cut to its low eight bits, one per label. The callback appends the tail of
  // the write journal.
  return OutputsCommand(a, static_cast<uint8_t>(slave_.Outputs()), output_names_, [this](size_t count) {
    const std::vector<std::string> writes = slave_.OutputWrites();
    const std::vector<uint32_t> words = slave_.OutputWords();
    std::string text;
    // The last count writes are numbered from the start of the journal. For example, 12 writes and
    // count 10 give i = 2..11, printed as "write #3" to "write #12".
    for (size_t i = writes.size() > count ? writes.size() - count : 0; i < writes.size(); ++i) {
      text += "\nwrite #" + std::to_string(i + 1) + " " + writes[i];
      // The outputs after the write, as the card's journal shows them.
      if (i < words.size()) text += " ->" + HexByte(words[i] & 0xFFu);
    }
    return text;
  });
}

ControlReply UniIODevice::Fault(const CommandArgs& a) {
  if (a.size() == 2 && a[0] == "delay") {
    char* end = nullptr;
    const long ms = std::strtol(a[1].c_str(), &end, 10);
    // An empty value, trailing characters, a negative value or more than 60000 ms is refused.
    // "uniio delay 250" answers "delay 250".
    if (a[1].empty() || *end != '\0' || ms < 0 || ms > 60000) return ControlReply::Error("usage: uniio delay MS");
    slave_.SetReplyDelay(static_cast<uint32_t>(ms));
    return ControlReply::Ok("delay " + std::to_string(ms));
  }
  // Accepts "fault NAME" or "fault NAME once". Any other shape, or an unknown name, falls through
  // to the usage error.
  if ((a.size() == 2 || (a.size() == 3 && a[2] == "once")) && a[0] == "fault") {
    static const std::pair<const char*, UniIOSlaveSim::Fault> kFaults[] = {
        {"none", UniIOSlaveSim::Fault::kNone},         {"badcheck", UniIOSlaveSim::Fault::kBadCheck},
        {"overlong", UniIOSlaveSim::Fault::kOverlong}, {"short", UniIOSlaveSim::Fault::kShort},
        {"nonhex", UniIOSlaveSim::Fault::kNonHex},     {"address", UniIOSlaveSim::Fault::kWrongAddress},
        {"silent", UniIOSlaveSim::Fault::kSilent},     {"deaf", UniIOSlaveSim::Fault::kDeaf}};
    for (const auto& [name, fault] : kFaults) {
      if (a[1] == name) {
        // Exactly three arguments means "once" was given, so only the next reply is faulty.
        slave_.SetFault(fault, a.size() == 3);
        return ControlReply::Ok("fault " + a[1]);
      }
    }
  }
  return ControlReply::Error(
      "usage: uniio fault none|badcheck|overlong|short|nonhex|address|silent|deaf [once] | uniio delay MS");
}

std::unique_ptr<SimDevice> MakeUniIODevice(const DeviceSlot& slot, const SiteConfig& site) {
  // Without a COM port there is no device at all.
  if (slot.com <= 0) return nullptr;
  // Bits 0..4 have fixed labels. Bits 5..7 start empty and get their labels from the two site keys
  // below.
  std::vector<std::string> names = {"TUEROEFFNER_INNEN",          "MOTORSCHLOSS_AUSSEN",
                                    "ALARMSUMMER",                "ANZEIGE_SCHLEUSEFREI_INNEN",
                                    "ANZEIGE_AUSSEN_FREI",        "",
                                    "",                           ""};
  // A bit outside 0..7 is ignored. A bit that already has a label gets the key appended after "/".
  auto label = [&](const char* key, int bit) {
    if (bit < 0 || bit > 7) return;
    names[bit] = names[bit].empty() ? key : names[bit] + "/" + key;
  };
  // Defaults put STILLER_ALARM on bit 5 and SENSOR_AKTIVIEREN on bit 6. If STILLER_ALARM is
  // configured as 2, bit 2 reads "ALARMSUMMER/STILLER_ALARM".
  label("STILLER_ALARM", site.GetInt("TRAMIXAUSGAENGE", "STILLER_ALARM", 5));
  label("SENSOR_AKTIVIEREN", site.GetInt("TRAMIXAUSGAENGE", "SENSOR_AKTIVIEREN", 6));
  return std::make_unique<UniIODevice>(slot.com, std::move(names));
}

}  // namespace kzv::sim
