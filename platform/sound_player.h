// Sound playback the way sndPlaySound behaved for our callers: one sound at
// a time (a new one stops the old), asynchronous or waiting for the end,
// and a missing file or sound device is logged, never fatal.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/wav_file.h"

namespace kzv {

using SoundLog = std::function<void(const std::string&)>;  // null: standard error

class SoundPlayer {
 public:
  enum class Mode { kAsync, kWait };
  virtual ~SoundPlayer() = default;
  // Plays a WAV file, stopping whatever still sounds. kWait returns when the
  // sound has ended (or was stopped by another thread). A file that is
  // missing or unplayable plays the default sound when `allow_default` is
  // set, else nothing. False when nothing could be played.
  virtual bool Play(const std::string& path, Mode mode, bool allow_default = false) = 0;
  virtual void Stop() = 0;
};

// Where samples go: an ALSA device in the program, a fake in tests.
class PcmDevice {
 public:
  virtual ~PcmDevice() = default;
  // Whole frames; blocks until the device took them. False on a device error.
  virtual bool Write(std::span<const uint8_t> frames, std::string* error) = 0;
  virtual void Drain() = 0;  // waits until everything written was heard
  virtual void Drop() = 0;   // silent at once
};
using PcmDeviceFactory =
    std::function<std::unique_ptr<PcmDevice>(const WavInfo& format, std::string* error)>;

// $KZV_SOUND_DEVICE, else "default".
std::string DefaultSoundDevice();
PcmDeviceFactory AlsaPcmDeviceFactory(std::string device);

class WavSoundPlayer : public SoundPlayer {
 public:
  explicit WavSoundPlayer(PcmDeviceFactory factory, SoundLog log = nullptr);
  ~WavSoundPlayer() override;
  WavSoundPlayer(const WavSoundPlayer&) = delete;
  WavSoundPlayer& operator=(const WavSoundPlayer&) = delete;

  bool Play(const std::string& path, Mode mode, bool allow_default = false) override;
  void Stop() override;
  bool IsPlaying() const;

 private:
  struct Clip;
  struct Playback;
  std::shared_ptr<const Clip> LoadClip(const std::string& path, bool allow_default);
  void Log(const std::string& text) const;

  const PcmDeviceFactory factory_;
  const SoundLog log_;
  mutable std::mutex mu_;
  std::shared_ptr<Playback> current_;
  std::thread thread_;
};

// The player of the program: ALSA on DefaultSoundDevice().
std::unique_ptr<SoundPlayer> MakeAlsaSoundPlayer(std::string device = DefaultSoundDevice(),
                                                 SoundLog log = nullptr);

// For tests: plays nothing, records every call. Thread-safe.
class RecordingSoundPlayer : public SoundPlayer {
 public:
  struct Call {
    std::string path;
    Mode mode;
    bool allow_default;
    bool file_found;  // whether the file existed when played
  };
  // Answers true when the file exists or the default sound may stand in.
  bool Play(const std::string& path, Mode mode, bool allow_default = false) override;
  void Stop() override;
  std::vector<Call> Calls() const;
  std::vector<std::string> Paths() const;
  std::size_t StopCount() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::size_t stops_ = 0;
};

}  // namespace kzv
