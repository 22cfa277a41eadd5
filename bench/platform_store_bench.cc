// What the settings stores cost: KZV reads kzv.ini key by key at start,
// tobrak writes a module configuration value by value into the registry.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ini_file.h"
#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;

// Owns one mkdtemp directory, which is removed with everything in it when the benchmark function
// returns.
struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kzv_bench_XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

// 14 sections of 15 keys, about the size of a site's kzv.ini.
std::string SiteIni() {
  // Lines end in CR LF and each section follows a comment line. Values are k * 1000, e.g.
  // KEY14=14000.
  std::string s;
  for (int sec = 0; sec < 14; ++sec) {
    s += "; section " + std::to_string(sec) + "\r\n[SECTION" + std::to_string(sec) + "]\r\n";
    for (int k = 0; k < 15; ++k) s += "KEY" + std::to_string(k) + "=" + std::to_string(k * 1000) + "\r\n";
  }
  return s;
}

void BM_IniGetStringFromFile(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir.path + "/kzv.ini";
  std::ofstream(path, std::ios::binary) << SiteIni();
  // Asks for the last key of the last section, with names in lowercase while the file spells them
  // in uppercase. Every iteration goes through the file API, not through a parsed copy.
  for (auto _ : state) benchmark::DoNotOptimize(kzv::IniGetString(path, "section13", "key14", ""));
}
BENCHMARK(BM_IniGetStringFromFile);

void BM_IniParse(benchmark::State& state) {
  const std::string text = SiteIni();
  for (auto _ : state) {
    // A fresh IniFile each iteration, so the timing covers parsing the whole text and not a lookup
    // in an already parsed copy.
    kzv::IniFile ini;
    ini.Parse(text);
    benchmark::DoNotOptimize(ini.GetInt("SECTION7", "KEY7", 0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IniParse);

void BM_IniWriteString(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir.path + "/kzv.ini";
  std::ofstream(path, std::ios::binary) << SiteIni();
  int i = 0;
  // The counter makes each write a new value, so the file content changes on every iteration.
  for (auto _ : state) kzv::IniWriteString(path, "SECTION5", "KEY5", std::to_string(i++));
}
BENCHMARK(BM_IniWriteString);

void BM_RegistrySetDword(benchmark::State& state) {
  TempDir dir;
  // The registry is backed by the temporary directory, so each benchmark starts from an empty
  // store.
  kzv::Registry reg(dir.path);
  kzv::RegistryKey key;
  reg.CreateKey("SOFTWARE\\marwold\\tobrak^_1\\module1\\Timeouts", &key);
  uint32_t v = 0;
  for (auto _ : state) key.SetDword("0x1401", v++);
}
BENCHMARK(BM_RegistrySetDword);

void BM_RegistryQueryDword(benchmark::State& state) {
  TempDir dir;
  kzv::Registry reg(dir.path);
  kzv::RegistryKey key;
  reg.CreateKey("SOFTWARE\\marwold\\tobrak^_1\\module1\\Timeouts", &key);
  // Sixteen value names from "0x1410" to "0x1425"; i = 5 gives "0x1415", the name queried below,
  // so the lookup finds an existing value among several.
  for (int i = 0; i < 16; ++i) key.SetDword("0x14" + std::to_string(10 + i), 5000);
  uint32_t out = 0;
  for (auto _ : state) {
    key.QueryDword("0x1415", &out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RegistryQueryDword);

}  // namespace

BENCHMARK_MAIN();
