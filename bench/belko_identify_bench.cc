// Identification by the fingerprint plug-in over 100 enrolled persons
// (three references each), on one core: the whole operation as the worker
// runs it (process the live image, then compare it with every stored
// reference), and processing alone for comparison. References come from
// the development images through brel, mapped into the sensor's grey range
// as its frames are; the live image is read from a file instead of the
// sensor. Two live images of different fingers take turns: brel refuses a
// print too close to the one it processed before.
//
// Run it on one core: taskset -c 2 build-rel/bin/belko_identify_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pgm_bmp.h"
#include "brel.h"
#include "brel/api/default_settings.h"
#include "platform/event.h"
#include "platform/registry.h"
#include "plugins/belko1dll/belko_module.h"
#include "plugins/belko1dll/brel_linked.h"
#include "plugins/reader_module.h"

namespace {

namespace fs = std::filesystem;
namespace rm = reader_module;

// $KZV_FINGERPRINT_DIR, else the folder the build found the prints in.
fs::path DataRoot() {
  if (const char* dir = std::getenv("KZV_FINGERPRINT_DIR"); dir != nullptr && *dir != '\0') return dir;
  return KZV_FINGERPRINT_DIR;
}

using kzv::bench::PgmToBmp;

// brel with files for a sensor: the captures give the probe images in turn.
class FileSensorBrel : public belko::BrelApi {
 public:
  explicit FileSensorBrel(std::vector<std::string> probes) : probes_(std::move(probes)), brel_(belko::Brel()) {}
  int AcquireDevice(belko::BrelHandle* device) override {
    std::snprintf(device->tag, sizeof device->tag, "Device");
    device->cell = 1;
    return 0;
  }
  int ReleaseDevice(belko::BrelHandle* device) override {
    *device = belko::BrelHandle{};
    return 0;
  }
  int Capture(belko::BrelHandle*, belko::BrelHandle* raw, int) override {
    const std::string& probe = probes_[next_++ % probes_.size()];
    return BRELBMP2RawData(probe.c_str(), reinterpret_cast<ApiHandle*>(raw));
  }
  int Process(belko::BrelHandle* raw, belko::BrelHandle* bio) override { return brel_.Process(raw, bio); }
  int GetPixel(belko::BrelHandle* raw, int* w, int* h, const uint8_t** p) override {
    return brel_.GetPixel(raw, w, h, p);
  }
  int RawData2BMP(const std::string&, belko::BrelHandle*) override { return 0; }  // no bitmaps while measuring
  int Free(belko::BrelHandle* handle) override { return brel_.Free(handle); }
  int GetBioData(belko::BrelHandle* bio, std::vector<uint8_t>* data) override { return brel_.GetBioData(bio, data); }
  int VerifyVersusBioData(belko::BrelHandle* bio, const uint8_t* data, int size, int* rejected, int* score) override {
    return brel_.VerifyVersusBioData(bio, data, size, rejected, score);
  }
  int Test(belko::BrelHandle*, int* count) override {
    *count = 0;
    return 0;
  }
  std::string ErrorText(int code) override { return brel_.ErrorText(code); }

