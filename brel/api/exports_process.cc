// The exports that process captures, compare fingers and enrol users.
// Built once the operations layer is in the tree; until then exports.cc
// answers these with base + 29000.
#ifdef BREL_API_HAVE_OPS
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "brel/api/bridge.h"
#include "brel/api/export_support.h"
#include "brel/api/handles.h"
#include "brel/api/library.h"
#include "brel/api/result_codes.h"
#include "brel/include/brel.h"
#include "brel/ops/enrolment_operations.h"
#include "brel/ops/picture_operations.h"
#include "brel/ops/process_operation.h"
#include "brel/ops/verification_operations.h"
#include "brel/system/system_object.h"

using namespace brel;

namespace {

// Codes from the comparison meaning one side has no minutiae. NoMinutiae lets MatchLive and
// BRELIdentify treat either one as a plain rejection that returns 0, not as an error.
inline constexpr int kMatchNoQueryMinutiae = 11702;
inline constexpr int kMatchNoReferenceMinutiae = 11703;

bool NoMinutiae(int code) { return code == kMatchNoQueryMinutiae || code == kMatchNoReferenceMinutiae; }

// Each call goes through Library::Get(), so every step reads and writes the one settings record
// held by the system object.
SettingsRecord& Settings() { return Library::Get().system()->settings(); }

// The Process operation on one image: 0 or the interface code; `out`
// holds the new set on success only.
int Encode(const GrayImage& image, const UserDataObject& user, bool fusion, CaptureMode mode,
           std::unique_ptr<FingerprintObjectSet>& out) {
  // Bridge turns a failure inside the lambda into an interface code. Example: ordinary capture
  // without fusion sets neither flag; enrolment without fusion keeps the picture but adds no
  // derived records. The quality figures are filled and then dropped.
  return Bridge([&] {
    ProcessFlags flags;
    // Enrolment keeps the picture: the selection rebuilds the reference from it.
    flags.add_picture = fusion || mode == CaptureMode::kEnrolment;
    flags.derived_records = fusion;
    QualityFigures figures;
    std::unique_ptr<FingerprintObjectSet> object;
    ProcessImage(Settings(), image, user, mode, flags, object, figures);
    out = std::move(object);
    return 0;
  });
}

// The template file step: 11800 when the gate is asked for and the new
// finger scores above the threshold against the last one; 22003 when its
// folder or the file itself breaks the site rule now (nothing read or
// written); 21010 when that could not be told now; else 0.
int TemplateStep(FingerprintObjectSet& fresh, bool check_gate) {
  // A Failure thrown while finding the folder or running the step gives 0, the same answer as a
  // step that passed.
  try {
    SystemObject& system = *Library::Get().system();
    std::string folder;
    std::shared_ptr<const PassedFolder> opened;
    // Fills folder and opened together; opened is used only after folder is known to be non-empty.
    const int where = system.TemplateFolder(folder, &opened);
    if (where == kSettingsFolderRefused) return kSettingFolderRefused;
    // Not known now: try again, never a gate skipped for a passing fault.
    if (where != kSettingsOk) return kSettingNotNow;
    // Nowhere private to keep it: no gate.
    if (folder.empty()) return 0;
    // Set by RunTemplateStep only when the site rule refuses the file; rc is then ignored and the
    // answer comes from RefusedFile.
    std::optional<kzv::SiteFolderFinding> refusal;
    const int rc = RunTemplateStep(Settings(), *opened, fresh, check_gate, &refusal);
    if (!refusal) return rc;
    // Joins with exactly one slash: "/t" and "/t/" both give "/t/" plus the file name. folder is
    // non-empty here, so back() is valid.
    const std::string file = folder + (folder.back() == '/' ? "" : "/") + kTemplateFileName;
    // Any answer from RefusedFile other than a refusal becomes the not-now code, so a refusal is
    // never turned into 0.
    return system.RefusedFile("Template", file, *refusal) == kSettingsFolderRefused ? kSettingFolderRefused
                                                                                    : kSettingNotNow;
  } catch (const Failure&) {
    return 0;
  }
}

// The raw data of a checked handle: null when its cell names no raw data.
RawData* RawDataOf(const ApiHandle& handle) {
  // The enrolment loop moves the image out of entries it takes, so an entry without an image
  // counts as no raw data.
  RawData* raw = Library::Get().raw_data.Lookup(handle.cell);
  return raw != nullptr && raw->image != nullptr ? raw : nullptr;
}

// score has meaning only when code is 0.
struct MatchOutcome {
  int code = 0;  // interface code of the comparison
  std::int32_t score = 0;
};

MatchOutcome Compare(std::int32_t level, FingerprintObjectSet& live, FingerprintObjectSet& reference) {
  MatchOutcome m;
  m.code = Bridge([&] { return VerifyScore(Settings(), level, live, reference, &m.score); });
  return m;
}

// Leaves codes alone that are already composed (100000 or more) or negative, such as most callback
// answers; others are composed under the archive base. Example: 11160 becomes
// ComposeApiResult(kBaseArchive, 11160).
int ComposeLater(int code) { return code >= 100000 || code < 0 ? code : ComposeApiResult(kBaseArchive, code); }

// The live set of `biometric` against `reference`: accepted when the score
// reaches the bar and the reference names its user. A set without minutiae
// is a plain rejection; other failures come back composed.
int MatchLive(const ApiHandle& biometric, int security_level, FingerprintObjectSet& reference, bool* accepted,
              int* score) {
  *accepted = false;
  *score = 0;
  FingerprintObjectSet* live = nullptr;
  // The lookup runs inside Bridge, so an unknown cell becomes a code composed under the processing
  // base instead of escaping.
  int rc = Bridge([&] {
    live = &LookupBiometric(biometric.cell);
    return 0;
  });
  if (rc != 0) return ComposeApiResult(kBaseProcessing, rc);
  const MatchOutcome m = Compare(security_level, *live, reference);
  if (NoMinutiae(m.code)) return 0;
  if (m.code != 0) return ComposeApiResult(kBaseProcessing, m.code);
  UserDataObject found;
  rc = Bridge([&] { return reference.GetUserData(found); });
  if (rc != 0) return ComposeApiResult(kBaseArchive, rc);
  // The buffer starts as "-1" and is overwritten only when the score reaches the bar, so a score
  // below the bar, or a copy that leaves "-1", counts as rejected.
  char buffer[BREL_ID_SIZE] = "-1";
  if (m.score >= MatchThreshold(security_level)) CopyId(found.GetID(), buffer);
  *accepted = std::strcmp(buffer, "-1") != 0;
  *score = m.score;
  return 0;
}

// The live exports: one capture, processed and handed to the match step;
// both handles are freed whatever happened.
template <typename Match>
int CaptureAndMatch(ApiHandle* device, int mode, ApiHandle* archive, Match match) {
  // Device first, then archive: with both handles bad, the device code is returned and nothing is
  // captured.
  if (device == nullptr || CheckHandle(*device) != 0) return kBaseDevice + kApiInvalidHandle;
  if (archive == nullptr || CheckHandle(*archive) != 0) return kBaseArchive + kApiInvalidHandle;
  ApiHandle raw{};
  ApiHandle live{};
  // Each step runs only if the one before returned 0, so rc is the first failure. The match result
  // is only one of these steps.
  int rc = BRELCapture(device, &raw, mode);
  if (rc == 0) rc = BRELProcess(&raw, &live);
  if (rc == 0) rc = match(&live);
  // Freed by tag, not by rc, so a handle the process step made is still freed after a failed
  // match. The results of the frees are not kept.
  if (HandleHasTag(raw, kTagRawData)) BRELFree(&raw);
  if (HandleHasTag(live, kTagBiometric)) BRELFree(&live);
  return rc;
}

}  // namespace

