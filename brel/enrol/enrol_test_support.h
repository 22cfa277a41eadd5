// Enrolment pictures for the policy tests: development images run through
// the extraction into real record sets, and the picture operations over
// those sets.
#ifndef BREL_ENROL_ENROL_TEST_SUPPORT_H_
#define BREL_ENROL_ENROL_TEST_SUPPORT_H_

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "brel/enrol/picture_operations.h"
#include "brel/extraction/extract_features.h"
#include "brel/extraction/extraction_test_support.h"
#include "brel/extraction/fft_quality.h"
#include "brel/records/failure.h"
#include "brel/records/schema_records.h"
#include "brel/system/settings_record.h"

namespace brel::testing {

// One processed development image: its minutiae and quality text.
struct DevPicture {
  // The width and height stay 0 when the image cannot be read.
  int width = 0;
  int height = 0;
  MinutiaList minutiae;
  std::string quality_text;
  int32_t fft_quality = 0;
};

// Extracts each image once per test program.
inline const DevPicture& ProcessedDevImage(const std::string& set, int finger, int impression) {
  // Function-local, so it lives for the whole test program and is keyed by set, finger and
  // impression.
  static std::map<std::tuple<std::string, int, int>, std::unique_ptr<DevPicture>> cache;
  auto& slot = cache[{set, finger, impression}];
  // An unreadable image is cached as an empty DevPicture too, so it is not retried.
  if (slot) return *slot;
  slot = std::make_unique<DevPicture>();
  const auto image = ReadPgm(DevImagePath(set, finger, impression));
  if (!image) return *slot;
  slot->width = image->width();
  slot->height = image->height();
  ExtractionContext context;
  context.keep_images = 0;
  // ExtractFeatures fills six figures, but only q[3] and q[4] are used below, as area covered and
  // texture density.
  int32_t q[6] = {};
  try {
    ExtractFeatures(*image, context, slot->minutiae, q, nullptr);
  } catch (const Failure&) {
    // A Failure leaves no minutiae, yet the FFT quality and quality text are still computed, with
    // a minutiae count of 0.
    slot->minutiae = MinutiaList();
  }
  FftQualitySettings fft;
  fft.cutsize = 128;
  fft.lo_freq = 5;
  fft.hi_freq = 20;
  fft.sealevel = 64;
  fft.scale_cutoff = 20000;
  // A nonzero status from ComputeFftQuality sets the quality to 0.
  if (ComputeFftQuality(*image, fft, slot->fft_quality) != 0) slot->fft_quality = 0;
  QualityFigures figures;
  // The histogram, invalid pixels and average deviation are fixed values. Only the FFT quality,
  // area, texture density and minutiae count come from the image.
  figures.histogram = 50;
  figures.fft_quality = slot->fft_quality;
  figures.invalid_pixels = 0;
  figures.area_covered = q[3];
  figures.texture_density = q[4];
  figures.minutiae = slot->minutiae.Count();
  figures.average_deviation = 0.0;
  slot->quality_text = FormatQualityText(figures);
  return *slot;
}

// Adds a picture as the processing does: a proxy under the set's next
// number, then its minutia list and quality record under that number.
// Returns the number.
inline int AddPicture(FingerprintObjectSet& set, const DevPicture& picture) {
  // The proxy goes in first because the add gives it its name. The minutia list and quality record
  // then take that name, and Fail(1..3) shows which step failed.
  ProxyRecord pxy;
  pxy.XDim = picture.width;
  pxy.YDim = picture.height;
  if (set.Add(&pxy, 0, 0) != 0) Fail(1);
  const std::string name = pxy.name();
  MinutiaList list = picture.minutiae;
  list.set_name(name);
  if (set.Add(&list, 0, 1) != 0) Fail(2);
  BvvRecord bvv(picture.quality_text);
  bvv.set_name(name);
  if (set.Add(&bvv, 0, 1) != 0) Fail(3);
  return std::stoi(name);
}

// Impressions `impressions` of one development finger as one set.
inline FingerprintObjectSet DevFingerSet(const std::string& set_name, int finger, const std::vector<int>& impressions) {
  FingerprintObjectSet set;
  // Pictures are numbered in the order of `impressions`. A repeated impression adds the same
  // cached picture again under a new number.
  for (int i : impressions) AddPicture(set, ProcessedDevImage(set_name, finger, i));
  return set;
}

// The picture operations over record sets, as the library does them. The
// rebuild only notes what it was given (merging needs the fusion
// verification) and can be told to fail.
class RecordPictureOperations : public PictureOperations {
 public:
  // When list_fails is set, list_code is returned and the list is not touched. Proxies come first
  // in set order, then bmp records with no proxy of the same name: pxy 1,2 plus bmp 2,3 gives
  // {1,2,3}.
  int ListPictureNumbers(FingerprintObjectSet& set, PictureNumberList* list) override {
    if (list_fails) return list_code;
    list->numbers.clear();
    for (size_t i = 0; i < set.size(); ++i) {
      if (set.at(i).TagIs("pxy")) list->numbers.push_back(std::stoi(set.at(i).name()));
    }
    for (size_t i = 0; i < set.size(); ++i) {
      if (!set.at(i).TagIs("bmp")) continue;
      if (Has(set, "pxy", set.at(i).name())) continue;
      list->numbers.push_back(std::stoi(set.at(i).name()));
    }
    return 0;
  }

