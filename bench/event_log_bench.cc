// Events per second through the whole event writer: one Protokoll row in a
// real SQLite file (WAL) plus one text-log line, with the export of the
// table every BACKUPZYKLUS rows included.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kzv/database/kzv_schema.h"
#include "kzv/database/event_log_dao.h"
#include "kzv/base/kzv_app.h"

namespace {

class SilentPrompter : public kzv::Prompter {
 public:
  kzv::PromptAnswer Ask(const kzv::PromptRequest&) override { return kzv::PromptAnswer::kOk; }
};

void BM_WriteProtokollEntry(benchmark::State& state) {
  char tmpl[] = "/tmp/kzv_bench_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  std::filesystem::create_directory(dir + "/Log");
  {
    auto db = kzv::dao::Database::Create(dir + "/kzvdaten.mdb");
    kzv::db::CreateKzvSchema(*db);
    kzv::DaoProtokollStore store(*db);
    SilentPrompter prompter;
    CKZVApp app(dir, prompter);
    app.OpenTextLog();
    app.SetProtokollStore(&store);
    app.event_log().SetBackupCycle(static_cast<int>(state.range(0)));
    app.SetSupervisor("Meier");
    long n = 0;
    for (auto _ : state) {
      app.WriteProtokollEntry(CKZVApp::FormatKassiererMessage(2510, "Kassierer Muster", n++ % 99));
    }
    state.SetItemsProcessed(state.iterations());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteProtokollEntry)->Arg(500)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