extern "C" {

// Invalidates the output handle before checking anything else, so every failure leaves the caller
// an invalid biometric handle. The processing group is read first because its security level
// decides fusion: level 3 asks Encode to keep the picture and the derived records.
int BRELProcess(ApiHandle* raw_data, ApiHandle* biometric) {
  return RunExport(Usable(), kBaseProcessing, [&] {
    if (biometric == nullptr) return kBaseProcessing + kApiInvalidHandle;
    InvalidateHandle(*biometric);
    if (raw_data == nullptr || CheckHandle(*raw_data) != 0) return kBaseProcessing + kApiInvalidHandle;
    ProcessingGroupValues processing;
    if (const int rc = Library::Get().system()->ReadProcessingGroup(processing); rc != 0) {
      return ComposeApiResult(kBaseProcessing, rc);
    }
    RawData* raw = RawDataOf(*raw_data);
    // Freed: an invalid raw-data handle; a cell of another kind: fatal.
    if (raw == nullptr) {
      // Holds tells a cell of another kind, which is fatal, from a freed raw-data cell, which is
      // reported as invalid raw data.
      return kBaseProcessing + (Library::Get().Holds(raw_data->cell) ? kApiFatal : kApiInvalidRawData);
    }
    std::unique_ptr<FingerprintObjectSet> set;
    UserDataObject user;
    int rc = Bridge([&] {
      user = PlaceholderUser("10", "BRELProcess", "RP");
      return 0;
    });
    if (rc == 0) rc = Encode(*raw->image, user, processing.security_level == 3, CaptureMode::kOrdinary, set);
    if (rc != 0) return ComposeApiResult(kBaseProcessing, rc);
    // The gate is asked for here. Its code is composed under the processing base before the set is
    // registered, so a refused finger never gets a handle.
    if (const int gate = TemplateStep(*set, true); gate != 0) return ComposeApiResult(kBaseProcessing, gate);
    std::uint32_t cell = 0;
    rc = Bridge([&] {
      // A zero cell means the registry could not take the set and is reported as no memory.
      cell = Library::Get().biometric.Register(std::move(set));
      return cell == 0 ? kInnerNoMemory : 0;
    });
    if (rc != 0) return ComposeApiResult(kBaseProcessing, rc);
    // The handle is filled and tagged only after registration succeeds.
    biometric->cell = cell;
    SetHandleTag(*biometric, kTagBiometric);
    return 0;
  });
}

int BRELVerify(ApiHandle* archive, ApiHandle* biometric, const char* id, int* rejected) {
  return RunExport(Usable(), kBaseArchive, [&] {
    // rejected is set to 1 before any check, so every early return after this line reports a
    // rejection.
    if (rejected == nullptr) return kBaseArchive + kApiInvalidHandle;
    *rejected = 1;
    if (archive == nullptr || CheckHandle(*archive) != 0) return kBaseArchive + kApiInvalidHandle;
    // A bad biometric handle is reported under the processing base, not the archive base.
    if (biometric == nullptr || CheckHandle(*biometric) != 0) return kBaseProcessing + kApiInvalidBiometric;
    ProcessingGroupValues processing;
    if (const int rc = Library::Get().system()->ReadProcessingGroup(processing); rc != 0) {
      return ComposeApiResult(kBaseProcessing, rc);
    }
    std::unique_ptr<FingerprintObjectSet> reference;
    int rc = Bridge([&] {
      return ReadUser(LookupArchive(archive->cell), PlaceholderUser(id, "BRELVerify", "RI"), reference);
    });
    // 11200 from ReadUser gives success with rejected still 1. The same code ends the user walk in
    // BRELIdentify.
    if (rc == 11200) return 0;
    if (rc != 0) return ComposeApiResult(kBaseArchive, rc);
    bool accepted = false;
    int points = 0;
    // The score is not returned by this export.
    rc = MatchLive(*biometric, processing.security_level, *reference, &accepted, &points);
    if (rc != 0) return rc;
    *rejected = accepted ? 0 : 1;
    return 0;
  });
}

int BRELVerifyVersusBioData(ApiHandle* biometric, ReferenceBlock* reference, int* rejected, int* score) {
  return RunExport(Usable(), kBaseProcessing, [&] {
    // Both outputs are preset, so score is written only when the finger is accepted.
    if (rejected == nullptr || score == nullptr) return kBaseProcessing + kApiInvalidHandle;
    *rejected = 1;
    *score = 0;
    if (biometric == nullptr || CheckHandle(*biometric) != 0) return kBaseProcessing + kApiInvalidBiometric;
    // The block is read as exactly its size, and only a plausible size.
    if (reference == nullptr || reference->data == nullptr || reference->size <= 0 ||
        reference->size > kMaxReferenceSize) {
      return kBaseProcessing + kApiInvalidReference;
    }
    ProcessingGroupValues processing;
    if (const int rc = Library::Get().system()->ReadProcessingGroup(processing); rc != 0) {
      return ComposeApiResult(kBaseProcessing, rc);
    }
    // Security level 3 (fusion) is refused here with 24123 under the processing base, before the
    // block is imported.
    if (processing.security_level == 3) return kBaseProcessing + 24123;
    std::unique_ptr<FingerprintObjectSet> imported;
    int rc = Bridge([&] {
      return ImportBioData(reference->data, reference->size, PlaceholderUser("10", "BRELVerifyVersusBioData", "RI"),
                           imported);
    });
    // An import that reports success but produces no set is treated as fatal.
    if (rc == 0 && imported == nullptr) rc = kApiFatal;
    if (rc != 0) return ComposeApiResult(kBaseProcessing, rc);
    bool accepted = false;
    int points = 0;
    rc = MatchLive(*biometric, processing.security_level, *imported, &accepted, &points);
    if (rc != 0) return rc;
    // On a rejection score stays 0, even when the comparison produced one.
    if (accepted) {
      *rejected = 0;
      *score = points;
    }
    return 0;
  });
}

int BRELIdentify(ApiHandle* archive, ApiHandle* biometric, char* id, int* rejected) {
  return RunExport(Usable(), kBaseArchive, [&] {
    if (rejected == nullptr || id == nullptr) return kBaseArchive + kApiInvalidHandle;
    // id is emptied before any handle check, so every failure leaves it empty.
    id[0] = '\0';
    *rejected = 1;
    if (archive == nullptr || CheckHandle(*archive) != 0) return kBaseArchive + kApiInvalidHandle;
    if (biometric == nullptr || CheckHandle(*biometric) != 0) return kBaseProcessing + kApiInvalidBiometric;
    ProcessingGroupValues processing;
    if (const int rc = Library::Get().system()->ReadProcessingGroup(processing); rc != 0) {
      return ComposeApiResult(kBaseProcessing, rc);
    }
    FingerprintObjectSet* live = nullptr;
    int rc = Bridge([&] {
      // This only checks that the archive cell resolves, so a bad archive cell is reported under
      // the archive base before the biometric lookup.
      LookupArchive(archive->cell);
      return 0;
    });
    if (rc != 0) return ComposeApiResult(kBaseArchive, rc);
    rc = Bridge([&] {
      live = &LookupBiometric(biometric->cell);
      return 0;
    });
    if (rc != 0) return ComposeApiResult(kBaseProcessing, rc);
    char found_id[BREL_ID_SIZE] = "";
    UserDataObject found_user;
    // The bar starts at the threshold and rises to each taken score. Example: threshold 40 and
    // scores 45, 60, 60; the third user is kept.
    std::int32_t bar = MatchThreshold(processing.security_level);
    // A user that could not be compared (its entry damaged, or not
    // readable now) does not keep the others from being found, but no
    // finger is called unknown while one user could not be compared: the
    // answer is then that user's code, the passing one first, since trying
    // again may find the finger.
    bool damaged = false;
    bool unreadable = false;
    // On the first pass FirstUser is called and NextUser after that. A skipped entry passes
    // through continue, so the next call is NextUser.
    for (bool first = true;; first = false) {
      std::unique_ptr<FingerprintObjectSet> candidate;
      rc = Bridge([&] {
        UserArchive& opened = LookupArchive(archive->cell);
        return first ? FirstUser(opened, candidate) : NextUser(opened, candidate);
      });
      // 11200 marks the end of the users.
      if (rc == 11200) break;
      if (rc == kApiDamagedEntry || rc == kApiUnreadableNow) {
        (rc == kApiDamagedEntry ? damaged : unreadable) = true;
        continue;
      }
      if (rc != 0) return ComposeApiResult(kBaseArchive, rc);
      const MatchOutcome m = Compare(processing.security_level, *live, *candidate);
      // A live set without minutiae ends the search with 0, rejected 1 and id empty, even if an
      // earlier user met the bar.
      if (NoMinutiae(m.code)) return 0;
      if (m.code != 0) return ComposeApiResult(kBaseProcessing, m.code);
      UserDataObject user;
      rc = Bridge([&] { return candidate->GetUserData(user); });
      if (rc != 0) return ComposeApiResult(kBaseArchive, rc);
      // On equal scores the user met later wins.
      if (m.score >= bar && CopyId(user.GetID(), found_id)) {
        bar = m.score;
        found_user = user;
      }
    }
    // With no match, an unreadable entry is reported before a damaged one; with neither, the
    // answer is 0 and rejected stays 1.
    if (found_id[0] == '\0') {
      if (unreadable) return ComposeApiResult(kBaseArchive, kApiUnreadableNow);
      return damaged ? ComposeApiResult(kBaseArchive, kApiDamagedEntry) : 0;
    }
    // With fast identification on, the found user moves to the head of the archive. If the move
    // fails, the error is returned and id stays empty.
    if (processing.fast_ident == 1) {
      rc = Bridge([&] { return MoveUserToHead(LookupArchive(archive->cell), found_user); });
      if (rc != 0) return ComposeApiResult(kBaseArchive, rc);
    }
    // Copies the whole BREL_ID_SIZE buffer, so id must hold that many bytes.
    std::memcpy(id, found_id, sizeof found_id);
    *rejected = 0;
    return 0;
  });
}

int BRELLiveVerify(ApiHandle* device, int mode, ApiHandle* archive, const char* id, int* rejected) {
  return RunExport(Usable(), kBaseDevice, [&] {
    // A null rejected pointer is reported under the archive base although this export runs under
    // the device base.
    if (rejected == nullptr) return kBaseArchive + kApiInvalidHandle;
    *rejected = 1;
    // The match step goes through the public BRELVerify, which checks both handles again and sets
    // rejected again.
    return CaptureAndMatch(device, mode, archive, [&](ApiHandle* live) { return BRELVerify(archive, live, id, rejected); });
  });
}

int BRELLiveIdentify(ApiHandle* device, int mode, ApiHandle* archive, char* id, int* rejected) {
  return RunExport(Usable(), kBaseDevice, [&] {
    if (rejected == nullptr || id == nullptr) return kBaseArchive + kApiInvalidHandle;
    *rejected = 1;
    id[0] = '\0';
    // BRELIdentify empties id and presets rejected again before its own checks.
    return CaptureAndMatch(device, mode, archive,
                           [&](ApiHandle* live) { return BRELIdentify(archive, live, id, rejected); });
  });
}

}  // extern "C"

