// Record layer throughput: a user's stored set written and read, the
// record-language parser alone, and a 224 x 288 picture through BMP.
#include <benchmark/benchmark.h>

#include "brel/records/image_records.h"
#include "brel/records/minutia_list.h"
#include "brel/records/record_language.h"
#include "brel/records/record_set.h"

namespace {

// A typical enrolled user: three minutia lists of 60 minutiae and a comment.
brel::FingerprintObjectSet TypicalSet() {
  // A set with three lists of 60 minutiae built by formula. With i = 5, the third value is 185 -
  // 180 = 5. The list index l shifts the first value, so the lists differ.
  brel::UserDataObject user("Kasse12", "Vor", "Nach", "2", "bench");
  brel::FingerprintObjectSet set(user);
  for (int l = 0; l < 3; ++l) {
    brel::MinutiaList list;
    for (int i = 0; i < 60; ++i) {
      brel::MinutiaRecord m;
      m.Set(3 * i + l, 200 - 2 * i, (i * 37) % 360 - 180, 4, 60 + i % 30, i % 4);
      m.MinNum = i;
      list.Append(m);
    }
    set.Add(&list, 0, 0);
  }
  return set;
}

void BM_SerializeSet(benchmark::State& state) {
  brel::FingerprintObjectSet set = TypicalSet();
  size_t bytes = 0;
  for (auto _ : state) {
    brel::MemoryEntryStore store;
    set.Serialize(store, 0);
    // Only the store's last entry is counted as output.
    bytes += static_cast<size_t>(store.entries().back().data().length());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SerializeSet);

void BM_DeserializeSet(benchmark::State& state) {
  brel::FingerprintObjectSet set = TypicalSet();
  brel::MemoryEntryStore store;
  // The set is serialised once before the loop; each iteration rebuilds a fresh set from the same
  // store.
  set.Serialize(store, 0);
  const auto length = store.entries().back().data().length();
  for (auto _ : state) {
    brel::FingerprintObjectSet back;
    benchmark::DoNotOptimize(back.Deserialize(store));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_DeserializeSet);

void BM_ParseText(benchmark::State& state) {
  brel::FingerprintObjectSet set = TypicalSet();
  brel::MemoryEntryStore store;
  set.Serialize(store, 0);
  // The text of the serialised set feeds the parser directly, without the set layer around it.
  const std::string text(store.entries().back().data().Text());
  for (auto _ : state) {
    int status = 0;
    benchmark::DoNotOptimize(brel::rl::Parse(text, &status));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseText);

void BM_BmpRoundTrip(benchmark::State& state) {
  // A uniform grey picture at value 128. The byte count covers the write and the read, which is
  // 224 × 288 × 2 per iteration.
  brel::GrayImage image(224, 288, 8, 128);
  for (auto _ : state) {
    brel::FingerprintObject plain;
    image.ToRecord(plain);
    brel::GrayImage back;
    back.FromRecord(plain);
    benchmark::DoNotOptimize(back.pixels());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 224 * 288 * 2);
}
BENCHMARK(BM_BmpRoundTrip);

}  // namespace

BENCHMARK_MAIN();
