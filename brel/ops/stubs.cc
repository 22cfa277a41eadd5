// Operations not written yet answer "not provided".
#include "brel/ops/enrolment_operations.h"
#include "brel/ops/picture_operations.h"
#include "brel/ops/process_operation.h"
#include "brel/ops/verification_operations.h"
#include "brel/records/failure.h"

namespace brel {
namespace {
// This is the code every stub in this file either returns or throws through Fail.
constexpr int kNotProvided = 3;
}

// The enrolment mode reads enrol_limits. Every other mode reads capture_limits.
const CaptureLimits& LimitsFor(const SettingsRecord& settings, CaptureMode mode) {
  return mode == CaptureMode::kEnrolment ? settings.enrol_limits : settings.capture_limits;
}
// Resets each picture slot and empties each caption, but keeps the slots themselves. Only count
// drops to zero.
void StagePictureList::Clear() {
  for (auto& p : pictures) p.reset();
  for (auto& c : captions) c.clear();
  count = 0;
}
// Some stubs return kNotProvided and others throw it. Callers that take a return code, such as the
// template gate, can carry on past the ones that return.
int CheckCaptureLimits(const CaptureLimits&, const QualityFigures&) { return kNotProvided; }
void RunCaptureChecks(const GrayImage&, const SettingsRecord&, CaptureMode, QualityFigures&, int32_t*, int*) {
  Fail(kNotProvided);
}
void RepairInvalidPixels(GrayImage&, const SettingsRecord&, int32_t*, int32_t*) { Fail(kNotProvided); }
std::unique_ptr<GrayImage> DrawMinutiae(const GrayImage&, MinutiaList&) { Fail(kNotProvided); }
int ProcessImage(const SettingsRecord&, const GrayImage&, const UserDataObject&, CaptureMode, const ProcessFlags&,
                 std::unique_ptr<FingerprintObjectSet>&, QualityFigures&, StagePictureList*) {
  Fail(kNotProvided);
}

// Level 0 gives 10, and levels 2 and 3 give 90. Every other level, including 1 and negative
// values, gives 50.
int MatchThreshold(int32_t level) {
  if (level == 0) return 10;
  if (level == 2 || level == 3) return 90;
  return 50;
}
// Only level 3 picks the fusion matcher.
bool UsesFusionMatcher(int32_t level) { return level == 3; }
int MinutiaVerify(const SettingsRecord&, FingerprintObjectSet&, FingerprintObjectSet&,
                  std::unique_ptr<MinutiaVerifyResult>&) {
  Fail(kNotProvided);
}
// The score is set to -1 before returning, so a caller that goes on sees no usable score. In the
// template gate this arrives as rc 3 with a score of -1.
int QuickMinutiaScore(const SettingsRecord&, FingerprintObjectSet&, FingerprintObjectSet&, int* score) {
  *score = -1;
  return kNotProvided;
}
int FusionVerify(const SettingsRecord&, FingerprintObjectSet&, FingerprintObjectSet&, bool,
                 std::unique_ptr<FusionVerifyResult>&, std::unique_ptr<GrayImage>&) {
  Fail(kNotProvided);
}
int VerifyScore(const SettingsRecord&, int32_t, FingerprintObjectSet&, FingerprintObjectSet&, int32_t*) {
  Fail(kNotProvided);
}

int ListPictureNumbers(FingerprintObjectSet&, PictureNumberList&) { Fail(kNotProvided); }
// This one works for real. It zeroes count, empties numbers and returns 0, so a list can always be
// released.
int FreePictureNumbers(PictureNumberList& list) {
  list.count = 0;
  list.numbers.clear();
  return 0;
}
int CopyPictureRecords(FingerprintObjectSet&, FingerprintObjectSet&, const PictureNumberList&) { Fail(kNotProvided); }
int CopyAllPictures(FingerprintObjectSet&, FingerprintObjectSet&) { Fail(kNotProvided); }
// This returns the code instead of throwing, so a missing quality record can be checked without a
// try block.
int ReadPictureQuality(FingerprintObjectSet&, int32_t, PictureQuality&) { return kNotProvided; }
int RemovePictureComment(FingerprintObjectSet&, int32_t) { Fail(kNotProvided); }
// Like ReadPictureQuality, this reports by return code and leaves the output pointer as it was
// passed in.
int TakeMinutiaList(FingerprintObjectSet&, int32_t, std::unique_ptr<MinutiaList>&) { return kNotProvided; }
int DropPicturePixels(int32_t, FingerprintObjectSet&) { Fail(kNotProvided); }
int RemoveDerivedRecords(int32_t, FingerprintObjectSet&) { Fail(kNotProvided); }
int SaveObjectToFile(const std::string&, FingerprintObjectSet&, bool) { Fail(kNotProvided); }
int LoadObjectFromFile(const std::string&, std::unique_ptr<FingerprintObjectSet>&, bool) { Fail(kNotProvided); }
int RebuildReference(const SettingsRecord&, FingerprintObjectSet&, const PictureNumberList&) { Fail(kNotProvided); }
int SetUserData(FingerprintObjectSet&, const UserDataObject&) { Fail(kNotProvided); }
int GetUserData(FingerprintObjectSet&, std::unique_ptr<UserDataObject>&) { Fail(kNotProvided); }
int StoreUser(UserArchive&, FingerprintObjectSet&, bool) { Fail(kNotProvided); }
int DeleteUser(UserArchive&, const UserDataObject&) { Fail(kNotProvided); }
int FirstUser(UserArchive&, std::unique_ptr<FingerprintObjectSet>&) { Fail(kNotProvided); }
int NextUser(UserArchive&, std::unique_ptr<FingerprintObjectSet>&) { Fail(kNotProvided); }
int ReadUser(UserArchive&, const UserDataObject&, std::unique_ptr<FingerprintObjectSet>&) { Fail(kNotProvided); }
int MoveUserToHead(UserArchive&, const UserDataObject&) { Fail(kNotProvided); }
// Returns a fixed nonzero code of its own rather than kNotProvided.
int ReadTemplateFile(const std::string&, std::unique_ptr<FingerprintObjectSet>&) { return 11200; }
int WriteTemplateFile(const std::string&, FingerprintObjectSet&) { return kNotProvided; }
std::unique_ptr<FingerprintObjectSet> ReducedTemplateCopy(FingerprintObjectSet&) { Fail(kNotProvided); }
// Reports 0 without reading or writing any file or scoring anything.
int RunTemplateStep(const SettingsRecord&, const std::string&, FingerprintObjectSet&, bool) { return 0; }
int ExportBioData(FingerprintObjectSet&, MemBlock&) { Fail(kNotProvided); }
int ImportBioData(const uint8_t*, int64_t, const UserDataObject&, std::unique_ptr<FingerprintObjectSet>&) {
  Fail(kNotProvided);
}

// Both enrolment entry points throw, so the helpers they would call are never reached through
// them.
int RunEnrolment(const SettingsRecord&, FingerprintObjectSet&, int32_t*, int32_t*) { Fail(kNotProvided); }
int RunUpdateEnrolment(const SettingsRecord&, FingerprintObjectSet&, FingerprintObjectSet&, int32_t*) {
  Fail(kNotProvided);
}

}  // namespace brel
