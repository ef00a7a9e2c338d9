// Reading back a large saved set of CSI-like rows and releasing it, as the
// host does with every report's stream: Open places the rows of one reading
// side by side (ZOTechArena), and releasing them frees block by block.
// Arg: rows. Reports rows/s of the timed part.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ZOTMathStream.h"
#include "ZOTechAttribute.h"
#include "ZOTechMeta.h"
#include "ZOTechSet.h"

namespace {

ZOTechMeta Text(const char* name) { return ZOTechMeta(name, ZOTFormatUnicode, 1); }

// The saved bytes of one log's CSI rows: the log's key values shared, then
// a step and its measures, about 100 bytes of values a row.
std::string SavedRows(int rows) {
  const ZOTechMeta keys[] = {Text("Framework"), Text("TestCases"), Text("DataURL")};
  const ZOTechMeta step[] = {Text("Category"), Text("Type"), Text("Name")};
  const ZOTechMeta measures[] = {Text("#Measures"), Text("ELPS(ms)"), Text("CPU(ms)"),
                                 Text("MaxDisk(Bytes)"), Text("Ticks")};
  ZOTRef<ZOTechAttribute> shared =
      ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute(std::string_view()));
  shared->SetUnicode(keys[0], std::string_view("FwGeom"), 0);
  shared->SetUnicode(keys[1], std::string_view("TC_Blend_chain_017"), 0);
  shared->SetUnicode(keys[2], std::string_view("/data/models/part_017.model"), 0);
  ZOTRef<ZOTechSet> set = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet("@CSI"));
  for (int i = 0; i < rows; ++i) {
    ZOTRef<ZOTechAttribute> row =
        ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute(std::string_view("2Category")));
    row->ShareValues(shared.get());
    row->SetUnicode(step[0], std::string_view(i % 3 ? "Geometry" : "Topology"), 0);
    row->SetUnicode(step[1], std::string_view("Operator"), 0);
    const std::string name = "Blend_step_" + std::to_string(i % 240);
    row->SetUnicode(step[2], std::string_view(name), 0);
    for (int m = 0; m < 5; ++m) {
      const std::string value = std::to_string((i * 7919 + m * 104729) % 1000003);
      row->SetUnicode(measures[m], std::string_view(value), 0);
    }
    set->AddValue(row.get());
  }
  ZOTMathStream out(nullptr);
  out.GetImpl()->BootSingleVersion();
  set->Save(out);
  std::string bytes(out.GetLength(), '\0');
  out.GetMemoryCopy(bytes.data());
  return bytes;
}

// Open, then release: the rows read back and freed each iteration.
void BM_SetOpenRelease(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string bytes = SavedRows(rows);
  for (auto _ : state) {
    ZOTMathStream in(bytes.data(), bytes.size(), nullptr);
    ZOTRef<ZOTechSet> set = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet(""));
    if (set->Open(nullptr, in) != 0) state.SkipWithError("Open");
    benchmark::DoNotOptimize(set->SizeOfValue());
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Many readings kept, then all released, as a run's end frees its reports:
// the release alone is timed (with what the allocator gives back to the
// system then, which the next iteration's readings fault in again).
void BM_SetReleaseKept(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string bytes = SavedRows(rows);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<ZOTRef<ZOTechSet>> kept;
    for (int k = 0; k < 20; ++k) {
      ZOTMathStream in(bytes.data(), bytes.size(), nullptr);
      kept.push_back(ZOTRef<ZOTechSet>::Adopt(new ZOTechSet("")));
      if (kept.back()->Open(nullptr, in) != 0) state.SkipWithError("Open");
    }
    state.ResumeTiming();
    kept.clear();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows) * 20,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_SetOpenRelease)->Arg(1000)->Arg(30000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetReleaseKept)->Arg(30000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
