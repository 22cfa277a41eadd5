// Simulated hand readers sharing one serial line. Every frame, both ways,
// is 0xFF 0x0A, the address, the command, the length (a second, high byte
// when the command has bit 0x80), the data, a checksum that makes the sum
// of address, command, length byte(s) and data 0 modulo 256, and 0xFF.
//
// A reader answers the frames sent to its address:
//   0x3B status poll, 0x32 abort, 0x49 enrol (2 zero bytes), 0x4A verify
//   (2 zero bytes, 9-byte hand template), 0x50 display text (37 bytes)
//     -> '0' status, 3 bytes, byte 1 the flags: 0x40 busy, 0x04 results
//        ready, 0x08 the command failed;
//   0x4B request results -> '7' results, 11 bytes: the score as a
//     little-endian 16-bit distance (smaller is closer), then the 9-byte
//     template of the hand measured.
// An enrolment or verification finishes once a hand lies on the reader.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/peer.h"
#include "sim/sim_device.h"
#include "sim/sim_site.h"

namespace kzv::sim {

class HandReadersSim : public Peer {
 public:
  using Hand = std::array<uint8_t, 9>;
  static constexpr int kMaxReaders = 6;

  // Readers at bus addresses 1..count.
  explicit HandReadersSim(int count = 1);
  ~HandReadersSim() override;

  int count() const { return count_; }

  // What lies on reader `address` now (nullopt: nothing).
  void SetHand(int address, std::optional<Hand> hand);
  // The next enrolments and verifications end with the failed flag.
  void SetFailing(int address, bool failing);
  // The reader hears its frames but never answers.
  void SetSilent(int address, bool silent);
  // The reader answers with address 0xFF instead of its own.
  void SetAnswerWithBroadcast(int address, bool on);
  // A fixed score for verifications (nullopt: the distance of the hands).
  void SetScore(int address, std::optional<int> score);
  // While on, the reader answers frames with `command` late: the answer is
  // held back until the reader answers its next frame, and sent ahead of
  // that answer.
  void HoldAnswers(int address, uint8_t command, bool on);

  // Test access to what the readers saw.
  std::vector<uint8_t> CommandsSeen(int address) const;  // command bytes, in order
  std::string DisplayText(int address) const;
  std::optional<Hand> VerifyTemplate(int address) const;
  int BadFrames() const { return bad_frames_; }

  // One frame as a reader would send it, for tests of odd answers.
  static std::vector<uint8_t> Frame(uint8_t address, uint8_t command, const std::vector<uint8_t>& data);
  void SendFrame(uint8_t address, uint8_t command, const std::vector<uint8_t>& data) {
    SendRaw(Frame(address, command, data));
  }

  std::string Status() const;

 protected:
  void OnBytes(const uint8_t* data, size_t length) override;

 private:
  enum class Op { kNone, kEnrol, kVerify };
  struct Reader {
    std::optional<Hand> hand;
    bool failing = false;
    bool silent = false;
    bool broadcast = false;
    std::optional<int> fixed_score;
    Op op = Op::kNone;
    uint8_t flags = 0;
    Hand verify{};
    bool has_verify = false;
    int score = 0;
    Hand result{};
    std::vector<uint8_t> commands;
    std::string display;
    std::set<uint8_t> held_commands;
    std::vector<std::vector<uint8_t>> held_answers;
  };

  void HandleFrame(uint8_t address, uint8_t command, const std::vector<uint8_t>& data);
  void Finish(Reader& r);
  Reader* At(int address);
  const Reader* At(int address) const;

  const int count_;
  mutable std::mutex mu_;
  Reader readers_[kMaxReaders];
  std::vector<uint8_t> input_;  // reader thread only
  std::atomic<int> bad_frames_{0};
};

// kzv-sim's device for the reader-module slot: one hand reader on COM1,
// where KZV's open command puts the bus. Control lines:
//   hand N t0..t8|none   handfail N on|off   handsilent N on|off
//   handscore N S|auto
std::unique_ptr<SimDevice> MakeHandReadersDevice(const DeviceSlot& slot, const SiteConfig& site);

}  // namespace kzv::sim
