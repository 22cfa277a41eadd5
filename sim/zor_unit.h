// The fingerprint identification unit's firmware on a pseudo-terminal:
// checksummed packets, acceptance and completion/result replies, speed
// changes, an index store of templates with compare levels, grey and mono
// image buffers, 1:N search, and a settable finger on the sensor.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/peer.h"

namespace kzv::sim {

class ZorUnit : public Peer {
 public:
  static constexpr size_t kTemplateBytes = 320;
  static constexpr size_t kGreyBytes = 32768;
  static constexpr size_t kMonoBytes = 4096;
  using Template = std::array<uint8_t, kTemplateBytes>;

  enum class Encryption { kOff, kOn, kUnknownCommand };

  // Protocol faults, on top of the byte-level ones of Peer::SetFaults.
  enum class Fault {
    kNone,
    kSilent,          // hears everything, answers nothing
    kBadChecksum,     // every reply's checksum is off by one
    kWrongEcho,       // every reply echoes a different command
    kStreamGarbage,   // sends garbage without pause and answers nothing
    kShortReplies,    // every reply loses its last data byte (L fixed up)
    kEncryptedFrames, // replies come as type-3 frames
  };

  struct Options {
    uint16_t slot_count = 1001;        // information word 2
    uint32_t unit_baud = 9600;         // the rate the unit listens at
    bool check_baud = true;            // answer only at unit_baud
    Encryption encryption = Encryption::kOff;
    uint8_t global_level = 3;
  };

  explicit ZorUnit(std::string name = "zor-unit");
  ZorUnit(std::string name, const Options& options);
  ~ZorUnit() override;

  // Peer::Start, and a view of the line settings taken before the host
  // opens the port exclusively (which would keep a later open out).
  bool Start();

  // A finger on the sensor, by identity (the same identity always gives
  // the same image and template); nullopt lifts it.
  void PresentFinger(std::optional<uint32_t> identity);
  // The template the unit builds for that identity.
  static Template TemplateFor(uint32_t identity);

  void SetFault(Fault fault);
  // The next `count` replies come late: held back until the host's next
  // request is heard, then sent ahead of that request's own replies, as a
  // unit that answers after its caller has given up.
  void HoldReplies(int count);
  void SetEncryption(Encryption encryption);
  void SetUnitBaud(uint32_t baud);
  uint32_t unit_baud() const;

  // Store access for tests.
  std::optional<Template> SlotTemplate(int index) const;
  void StoreTemplate(int index, const Template& t, uint8_t level = 0);
  uint8_t SlotLevel(int index) const;
  uint8_t global_level() const;
  bool sensor_on() const;
  int flash_count() const;
  std::vector<uint8_t> GreyImage() const;
  // Commands the unit has answered, in order (e.g. to count 0x33 batches
  // and their sizes).
  struct Request {
    uint8_t command;
    std::vector<uint8_t> data;
  };
  std::vector<Request> Requests() const;
  void ClearRequests();

 protected:
  void OnBytes(const uint8_t* data, size_t length) override;
  void OnIdle() override;

 private:
  void HandleFrame(uint8_t command, const std::vector<uint8_t>& data);
  void Reply(uint8_t command, const std::vector<uint8_t>& data);
  void Accept(uint8_t command) { Reply(command, {0x86}); }
  void Refuse(uint8_t command) { Reply(command, {0x16}); }
  void Done(int index) { Reply(0x40, {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)}); }
  void Failed() { Reply(0x40, {0xFF, 0xFF}); }
  bool HostAtUnitRate();

  bool ValidSlot(int index) const { return index >= 0 && index < options_.slot_count; }
  Template ScannedTemplate() const;  // from the grey buffer, as 0x41/0x32 use it
  uint8_t MatchValue(const Template& a, const Template& b) const;
  uint8_t LevelOf(int index) const;
  void MatchList(uint8_t command, const std::vector<int>& indices, const Template& probe);
  void ClearAll();

  void HandleWriteIndex(const std::vector<uint8_t>& data);
  void HandleReadImage(uint8_t command, const std::vector<uint8_t>& data, bool grey);
  void HandleWriteImage(uint8_t command, const std::vector<uint8_t>& data, bool grey);

  mutable std::mutex mu_;
  Options options_;
  Fault fault_ = Fault::kNone;
  int replies_to_hold_ = 0;
  std::vector<std::vector<uint8_t>> held_;
  std::vector<uint8_t> rx_;
  int slave_fd_ = -1;  // only to see the host's line settings

  std::map<int, Template> templates_;
  std::map<int, uint8_t> levels_;  // missing or 0: the global level applies
  std::map<int, std::array<uint8_t, 48>> attributes_;
  std::array<uint8_t, 65> profile_{};
  std::vector<uint8_t> grey_;
  std::vector<uint8_t> mono_;
  bool grey_valid_ = false;
  bool mono_valid_ = false;
  std::optional<Template> working_;
  std::optional<uint32_t> finger_;
  bool sensor_on_ = false;
  uint8_t mode_ = 0;
  int flashes_ = 0;
  // An index write in progress: slot, next chunk, bytes so far.
  int write_index_ = -1;
  size_t write_chunk_ = 0;
  Template write_buffer_{};
  std::vector<Request> requests_;
};

}  // namespace kzv::sim
