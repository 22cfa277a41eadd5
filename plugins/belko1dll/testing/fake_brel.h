// A scripted stand-in for the brel library: each capture presents the
// finger a test queued (or a brel result instead of an image), processing
// turns it into a biometric handle, BioData blocks carry the finger's name,
// and a verification matches when the names agree, with a score the test
// sets per finger. Every handle it gives out is counted, so a test sees
// anything left unfreed.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plugins/belko1dll/brel_api.h"

namespace belko::testing {

class FakeBrel : public BrelApi {
 public:
  struct Shot {
    int capture_result = 0;  // a brel result instead of an image
    std::string finger;      // what lies on the sensor
    int process_result = 0;
  };

  // Queued shots are used first; then every capture shows `finger`.
  void Queue(Shot shot) {
    std::lock_guard<std::mutex> l(mu_);
    shots_.push_back(std::move(shot));
  }
  void SetFinger(const std::string& finger) {
    std::lock_guard<std::mutex> l(mu_);
    finger_ = finger;
  }
  // Score of a match against `finger` (default 100).
  void SetScore(const std::string& finger, int score) {
    std::lock_guard<std::mutex> l(mu_);
    scores_[finger] = score;
  }
  // A stored `stored` finger matches a live `live` one as well.
  void SetAlias(const std::string& stored, const std::string& live) {
    std::lock_guard<std::mutex> l(mu_);
    aliases_[stored] = live;
  }
  void SetBlockSize(size_t size) {
    std::lock_guard<std::mutex> l(mu_);
    block_size_ = size;
  }
  void SetVerifyResult(int result) {
    std::lock_guard<std::mutex> l(mu_);
    verify_result_ = result;
  }
  // Comparing against a stored `stored` finger fails with `result`, as
  // brel fails on data it cannot read.
  void SetVerifyResultFor(const std::string& stored, int result) {
    std::lock_guard<std::mutex> l(mu_);
    verify_results_[stored] = result;
  }
  void SetTestCount(int count) { test_count_ = count; }
  // Runs inside each trigger capture, outside the fake's lock (a test
  // blocks there as a sensor waiting for a finger).
  void SetCaptureHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> l(mu_);
    hook_ = std::move(hook);
  }

  // What a test looks at.
  size_t LiveHandles() const {
    std::lock_guard<std::mutex> l(mu_);
    return objects_.size();
  }
  int DevicesHeld() const {
    std::lock_guard<std::mutex> l(mu_);
    return devices_;
  }
  std::vector<std::vector<uint8_t>> VerifiedBlocks() const {
    std::lock_guard<std::mutex> l(mu_);
    return verified_;
  }
  int Captures(int mode) const {
    std::lock_guard<std::mutex> l(mu_);
    return mode == 1 ? trigger_captures_ : direct_captures_;
  }