 private:
  std::vector<std::string> probes_;
  size_t next_ = 0;
  belko::BrelApi& brel_;
};

// The BioData of one image, or empty.
std::vector<uint8_t> BioData(const std::string& bmp) {
  ApiHandle raw{}, bio{};
  std::vector<uint8_t> block;
  if (BRELBMP2RawData(bmp.c_str(), &raw) == 0 && BRELProcess(&raw, &bio) == 0) {
    belko::Brel().GetBioData(reinterpret_cast<belko::BrelHandle*>(&bio), &block);
  }
  BRELFree(&bio);
  BRELFree(&raw);
  return block;
}

struct Site {
  fs::path dir;
  std::vector<std::string> probes;  // impression 8 of the first finger of each set
  int persons = 0;
};

// 100 persons from the 20 fingers of both sets, three impressions each,
// chosen differently for each person of a finger; impression 8 stays
// unseen. The probes' fingers (101) stand for one person each, so a probe
// that matches is identified; of the others, 102-105 give six persons,
// 106-110 five.
Site& BuiltSite() {
  static Site site = [] {
    Site s;
    s.dir = fs::temp_directory_path() / ("belko-bench-" + std::to_string(::getpid()));
    static const fs::path scratch = s.dir;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch, ec);
    });
    fs::create_directories(s.dir / "Daten");
    fs::create_directories(s.dir / "bmp");
    fs::create_directories(s.dir / "etc");
    // brel's settings as a site has them, its template file in the scratch folder.
    ::setenv("KZV_REGISTRY_ROOT", (s.dir / "registry").c_str(), 1);
    const kzv::Registry hive((s.dir / "registry").string());
    if (!brel::WriteDefaultSettings(hive) || !brel::WriteSettingsFolder(hive, (s.dir / "etc").string())) {
      std::fprintf(stderr, "belko_identify_bench: cannot write brel's settings\n");
      std::exit(1);
    }
    const int triples[6][3] = {{1, 2, 3}, {4, 5, 6}, {2, 5, 7}, {3, 6, 7}, {1, 4, 7}, {2, 4, 6}};
    for (const char* set : {"fvc2000_db1b", "fvc2000_db3b"}) {
      for (int finger = 101; finger <= 110; ++finger) {
        std::vector<std::vector<uint8_t>> blocks(9);
        for (int imp = 1; imp <= 8; ++imp) {
          const std::string name = std::string(set) + "_" + std::to_string(finger) + "_" + std::to_string(imp);
          const fs::path bmp = s.dir / "bmp" / (name + ".bmp");
          PgmToBmp(DataRoot() / set / (std::to_string(finger) + "_" + std::to_string(imp) + ".pgm"), bmp);
          if (imp < 8) blocks[imp] = BioData(bmp.string());
          if (finger == 101 && imp == 8) s.probes.push_back(bmp.string());
        }
        const int persons_of_finger = finger == 101 ? 1 : finger <= 105 ? 6 : 5;
        for (int t = 0; t < persons_of_finger; ++t) {
          belko::Reference ref{};
          int slot = 0;
          for (int imp : triples[t]) {
            const auto& b = blocks[imp];
            if (b.empty() || b.size() > 255) continue;
            ref[slot * 256] = static_cast<uint8_t>(b.size());
            std::copy(b.begin(), b.end(), ref.begin() + slot * 256 + 1);
            ++slot;
          }
          char name[32];
          std::snprintf(name, sizeof name, "P%s%d_%d", set[12] == '1' ? "a" : "b", finger, t);
          std::ofstream(s.dir / "Daten" / (std::string(name) + ".FPR"), std::ios::binary)
              .write(reinterpret_cast<char*>(ref.data()), 768);
          ++s.persons;
        }
      }
    }
    return s;
  }();
  return site;
}

void BM_IdentifyAmong100(benchmark::State& state) {
  Site& site = BuiltSite();
  FileSensorBrel brel(site.probes);
  belko::ModuleOptions options;
  options.brel = &brel;
  options.work_dir = site.dir.string();
  options.manual = true;
  options.debug_socket = (site.dir / "nobody.sock").string();
  belko::BelkoModule module(options);
  std::vector<uint8_t> open(8, 0);  // no event: nothing waits for a host
  module.Command(rm::kCmdOpen, open.data(), 8);
  const uint8_t address = 1;
  int64_t identified = 0;
  uint8_t name[21] = {1};
  for (auto _ : state) {
    module.Command(rm::kCmdIdentify, &address, 1);
    module.Tick();
    identified += module.ModuleInfoCode() == rm::kMsgIdentifyOk ? 1 : 0;
  }
  state.SetLabel(module.GetData(rm::kDataName, name, 21) ? std::string(reinterpret_cast<char*>(name + 1)) : "nobody");
  state.counters["persons"] = site.persons;
  // The share of identifications that ended 70 (the probe's person found,
  // no other within 25.0).
  state.counters["identified"] = static_cast<double>(identified) / static_cast<double>(state.iterations());
  module.Command(rm::kCmdClose, nullptr, 0);
}
BENCHMARK(BM_IdentifyAmong100)->Unit(benchmark::kMillisecond);

void BM_ProcessLiveImageOnly(benchmark::State& state) {
  Site& site = BuiltSite();
  size_t next = 0;
  for (auto _ : state) {
    ApiHandle raw{}, bio{};
    BRELBMP2RawData(site.probes[next++ % site.probes.size()].c_str(), &raw);
    BRELProcess(&raw, &bio);
    BRELFree(&bio);
    BRELFree(&raw);
  }
}
BENCHMARK(BM_ProcessLiveImageOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
