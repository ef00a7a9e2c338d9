// The steps pass over the collected CSI rows of a run: every ".Steps.csv"
// line and the step sums, into memory and into a file written as it goes
// (as GlobalDump writes it). Args: logs, rows per log, threads of the pass
// (0: the default); the steps (Category, Type, Name) are drawn from 2400 that
// recur across logs. Prints rows/s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ZOTAtomicFile.h"
#include "ZOTechAttribute.h"
#include "ZOTechMeta.h"
#include "ZOTechSet.h"
#include "ZOTechSetOfChar.h"
#include "oper_ZOTOPAMeasure.h"
#include "summary/ZOTOPAMeasure_Steps.h"

namespace {

ZOTechMeta Text(const char* name) { return ZOTechMeta(name, ZOTFormatUnicode, 1); }

// The collected CSI list of `logs` logs of `rows` rows each, as the parse
// and Sum leave it: the log's key values first, then the measures.
void FillCollected(oper_ZOTOPAMeasure& oper, int logs, int rows) {
  const ZOTechMeta keys[] = {Text("Framework"), Text("TestCases"), Text("DataURL"), Text("With")};
  const ZOTechMeta category = Text("Category"), type = Text("Type"), name = Text("Name");
  const ZOTechMeta measures[] = {Text("#Measures"),  Text("MeanDepth"),      Text("ELPS(ms)"),
                                 Text("CPU(ms)"),    Text("MaxDisk(Bytes)"), Text("Ticks"),
                                 Text("ObjCreated"), Text("ObjDeleted"),     Text("HeapBytes")};
  static const char* kCategories[] = {"Topology", "Geometry", "Blend", "Boolean", "IO", "Mesh"};
  static const char* kTypes[] = {"Operator", "Query", "Update", "Check"};
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int l = 0; l < logs; ++l) {
    ZOTechSet* set = new ZOTechSet(std::string_view("@CSI"));
    const std::string keyValues[] = {"FwGeom.tst", "TC_" + std::to_string(l),
                                     "data/models/model_" + std::to_string(l) + ".model", "opt=3"};
    for (int r = 0; r < rows; ++r) {
      ZOTechAttribute* row = new ZOTechAttribute("2Category");
      for (int k = 0; k < 4; ++k) row->SetUnicode(keys[k], std::string_view(keyValues[k]), 0);
      const unsigned step = next() % 2400;
      row->SetUnicode(category, kCategories[step % 6], 0);
      row->SetUnicode(type, kTypes[step / 6 % 4], 0);
      row->SetUnicode(name, std::string_view("Operation_" + std::to_string(step / 24)), 0);
      for (const ZOTechMeta& m : measures) {
        row->SetUnicode(m, std::string_view(std::to_string(next() % 100000)), 0);
      }
      set->AddValue(row);
      row->Release();
    }
    oper._CollectedCSI.Append(set);
    set->Release();
  }
}

void SetRates(benchmark::State& state) {
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.range(0) * state.range(1)),
                         benchmark::Counter::kIsIterationInvariantRate);
}

void BM_StepsPassToMemory(benchmark::State& state) {
  oper_ZOTOPAMeasure oper;
  FillCollected(oper, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  size_t bytes = 0;
  for (auto _ : state) {
    ZOTOPAMeasure_StepTable table(static_cast<int>(state.range(2)));
    ZOTechSetOfChar text;
    if (!table.BuildSteps(oper._CollectedCSI, text)) state.SkipWithError("BuildSteps");
    bytes = text.Size();
    benchmark::DoNotOptimize(table.RowCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  SetRates(state);
}

void BM_StepsPassToFile(benchmark::State& state) {
  oper_ZOTOPAMeasure oper;
  FillCollected(oper, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("zotopa_steps_bench_" + std::to_string(getpid()) + ".csv"))
                               .string();
  size_t bytes = 0;
  for (auto _ : state) {
    ZOTOPAMeasure_StepTable table(static_cast<int>(state.range(2)));
    ZOTAtomicFile file;
    if (file.Open(ZOTUnicodeString(path)) != 0 || !table.BuildSteps(oper._CollectedCSI, file) ||
        file.Commit() != 0) {
      state.SkipWithError("steps file");
      break;
    }
    bytes = std::filesystem::file_size(path);
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  SetRates(state);
}

}  // namespace

// Many small logs and a few large ones, on one thread and on the default.
BENCHMARK(BM_StepsPassToMemory)
    ->Args({100, 1000, 0})
    ->Args({1000, 1000, 1})
    ->Args({1000, 1000, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepsPassToFile)
    ->Args({100, 1000, 0})
    ->Args({1000, 1000, 1})
    ->Args({1000, 1000, 0})
    ->Args({40, 25000, 1})
    ->Args({40, 25000, 0})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