  int AcquireDevice(BrelHandle* device) override {
    std::lock_guard<std::mutex> l(mu_);
    if (acquire_result_ != 0) return acquire_result_;
    ++devices_;
    Fill(device, "Device", "");
    return 0;
  }
  int ReleaseDevice(BrelHandle* device) override {
    std::lock_guard<std::mutex> l(mu_);
    if (objects_.erase(device->cell) == 0) return 829002;
    --devices_;
    *device = BrelHandle{};
    return 0;
  }
  int Capture(BrelHandle* device, BrelHandle* raw, int mode) override {
    *raw = BrelHandle{};
    std::function<void()> hook;
    Shot shot;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (objects_.count(device->cell) == 0) return 829002;
      if (mode == 1) {
        ++trigger_captures_;
        hook = hook_;
        if (!shots_.empty()) {
          shot = shots_.front();
          shots_.pop_front();
        } else {
          shot.finger = finger_;
        }
      } else {
        ++direct_captures_;
        shot.finger = finger_;
      }
    }
    if (hook) hook();
    std::lock_guard<std::mutex> l(mu_);
    // Released from another thread meanwhile: brel ends the capture as one
    // that saw no finger.
    if (objects_.count(device->cell) == 0) return 814551;
    if (shot.capture_result != 0) return shot.capture_result;
    Fill(raw, "RawData", shot.finger);
    process_results_[raw->cell] = shot.process_result;
    return 0;
  }
  int Process(BrelHandle* raw, BrelHandle* biometric) override {
    std::lock_guard<std::mutex> l(mu_);
    *biometric = BrelHandle{};
    auto it = objects_.find(raw->cell);
    if (it == objects_.end()) return 229002;
    if (process_results_[raw->cell] != 0) return process_results_[raw->cell];
    Fill(biometric, "Biometric", it->second);
    return 0;
  }
  int GetPixel(BrelHandle* raw, int* width, int* height, const uint8_t** pixels) override {
    std::lock_guard<std::mutex> l(mu_);
    if (objects_.count(raw->cell) == 0) return 629003;
    *width = 4;
    *height = 2;
    *pixels = pixels_;
    return 0;
  }
  int RawData2BMP(const std::string& path, BrelHandle* raw) override {
    std::string finger;
    {
      std::lock_guard<std::mutex> l(mu_);
      auto it = objects_.find(raw->cell);
      if (it == objects_.end()) return 629003;
      finger = it->second;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 611000;
    std::fputs(("BM " + finger).c_str(), f);
    std::fclose(f);
    return 0;
  }
  int Free(BrelHandle* handle) override {
    std::lock_guard<std::mutex> l(mu_);
    if (objects_.erase(handle->cell) == 0) return 229002;
    *handle = BrelHandle{};
    return 0;
  }
  // The block: the finger's name, zero-padded to the block size.
  int GetBioData(BrelHandle* biometric, std::vector<uint8_t>* data) override {
    std::lock_guard<std::mutex> l(mu_);
    auto it = objects_.find(biometric->cell);
    if (it == objects_.end()) return 629004;
    data->assign(block_size_, 0);
    std::memcpy(data->data(), it->second.data(), std::min(it->second.size(), block_size_));
    return 0;
  }
  int VerifyVersusBioData(BrelHandle* biometric, const uint8_t* data, int size, int* rejected,
                          int* score) override {
    std::lock_guard<std::mutex> l(mu_);
    *rejected = 1;
    *score = 0;
    verified_.emplace_back(data, data + size);
    if (verify_result_ != 0) return verify_result_;
    auto it = objects_.find(biometric->cell);
    if (it == objects_.end()) return 229004;
    const std::string stored(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    if (auto failing = verify_results_.find(stored); failing != verify_results_.end()) return failing->second;
    auto alias = aliases_.find(stored);
    if (stored != it->second && (alias == aliases_.end() || alias->second != it->second)) return 0;
    *rejected = 0;
    auto s = scores_.find(stored);
    *score = s == scores_.end() ? 100 : s->second;
    return 0;
  }
  int Test(BrelHandle* device, int* count) override {
    std::lock_guard<std::mutex> l(mu_);
    if (objects_.count(device->cell) == 0) return 829002;
    *count = test_count_;
    return 0;
  }
  std::string ErrorText(int code) override { return "Fehlertext " + std::to_string(code); }

  void SetAcquireResult(int result) {
    std::lock_guard<std::mutex> l(mu_);
    acquire_result_ = result;
  }

 private:
  void Fill(BrelHandle* handle, const char* tag, const std::string& finger) {
    std::memset(handle->tag, 0, sizeof handle->tag);
    std::strncpy(handle->tag, tag, sizeof handle->tag - 1);
    handle->cell = next_++;
    objects_[handle->cell] = finger;
  }

  mutable std::mutex mu_;
  std::deque<Shot> shots_;
  std::string finger_ = "A";
  std::map<std::string, int> scores_;
  std::map<std::string, std::string> aliases_;
  std::map<std::string, int> verify_results_;
  std::map<uint32_t, std::string> objects_;  // live handles: cell -> finger
  std::map<uint32_t, int> process_results_;
  std::vector<std::vector<uint8_t>> verified_;
  std::function<void()> hook_;
  size_t block_size_ = 40;
  int verify_result_ = 0;
  int test_count_ = 0;
  int acquire_result_ = 0;
  int devices_ = 0;
  int trigger_captures_ = 0, direct_captures_ = 0;
  uint32_t next_ = 1;
  const uint8_t pixels_[8] = {0, 1, 2, 3, 4, 5, 6, 7};
};

}  // namespace belko::testing
