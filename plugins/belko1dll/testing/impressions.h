// A person at the simulated sensor: lays one print after another, the next
// each time the plug-in has taken an image (its debug text ending in
// "Bild ok"), as a finger is lifted and laid again between captures. brel
// refuses a print that scores too close to the one before ("Low
// Variability"), so every capture needs a fresh impression.
//
// The helper listens on the plug-in's debug socket; the texts it hears are
// kept for the test. The plug-in sends "Bild ok" before it asks the sensor
// for the next image, so the helper also reads what has come before the
// sensor answers each request: however slowly its own thread runs, the
// next capture sees the next print.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/debug_sink.h"
#include "sim/fingerprint_sensor.h"

namespace belko::testing {

class Impressions {
 public:
  Impressions(kzv::sim::FingerprintSensorSim& sensor, const std::string& debug_socket)
      : sensor_(sensor), listener_(std::make_unique<kzv::DebugListener>(debug_socket)) {
    sensor_.SetBeforeRequest([this] { Drain(); });
    thread_ = std::thread([this] { Loop(); });
  }
  ~Impressions() {
    sensor_.SetBeforeRequest(nullptr);
    stop_ = true;
    thread_.join();
  }
  Impressions(const Impressions&) = delete;
  Impressions& operator=(const Impressions&) = delete;

  bool ok() const { return listener_->ok(); }

  // Lays the first print now, the others one by one after each image
  // taken; the last stays on the sensor. False when a print cannot be read.
  bool Lay(std::vector<std::string> prints) {
    std::lock_guard<std::mutex> lock(mu_);
    queue_ = std::move(prints);
    next_ = 0;
    return LayNextLocked();
  }
  void Lift() {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.clear();
    sensor_.FingerOff();
  }
  // How many prints have been laid since the last Lay.
  size_t laid() const {
    std::lock_guard<std::mutex> lock(mu_);
    return next_;
  }
  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
  }
  bool Heard(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string& t : texts_) {
      if (t.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  bool LayNextLocked() {
    if (next_ >= queue_.size()) return true;
    return sensor_.FingerOn(queue_[next_++]);
  }
  void Loop() {
    while (!stop_) {
      Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Takes every text that has come, in order; one reader at a time, so a
  // text is never taken by one and acted on after the other has moved on.
  void Drain() {
    static const std::string kTaken = "Bild ok";
    std::lock_guard<std::mutex> reading(read_mu_);
    while (const auto text = listener_->Receive(0)) {
      std::lock_guard<std::mutex> lock(mu_);
      texts_.push_back(*text);
      if (text->size() >= kTaken.size() && text->compare(text->size() - kTaken.size(), kTaken.size(), kTaken) == 0) {
        LayNextLocked();
      }
    }
  }

  kzv::sim::FingerprintSensorSim& sensor_;
  std::unique_ptr<kzv::DebugListener> listener_;
  std::mutex read_mu_;
  mutable std::mutex mu_;
  std::vector<std::string> queue_;
  size_t next_ = 0;
  std::vector<std::string> texts_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace belko::testing
