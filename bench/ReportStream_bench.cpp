// The report stream of one large report: WriteSite into memory, ReadSite
// from the bytes, and the round trip through the stream file that every
// in-process log makes (WriteTemporaryFile then ReadTemporaryFile). The
// report is a parsed log: elucidation sections, key/value sections and a CSI
// table of `rows` rows. Prints bytes/s of the stream and rows/s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "VizoDuvoTemp.h"
#include "ZOTFile.h"
#include "ZOTMathStream.h"
#include "format/report_ZOTOPAMeasure.h"
#include "reader/ZOTOPAMeasure_LogReader.h"

namespace {

std::string MakeLog(int rows) {
  std::string log =
      "@ElucidationTags\n"
      "Framework,FwGeom.tst,TestCases,TC_Fillet_0042,DataURL,data/parts/fillet_chain_0042.model,"
      "Where,host-17,How,Release,What,\"Blend on chain\",With,\"opt=3 threads=4\",When,nightly,\n"
      "@ElucidationFeedbacks\n"
      "Elapsed_ms,18342,CPU_ms,17211,Modules,214,GetPLXLevel,3,ElucidationMeasures,4817,\n"
      "Lucid_Elapsed,18340,Lucid_CPU,17209,HeapBytesPEAK,512110592,Ticks,83422117,\n"
      "@RunInfo,written by the harness\n";
  for (int i = 0; i < 40; ++i)
    log += "Key" + std::to_string(i) + ",value " + std::to_string(i) + ",\n";
  log +=
      "@CSI,Category,Type,Name,#Measures,MeanDepth,MinimalHistory,ELPS(ms),CPU(ms),"
      "MeanDisk(Bytes),MaxDisk(Bytes),#Errors,Ticks,WorkingSetDelta,ObjCreated,ObjDeleted,"
      "DLL(Delta),HeapBytes,Thread,\n";
  static const char* kCategories[] = {"Topology", "Geometry", "Blend", "Boolean", "IO"};
  static const char* kTypes[] = {"Operator", "Query", "Update", "Check"};
  for (int r = 0; r < rows; ++r) {
    std::string row = "Step" + std::to_string(r) + "," + kCategories[r % 5] + "," + kTypes[r % 4] +
                      ",Operation_" + std::to_string(r % 97) + ",";
    const long long v = 1000 + r * 37;
    for (long long x : {v % 500, v % 7, v % 3, v, v * 9 / 10, v * 13, v * 29, 0LL, v * 977,
                        v * 4096, v * 3, v * 2, r % 11LL, v * 64}) {
      row += std::to_string(x) + ",";
    }
    log += row + "main,\n";
  }
  return log;
}

// A report holding the parse of a generated log, standard output sent to
// /dev/null while it lives (WriteSite and ReadSite print a line each).
struct LargeReport {
  std::string dir;
  report_ZOTOPAMeasure report{nullptr};
  int savedStdout = -1;

  explicit LargeReport(int rows) {
    dir = (std::filesystem::temp_directory_path() /
           ("zotopa_stream_bench_" + std::to_string(getpid())))
              .string();
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/bench.log";
    std::ofstream(path, std::ios::binary) << MakeLog(rows);
    report._FileName = ZOTUnicodeString(path);
    ZOTOPAMeasure_LogParse parse(report);
    int fn = 0;
    if (ZOTFOpen(ZOTUnicodeString(path), "r", fn) == 0) {
      parse.ReadLines(fn);
      parse.Finish();
      ZOTFClose(fn);
    }
    std::fflush(stdout);
    savedStdout = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~LargeReport() {
    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    report.Clean();
    std::filesystem::remove_all(dir);
    ZOTRemoveRunTempDirectory();
  }
};

void SetRates(benchmark::State& state, size_t streamBytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * streamBytes));
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                benchmark::Counter::kIsIterationInvariantRate);
  state.counters["stream_KiB"] = static_cast<double>(streamBytes) / 1024.0;
}

size_t StreamBytes(report_ZOTOPAMeasure& report) {
  ZOTPLXStream stream;
  report.WriteSite(stream);
  return stream.GetImpl()->Bytes().size();
}

void BM_StreamWrite(benchmark::State& state) {
  LargeReport large(static_cast<int>(state.range(0)));
  const size_t bytes = StreamBytes(large.report);
  for (auto _ : state) {
    ZOTPLXStream stream;
    if (large.report.WriteSite(stream) != 0) state.SkipWithError("WriteSite");
    benchmark::DoNotOptimize(stream.GetLength());
  }
  SetRates(state, bytes);
}

// ReadSite over the bytes (each iteration reads a fresh copy, as a file read
// would give; the copy is timed too).
void BM_StreamRead(benchmark::State& state) {
  LargeReport large(static_cast<int>(state.range(0)));
  ZOTPLXStream written;
  large.report.WriteSite(written);
  const std::string bytes(written.GetImpl()->Bytes());
  report_ZOTOPAMeasure target(nullptr);
  for (auto _ : state) {
    ZOTPLXStream stream{std::string(bytes)};
    if (target.ReadSite(stream) != 0) state.SkipWithError("ReadSite");
  }
  target.Clean();
  SetRates(state, bytes.size());
}

// The in-process round trip: the stream file written, then read back into
// the same report (its lists replaced, not doubled).
void BM_StreamFileRoundTrip(benchmark::State& state) {
  LargeReport large(static_cast<int>(state.range(0)));
  const size_t bytes = StreamBytes(large.report);
  ZOTUnicodeString name;
  large.report.GetReportTemporaryFile(name);
  for (auto _ : state) {
    if (large.report.WriteTemporaryFile() != 0 || large.report.ReadTemporaryFile(name) != 0) {
      state.SkipWithError("round trip");
      break;
    }
  }
  SetRates(state, bytes);
}

}  // namespace

BENCHMARK(BM_StreamWrite)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamRead)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamFileRoundTrip)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