namespace {

// kOffLine takes pictures from the callback instead of a device; kUpdate reads the stored
// reference and merges one sample into it.
enum class EnrolKind { kLive, kOffLine, kUpdate };

// The three enrolments: samples until enough are accepted, then the
// selection (or the update of the stored reference) and the store.
int Enrol(EnrolKind kind, ApiHandle* device, int mode, ApiHandle* archive, ApiUserRecord* record,
          BRELUserCallback callback) {
  Library& lib = Library::Get();
  // Checks the device (except off-line), then the archive, then record and callback, before any
  // settings are read.
  if (kind != EnrolKind::kOffLine && (device == nullptr || CheckHandle(*device) != 0)) {
    return kBaseDevice + kApiInvalidHandle;
  }
  if (archive == nullptr || CheckHandle(*archive) != 0) return kBaseArchive + kApiInvalidHandle;
  if (record == nullptr || callback == nullptr) return kBaseProcessing + kApiInvalidHandle;
  ProcessingGroupValues processing;
  GeneralGroupValues general;
  int rc = lib.system()->ReadProcessingGroup(processing);
  if (rc == 0) rc = lib.system()->ReadGeneralGroup(general);
  if (rc != 0) return ComposeApiResult(kBaseProcessing, rc);
  // Written into the shared settings before any sample, so every later step using Settings() sees
  // the current value.
  Settings().fusion_enroll = processing.fusion_enroll;
  const bool fusion = processing.security_level == 3 || processing.fusion_enroll == kFusionEnrollOn;
  const bool keep_image = general.create_enroll_image == 1;

  UserDataObject user;
  std::unique_ptr<FingerprintObjectSet> stored;
  // The stored reference is read before any sample is asked for, so an unknown ID fails at once
  // under the archive base.
  if (kind == EnrolKind::kUpdate) {
    rc = Bridge([&] {
      user = PlaceholderUser(record->ID, "Update", "RI");
      return ReadUser(LookupArchive(archive->cell), user, stored);
    });
  } else {
    rc = Bridge([&] {
      user = UserFromRecord(*record);
      LookupArchive(archive->cell);
      return 0;
    });
  }
  if (rc != 0) return ComposeApiResult(kBaseArchive, rc);

  // An update needs one accepted sample; the other kinds need max_references.
  const std::int32_t wanted = kind == EnrolKind::kUpdate ? 1 : processing.max_references;
  std::unique_ptr<FingerprintObjectSet> collecting;
  std::unique_ptr<GrayImage> held;
  // Runs before each new sample and after the loop. When enrol images are asked for, each held
  // image is handed to the library as an enrol-image copy before it is dropped.
  const auto let_go_of_held = [&] {
    if (held && keep_image) lib.SetEnrollImage(RawData::EnrollCopy(*held));
    held.reset();
  };
  int result = 0;
  // accepted grows only for samples that were taken. Rejections go through continue without
  // counting, and a non-zero result ends the loop.
  for (std::int32_t accepted = 0; accepted < wanted && result == 0;) {
    let_go_of_held();
    int flag = 0;
    ApiHandle given{};
    InvalidateHandle(given);
    // The callback is asked with flag 0 before each sample. Only off-line enrolment gets a handle
    // slot to hand in a picture; any non-zero answer ends the enrolment.
    if (const int answer = callback(&flag, kind == EnrolKind::kOffLine ? &given : nullptr); answer != 0) {
      result = answer;
      break;
    }
    if (kind == EnrolKind::kOffLine) {
      // The image is moved out and the cell released, so the caller's handle no longer names raw
      // data after this.
      RawData* raw = LiveRawData(&given);
      if (raw == nullptr) {
        result = kBaseProcessing + kApiInvalidRawData;
        break;
      }
      held = std::move(raw->image);
      lib.raw_data.Release(given.cell);
    } else {
      ApiHandle raw{};
      const int captured = BRELCapture(device, &raw, mode);
      // This capture code is not an error: the callback is told with flag 1, and the sample does
      // not count.
      if (captured == kBaseProcessing + 12802) {
        flag = 1;
        if (const int answer = callback(&flag, nullptr); answer != 0) result = answer;
        continue;
      }
      if (captured != 0) {
        result = captured;
        break;
      }
      RawData* got = LiveRawData(&raw);
      // The captured image is taken out and its raw-data cell released at once.
      held = std::move(got->image);
      lib.raw_data.Release(raw.cell);
    }
    std::unique_ptr<FingerprintObjectSet> sample;
    rc = Encode(*held, user, fusion, CaptureMode::kEnrolment, sample);
    // Codes 12800 to 12804 from processing reject this sample only: the callback hears flag 1, and
    // the loop asks for another sample.
    if (rc >= 12800 && rc <= 12804) {
      flag = 1;
      ApiHandle unused{};
      InvalidateHandle(unused);
      const int answer = callback(&flag, kind == EnrolKind::kOffLine ? &unused : nullptr);
      // A picture handed in with the rejection is not asked for: it goes.
      if (LiveRawData(&unused) != nullptr) lib.raw_data.Release(unused.cell);
      if (answer != 0) result = answer;
      continue;
    }
    if (rc != 0) {
      result = rc;
      break;
    }
    // Runs without the gate, so only a folder refusal or a not-now answer stops the enrolment.
    if (const int refused = TemplateStep(*sample, false); refused != 0) {
      result = ComposeApiResult(kBaseProcessing, refused);
      break;
    }
    // The first accepted sample becomes the collecting set; later samples only add their pictures
    // to it.
    if (!collecting) {
      collecting = std::move(sample);
    } else {
      rc = Bridge([&] { return CopyAllPictures(*collecting, *sample); });
      if (rc != 0) {
        result = rc;
        break;
      }
    }
    ++accepted;
  }
  let_go_of_held();
  // Callback answers and codes already composed pass through unchanged; plain inner codes are
  // composed under the archive base.
  if (result != 0) return ComposeLater(result);

  UserArchive* opened = lib.archives.Lookup(archive->cell);
  // An archive cell that no longer resolves after the loop is fatal.
  if (opened == nullptr) return kBaseArchive + kApiFatal;
  if (kind == EnrolKind::kUpdate) {
    std::int32_t changed = 0;
    // The sample is merged into the stored reference. 11200 maps to 11171, and a merge that
    // changed nothing returns 11170 without writing.
    rc = Bridge([&] { return RunUpdateEnrolment(Settings(), *stored, *collecting, &changed); });
    if (rc == 11200) return kBaseArchive + 11171;
    if (rc != 0) return ComposeApiResult(kBaseArchive, rc);
    if (changed == 0) return kBaseArchive + 11170;
    rc = Bridge([&] { return ReplaceUser(*opened, *stored); });
    return rc == 0 ? 0 : ComposeApiResult(kBaseArchive, rc);
  }
  std::int32_t missing = 0;
  std::int32_t success = 0;
  rc = Bridge([&] { return RunEnrolment(Settings(), *collecting, &missing, &success); });
  // A selection that reports no success fails with 11160 and nothing is stored.
  if (rc == 0 && success == 0) rc = 11160;
  if (rc == 0) rc = Bridge([&] { return StoreUser(*opened, *collecting, true); });
  if (rc != 0) return ComposeApiResult(kBaseArchive, rc);
  UserDataObject stored_user;
  // The stored user's ID is copied back into the record. If that read or copy fails, the ID is
  // emptied but the enrolment still returns 0.
  if (Bridge([&] { return collecting->GetUserData(stored_user); }) != 0 || !CopyId(stored_user.GetID(), record->ID)) {
    record->ID[0] = '\0';
  }
  return 0;
}

}  // namespace

extern "C" {

int BRELEnrollment(ApiHandle* device, int mode, ApiHandle* archive, ApiUserRecord* user, BRELUserCallback callback) {
  return RunExport(Usable(), kBaseArchive,
                   [&] { return Enrol(EnrolKind::kLive, device, mode, archive, user, callback); });
}

int BRELOffLineEnrollment(ApiHandle* archive, ApiUserRecord* user, BRELUserCallback callback) {
  // Off-line enrolment passes no device and mode 0; Enrol uses neither for this kind.
  return RunExport(Usable(), kBaseArchive,
                   [&] { return Enrol(EnrolKind::kOffLine, nullptr, 0, archive, user, callback); });
}

int BRELUpdateEnrollment(ApiHandle* device, int mode, ApiHandle* archive, ApiUserRecord* user,
                         BRELUserCallback callback) {
  return RunExport(Usable(), kBaseArchive,
                   [&] { return Enrol(EnrolKind::kUpdate, device, mode, archive, user, callback); });
}

}  // extern "C"

#endif
