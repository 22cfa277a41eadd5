// The Process operation end to end on development prints: the capture
// checks and their rejections, the records it builds, its switches.
#include "brel/ops/process_operation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brel/extraction/extraction_context.h"
#include "brel/extraction/extraction_test_support.h"
#include "brel/ops/ops_test_support.h"
#include "brel/ops/picture_operations.h"
#include "brel/records/bifu_samples.h"
#include "brel/records/schema_records.h"
#include "sim/sensor_grey.h"

namespace brel {
namespace {

using testing::CodeOf;
using testing::DevImage;
using testing::DevSettings;
using testing::kDb1;
using testing::kDb3;
using testing::SmallerFinger;
using testing::TempDir;
using testing::User;

// Everything one ProcessImage call leaves behind. `code` is 0 or the thrown code, and `object`
// stays filled after a rejection because the operation hands the set over before it throws.
struct Outcome {
  int code = 0;
  std::unique_ptr<FingerprintObjectSet> object;
  QualityFigures figures;
  StagePictureList stages;
};

// Runs the operation under user "42". The outputs are written straight into `out`, so whatever was
// built before a throw stays in the Outcome.
Outcome ProcessOnce(const SettingsRecord& settings, const GrayImage& image, ProcessFlags flags = {},
            CaptureMode mode = CaptureMode::kOrdinary) {
  Outcome out;
  out.code = CodeOf([&] { ProcessImage(settings, image, User("42"), mode, flags, out.object, out.figures, &out.stages); });
  return out;
}

// Looks the tag up under the first picture's name, which is the one picture ProcessImage builds.
FingerprintObject* Find(FingerprintObjectSet& set, const char* tag) {
  return testing::FindRecord(set, tag, testing::FirstPicture(set));
}

// Returns the first quality record's text, or "(none)". A missing record then shows as a mismatch
// in the comparison rather than a null access.
std::string QualityText(FingerprintObjectSet& set) {
  for (size_t i = 0; i < set.size(); ++i) {
    if (BvvRecord* bvv = set.at(i).CastToBvvRecord()) return bvv->Kommentar;
  }
  return "(none)";
}

// Sets `count` isolated pixels to 255 in the print's interior, every
// one with valid neighbours.
GrayImage WithBrightSpecks(GrayImage image, int count) {
  // Specks go every 6 pixels from a 20-pixel inset, row by row. On a 224 by 288 print, x runs 20,
  // 26, ..., 200, which gives 31 places a row and 42 rows, 1302 in all. For example, 129 specks
  // fill four rows (124) and five places of the fifth. A larger count silently places fewer
  // specks.
  int placed = 0;
  for (int y = 20; y < image.height() - 20 && placed < count; y += 6) {
    for (int x = 20; x < image.width() - 20 && placed < count; x += 6) {
      image.at(x, y) = 255;
      ++placed;
    }
  }
  return image;
}

TEST(Process, DevelopmentPrintsGiveTheirRecordsAndFigures) {
  int accepted = 0;
  for (const char* db : {kDb1, kDb3}) {
    for (int finger = 101; finger <= 110; ++finger) {
      // Both databases contribute ten first captures each, processed with the development
      // settings.
      Outcome o = ProcessOnce(DevSettings(), DevImage(db, finger, 1));
      ASSERT_TRUE(o.object) << db << " " << finger;
      // Whatever the outcome, the figures are in the set.
      EXPECT_EQ(QualityText(*o.object), FormatQualityText(o.figures)) << db << " " << finger;
      // A proxy exists even for a rejected print, and it keeps the raw 224 by 288 size.
      ProxyRecord* proxy = Find(*o.object, "pxy")->CastToProxyRecord();
      ASSERT_TRUE(proxy);
      EXPECT_EQ(proxy->XDim, 224);
      EXPECT_EQ(proxy->YDim, 288);
      if (o.code != 0) {
        // For these prints the only rejection allowed is the histogram check. Such a set must hold
        // no minutia record.
        EXPECT_EQ(o.code, kRejectHistogram) << db << " " << finger << ": " << FormatQualityText(o.figures);
        EXPECT_EQ(Find(*o.object, "min"), nullptr);
        continue;
      }
      ++accepted;
      MinutiaList* minutiae = Find(*o.object, "min")->CastToMinutiaList();
      ASSERT_TRUE(minutiae);
      EXPECT_EQ(o.figures.minutiae, minutiae->Count());
      // These floors are what the development settings accept. Failing one here means the figures
      // changed, not the verdict.
      EXPECT_GE(o.figures.minutiae, 9);
      EXPECT_EQ(o.figures.invalid_pixels, 0);
      EXPECT_GE(o.figures.histogram, 20);
      EXPECT_GE(o.figures.fft_quality, 13);
      EXPECT_GE(o.figures.area_covered, 70);
      EXPECT_GE(o.figures.texture_density, 25);
      EXPECT_GT(o.figures.average_deviation, 0.0);
      EXPECT_EQ(Find(*o.object, "bmp"), nullptr) << "no picture unless asked";
      EXPECT_EQ(o.stages.count, 0) << "no stage pictures unless drawn";
    }
  }
  // Finger 110 of the first set is a faint print, yet the extraction finds
  // its ridges: it is accepted like every other one.
  EXPECT_EQ(accepted, 20);
}

TEST(Process, TheDefaultGreyRangeRejectsSensorsWithDarkerRidges) {
  SettingsRecord defaults;
  // A default SettingsRecord, not DevSettings, is used here. The third database's darker ridges
  // count as invalid pixels and are rejected before extraction, so the minutia figure is 0. The
  // quality record still holds the figures.
  Outcome o = ProcessOnce(defaults, DevImage(kDb3, 101, 1));
  EXPECT_EQ(o.code, kRejectInvalidPixels);
  EXPECT_GT(o.figures.invalid_pixels, 128);
  EXPECT_EQ(o.figures.minutiae, 0);
  ASSERT_TRUE(o.object);
  EXPECT_EQ(QualityText(*o.object), FormatQualityText(o.figures));
}

TEST(Process, InvalidPixelsAgainstTheLimitWithAndWithoutRepair) {
  const GrayImage print = DevImage(kDb1, 101, 1);
  struct Case {
    int specks;
    bool repair;
    int code;
    int figure;
  } cases[] = {{128, false, 0, 128}, {129, false, kRejectInvalidPixels, 129}, {129, true, 0, 0}, {400, true, 0, 0}};
  for (const Case& c : cases) {
    SettingsRecord settings = DevSettings();
    settings.process.repair_invalid_pixels = c.repair ? 1 : 0;
    Outcome o = ProcessOnce(settings, WithBrightSpecks(print, c.specks));
    EXPECT_EQ(o.code, c.code) << c.specks << " repair " << c.repair;
    EXPECT_EQ(o.figures.invalid_pixels, c.figure) << c.specks << " repair " << c.repair;
    ASSERT_TRUE(o.object);
    ASSERT_NE(Find(*o.object, "bvv"), nullptr) << "a rejected capture keeps its figures";
    PictureQuality q;
    // The figure read back from the stored quality record must be the one after repair, not the
    // raw count.
    ASSERT_EQ(ReadPictureQuality(*o.object, std::stoi(testing::FirstPicture(*o.object)), q), 0);
    EXPECT_EQ(q.invalid_pixels, c.figure);
  }
}

TEST(Process, EachLimitRejectsWithItsCode) {
  const GrayImage print = DevImage(kDb3, 102, 1);
  struct Case {
    const char* what;
    void (*tune)(CaptureLimits&);
    int code;
  } cases[] = {
      {"histogram", [](CaptureLimits& l) { l.min_histogram = 101; }, kRejectHistogram},
      {"FFT quality", [](CaptureLimits& l) { l.min_fft_quality = 101; }, kRejectFftQuality},
      {"area covered", [](CaptureLimits& l) { l.min_area_covered = 101; }, kRejectCoverage},
      {"texture density", [](CaptureLimits& l) { l.min_texture_density = 101; }, kRejectCoverage},
      {"minutia count", [](CaptureLimits& l) { l.min_minutiae = 1000; }, kRejectMinutiae},
      {"histogram before FFT", [](CaptureLimits& l) { l.min_histogram = l.min_fft_quality = 101; }, kRejectHistogram},
      {"switched off", [](CaptureLimits& l) { l.min_histogram = 101, l.histogram_check = 0; }, 0},
  };
  for (const Case& c : cases) {
    SettingsRecord settings = DevSettings();
    // Only the ordinary limits are tuned, because ProcessOnce defaults to CaptureMode::kOrdinary.
    c.tune(settings.capture_limits);
    Outcome o = ProcessOnce(settings, print);
    // Each case raises one limit beyond what this print reaches. Histogram rejections leave no
    // minutiae. Coverage and minutia rejections come after extraction and keep the count. In the
    // combined case, the histogram is checked first. In "switched off", the comma sets both
    // fields.
    EXPECT_EQ(o.code, c.code) << c.what;
    ASSERT_TRUE(o.object) << c.what;
    EXPECT_NE(Find(*o.object, "bvv"), nullptr) << c.what;
    EXPECT_EQ(Find(*o.object, "min") != nullptr, c.code == 0) << c.what;
    // Rejected before the extraction: no minutiae; after it the count stays.
    if (c.code == kRejectHistogram || c.code == kRejectFftQuality) {
      EXPECT_EQ(o.figures.minutiae, 0) << c.what;
    } else {
      EXPECT_GT(o.figures.minutiae, 0) << c.what;
    }

    if (c.code == kRejectHistogram) {
      // The FFT figure is not measured after a failed histogram check.
      EXPECT_EQ(o.figures.fft_quality, -1) << c.what;
    }
  }
}

// A frame as this sensor would give it: `image` with its ridges faded
// towards the background until the 5..95 % levels lie `spread` grey
// levels apart, mapped into the sensor's range, with sensor noise of
// `noise` levels (deterministic).
GrayImage SensorFrame(GrayImage image, int spread, double noise) {
  // The 5 % and 95 % levels are read from the sorted pixels, and every pixel's distance from the
  // background is scaled by spread over their gap. max(1.0, ...) keeps a flat frame from dividing
  // by zero; a flat frame with spread 0 becomes the background plus noise. Noise is a fixed-seed
  // linear congruential generator. It takes 24 high bits per draw, and twelve uniforms minus 6
  // give roughly unit Gaussian noise. Each call restarts the same sequence.
  const int n = image.width() * image.height();
  std::vector<uint8_t> sorted(image.pixels(), image.pixels() + n);
  std::sort(sorted.begin(), sorted.end());
  const double low = sorted[n / 20], background = sorted[n - n / 20];
  const double fade = spread / std::max(1.0, background - low);
  uint32_t r = 12345;
  auto gauss = [&r] {
    double u = -6.0;
    for (int k = 0; k < 12; ++k) u += ((r = r * 1103515245u + 12345u) >> 8) / 16777216.0;
    return u;
  };
  for (int i = 0; i < n; ++i) {
    const double v = background - (background - image.pixels()[i]) * fade;
    image.pixels()[i] = static_cast<uint8_t>(std::clamp(std::lround(v + noise * gauss()), 0L, 255L));
  }
  return image;
}

TEST(Process, FaintPrintsPassWhileTheExtractionFindsTheirRidges) {
  const SettingsRecord site;
  GrayImage full = DevImage(kDb1, 103, 2);
  kzv::sim::ToSensorGreyRange(full.pixels(), static_cast<size_t>(full.width()) * full.height());
  // The full print, mapped into the sensor grey range and processed with default settings, gives
  // the reference minutiae.
  Outcome reference = ProcessOnce(site, full);
  ASSERT_EQ(reference.code, 0);
  const auto& truth = Find(*reference.object, "min")->CastToMinutiaList()->entries();
  const GrayImage flat(224, 288, 8, 130);
  struct Case {
    const char* what;
    GrayImage frame;
    int code;
  } cases[] = {
      {"faint print, 25 levels", SensorFrame(full, 25, 2.0), 0},
      {"faint print, 14 levels", SensorFrame(full, 14, 2.0), 0},
      {"washed out, 8 levels", SensorFrame(full, 8, 2.0), kRejectHistogram},
      {"no finger, faint noise", SensorFrame(flat, 0, 2.0), kRejectHistogram},
      {"no finger, noise", SensorFrame(flat, 0, 4.0), kRejectFftQuality},
      // Passes the two capture checks, but has no ridge direction.
      {"no finger, strong noise", SensorFrame(flat, 0, 8.0), kRejectCoverage},
  };
  for (const Case& c : cases) {
    Outcome o = ProcessOnce(site, c.frame);
    EXPECT_EQ(o.code, c.code) << c.what << ": " << FormatQualityText(o.figures);
    if (o.code != 0) continue;
    // Usable: most of what it finds is where the full print has minutiae.
    const auto& found = Find(*o.object, "min")->CastToMinutiaList()->entries();
    int near = 0;
    // Counts the minutiae found within 8 pixels of any reference minutia. The check 2 * near >=
    // found.size() asks for at least half without fractions; for example, 20 found need 10 near.
    for (const MinutiaRecord& m : found) {
      near += std::any_of(truth.begin(), truth.end(), [&](const MinutiaRecord& t) {
        return std::hypot(t.XPos - m.XPos, t.YPos - m.YPos) <= 8.0;
      });
    }
    EXPECT_GE(o.figures.minutiae, 9) << c.what;
    EXPECT_GE(2 * near, static_cast<int>(found.size())) << c.what << ": " << near << " of " << found.size();
  }
}

TEST(Process, AWholeSmallerFingerIsNotRefusedForItsSize) {
  const SettingsRecord site;
  for (const auto& [db, finger] : {std::pair{kDb1, 103}, std::pair{kDb3, 105}}) {
    GrayImage full = DevImage(db, finger, 2);
    kzv::sim::ToSensorGreyRange(full.pixels(), static_cast<size_t>(full.width()) * full.height());
    for (const double scale : {0.85, 0.7}) {
      // Both scales must be accepted while the area figure drops: below 80 at 0.85 and below 55 at
      // 0.7.
      Outcome o = ProcessOnce(site, SmallerFinger(full, scale));
      EXPECT_EQ(o.code, 0) << db << " " << finger << " at " << scale << ": " << FormatQualityText(o.figures);
      // Less of the frame is covered; the figure still says so.
      EXPECT_LT(o.figures.area_covered, scale < 0.8 ? 55 : 80) << scale;
    }
  }
}

TEST(Process, APalePrintUnderStrongNoiseIsNotRefusedAsTextureless) {
  const SettingsRecord site;
  GrayImage pale = DevImage(kDb1, 110, 1);
  kzv::sim::ToSensorGreyRange(pale.pixels(), static_cast<size_t>(pale.width()) * pale.height());
  // Spread 20 with noise 12 pushes texture density below 25, and the second expectation guards
  // that. The print must still pass with at least 9 minutiae.
  Outcome o = ProcessOnce(site, SensorFrame(pale, 20, 12.0));
  EXPECT_EQ(o.code, 0) << FormatQualityText(o.figures);
  EXPECT_LT(o.figures.texture_density, 25) << "not the case this test is about";
  EXPECT_GE(o.figures.minutiae, 9) << FormatQualityText(o.figures);
  // The same noise on an empty frame has no ridge direction.
  Outcome empty = ProcessOnce(site, SensorFrame(GrayImage(224, 288, 8, 130), 0, 16.0));
  EXPECT_EQ(empty.code, kRejectCoverage) << FormatQualityText(empty.figures);
}

TEST(Process, EnrolmentCapturesHaveLimitsOfTheirOwn) {
  SettingsRecord settings = DevSettings();
  settings.capture_limits.min_histogram = 101;
  settings.enrol_limits.min_fft_quality = 101;
  const GrayImage print = DevImage(kDb3, 102, 1);
  // The histogram limit is raised only for ordinary captures and the FFT limit only for enrolment.
  // Which code comes back shows which limit set each mode read.
  EXPECT_EQ(ProcessOnce(settings, print, {}, CaptureMode::kOrdinary).code, kRejectHistogram);
  EXPECT_EQ(ProcessOnce(settings, print, {}, CaptureMode::kEnrolment).code, kRejectFftQuality);
}

TEST(Process, WithEveryCheckOffAnyPictureReachesTheExtraction) {
  SettingsRecord settings = DevSettings();
  CaptureLimits& l = settings.capture_limits;
  // With every switch off, CheckCaptureLimits returns 0 at each stage. A flat frame then runs
  // through extraction, finds nothing, and still gets an empty minutia record.
  l.histogram_check = l.fft_check = l.invalid_pixel_check = l.coverage_check = 0;
  const GrayImage blank(224, 288, 8, 128);
  Outcome o = ProcessOnce(settings, blank);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.figures.minutiae, 0);
  EXPECT_EQ(o.figures.area_covered, 0);
  ASSERT_TRUE(o.object);
  EXPECT_NE(Find(*o.object, "min"), nullptr);
  EXPECT_EQ(ProcessOnce(DevSettings(), blank).code, kRejectHistogram);
}

TEST(Process, UnmeasuredFiguresNeverReject) {
  CaptureLimits strict;
  strict.min_histogram = strict.min_fft_quality = strict.min_area_covered = strict.min_texture_density = 100;
  strict.min_minutiae = 1000;
  strict.max_invalid_pixels = 0;
  // A fresh QualityFigures passes limits no print could meet, because unmeasured figures never
  // reject. Once invalid pixels is 1, that check fires before minutiae. A histogram of 99 then
  // wins, since the histogram comes first in the table.
  EXPECT_EQ(CheckCaptureLimits(strict, QualityFigures()), 0);
  QualityFigures f;
  f.invalid_pixels = 1;
  f.minutiae = 3;
  EXPECT_EQ(CheckCaptureLimits(strict, f), kRejectInvalidPixels) << "table order";
  f.histogram = 99;
  EXPECT_EQ(CheckCaptureLimits(strict, f), kRejectHistogram);
}

TEST(Process, FlagsAddThePictureDerivedRecordsAndStagePictures) {
  ProcessFlags flags;
  flags.add_picture = flags.derived_records = flags.draw = true;
  const GrayImage print = DevImage(kDb1, 102, 1);
  Outcome o = ProcessOnce(DevSettings(), print, flags);
  ASSERT_EQ(o.code, 0);
  GrayImage* picture = Find(*o.object, "bmp")->CastToGrayImage();
  ASSERT_TRUE(picture);
  // The "bmp" record must hold the raw pixels unchanged.
  EXPECT_EQ(picture->pixel_block(), print.pixel_block());
  EXPECT_NE(Find(*o.object, "b03"), nullptr);
  BifuSamplesRecord* samples = Find(*o.object, "bfu")->CastToBifuSamplesRecord();
  ASSERT_TRUE(samples);
  // One bifurcation triplet is expected per minutia.
  EXPECT_EQ(samples->NumTriplets(), o.figures.minutiae);

  // Slots 0 (the capture), 1 (repaired), 2-9 (extraction), 10 (drawn).
  ASSERT_EQ(o.stages.count, 11);
  for (int i = 0; i < o.stages.count; ++i) {
    ASSERT_TRUE(o.stages.pictures[i]) << i;
    EXPECT_EQ(o.stages.captions[i], ExtractionStageTitles[i]);
  }
  EXPECT_EQ(o.stages.pictures[0]->pixel_block(), print.pixel_block());
  // The drawing uses the two marker entries, which no print pixel keeps.
  const GrayImage& drawn = *o.stages.pictures[10];
  // Yellow and cyan sit at the first and last palette entries, in the 0x00BBGGRR colour layout.
  EXPECT_EQ(drawn.PaletteColour(0), 0x00FFFFu);
  EXPECT_EQ(drawn.PaletteColour(drawn.PaletteEntries() - 1), 0xFFFF00u);
  int marked = 0;
  // Pixels of value 0 or 255 are drawn marks. There must be more of them than minutiae.
  for (int i = 0; i < drawn.width() * drawn.height(); ++i) marked += drawn.pixels()[i] == 0 || drawn.pixels()[i] == 255;
  EXPECT_GT(marked, o.figures.minutiae);
}

TEST(Process, QualityRecordExportAndReplay) {
  TempDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  // The quality export writes below the current directory. The test switches into the temporary
  // folder and switches back before any ASSERT can return early.
  std::filesystem::current_path(dir.path());
  SettingsRecord settings = DevSettings();
  settings.process.quality_record_export = 1;
  Outcome o = ProcessOnce(settings, DevImage(kDb3, 103, 1));
  std::filesystem::current_path(before);
  ASSERT_EQ(o.code, 0);
  std::unique_ptr<FingerprintObjectSet> exported;
  // The exported file is named after user ID "42".
  ASSERT_EQ(LoadObjectFromFile(dir / "bvv/42", exported, false), 0);
  EXPECT_EQ(QualityText(*exported), QualityText(*o.object));

  // Replay takes the stored minutiae of the user instead of extracting.
  ASSERT_EQ(SaveObjectToFile(dir / "replay/42", *o.object, false), 0);
  settings = DevSettings();
  settings.process.replay_minutiae = 1;
  settings.process.replay_folder = dir / "replay";
  // A different print, finger 104, must come out with exactly finger 103's stored minutiae, which
  // shows that no extraction ran.
  Outcome replayed = ProcessOnce(settings, DevImage(kDb3, 104, 1));
  ASSERT_EQ(replayed.code, 0);
  EXPECT_EQ(Find(*replayed.object, "min")->CastToMinutiaList()->entries(),
            Find(*o.object, "min")->CastToMinutiaList()->entries());
  settings.process.replay_folder = dir / "nowhere";
  // A replay folder that does not exist fails with kOpsFolder before anything is loaded.
  EXPECT_EQ(ProcessOnce(settings, DevImage(kDb3, 104, 1)).code, kOpsFolder);
}

TEST(Process, MinutiaNetworkCheck) {
  SettingsRecord settings = DevSettings();
  settings.process.minutia_network_check = 1;
  settings.network_name = std::string(KZV_TEST_SOURCE_ROOT) + "/tools/minutia_net_train/net/minutia_net";
  ProcessFlags flags;
  flags.draw = true;
  Outcome o = ProcessOnce(settings, DevImage(kDb3, 105, 1), flags);
  ASSERT_EQ(o.code, 0);
  EXPECT_EQ(o.figures.minutiae, Find(*o.object, "min")->CastToMinutiaList()->Count());
  // With draw on, slot 11 holds the minutiae after the network check, so 12 stages are filled.
  EXPECT_EQ(o.stages.count, 12) << "the checked minutiae are drawn too";
  settings.network_name = "/nonexistent/net";
  EXPECT_NE(ProcessOnce(settings, DevImage(kDb3, 105, 1)).code, 0);
}

// A net of the trained shape whose every output stays near its floor, so
// it confirms no candidate.
std::string WriteSilentNet(const TempDir& dir) {
  const std::string base = dir / "silent";
  // The header gives the trained layer sizes. All weights are zero and the five trailing values
  // are -20. No input can then move the outputs off the low end of the sigmoid. Floats are written
  // raw at 4 bytes each.
  std::ofstream(base + ".sym") << "#_Hidden_Layers 1\n#_Hidden_Neurons 32\n#_Input_Neurons 293\n"
                                  "#_Output_Neurons 5\nData_File silent.dat\nFunction Sigmoidal\nUse_Bias 1\n";
  std::vector<float> weights(32 * 293 + 32 + 5 * 32, 0.0F);
  weights.insert(weights.end(), 5, -20.0F);
  std::ofstream(base + ".dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(weights.data()), static_cast<std::streamsize>(weights.size() * 4));
  return base;
}

TEST(Process, MinutiaNetworkThatKeepsNothingLeavesAnEmptyList) {
  TempDir dir;
  SettingsRecord settings = DevSettings();
  settings.process.minutia_network_check = 1;
  settings.network_name = WriteSilentNet(dir);
  // The coverage check is switched off so that an empty list is accepted: the net keeps nothing,
  // and the list and figure end at 0.
  settings.capture_limits.coverage_check = 0;
  Outcome o = ProcessOnce(settings, DevImage(kDb3, 105, 1));
  ASSERT_EQ(o.code, 0);
  EXPECT_EQ(o.figures.minutiae, 0);
  EXPECT_EQ(Find(*o.object, "min")->CastToMinutiaList()->Count(), 0);
  settings.capture_limits.coverage_check = 1;
  // With coverage on, area and texture still come from the extraction and pass. The zero minutia
  // count then rejects at the final check.
  EXPECT_EQ(ProcessOnce(settings, DevImage(kDb3, 105, 1)).code, kRejectMinutiae);
}

}  // namespace
}  // namespace brel
