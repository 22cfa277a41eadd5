/*
 * Runs the three capture loops over CaptureSteps. SingleCapture captures one image and checks it.
 * ContrastCapture first resets the contrast, then raises it and takes one more image when the
 * first is flat or poor. TriggerCapture repeats either loop until it gets two good images in a row
 * or the timeout passes.
 */
#include "brel/api/capture_loops.h"

namespace brel {

int SingleCapture(CaptureSteps& steps, std::unique_ptr<GrayImage>& cell) {
  // Emptied first, so a failed capture never leaves the earlier image in the cell.
  cell.reset();
  int rc = steps.CaptureImage(cell);
  if (rc != 0) {
    cell.reset();
    return rc;
  }
  if (cell == nullptr) return 29000;
  rc = steps.CheckImage(*cell);
  if (rc != 0) cell.reset();
  return rc;
}

int ContrastCapture(CaptureSteps& steps, std::unique_ptr<GrayImage>& cell) {
  int rc = steps.ContrastStep(0);
  if (rc != 0) return rc;
  for (int round = 0;; ++round) {
    rc = SingleCapture(steps, cell);
    if (rc != 0) return rc;
    // The image taken after the contrast was raised is accepted without a second evaluation.
    if (round > 0) return 0;
    int state = 0;
    rc = steps.EvaluateContrast(*cell, 0, &state);
    if (rc != 0) return rc;
    if (state != 12800 && state != 12804) {
      if (state != 0) cell.reset();
      return state;
    }
    rc = steps.ContrastStep(1);
    if (rc != 0) return rc;
  }
}

int TriggerCapture(CaptureSteps& steps, bool semi_auto_contrast, std::int32_t timeout_seconds, kzv::Clock& clock,
                   kzv::Sleeper& sleeper, std::unique_ptr<GrayImage>& cell) {
  const kzv::Tick start = clock.Now();
  int good_in_a_row = 0;
  int checked = 0;
  int state = 0;
  do {
    // The pause comes only after a good image, so a finger-less round retries at once.
    if (good_in_a_row >= 1) sleeper.SleepMs(kTriggerPauseMs);
    cell.reset();
    if (steps.Cancelled()) return kCaptureNoFinger;
    const int rc = semi_auto_contrast ? ContrastCapture(steps, cell) : SingleCapture(steps, cell);
    if (rc != 0) {
      cell.reset();
      // A read the cancel cut short is no sensor fault.
      if (steps.Cancelled()) return kCaptureNoFinger;
      state = rc;
      break;
    }
    int first = -1;
    int second = -1;
    if (steps.FingerPresence(*cell, &first, &second) != 0) first = second = -1;
    if (first == -1 || second == -1) {
      good_in_a_row = 0;
      state = kCaptureNoFinger;
      continue;
    }
    int bad = 0;
    const int eval = steps.EvaluateContrast(*cell, 1, &bad);
    if (eval != 0) {
      state = eval;
      break;
    }
    ++checked;
    if (bad != 0) {
      good_in_a_row = 0;
      state = kCaptureBadImage;
    } else {
      ++good_in_a_row;
      state = 0;
    }
  } while (static_cast<std::int64_t>(kzv::TicksBetween(start, clock.Now()) / 1000) < timeout_seconds &&
           good_in_a_row < 2);
  if (state == 0) return 0;
  cell.reset();
  // Once any image was evaluated, a later failure or a timeout reads as a bad image (12800);
  // otherwise the last state, such as no finger, is returned.
  return checked > 0 ? kCaptureBadImage : state;
}

}  // namespace brel
