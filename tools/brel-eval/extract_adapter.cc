/*
 * Runs prints through ProcessImage with a default SettingsRecord, converting thrown Failures into
 * codes. Each call leaves its quality figures in one file-level variable, so LastFigures reports
 * only the most recent print. ExtractMinutiae and ProcessForSite take minutiae from the processed
 * set. ExtractPicture hands over the whole set, and ProcessForSite also builds a reference by
 * exporting and re-importing that set as BioData bytes. SiteScore maps VerifyScore's outcome to a
 * score or 0.
 */
#include "tools/brel-eval/extract_adapter.h"

#include <memory>
#include <string>

#include "brel/ops/picture_operations.h"
#include "brel/ops/process_operation.h"
#include "brel/ops/verification_operations.h"
#include "brel/records/failure.h"
#include "brel/system/settings_record.h"

namespace brel::eval {

namespace {

// The figures of the last print processed, for the report of a refusal.
QualityFigures last_figures;

// The site's processing of one print; `object` holds its records on success.
int Process(const GrayImage& image, bool fusion, std::unique_ptr<FingerprintObjectSet>& object) {
  // Built once on first use and shared by every call.
  static const SettingsRecord settings;
  ProcessFlags flags;
  flags.add_picture = fusion;
  flags.derived_records = fusion;
  QualityFigures& figures = last_figures;
  // Reset first, so a print that fails early does not report the previous print's figures.
  figures = QualityFigures();
  try {
    return ProcessImage(settings, image, UserDataObject("eval", "", "", "", ""), CaptureMode::kOrdinary, flags, object,
                        figures);
  } catch (const Failure& failure) {
    return failure.code;
  }
}

}  // namespace

std::string LastFigures() {
  const QualityFigures& f = last_figures;
  return "histogram " + std::to_string(f.histogram) + " fft " + std::to_string(f.fft_quality) + " area " +
         std::to_string(f.area_covered) + " texture " + std::to_string(f.texture_density) + " minutiae " +
         std::to_string(f.minutiae);
}

int ExtractMinutiae(const GrayImage& image, MinutiaList* minutiae) {
  std::unique_ptr<FingerprintObjectSet> object;
  if (const int rc = Process(image, false, object); rc != 0) return rc;
  for (size_t k = 0; k < object->size(); ++k) {
    if (MinutiaList* list = object->at(k).CastToMinutiaList()) {
      *minutiae = *list;
      return 0;
    }
  }
  // Processing succeeded but produced no minutia list.
  return 2999;
}

int ExtractPicture(const GrayImage& image, const std::string& name, FingerprintObjectSet* set) {
  std::unique_ptr<FingerprintObjectSet> object;
  if (const int rc = Process(image, true, object); rc != 0) return rc;
  (void)name;
  *set = std::move(*object);
  return 0;
}

int ProcessForSite(const GrayImage& image, SitePrint* print, MinutiaList* minutiae) {
  // Cleared first, so after any failure both stay null, which callers check before scoring.
  print->live.reset();
  print->reference.reset();
  std::unique_ptr<FingerprintObjectSet> object;
  if (const int rc = Process(image, false, object); rc != 0) return rc;
  for (size_t k = 0; k < object->size(); ++k) {
    // If several lists exist the last one wins, and with none *minutiae is left untouched.
    if (MinutiaList* list = object->at(k).CastToMinutiaList()) *minutiae = *list;
  }
  try {
    MemBlock bytes;
    ExportBioData(*object, bytes);
    ImportBioData(bytes.bytes(), bytes.length(), UserDataObject("eval", "", "", "", ""), print->reference);
  } catch (const Failure& failure) {
    return failure.code;
  }
  // The live set is stored only once the reference import has succeeded.
  print->live = std::move(object);
  return 0;
}

int SiteScore(const SettingsRecord& settings, FingerprintObjectSet& live, FingerprintObjectSet& reference) {
  int32_t score = 0;
  try {
    const int rc = VerifyScore(settings, kEvalSecurityLevel, live, reference, &score);
    // Code 3145 is treated like success; any other code, or a thrown Failure, scores 0.
    if (rc != 0 && rc != 3145) return 0;
  } catch (const Failure&) {
    return 0;
  }
  return score >= MatchThreshold(kEvalSecurityLevel) ? score : 0;
}

}  // namespace brel::eval
