// A user archive's daily work over both stores with the keyed cipher:
// adding a user (record set with a minutia list and a picture), finding
// one, and opening an archive of 200 users.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "brel/archive/archive_cipher.h"
#include "brel/archive/entry_stream.h"
#include "brel/archive/user_archive.h"
#include "brel/records/image_records.h"
#include "brel/records/minutia_list.h"

namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the XXXXXX in place, which needs the writable buffer that data() gives since
// C++17. Without a folder the benchmark cannot run, so failure aborts.
std::string Scratch() {
  std::string tmpl = (fs::temp_directory_path() / "brel_archive_bench_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// The KeyedCipher is moved into the wrapper. Archives only hold a raw pointer to it, so the caller
// must keep the returned object alive until the archive is gone.
std::unique_ptr<brel::RecordCipher> Keyed() {
  auto c = std::make_unique<brel::KeyedCipher>(brel::DefaultKeyedCipherIv());
  c->SetKey(brel::DefaultKeyedCipherKey());
  return std::make_unique<brel::ArchiveRecordCipher>(std::move(c));
}

// The 40 minutiae have distinct positions (i*5, i*7) and angles from -180 up to 171. The last Set
// value cycles 0, 1, 2.
brel::FingerprintObjectSet UserSet() {
  brel::UserDataObject user("x", "Anna", "Berg", "3", "");
  user.ID.clear();
  brel::FingerprintObjectSet set(user);
  brel::MinutiaList list;
  for (int i = 0; i < 40; ++i) {
    brel::MinutiaRecord m;
    m.Set(i * 5, i * 7, i * 9 - 180, 1, 60, i % 3);
    list.Append(m);
  }
  set.Add(&list, 0, 0);
  brel::GrayImage picture(224, 288, 8, 128);
  set.Add(&picture, 0, 0);
  return set;
}

// A true database flag opens the store as a single .mdb file through the other constructor.
// Otherwise the store is the path "a" inside the folder.
std::unique_ptr<brel::UserArchive> Open(const std::string& folder, bool database, const char* mode,
                                        brel::RecordCipher* cipher) {
  if (database) return std::make_unique<brel::UserArchive>((folder + "/a.mdb").c_str(), 0, mode, cipher, 7);
  return std::make_unique<brel::UserArchive>((folder + "/a").c_str(), mode, cipher, 7);
}

// The set is built inside the timed loop, so its construction counts. The archive grows by one
// user per iteration.
void BM_AddUser(benchmark::State& state) {
  const std::string folder = Scratch();
  auto cipher = Keyed();
  auto archive = Open(folder, state.range(0) != 0, "a+", cipher.get());
  for (auto _ : state) {
    brel::FingerprintObjectSet set = UserSet();
    if (archive->Add(set, brel::kPolicyNumbered) != 0) state.SkipWithError("Add failed");
  }
  // Resetting first lets the archive close its files before the folder is removed.
  archive.reset();
  fs::remove_all(folder);
}
BENCHMARK(BM_AddUser)->Arg(0)->Arg(1)->ArgNames({"database"})->Unit(benchmark::kMicrosecond);

void BM_FindUser(benchmark::State& state) {
  const std::string folder = Scratch();
  auto cipher = Keyed();
  auto archive = Open(folder, state.range(0) != 0, "a+", cipher.get());
  for (int i = 0; i < 200; ++i) {
    brel::FingerprintObjectSet set = UserSet();
    archive->Add(set, brel::kPolicyNumbered);
  }
  brel::UserDataObject who;
  // Only the ID is set; the lookup runs against the 200 users added above.
  who.ID = "137";
  for (auto _ : state) {
    brel::FingerprintObjectSet set;
    if (archive->Find(who, set, true) != 0) state.SkipWithError("Find failed");
  }
  archive.reset();
  fs::remove_all(folder);
}
BENCHMARK(BM_FindUser)->Arg(0)->Arg(1)->ArgNames({"database"})->Unit(benchmark::kMicrosecond);

void BM_OpenArchiveOf200(benchmark::State& state) {
  const std::string folder = Scratch();
  auto cipher = Keyed();
  {
    auto archive = Open(folder, state.range(0) != 0, "a+", cipher.get());
    for (int i = 0; i < 200; ++i) {
      brel::FingerprintObjectSet set = UserSet();
      archive->Add(set, brel::kPolicyNumbered);
    }
  }
  for (auto _ : state) {
    auto archive = Open(folder, state.range(0) != 0, "r", cipher.get());
    benchmark::DoNotOptimize(archive.get());
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_OpenArchiveOf200)->Arg(0)->Arg(1)->ArgNames({"database"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
