#include "brel/ops/process_operation.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "brel/extraction/extract_features.h"
#include "brel/extraction/extraction_context.h"
#include "brel/extraction/line_plotter.h"
#include "brel/extraction/neural_minutia_check.h"
#include "brel/ops/picture_operations.h"
#include "brel/records/bifu_samples.h"
#include "brel/records/failure.h"
#include "brel/records/fft_filter.h"
#include "brel/records/schema_records.h"

namespace brel {
namespace {

void ThrowUnlessSuccess(int rc) {
  if (!IsSuccess(rc)) Fail(rc);
}

// Colour words are 0x00BBGGRR: yellow and cyan.
constexpr uint32_t kYellow = 0x00FFFF;
constexpr uint32_t kCyan = 0xFFFF00;

bool Rejects(int32_t figure, bool below, int32_t limit) {
  if (figure == -1) return false;
  return below ? figure < limit : figure > limit;
}

// Adds a record named after the picture.
template <class T>
void AddNamed(FingerprintObjectSet& set, std::unique_ptr<T> record, const std::string& name) {
  record->set_name(name);
  ThrowUnlessSuccess(set.Adopt(record, 1));
}

void AddQualityRecord(FingerprintObjectSet& set, const QualityFigures& figures, const std::string& name) {
  AddNamed(set, std::make_unique<BvvRecord>(FormatQualityText(figures)), name);
}

void StoreStages(const ExtractionContext& context, StagePictureList* stages) {
  if (!stages) return;
  stages->Clear();
  for (int slot = 0; slot < kStagePlaces; ++slot) {
    const GrayImage* image = context.GetStageImage(slot);
    if (!image) break;
    stages->pictures[slot] = std::make_unique<GrayImage>(*image);
    stages->captions[slot] = ExtractionStageTitles[slot];
    stages->count = slot + 1;
  }
}

// The minutia list of a stored object of the user in the replay folder.
void ReplayMinutiae(const SettingsRecord& settings, const UserDataObject& user, MinutiaList& out) {
  const std::filesystem::path folder(settings.process.replay_folder);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) Fail(kOpsFolder);
  std::unique_ptr<FingerprintObjectSet> stored;
  ThrowUnlessSuccess(LoadObjectFromFile((folder / user.GetID()).string(), stored, false));
  int status = 0;
  FingerprintObject* first = stored->First(1, &status, "min");
  if (!first || !first->CastToMinutiaList()) Fail(status != 0 ? status : code::kNoSuchRecord);
  out = *first->CastToMinutiaList();
}

// The quality record alone, written below the current folder.
void ExportQualityRecord(const UserDataObject& user, const QualityFigures& figures) {
  const std::filesystem::path folder = std::filesystem::current_path() / "bvv";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec)) Fail(kOpsFolder);
  FingerprintObjectSet record(user);
  auto bvv = std::make_unique<BvvRecord>(FormatQualityText(figures));
  ThrowUnlessSuccess(record.Adopt(bvv, 0));
  ThrowUnlessSuccess(SaveObjectToFile((folder / user.GetID()).string(), record, false));
}

}  // namespace

const CaptureLimits& LimitsFor(const SettingsRecord& settings, CaptureMode mode) {
  return mode == CaptureMode::kEnrolment ? settings.enrol_limits : settings.capture_limits;
}

void StagePictureList::Clear() {
  for (auto& p : pictures) p.reset();
  for (auto& c : captions) c.clear();
  count = 0;
}

HistogramSettings HistogramSettingsFor(const SettingsRecord& settings) {
  HistogramSettings h;
  h.grey_high = settings.grey_high;
  h.grey_low = settings.grey_low;
  // Quality = 5/3 of the spread between the 5 % and 95 % levels in grey
  // levels, so that the limit of 20 asks for a spread of 12. The
  // equalisation stretches any spread, and the extraction keeps finding
  // the ridges of a whole print at a third of its contrast (spreads of 8
  // to 20 levels: as many minutiae, the same matches); an empty frame's
  // noise passes here only to meet the FFT and texture checks.
  h.percent_a = 5;
  h.percent_b = 95;
  h.split_level = 255;
  h.a1 = 0;
  h.b1 = 16667;
  h.a2 = 0;
  h.b2 = h.b1;
  h.min_quality = 0;
  return h;
}

