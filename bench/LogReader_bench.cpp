// Log reader throughput on a generated realistic log: the elucidation
// sections, a few other sections and a CSI table. Prints MB/s and lines/s
// for the bare line reads (the floor), the parse alone and whole RunSlave
// calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "VizoDuvo.h"
#include "VizoDuvoFile.h"
#include "ZOTFile.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"
#include "reader/ZOTOPAMeasure_LogReader.h"

namespace {

// A log of `rows` CSI rows, the elucidation sections of a real run around
// it. Returns its text and counts its lines.
std::string MakeLog(int rows, long& lines) {
  std::string log;
  lines = 0;
  // Text enters the log only through this lambda, so `lines` always equals the number of newlines
  // in it.
  auto line = [&](const std::string& text) {
    log += text;
    log += '\n';
    ++lines;
  };
  line("@ElucidationTags");
  line(
      "Framework,GeomKernel.tst,TestCases,Blend_0042_fillet_chain,DataURL,"
      "\"data/parts/fillet_chain_0042.model\",Where,host-17,How,Release,What,Blend,"
      "With,\"opt=3 threads=4\",When,2026-12-22 15:00:00,Why,nightly,Who,ci,");
  line("@ElucidationFeedbacks");
  line("Elapsed_ms,18342,CPU_ms,17211,Modules,214,GetPLXLevel,3,ElucidationRoots,12,");
  line("ElucidationMeasures,4817,ElucidationELPS,18011,ElucidationCPU,16980,");
  line("ElucidationTicks,83422117,Lucid_Elapsed,18340,Lucid_CPU,17209,Lucid_Ticks,8342211,");
  line("WorkingSetGlobalPEAK,734003200,DataURLBytes,1838211,HeapBytesPEAK,512110592,");
  line("HeapLeakBytesPEAK,0,Ticks,83422117,#Errors,0,ObjectBytes,22818211,ModulesBytes,9182311,");
  line("@Environment,Machine,");
  for (int i = 0; i < 20; ++i) {
    line("Variable_" + std::to_string(i) + ",\"value of variable " + std::to_string(i) + "\",");
  }
  line("@DLL");
  for (int i = 0; i < 50; ++i)
    line("libmodule" + std::to_string(i) + ".so,1.0." + std::to_string(i) + ",");
  line(
      "@CSI,Category,Type,Name,#Measures,MeanDepth,MinimalHistory,ELPS(ms),CPU(ms),"
      "MeanDisk(Bytes),MaxDisk(Bytes),#Errors,Ticks,WorkingSetDelta,ObjCreated,ObjDeleted,"
      "DLL(Delta),HeapBytes,");
  static const char* kCategories[] = {"Topology", "Geometry", "Blend", "Boolean", "IO"};
  static const char* kTypes[] = {"Operator", "Query", "Update", "Check"};
  // Categories, types and operation names recur every 5, 4 and 97 rows, while the Step prefix
  // differs in each row.
  for (int r = 0; r < rows; ++r) {
    std::string row = "Step" + std::to_string(r) + ",";
    row += kCategories[r % 5];
    row += ",";
    row += kTypes[r % 4];
    row += ",\"Operation_" + std::to_string(r % 97) + "::Run\",";
    const long long v = 1000 + r * 37;
    // Fourteen numbers, one for each heading from #Measures to HeapBytes and in that order, so a
    // new column needs a change in both places. For r = 2, v is 1074 and the row goes on 74, 3, 0,
    // 1074, 966, 13962, 31146, 0: CPU is nine tenths of ELPS and #Errors stays zero. The LL
    // suffixes keep the elements of one type, which the braced list needs.
    for (long long x : {v % 500, v % 7, v % 3, v, v * 9 / 10, v * 13, v * 29, 0LL, v * 977,
                        v * 4096, v * 3, v * 2, r % 11LL, v * 64}) {
      row += std::to_string(x);
      row += ",";
    }
    line(row);
  }
  line("@GMErrors");
  line("none,");
  return log;
}

// Owns a directory on disk for as long as it lives. The name joins the process id and the row
// count, so two objects with the same row count must not live at once: the first destructor would
// remove the files of the other.
struct LogFile {
  std::string dir;
  std::string path;
  long lines = 0;
  size_t bytes = 0;
  explicit LogFile(int rows) {
    dir = (std::filesystem::temp_directory_path() /
           ("zotopa_bench_" + std::to_string(getpid()) + "_" + std::to_string(rows)))
              .string();
    std::filesystem::create_directories(dir);
    path = dir + "/bench.log";
    const std::string log = MakeLog(rows, lines);
    bytes = log.size();
    // The temporary stream closes at the end of this statement, so the whole text is written out
    // before a benchmark opens the file.
    std::ofstream(path, std::ios::binary) << log;
  }
  ~LogFile() { std::filesystem::remove_all(dir); }
};

// Call this after the timing loop, when iterations() holds the final count. Bytes are passed as a
// total over the run, lines as the count of one pass, which the counter flag multiplies by the
// iterations.
void SetRates(benchmark::State& state, const LogFile& log) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * log.bytes);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(log.lines),
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.counters["log_KiB"] = static_cast<double>(log.bytes) / 1024.0;
}

