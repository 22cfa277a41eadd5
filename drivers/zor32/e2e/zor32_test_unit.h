// Shared fixture of the end-to-end tests: the simulated identification
// unit on a pseudo-terminal that the library opens as COM1.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/zor32/zor32.h"
#include "sim/zor_unit.h"

namespace zor32_e2e {

using kzv::sim::ZorUnit;

class UnitTest : public ::testing::Test {
 protected:
  // The unit listens at the first rate the search tries, so tests that are
  // not about the search do not wait for it.
  static ZorUnit::Options FastUnit() {
    ZorUnit::Options o;
    o.unit_baud = 57600;
    return o;
  }

  void StartUnit(const ZorUnit::Options& options = FastUnit(), int com = 1) {
    unit_ = std::make_unique<ZorUnit>("ident-unit", options);
    ASSERT_TRUE(unit_->Start());
    const std::string map = "COM" + std::to_string(com) + "=" + unit_->device_path();
    ::setenv("KZV_COM_MAP", map.c_str(), 1);
  }

  void Acquire() {
    ASSERT_EQ(ZORAcquireDevice(&handle_, ZOR_PORT_SERIAL, 0, nullptr), ZOR_OK);
    ASSERT_NE(handle_, nullptr);
  }

  void SetUp() override {}

  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(ZORReleaseDevice(handle_), ZOR_OK);
    }
    if (unit_) unit_->Stop();
    ::unsetenv("KZV_COM_MAP");
  }

  // The data of every request with this command the unit answered.
  std::vector<std::vector<uint8_t>> RequestsOf(uint8_t command) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& r : unit_->Requests()) {
      if (r.command == command) out.push_back(r.data);
    }
    return out;
  }

  // Scans the finger on the sensor into the unit's working template, as
  // KZV does before a search or an enrolment.
  void ScanToWorkingTemplate(uint32_t finger) {
    unit_->PresentFinger(finger);
    ASSERT_EQ(ZORSetSensor(handle_, 1), ZOR_OK);
    ASSERT_EQ(ZORQuerySensor(handle_), ZOR_OK);
    ASSERT_EQ(ZORScanToGrey(handle_), ZOR_OK);
    ASSERT_EQ(ZORSetSensor(handle_, 0), ZOR_OK);
    ASSERT_EQ(ZORConvertGreyToMono(handle_), ZOR_OK);
    ASSERT_EQ(ZORConvertMonoToTemplate(handle_, 0, 1), ZOR_OK);
    unit_->PresentFinger(std::nullopt);
  }

  std::unique_ptr<ZorUnit> unit_;
  ZOR_HANDLE* handle_ = nullptr;
};

}  // namespace zor32_e2e