FftQualitySettings FftSettingsFor(const SettingsRecord& settings) {
  (void)settings;
  FftQualitySettings f;
  // Ridge periods of about 5 to 16 pixels at 500 dpi on a 128 square. A
  // whole print at a third of its contrast still shows a mean excess of
  // 600 and more in that band, which the scale puts at 13. Sensor noise
  // alone of up to 4 grey levels stays below; stronger noise can pass here,
  // but it has no coherent ridge direction and the texture check refuses
  // it.
  f.cutsize = 128;
  f.lo_freq = 6.0;
  f.hi_freq = 20.0;
  f.sealevel = 0.5;
  f.scale_cutoff = 4400.0;
  return f;
}

int CheckCaptureLimits(const CaptureLimits& limits, const QualityFigures& figures) {
  if (limits.histogram_check && Rejects(figures.histogram, true, limits.min_histogram)) return kRejectHistogram;
  if (limits.fft_check && Rejects(figures.fft_quality, true, limits.min_fft_quality)) return kRejectFftQuality;
  if (limits.invalid_pixel_check && Rejects(figures.invalid_pixels, false, limits.max_invalid_pixels)) {
    return kRejectInvalidPixels;
  }
  if (limits.coverage_check) {
    if (Rejects(figures.area_covered, true, limits.min_area_covered)) return kRejectCoverage;
    if (Rejects(figures.texture_density, true, limits.min_texture_density)) return kRejectCoverage;
    if (Rejects(figures.minutiae, true, limits.min_minutiae)) return kRejectMinutiae;
  }
  return 0;
}

void RunCaptureChecks(const GrayImage& image, const SettingsRecord& settings, CaptureMode mode,
                      QualityFigures& figures, int32_t* fft_quality, int* code) {
  const CaptureLimits& limits = LimitsFor(settings, mode);
  *code = 0;
  if (fft_quality) *fft_quality = -1;
  HistogramStatistics stats;
  const int rc = ComputeHistogramQuality(image, HistogramSettingsFor(settings), stats);
  if (rc != 0 && rc != kPoorHistogram) Fail(rc);
  figures.histogram = stats.quality;
  figures.average_deviation = stats.mean_deviation;
  // With repair on, what counts is what the repair leaves; that figure
  // comes with the repair.
  if (!settings.process.repair_invalid_pixels) figures.invalid_pixels = stats.invalid_count;
  if (limits.histogram_check) {
    *code = CheckCaptureLimits(limits, figures);
    if (*code != 0) return;
  }
  int32_t quality = -1;
  const int frc = ComputeFftQuality(image, FftSettingsFor(settings), quality);
  if (frc != 0) Fail(frc);
  figures.fft_quality = quality;
  if (fft_quality) *fft_quality = quality;
  if (limits.fft_check) *code = CheckCaptureLimits(limits, figures);
}

void RepairInvalidPixels(GrayImage& image, const SettingsRecord& settings, int32_t* repaired, int32_t* invalid) {
  int32_t r = 0;
  int32_t i = 0;
  const int rc = RepairInvalidPixels(image, settings.grey_low, settings.grey_high, r, i);
  if (rc != 0) Fail(rc);
  *repaired = r;
  *invalid = i;
}

std::unique_ptr<GrayImage> DrawMinutiae(const GrayImage& picture, MinutiaList& minutiae) {
  std::unique_ptr<GrayImage> copy;
  try {
    copy = std::make_unique<GrayImage>(picture);
  } catch (const std::bad_alloc&) {
    Fail(kOpsNoMemory);
  }
  copy->SetMarkerColours(kYellow, kCyan);
  Plotter plotter(copy.get());
  PlotterCanvas canvas(plotter);
  const uint32_t previous = plotter.SetColor(kYellow);
  minutiae.Draw(canvas, 0, nullptr);
  plotter.SetColor(kCyan);
  minutiae.Draw(canvas, 1, nullptr);
  plotter.SetColor(previous);
  return copy;
}