// The floor: the line reads alone.
void BM_ReadLines(benchmark::State& state) {
  LogFile log(static_cast<int>(state.range(0)));
  char buffer[ZOTOPAMeasure_LineBufferSize];
  for (auto _ : state) {
    int fn = 0;
    if (ZOTFOpen(ZOTUnicodeString(log.path), "r", fn) != 0) {
      state.SkipWithError("open");
      break;
    }
    // The reads stop at the first non-zero ZOTFGets or zero ZOTFEof. The summed lengths give the
    // loop a result that DoNotOptimize can keep alive.
    size_t n = 0;
    while (ZOTFGets(buffer, sizeof buffer, fn) == 0 && ZOTFEof(fn) != 0) n += std::strlen(buffer);
    benchmark::DoNotOptimize(n);
    ZOTFClose(fn);
  }
  SetRates(state, log);
}

// The parse into a fresh report: sections, line records, captures,
// case-study record and CSI rows.
void BM_ParseLog(benchmark::State& state) {
  LogFile log(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new report for each pass keeps rows from piling up across iterations; making and
    // destroying it is part of the time.
    report_ZOTOPAMeasure report(nullptr);
    report._FileName = ZOTUnicodeString(log.path);
    ZOTOPAMeasure_LogParse parse(report);
    int fn = 0;
    if (ZOTFOpen(ZOTUnicodeString(log.path), "r", fn) != 0) {
      state.SkipWithError("open");
      break;
    }
    if (parse.ReadLines(fn) != 0) state.SkipWithError("parse");
    parse.Finish();
    ZOTFClose(fn);
    benchmark::DoNotOptimize(report._CSIList.Size());
  }
  SetRates(state, log);
}

// Whole RunSlave calls: file identity, parse, stream file, cache step and
// closing line (standard output is sent to /dev/null meanwhile).
void BM_RunSlave(benchmark::State& state) {
  LogFile log(static_cast<int>(state.range(0)));
  // The site, its output directory and the file object are shared by all iterations; only the
  // report is new each time.
  VizoDuvo site;
  site._OutputDirectory = ZOTUnicodeString(log.dir + "/out");
  VizoDuvoFile file{ZOTUnicodeString(log.path)};
  // Flushed first, so that text buffered earlier still reaches the real standard output and not
  // /dev/null.
  std::cout.flush();
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  long failures = 0;
  for (auto _ : state) {
    report_ZOTOPAMeasure report(&file);
    report.SetSite(&site);
    if (oper_ZOTOPAMeasure::RunSlave(&report) != 0) ++failures;
  }
  // Text still buffered by stdio has to go out before the descriptor is restored, or it would land
  // in the benchmark's own output.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(null);
  // Reported only once standard output is back; a single failed call marks the whole run as
  // skipped.
  if (failures != 0) state.SkipWithError("RunSlave failed");
  SetRates(state, log);
}

}  // namespace

// The argument is the number of CSI rows. The sections around the table keep their size, so they
// weigh more at 300 rows than at 3000.
BENCHMARK(BM_ReadLines)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseLog)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunSlave)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
