// The simulated fingerprint module on a pseudo-terminal that the library
// opens as COM1, and a serial port on it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/fingerprint_module.h"
#include "tobrak/fputilwin/src/object_factory.h"
#include "tobrak/fputilwin/src/serial_comm.h"

namespace tobrak_e2e {

using kzv::sim::FingerprintModule;

class ModuleTest : public ::testing::Test {
 protected:
  void StartModule(const FingerprintModule::Options& options = {}) {
    module_ = std::make_unique<FingerprintModule>("finger-module", options);
    ASSERT_TRUE(module_->Start());
    const std::string map = "COM1=" + module_->device_path();
    ::setenv("KZV_COM_MAP", map.c_str(), 1);
  }
  void OpenPort(const tobrak::Pace& pace = tobrak::Pace{}) {
    comm_ = std::make_unique<tobrak::SerialComm>(pace);
    ASSERT_EQ(comm_->open("com1", 57600, 8, 0, 0), 0u);
  }
  void TearDown() override {
    if (comm_ && comm_->isOpen()) comm_->close();
    comm_.reset();
    if (module_) module_->Stop();
    ::unsetenv("KZV_COM_MAP");
  }

  // The host acknowledges a reply after the call that read it has returned,
  // so the log is cleared only once the line has been quiet for a while.
  void ClearLogWhenQuiet() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t seen = module_->ReceivedBytes().size();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      const size_t now = module_->ReceivedBytes().size();
      if (now == seen || std::chrono::steady_clock::now() > give_up) break;
      seen = now;
    }
    module_->ClearLog();
  }

  // The acknowledge words the host sent, read from the line.
  std::vector<uint16_t> HostAcks() const {
    std::vector<uint16_t> words;
    const std::vector<uint8_t> b = module_->ReceivedBytes();
    for (size_t i = 0; i + 20 <= b.size(); ++i) {
      if (b[i] == 0x55 && b[i + 1] == 0x20 && b[i + 4] == 0x00 && b[i + 5] == 0x30 && b[i + 6] == 2 && b[i + 13] == 0xAA) {
        words.push_back(static_cast<uint16_t>(b[i + 16] | (b[i + 17] << 8)));
        i += 19;
      }
    }
    return words;
  }
  // Packets with this opcode the host put on the line.
  size_t FramesOf(uint16_t opcode) const {
    size_t n = 0;
    const std::vector<uint8_t> b = module_->ReceivedBytes();
    for (size_t i = 0; i + 16 <= b.size(); ++i) {
      if (b[i] == 0x55 && b[i + 1] == 0x20 && b[i + 13] == 0xAA && (b[i + 4] | (b[i + 5] << 8)) == opcode) ++n;
    }
    return n;
  }
  // The data of the last request with this opcode the module took.
  std::vector<uint8_t> LastRequest(uint16_t opcode) const {
    std::vector<uint8_t> data;
    for (const auto& r : module_->Requests()) {
      if (r.opcode == opcode) data = r.data;
    }
    return data;
  }
  size_t CommandsOf(uint16_t opcode) const {
    size_t n = 0;
    for (const auto& r : module_->Requests()) n += r.opcode == opcode;
    return n;
  }

  std::unique_ptr<FingerprintModule> module_;
  std::unique_ptr<tobrak::SerialComm> comm_;
};

}  // namespace tobrak_e2e
