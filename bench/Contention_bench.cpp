// What threads that work side by side share in the platform layer: the
// open-file table, through which each thread reads its own log line by line,
// and the table of record names, which every record made on any thread looks
// its name up in. Per-thread throughput should stay flat as threads are added.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZOTFile.h"
#include "ZOTUnicodeString.h"
#include "ZOTechAttribute.h"

namespace {

// A log-like file of about 8 MiB of CSI-like lines, made once.
const std::string& LinesFile() {
  static const std::string path = [] {
    const char* t = std::getenv("TMPDIR");
    std::string p = std::string(t && *t ? t : "/tmp") + "/zot_contention_bench." +
                    std::to_string(::getpid()) + ".txt";
    FILE* f = std::fopen(p.c_str(), "w");
    for (int i = 0; f && i < 100000; ++i) {
      std::fprintf(f, "Geometry,Operator,Blend_%05d,12,3.5,1,%d.25,%d.5,0,0,0,8812,0,14,14,0,\n",
                   i % 977, i % 100, i % 90);
    }
    if (f) std::fclose(f);
    std::atexit([] { std::remove(path.c_str()); });
    return p;
  }();
  return path;
}

// Every thread reads the whole file through its own file number; the numbers
// of threads started together are neighbours in the table.
void BM_LinesReadSideBySide(benchmark::State& state) {
  const ZOTUnicodeString path(LinesFile());
  char line[4096];
  int64_t bytes = 0;
  for (auto _ : state) {
    int fn = 0;
    if (ZOTFOpen(path, "r", fn) != 0) {
      state.SkipWithError("cannot open the lines file");
      return;
    }
    while (ZOTFGets(line, sizeof line, fn) == 0) bytes += static_cast<int64_t>(std::strlen(line));
    ZOTFClose(fn);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_LinesReadSideBySide)->ThreadRange(1, 8)->UseRealTime();

// Records made in turn under a few names, as the rows of the sections of a
// log are: each record looks its name up in the process-wide table.
void BM_RecordNamesOnThreads(benchmark::State& state) {
  static const char* const kNames[] = {"Line_1", "CSI", "FileIdentity", "Cache", "Elucidation"};
  size_t k = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    ZOTechAttribute record(kNames[k++ % 5]);
    benchmark::DoNotOptimize(record.Name().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordNamesOnThreads)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
