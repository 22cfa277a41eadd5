// The exports of libbrel.so on a site as kzv-admin sets it up (the
// registry's SettingsFolder naming SITE/brel, owner-only, with the
// template of the last finger in it), one core: BRELProcess of a capture
// (settings read, extraction, template step), BRELVerifyVersusBioData
// against a reference block, BRELVerify against a folder archive with
// one user, and an identification as the reader plug-in makes it: the
// live finger against the reference blocks of 200 users, one
// BRELVerifyVersusBioData each. Only the public exports are used, so that
// the same file measures an older library side by side.
//
// Run it on one core in a Release build:
//   taskset -c 2 build-release/bin/brel_exports_bench
// BREL_BENCH_ITERATIONS=N runs every benchmark exactly N times (for a
// timing of the whole process from outside). BREL_BENCH_OWN_GROUP=1 opens
// the folder above the registry store and the settings folder to the
// account's own group (0775, 0770), as a site made under umask 002 has
// them: the site rule then also asks who is in that group.
// BREL_BENCH_LINKED=1 names the registry store and the settings folder
// through the account's own links in the site's folder, as a site set up
// through a link has them: the rule then also looks at the links.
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
    if (const char* own = std::getenv("BREL_BENCH_OWN_GROUP"); own != nullptr && std::atoi(own) != 0) {
      for (const auto& [folder, mode] : {std::pair{s.root, 0775}, std::pair{brel_folder, 0770}}) {
        if (::chown(folder.c_str(), static_cast<uid_t>(-1), ::getegid()) != 0 ||
            ::chmod(folder.c_str(), static_cast<mode_t>(mode)) != 0) {
          Die("cannot open the site's folders to the account's group");
        }
      }
    }
    fs::path store = s.root / "registry";
    fs::path named_folder = brel_folder;
    if (const char* linked = std::getenv("BREL_BENCH_LINKED"); linked != nullptr && std::atoi(linked) != 0) {
      fs::create_directories(store);
      std::error_code ec;
      fs::create_directory_symlink(store, s.root / "registry-verweis", ec);
      if (!ec) fs::create_directory_symlink(brel_folder, s.root / "brel-verweis", ec);
      if (ec) Die("cannot link the store and the settings folder");
      store = s.root / "registry-verweis";
      named_folder = s.root / "brel-verweis";
    }
    ::setenv("KZV_REGISTRY_ROOT", store.c_str(), 1);
    const kzv::Registry hive(store.string());
    kzv::RegistryKey key;
    if (!brel::WriteDefaultSettings(hive) || !brel::WriteSettingsFolder(hive, named_folder.string()) ||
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

// The reference blocks of 200 users: ten fingers' blocks, each standing
// for twenty users.
constexpr int kIdentifyUsers = 200;
constexpr int kIdentifyFingers = 10;

const std::vector<ReferenceBlock>& UserBlocks() {
  static const std::vector<ReferenceBlock> blocks = [] {
    Site& site = BuiltSite();
    std::vector<ReferenceBlock> fingers;
    for (int f = 0; f < kIdentifyFingers; ++f) {
      ApiHandle raw = RawOf(site, 101 + f, 4);
      ApiHandle bio{};
      if (BRELProcess(&raw, &bio) != 0) Die("a user's finger is not processed");
      ReferenceBlock block{};
      if (BRELGetBioData(nullptr, nullptr, &bio, &block) != 0) Die("no user's block");
      BRELFree(&bio);
      BRELFree(&raw);
      fingers.push_back(block);
    }
    std::vector<ReferenceBlock> users;
    for (int u = 0; u < kIdentifyUsers; ++u) users.push_back(fingers[u % kIdentifyFingers]);
    return users;
  }();
  return blocks;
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

void BM_Identify200(benchmark::State& state) {
  Site& site = BuiltSite();
  const std::vector<ReferenceBlock>& users = UserBlocks();
  for (auto _ : state) {
    int found = 0;
    for (const ReferenceBlock& user : users) {
      int rejected = -1, score = -1;
      ReferenceBlock block = user;
      const int rc = BRELVerifyVersusBioData(&site.live, &block, &rejected, &score);
      if (rc != 0) {
        state.SkipWithError(("BRELVerifyVersusBioData answered " + std::to_string(rc)).c_str());
        return;
      }
      found += rejected == 0 ? 1 : 0;
    }
    state.counters["found"] = found;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* fixed = std::getenv("BREL_BENCH_ITERATIONS");
  const long iterations = fixed != nullptr ? std::atol(fixed) : 0;
  for (auto [name, fn] :
       {std::pair{"BM_Process", &BM_Process}, std::pair{"BM_VerifyVersusBioData", &BM_VerifyVersusBioData},
        std::pair{"BM_Verify", &BM_Verify}, std::pair{"BM_Identify200", &BM_Identify200}}) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMicrosecond);
    if (iterations > 0) b->Iterations(iterations);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