  int ReadPictureQuality(FingerprintObjectSet& set, int32_t number, PictureQuality* q) override {
    BvvRecord key;
    key.set_name(std::to_string(number));
    int status = 0;
    FingerprintObject* found = set.Find(key, 1, &status);
    if (!found) return status;
    const BvvRecord* bvv = found->CastToBvvRecord();
    if (!bvv) return code::kNoSuchRecord;
    // The return value of sscanf is not checked, so fields the text lacks keep their earlier
    // values in *q.
    std::sscanf(bvv->Kommentar.c_str(),
                "HistogrammCharakteristik:%d;InvalidPixel:%d;AreaCovered:%d;TexturDichte:%d;MinutienAnzahl:%d;"
                "FFTPicQuality:%d;AverageDeviation:%f",
                &q->histogram, &q->invalid_pixels, &q->area_covered, &q->texture_density, &q->minutiae,
                &q->fft_quality, &q->average_deviation);
    return 0;
  }

  int CopyPictureRecords(FingerprintObjectSet& target, FingerprintObjectSet& source,
                         const PictureNumberList& list) override {
    // The counter is raised before the failure check, so a failing copy still counts. copy_fails
    // throws through Fail rather than returning a code.
    ++copies;
    if (copy_fails) Fail(copy_code);
    for (int32_t n : list.numbers) {
      const std::string name = std::to_string(n);
      FingerprintObject* pxy = Lookup(source, "pxy", name);
      // The loop ends at the first number with no proxy. Numbers after it are not copied, and 0 is
      // still returned.
      if (!pxy) break;
      std::unique_ptr<FingerprintObject> proxy = pxy->Clone();
      // The target names the cloned proxy, and every companion record is renamed to match it.
      Check(target.Add(proxy.get(), 0, 0));
      const std::string new_name = proxy->name();
      for (const char* tag : {"bmp", "min", "txt", "bvv", "b03", "bfu"}) {
        FingerprintObject* companion = Lookup(source, tag, name);
        if (!companion) continue;
        std::unique_ptr<FingerprintObject> copy = companion->Clone();
        copy->set_name(new_name);
        Check(target.Add(copy.get(), 0, 1));
      }
    }
    return 0;
  }

  int CopyAllPictures(FingerprintObjectSet& target, FingerprintObjectSet& source) override {
    PictureNumberList all;
    // A listing failure returns before anything is copied.
    const int rc = ListPictureNumbers(source, &all);
    if (rc != 0) return rc;
    return CopyPictureRecords(target, source, all);
  }

  // The rebuild records the numbers present and returns rebuild_code, leaving the set unchanged.
  int RebuildReferenceSet(const SettingsRecord&, FingerprintObjectSet& set) override {
    ++rebuilds;
    PictureNumberList seen;
    ListPictureNumbers(set, &seen);
    rebuilt_from = seen.numbers;
    return rebuild_code;
  }

  // These fields are test controls. The *_fails and *_code fields force failures, while copies,
  // rebuilds and rebuilt_from record the calls made.
  bool list_fails = false;
  int list_code = 0;
  bool copy_fails = false;
  int copy_code = 0;
  int rebuild_code = 0;
  int copies = 0;
  int rebuilds = 0;
  std::vector<int32_t> rebuilt_from;

 private:
  static void Check(int rc) {
    // kUnknownTag is let through, so a record the target refuses by tag is skipped. Any other
    // nonzero code throws.
    if (rc != 0 && rc != code::kUnknownTag) Fail(rc);
  }
  // A linear scan that returns the first record in set order with both the tag and the name.
  static FingerprintObject* Lookup(FingerprintObjectSet& set, const std::string& tag, const std::string& name) {
    for (size_t i = 0; i < set.size(); ++i) {
      if (set.at(i).TagIs(tag) && set.at(i).name() == name) return &set.at(i);
    }
    return nullptr;
  }
  static bool Has(FingerprintObjectSet& set, const std::string& tag, const std::string& name) {
    return Lookup(set, tag, name) != nullptr;
  }
};

}  // namespace brel::testing

#endif  // BREL_ENROL_ENROL_TEST_SUPPORT_H_
