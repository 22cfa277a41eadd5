// The exports of libbrel.so on a site as kzv-admin sets it up (the
// registry's SettingsFolder naming SITE/brel, owner-only, with the
// template of the last finger in it), one core: BRELProcess of a capture
// (settings read, extraction, template step), BRELVerifyVersusBioData
// against a reference block and BRELVerify against a folder archive with
// one user. Only the public exports are used, so that the same file
// measures an older library side by side.
//
// Run it on one core in a Release build:
//   taskset -c 2 build-release/bin/brel_exports_bench
// BREL_BENCH_ITERATIONS=N runs every benchmark exactly N times (for a
// timing of the whole process from outside).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pgm_bmp.h"
#include "brel.h"
#include "brel/api/default_settings.h"
#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;

// $KZV_FINGERPRINT_DIR, else the folder the build found the prints in.
fs::path DataRoot() {
  if (const char* dir = std::getenv("KZV_FINGERPRINT_DIR"); dir != nullptr && *dir != '\0') return dir;
  return KZV_FINGERPRINT_DIR;
}

using kzv::bench::PgmToBmp;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "brel_exports_bench: %s\n", what);
  std::exit(1);
}

struct Site {
  fs::path root;
  // Raw data of two fingers in turn: brel refuses a print too close to
  // the one it processed before.
  ApiHandle probes[2] = {};
  ApiHandle live = {};            // processed probe of finger 101
  ReferenceBlock reference = {};  // finger 101, another impression
  ApiHandle archive = {};         // one user "1", finger 101
};

ApiHandle RawOf(const Site& s, int finger, int impression) {
  const fs::path bmp = s.root / ("p" + std::to_string(finger) + "_" + std::to_string(impression) + ".bmp");
  if (!PgmToBmp(DataRoot() / "fvc2000_db1b" / (std::to_string(finger) + "_" + std::to_string(impression) + ".pgm"),
                bmp)) {
    Die("cannot read the development prints (KZV_FINGERPRINT_DIR)");
  }
  ApiHandle raw{};
  if (BRELBMP2RawData(bmp.c_str(), &raw) != 0) Die("BRELBMP2RawData failed");
  return raw;
}

ApiHandle* g_enrol_raw = nullptr;

int HandInOnce(int* flag, ApiHandle* raw) {
  if (raw == nullptr || *flag == 1 || g_enrol_raw == nullptr) return 11150;
  // The enrolment takes the handle it is given: a copy of the picture.
  *raw = *g_enrol_raw;
  g_enrol_raw = nullptr;
  return 0;
}

Site& BuiltSite() {
  static Site site = [] {
    Site s;
    s.root = fs::temp_directory_path() / ("brel-exports-bench-" + std::to_string(::getpid()));
    static const fs::path scratch = s.root;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch, ec);
    });
    const fs::path brel_folder = s.root / "filiale" / "brel";
    fs::create_directories(brel_folder);
    ::chmod(brel_folder.c_str(), 0700);
    ::setenv("KZV_REGISTRY_ROOT", (s.root / "registry").c_str(), 1);
    const kzv::Registry hive((s.root / "registry").string());
    kzv::RegistryKey key;
    if (!brel::WriteDefaultSettings(hive) || !brel::WriteSettingsFolder(hive, brel_folder.string()) ||
        hive.CreateKey(std::string(brel::kSdkKey) + "\\BiometricProcessing\\Enroll", &key) != kzv::RegStatus::kOk ||
        key.SetDword("MaxReferences", 1) != kzv::RegStatus::kOk) {
      Die("cannot write brel's settings");
    }
    s.probes[0] = RawOf(s, 101, 8);
    s.probes[1] = RawOf(s, 102, 8);
    if (BRELProcess(&s.probes[0], &s.live) != 0) Die("the probe is not processed");
    ApiHandle stored_raw = RawOf(s, 101, 2);
    ApiHandle stored{};
    if (BRELProcess(&stored_raw, &stored) != 0) Die("the reference is not processed");
    if (BRELGetBioData(nullptr, nullptr, &stored, &s.reference) != 0) Die("no reference block");
    BRELFree(&stored);
    if (BRELAcquireArchive((s.root / "users").c_str(), BREL_ARCHIVE_APPEND, &s.archive) != 0) Die("no archive");
    ApiHandle enrol_raw = RawOf(s, 101, 3);
    g_enrol_raw = &enrol_raw;
    ApiUserRecord user{};
    std::strcpy(user.ID, "1");
    if (BRELOffLineEnrollment(&s.archive, &user, HandInOnce) != 0) Die("the user is not enrolled");
    return s;
  }();
  return site;
}

void BM_Process(benchmark::State& state) {
  Site& site = BuiltSite();
  // The fingers take turns across runs too: the set-up kept finger 101
  // last, so finger 102 comes first.
  static size_t next = 1;
  for (auto _ : state) {
    ApiHandle bio{};
    const int rc = BRELProcess(&site.probes[next++ % 2], &bio);
    if (rc != 0) {
      state.SkipWithError(("BRELProcess answered " + std::to_string(rc)).c_str());
      break;
    }
    BRELFree(&bio);
  }
}

void BM_VerifyVersusBioData(benchmark::State& state) {
  Site& site = BuiltSite();
  for (auto _ : state) {
    int rejected = -1, score = -1;
    const int rc = BRELVerifyVersusBioData(&site.live, &site.reference, &rejected, &score);
    if (rc != 0 || rejected != 0) {
      state.SkipWithError(("BRELVerifyVersusBioData answered " + std::to_string(rc)).c_str());
      break;
    }
  }
}

void BM_Verify(benchmark::State& state) {
  Site& site = BuiltSite();
  for (auto _ : state) {
    int rejected = -1;
    const int rc = BRELVerify(&site.archive, &site.live, "1", &rejected);
    if (rc != 0 || rejected != 0) {
      state.SkipWithError(("BRELVerify answered " + std::to_string(rc)).c_str());
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* fixed = std::getenv("BREL_BENCH_ITERATIONS");
  const long iterations = fixed != nullptr ? std::atol(fixed) : 0;
  for (auto [name, fn] :
       {std::pair{"BM_Process", &BM_Process}, std::pair{"BM_VerifyVersusBioData", &BM_VerifyVersusBioData},
        std::pair{"BM_Verify", &BM_Verify}}) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMicrosecond);
    if (iterations > 0) b->Iterations(iterations);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
