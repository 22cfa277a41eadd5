#include "platform/sound_player.h"

#include <alsa/asoundlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/atomic_file.h"
#include "platform/wav_format.h"

namespace kzv {
namespace {

// 64u << 20 is 64 MiB; larger files are refused before anything is read.
constexpr std::size_t kMaxSoundFileBytes = 64u << 20;
// 100000 microseconds is a tenth of a second of buffered sound.
constexpr unsigned kAlsaLatencyUs = 100000;  // also bounds how long a stop takes

// ALSA prints its own complaints to stderr; ours say the same in one line.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// Only 8, 16, 24 (packed in three bytes) and 32-bit PCM map; any other PCM width falls through to
// SND_PCM_FORMAT_UNKNOWN. Float is 64-bit only at 64 bits, 32-bit otherwise.
snd_pcm_format_t AlsaFormat(const WavInfo& f) {
  switch (f.format) {
    case wav::kFormatPcm:
      switch (f.bits_per_sample) {
        case 8: return SND_PCM_FORMAT_U8;
        case 16: return SND_PCM_FORMAT_S16_LE;
        case 24: return SND_PCM_FORMAT_S24_3LE;
        case 32: return SND_PCM_FORMAT_S32_LE;
      }
      break;
    case wav::kFormatFloat: return f.bits_per_sample == 64 ? SND_PCM_FORMAT_FLOAT64_LE : SND_PCM_FORMAT_FLOAT_LE;
    case wav::kFormatALaw: return SND_PCM_FORMAT_A_LAW;
    case wav::kFormatMuLaw: return SND_PCM_FORMAT_MU_LAW;
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

class AlsaPcm final : public PcmDevice {
 public:
  AlsaPcm(snd_pcm_t* pcm, std::size_t frame_bytes) : pcm_(pcm), frame_bytes_(frame_bytes) {}
  ~AlsaPcm() override { snd_pcm_close(pcm_); }

  // Counts whole frames only, looping because writei may take fewer than asked. Example: 4410
  // bytes at 4 bytes a frame is 1102 frames, and the last 2 bytes are never written.
  bool Write(std::span<const uint8_t> frames, std::string* error) override {
    std::size_t done = 0;
    const std::size_t total = frames.size() / frame_bytes_;
    while (done < total) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, frames.data() + done * frame_bytes_, total - done);
      // Silent recovery from an underrun or suspend returns 0, so done stays put and the same
      // frames are tried again.
      if (n < 0) n = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
      if (n < 0) {
        if (error) *error = snd_strerror(static_cast<int>(n));
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Drain waits until queued frames have played; Drop discards them, which is how a stop ends
  // quickly.
  void Drain() override { snd_pcm_drain(pcm_); }
  void Drop() override { snd_pcm_drop(pcm_); }

 private:
  snd_pcm_t* const pcm_;
  const std::size_t frame_bytes_;
};

// The stand-in for the system's default sound: a short beep.
std::vector<uint8_t> DefaultBeepWav() {
  // 22050 / 5 = 4410 mono 16-bit frames, 0.2 s of an 880 Hz sine at amplitude 8000, so 8820 data
  // bytes.
  constexpr uint32_t kRate = 22050, kFrames = kRate / 5;
  std::vector<uint8_t> w;
  // Both helpers write little-endian, as WAV wants.
  const auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  const auto put16 = [&](uint16_t v) { w.push_back(static_cast<uint8_t>(v)); w.push_back(static_cast<uint8_t>(v >> 8)); };
  const auto id = [&](const char (&s)[4]) { for (const char c : s) w.push_back(static_cast<uint8_t>(c)); };
  // 36 counts "WAVE" (4), the fmt chunk (8 + 16) and the data chunk's header (8).
  id(wav::kRiff); put32(36 + kFrames * 2); id(wav::kWave);
  // Byte rate kRate * 2 and block align 2 follow from one channel of 2-byte samples.
  id(wav::kFmt); put32(16); put16(wav::kFormatPcm); put16(1); put32(kRate); put32(kRate * 2); put16(2); put16(16);
  id(wav::kData); put32(kFrames * 2);
  for (uint32_t i = 0; i < kFrames; ++i) {
    const double s = std::sin(2.0 * 3.14159265358979 * 880.0 * i / kRate) * 8000.0;
    put16(static_cast<uint16_t>(static_cast<int16_t>(s)));
  }
  return w;
}

}  // namespace

// The whole file stays in bytes; info's data offset and size point into them.
struct WavSoundPlayer::Clip {
  std::string name;
  std::vector<uint8_t> bytes;
  WavInfo info;
};

// stop is set by Stop or a newer Play to end the write loop; done is set by the loop when it
// finishes and read by IsPlaying.
struct WavSoundPlayer::Playback {
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
};

std::string DefaultSoundDevice() {
  const char* env = std::getenv("KZV_SOUND_DEVICE");
  // An empty variable counts as unset.
  return env != nullptr && *env != '\0' ? env : "default";
}

PcmDeviceFactory AlsaPcmDeviceFactory(std::string device) {
  static std::once_flag quiet;
  // The handler is installed once per process, whatever the number of factories.
  std::call_once(quiet, [] { snd_lib_error_set_handler(&QuietAlsaErrors); });
  return [device](const WavInfo& f, std::string* error) -> std::unique_ptr<PcmDevice> {
    snd_pcm_t* pcm = nullptr;
    // Opened non-blocking so a busy device fails instead of hanging us.
    int err = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    // Back to blocking once opened, so writei waits for room.
    if (err == 0) err = snd_pcm_nonblock(pcm, 0);
    if (err == 0) {
      // The 1 allows ALSA to resample when the device lacks the clip's rate.
      err = snd_pcm_set_params(pcm, AlsaFormat(f), SND_PCM_ACCESS_RW_INTERLEAVED, f.channels,
                               f.sample_rate, 1, kAlsaLatencyUs);
    }
    if (err < 0) {
      if (pcm) snd_pcm_close(pcm);
      if (error) *error = "sound device " + device + ": " + snd_strerror(err);
      return nullptr;
    }
    return std::make_unique<AlsaPcm>(pcm, f.frame_bytes);
  };
}

std::unique_ptr<SoundPlayer> MakeAlsaSoundPlayer(std::string device, SoundLog log) {
  return std::make_unique<WavSoundPlayer>(AlsaPcmDeviceFactory(std::move(device)), std::move(log));
}

WavSoundPlayer::WavSoundPlayer(PcmDeviceFactory factory, SoundLog log)
    : factory_(std::move(factory)), log_(std::move(log)) {}

WavSoundPlayer::~WavSoundPlayer() { Stop(); }

void WavSoundPlayer::Log(const std::string& text) const {
  if (log_) {
    log_(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

// Checks in order: exists, regular file within the size cap, readable, parses as WAV. Each failure
// logs one reason; then with allow_default the beep is returned under the name "default sound",
// else nullptr.
std::shared_ptr<const WavSoundPlayer::Clip> WavSoundPlayer::LoadClip(const std::string& path,
                                                                    bool allow_default) {
  auto clip = std::make_shared<Clip>();
  clip->name = path;
  std::string why;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    why = "not found";
  } else if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxSoundFileBytes) {
    why = "not a sound file of a usable size";
  } else if (auto data = ReadWholeFile(path)) {
    clip->bytes.assign(data->begin(), data->end());
    if (auto info = ParseWav(clip->bytes, &why)) {
      clip->info = *info;
      return clip;
    }
  } else {
    why = "cannot be read";
  }
  Log("sound " + path + ": " + why);
  if (!allow_default) return nullptr;
  clip->name = "default sound";
  clip->bytes = DefaultBeepWav();
  clip->info = *ParseWav(clip->bytes);
  return clip;
}

// Returns false only when no clip or no device could be had; a later write error is only logged.
bool WavSoundPlayer::Play(const std::string& path, Mode mode, bool allow_default) {
  Stop();
  const auto clip = LoadClip(path, allow_default);
  if (!clip) return false;
  std::string error;
  std::shared_ptr<PcmDevice> device = factory_(clip->info, &error);
  if (!device) {
    Log("sound " + clip->name + ": " + error);
    return false;
  }
  auto playback = std::make_shared<Playback>();
  // The lambda holds shared pointers, so clip, device and flags outlive this call when it runs on
  // the worker thread.
  auto run = [this, clip, device, playback] {
    // 20 ms per write, at least one frame: at 22050 Hz 441 frames of 2 bytes, 882 bytes; stop is
    // checked between chunks.
    const std::size_t chunk = std::max<std::size_t>(1, clip->info.sample_rate / 50) * clip->info.frame_bytes;
    std::span<const uint8_t> rest(clip->bytes.data() + clip->info.data_offset, clip->info.data_size);
    std::string err;
    while (!rest.empty() && !playback->stop) {
      const auto piece = rest.first(std::min(chunk, rest.size()));
      if (!device->Write(piece, &err)) {
        Log("sound " + clip->name + ": " + err);
        break;
      }
      rest = rest.subspan(piece.size());
    }
    // A write error leaves stop unset, so what was queued still drains.
    if (playback->stop) {
      device->Drop();
    } else {
      device->Drain();
    }
    playback->done = true;
  };

  std::unique_lock<std::mutex> lock(mu_);
  // Another thread may have started a sound since our Stop(); ours wins.
  if (current_) current_->stop = true;
  std::thread old = std::move(thread_);
  current_ = playback;
  if (mode == Mode::kAsync) thread_ = std::thread(run);
  lock.unlock();
  // Joined after unlocking so Stop and IsPlaying are not blocked while the old sound winds down.
  if (old.joinable()) old.join();
  if (mode == Mode::kWait) {
    run();
    std::lock_guard<std::mutex> l(mu_);
    // Cleared only if no newer Play replaced it meanwhile.
    if (current_ == playback) current_.reset();
  }
  return true;
}

// current_ is reset at once, so IsPlaying turns false before the join; the destructor calls this,
// so no worker outlives the player it captures.
void WavSoundPlayer::Stop() {
  std::unique_lock<std::mutex> lock(mu_);
  if (current_) current_->stop = true;
  current_.reset();
  std::thread old = std::move(thread_);
  lock.unlock();
  if (old.joinable()) old.join();
}

bool WavSoundPlayer::IsPlaying() const {
  std::lock_guard<std::mutex> lock(mu_);
  return current_ && !current_->done;
}

// Records the call without reading the file and answers as if any regular file played.
bool RecordingSoundPlayer::Play(const std::string& path, Mode mode, bool allow_default) {
  struct stat st {};
  const bool found = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back({path, mode, allow_default, found});
  return found || allow_default;
}

void RecordingSoundPlayer::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  ++stops_;
}

std::vector<RecordingSoundPlayer::Call> RecordingSoundPlayer::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<std::string> RecordingSoundPlayer::Paths() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& c : calls_) out.push_back(c.path);
  return out;
}

std::size_t RecordingSoundPlayer::StopCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stops_;
}

void RecordingSoundPlayer::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
  stops_ = 0;
}

}  // namespace kzv
