// Shared by the operation tests: development prints processed the way a
// site with that sensor would configure the library.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "brel/extraction/extraction_test_support.h"
#include "brel/ops/process_operation.h"
#include "brel/records/failure.h"
#include "brel/records/test_support.h"

namespace brel::testing {

inline constexpr const char* kDb1 = "fvc2000_db1b";
inline constexpr const char* kDb3 = "fvc2000_db3b";

// The development sensors give dark ridges well below 30 and paper white
// above 230: their site sets the grey range to what the sensor delivers.
inline SettingsRecord DevSettings() {
  SettingsRecord s;
  s.grey_high = 254;
  s.grey_low = 5;
  s.extraction.grey_margin = 8;
  return s;
}

inline GrayImage DevImage(const std::string& set, int finger, int impression) {
  std::optional<GrayImage> image = ReadPgm(DevImagePath(set, finger, impression));
  if (!image) ADD_FAILURE() << "missing " << DevImagePath(set, finger, impression);
  return image ? std::move(*image) : GrayImage(224, 288, 8, 128);
}

inline UserDataObject User(const std::string& id) { return UserDataObject(id, "Vor" + id, "Nach" + id, "RP", ""); }

// The name of the set's first picture ("2" in a fresh set: its user data
// record is "1").
inline std::string FirstPicture(FingerprintObjectSet& set) {
  for (size_t i = 0; i < set.size(); ++i) {
    if (set.at(i).TagIs("pxy")) return set.at(i).name();
  }
  return "";
}

inline FingerprintObject* FindRecord(FingerprintObjectSet& set, const char* tag, const std::string& name) {
  FingerprintObject key(tag, 0);
  key.set_name(name);
  int status = 0;
  return set.Find(key, 1, &status);
}

// Processes a development print; the code of a rejection in *code.
inline std::unique_ptr<FingerprintObjectSet> Process(const std::string& set, int finger, int impression,
                                                     const SettingsRecord& settings = DevSettings(),
                                                     ProcessFlags flags = {}, int* code = nullptr,
                                                     const std::string& id = "10") {
  std::unique_ptr<FingerprintObjectSet> object;
  QualityFigures figures;
  const GrayImage image = DevImage(set, finger, impression);
  const int rc = CodeOf([&] { ProcessImage(settings, image, User(id), CaptureMode::kOrdinary, flags, object, figures); });
  if (code) *code = rc;
  else EXPECT_EQ(rc, 0) << set << " " << finger << "_" << impression;
  return object;
}

// Processed prints kept for the whole test program (extraction is the
// slow part under the sanitizers).
inline FingerprintObjectSet& Cached(const std::string& set, int finger, int impression) {
  static std::map<std::string, std::unique_ptr<FingerprintObjectSet>> cache;
  const std::string key = set + "/" + std::to_string(finger) + "_" + std::to_string(impression);
  auto& slot = cache[key];
  if (!slot) {
    slot = Process(set, finger, impression);
    if (!slot) slot = std::make_unique<FingerprintObjectSet>(User("10"));
  }
  return *slot;
}

}  // namespace brel::testing
