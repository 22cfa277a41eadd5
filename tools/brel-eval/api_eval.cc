/*
 * Drives libbrel.so's exports for brel-eval. Setup builds a per-process scratch folder that holds
 * a registry store and a settings folder. Add writes each image as a BMP, processes it and exports
 * its BioData. Score and Identify then verify the kept live data against the kept BioData blocks.
 * State holds two vectors indexed in the order prints were added, and Setup must run before Add
 * because Add writes into the scratch root. Without BREL_EVAL_HAS_API every call is a stub that
 * fails or scores nothing.
 */
#include "tools/brel-eval/api_eval.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "brel/records/fingerprint_object.h"
#include "tools/brel-eval/extract_adapter.h"

#ifdef BREL_EVAL_HAS_API
#include "brel.h"
#include "brel/api/default_settings.h"
#endif

namespace brel::eval {

namespace fs = std::filesystem;

// A print: owner-only and never half written, as the library keeps its own.
bool WriteBmp(const GrayImage& image, const std::string& path) {
  // The result is true only when both the conversion to a record and the atomic write return 0.
  GrayImage copy(image);
  FingerprintObject plain;
  return copy.ToRecord(plain) == 0 && WriteFileAtomically(path, plain.data()) == 0;
}

#ifdef BREL_EVAL_HAS_API

struct ApiEvaluator::State {
  fs::path root;
  std::vector<ApiHandle> live;            // per print: its biometric data (or invalid)
  std::vector<ReferenceBlock> reference;  // per print: its exported BioData (or empty)
};

bool ApiAvailable() { return true; }

ApiEvaluator::ApiEvaluator() : state_(std::make_unique<State>()) {}

// Frees only handles whose tag marks biometric data and only references that carry data, so
// entries left invalid or empty by a failed Add are skipped. The scratch folder is then removed,
// and any error is ignored.
ApiEvaluator::~ApiEvaluator() {
  for (ApiHandle& h : state_->live) {
    if (std::strcmp(h.tag, BREL_TAG_BIOMETRIC) == 0) BRELFree(&h);
  }
  for (ReferenceBlock& r : state_->reference) {
    if (r.data != nullptr) BRELFree(&r);
  }
  std::error_code ec;
  if (!state_->root.empty()) fs::remove_all(state_->root, ec);
}

bool ApiEvaluator::Setup(std::string* how, const std::string& settings_file) {
  // The process id in the folder name keeps concurrent runs apart, and create_directories accepts
  // a folder that already exists.
  state_->root = fs::temp_directory_path() / ("brel-eval-api-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(state_->root, ec);
  if (ec) return false;
  ::setenv("KZV_REGISTRY_ROOT", (state_->root / "registry").c_str(), 1);
  const kzv::Registry hive((state_->root / "registry").string());
  if (!brel::WriteDefaultSettings(hive) || !brel::WriteSettingsFolder(hive, state_->root.string())) return false;
  kzv::RegistryKey key;
  // If any registry step fails, Setup returns false before `how` is filled.
  if (hive.CreateKey(std::string(brel::kSdkKey) + "\\BiometricProcessing\\Security", &key) != kzv::RegStatus::kOk ||
      key.SetDword("SecurityLevel", kEvalSecurityLevel) != kzv::RegStatus::kOk) {
    return false;
  }
  *how =
      "through libbrel.so: SecurityLevel 0 (accept threshold 10; a pair below it scores 0); fpstd.fp is "
      "removed before each BRELProcess, so the low-variability gate has no last finger to compare with";
  if (!settings_file.empty()) {
    // overwrite_existing lets a later Setup replace an earlier copy.
    fs::copy_file(settings_file, state_->root / "tesmar.ini", fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    *how += "; tesmar.ini: a copy of " + settings_file;
  }
  return true;
}

namespace {

// The minutiae a BioData block carries: per view a count byte, five bytes
// of quality figures and four bytes per minutia, after a 4-byte header.
int MinutiaeIn(const ReferenceBlock& block) {
  // Example: the header declares 2 views and the first view has 20 minutiae, so the walk moves
  // from byte 4 to 4 + 6 + 80 = 90, where the second view's count byte is read. The walk stops at
  // the declared view count or at the block's end, and a negative size counts as empty.
  const auto* bytes = static_cast<const unsigned char*>(block.data);
  const size_t size = block.size > 0 ? static_cast<size_t>(block.size) : 0;
  if (bytes == nullptr || size < 4) return 0;
  const size_t views = bytes[0] | (static_cast<size_t>(bytes[1]) << 8);
  int total = 0;
  size_t at = 4;
  for (size_t v = 0; v < views && at < size; ++v) {
    total += bytes[at];
    at += 6 + 4 * static_cast<size_t>(bytes[at]);
  }
  return total;
}

}  // namespace

int ApiEvaluator::Add(const GrayImage& image, int* minutiae) {
  *minutiae = 0;
  // Both outputs start invalid, so the destructor and Identify pass them over when a step below
  // fails.
  ApiHandle live{};
  std::strcpy(live.tag, BREL_TAG_INVALID);
  ReferenceBlock reference{};
  std::strcpy(reference.tag, BREL_TAG_INVALID);
  int rc = 0;
  {
    const fs::path bmp = state_->root / "print.bmp";
    if (!WriteBmp(image, bmp.string())) return -1;
    std::error_code ec;
    // The error is ignored because the file need not exist.
    fs::remove(state_->root / "fpstd.fp", ec);
    ApiHandle raw{};
    rc = BRELBMP2RawData(bmp.c_str(), &raw);
    if (rc == 0) {
      rc = BRELProcess(&raw, &live);
      // The raw data is freed right after processing, whether or not processing succeeded.
      BRELFree(&raw);
    }
    if (rc == 0) rc = BRELGetBioData(nullptr, nullptr, &live, &reference);
    if (rc == 0) *minutiae = MinutiaeIn(reference);
  }
  // Pushed even when a library step failed, so a failed print keeps its slot and later scores 0.
  state_->live.push_back(live);
  state_->reference.push_back(reference);
  return rc;
}

int ApiEvaluator::Score(int a, int b) {
  ApiHandle& live = state_->live[static_cast<size_t>(a)];
  ReferenceBlock& reference = state_->reference[static_cast<size_t>(b)];
  // rejected starts at 1, so a failing call or one that leaves it unset yields 0.
  int rejected = 1;
  int score = 0;
  if (BRELVerifyVersusBioData(&live, &reference, &rejected, &score) != 0) return 0;
  return rejected == 0 ? score : 0;
}

int ApiEvaluator::Identify(int probe, int count, int* best) {
  *best = -1;
  ApiHandle& live = state_->live[static_cast<size_t>(probe)];
  // A probe without biometric data makes no verifications.
  if (std::strcmp(live.tag, BREL_TAG_BIOMETRIC) != 0) return 0;
  int made = 0;
  // k runs round the references. With 3 blocks and count 1000 it visits 0, 1, 2, 0, and so on, and
  // every verification counts toward made, whether accepted or not.
  for (size_t k = 0; made < count && !state_->reference.empty(); k = (k + 1) % state_->reference.size()) {
    ReferenceBlock& reference = state_->reference[k];
    if (reference.data == nullptr) {
      // If every block is empty, reaching the last one with nothing made ends the search instead
      // of looping forever.
      if (k + 1 == state_->reference.size() && made == 0) return 0;
      continue;
    }
    int rejected = 1, score = 0;
    // *best stays -1 when no verification is accepted.
    if (BRELVerifyVersusBioData(&live, &reference, &rejected, &score) == 0 && rejected == 0) *best = std::max(*best, score);
    ++made;
  }
  return made;
}

#else

struct ApiEvaluator::State {};
bool ApiAvailable() { return false; }
ApiEvaluator::ApiEvaluator() : state_(std::make_unique<State>()) {}
ApiEvaluator::~ApiEvaluator() = default;
bool ApiEvaluator::Setup(std::string*, const std::string&) { return false; }
int ApiEvaluator::Add(const GrayImage&, int* minutiae) {
  *minutiae = 0;
  return -1;
}
int ApiEvaluator::Score(int, int) { return 0; }
int ApiEvaluator::Identify(int, int, int* best) {
  *best = -1;
  return 0;
}

#endif

}  // namespace brel::eval