int ProcessImage(const SettingsRecord& settings, const GrayImage& raw, const UserDataObject& user, CaptureMode mode,
                 const ProcessFlags& flags, std::unique_ptr<FingerprintObjectSet>& object, QualityFigures& figures,
                 StagePictureList* stages) {
  object.reset();
  figures = QualityFigures();
  if (stages) stages->Clear();
  const CaptureLimits& limits = LimitsFor(settings, mode);

  ExtractionContext context;
  ThrowUnlessSuccess(settings.ApplyTo(context));
  // Stage pictures cost time; keep them only for someone who reads them.
  context.keep_images = (flags.draw || flags.derived_records) ? 1 : 0;
  context.SetStageImage(raw, 0);

  object = std::make_unique<FingerprintObjectSet>(user);
  auto proxy = std::make_unique<ProxyRecord>();
  proxy->XDim = raw.width();
  proxy->YDim = raw.height();
  ProxyRecord* proxy_seen = proxy.get();
  ThrowUnlessSuccess(object->Adopt(proxy, 0));
  const std::string name = proxy_seen->name();
  if (flags.add_picture) AddNamed(*object, std::make_unique<GrayImage>(raw), name);

  // Before extraction a rejected capture has no minutiae; after it the
  // count stays for the caller to see.
  auto reject = [&](int rc, bool extracted = false) {
    if (!extracted) figures.minutiae = 0;
    AddQualityRecord(*object, figures, name);
    if (flags.draw) StoreStages(context, stages);
    Fail(rc);
  };

  int rc = 0;
  RunCaptureChecks(raw, settings, mode, figures, nullptr, &rc);
  if (rc == 0) rc = CheckCaptureLimits(limits, figures);
  if (rc != 0) reject(rc);

  GrayImage picture(raw);
  if (settings.process.repair_invalid_pixels) {
    int32_t repaired = 0;
    int32_t invalid = 0;
    RepairInvalidPixels(picture, settings, &repaired, &invalid);
    figures.invalid_pixels = invalid - repaired;
    context.SetStageImage(picture, 1);
    rc = CheckCaptureLimits(limits, figures);
    if (rc != 0) reject(rc);
  }

  auto minutiae = std::make_unique<MinutiaList>();
  if (!settings.process.replay_minutiae) {
    int32_t quality[6] = {-1, -1, -1, -1, -1, -1};
    ThrowUnlessSuccess(ExtractFeatures(picture, context, *minutiae, quality, nullptr));
    figures.area_covered = quality[3];
    figures.texture_density = quality[4];
    figures.minutiae = quality[5];
    if (settings.extraction.fields_1_to_9[7] == 1) {
      auto fft = std::make_unique<FftFilterRecord>();
      fft->Compute(raw);
      AddNamed(*object, std::move(fft), name);
    }
    if (flags.derived_records) {
      const GrayImage* first = context.GetStageImage(8);
      const GrayImage* second = context.GetStageImage(9);
      const GrayImage* strength = context.GetStageImage(3);
      if (!first || !second || !strength) Fail(kOpsNoMemory);
      auto samples = std::make_unique<BifuSamplesRecord>();
      ThrowUnlessSuccess(samples->Compute(*minutiae, *first, *second));
      AddNamed(*object, std::move(samples), name);
      AddNamed(*object, std::make_unique<B03Image>(*strength), name);
    }
  } else {
    ReplayMinutiae(settings, user, *minutiae);
    figures.minutiae = minutiae->Count();
  }

  if (settings.process.quality_record_export) ExportQualityRecord(user, figures);

  if (flags.draw && minutiae->Count() > 0) context.SetStageImage(*DrawMinutiae(raw, *minutiae), 10);

  if (settings.process.minutia_network_check) {
    NetCheckSettings net;
    net.base_name = settings.network_name;
    NetImage image;
    image.pixels = picture.pixels();
    image.width = picture.width();
    image.height = picture.height();
    std::vector<NetMinutia> kept;
    ThrowUnlessSuccess(CheckMinutiaeWithNet(image, NetCandidates(*minutiae), kept, net));
    if (!kept.empty()) {
      RebuildMinutiaList(kept, *minutiae);
      figures.minutiae = minutiae->Count();
    } else {
      minutiae->RemoveAll();
      figures.minutiae = 0;
    }
    if (flags.draw && minutiae->Count() > 0) context.SetStageImage(*DrawMinutiae(raw, *minutiae), 11);
  }
  // The coverage and minutia limits can only be judged now.
  rc = CheckCaptureLimits(limits, figures);
  if (rc != 0) reject(rc, true);

  figures.minutiae = minutiae->Count();
  AddNamed(*object, std::move(minutiae), name);
  // Every picture carries its figures: BioData and the enrolment read them.
  AddQualityRecord(*object, figures, name);
  if (flags.draw) StoreStages(context, stages);
  return 0;
}

}  // namespace brel
