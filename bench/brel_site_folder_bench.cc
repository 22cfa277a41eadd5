// What the site rule costs the library at each read of its settings and
// each write of its template, one core: the rule itself
// (kzv::FindSiteFolderFault: the folder's real path, then every folder up
// to "/") against the library's look through SiteFolderGuard, which
// answers a folder that passed from what it kept while none of it changed.
// The folder lies as a site's does: /tmp/<scratch>/filialen/filiale/brel.
//
// Run it on one core in a Release build:
//   taskset -c 2 build-release/bin/brel_site_folder_bench
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "brel/system/site_folder_guard.h"
#include "platform/site_folder_check.h"

namespace {

namespace fs = std::filesystem;

const std::string& Folder() {
  static const std::string folder = [] {
    const fs::path root = fs::temp_directory_path() / ("brel-site-bench-" + std::to_string(::getpid()));
    static const fs::path scratch = root;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch, ec);
    });
    const fs::path brel = root / "filialen" / "filiale" / "brel";
    fs::create_directories(brel);
    ::chmod(brel.c_str(), 0700);
    return brel.string();
  }();
  return folder;
}

void BM_SiteRuleEachTime(benchmark::State& state) {
  const std::string& folder = Folder();
  for (auto _ : state) {
    if (kzv::FindSiteFolderFault(folder, ::geteuid())) {
      state.SkipWithError("the folder is refused");
      break;
    }
  }
}
BENCHMARK(BM_SiteRuleEachTime)->Unit(benchmark::kMicrosecond);

void BM_GuardKeptAnswer(benchmark::State& state) {
  const std::string& folder = Folder();
  brel::SiteFolderGuard guard;
  for (auto _ : state) {
    if (guard.Check(folder, brel::FolderUse::kSite)) {
      state.SkipWithError("the folder is refused");
      break;
    }
  }
  state.counters["kept"] = static_cast<double>(guard.kept_answers()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GuardKeptAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
