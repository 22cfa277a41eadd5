// The capture loops of BRELCapture: a single capture, the contrast capture
// (one more image after a contrast change when the first is too flat) and
// the trigger capture (waits for a finger and two good images in a row).
// Every code here is an interface code; waits go through the injected
// clock and sleeper.
#pragma once

#include <cstdint>
#include <memory>

#include "brel/records/image_records.h"
#include "platform/tick.h"

namespace brel {

// What the loops need of the sensor and of the image checks.
class CaptureSteps {
 public:
  virtual ~CaptureSteps() = default;
  // 0: the sensor's configured contrast, 1: the raised one.
  virtual int ContrastStep(int value) = 0;
  virtual int CaptureImage(std::unique_ptr<GrayImage>& image) = 0;
  // The check every captured image passes before it is handed on.
  virtual int CheckImage(const GrayImage& image) = 0;
  // value 0: *state is 0 or the rejection (12800 flat histogram, 12804
  // poor FFT quality, ...); value 1: *state is 1 for a bad image, else 0.
  virtual int EvaluateContrast(const GrayImage& image, int value, int* state) = 0;
  // Two presence values; -1 in either means no finger.
  virtual int FingerPresence(const GrayImage& image, int* first, int* second) = 0;
  // The device is being released from another thread: the trigger capture
  // ends at once, as one that saw no finger (14551).
  virtual bool Cancelled() { return false; }
};

inline constexpr int kCaptureNoFinger = 14551;
inline constexpr int kCaptureBadImage = 12800;
inline constexpr std::uint32_t kTriggerPauseMs = 300;

// Each loop leaves at most one image in `cell` (the earlier one released);
// on failure the cell may still hold the last image, which the caller
// releases.
int SingleCapture(CaptureSteps& steps, std::unique_ptr<GrayImage>& cell);
int ContrastCapture(CaptureSteps& steps, std::unique_ptr<GrayImage>& cell);
int TriggerCapture(CaptureSteps& steps, bool semi_auto_contrast, std::int32_t timeout_seconds, kzv::Clock& clock,
                   kzv::Sleeper& sleeper, std::unique_ptr<GrayImage>& cell);

}  // namespace brel
