// The verdict against earlier nights at scale: runs of many test cases and
// steps within them, judged against 1, 5 and 20 nights. One run, one table:
//
//   Verdict_bench [cases [steps-per-case]]
//
// Defaults: 2000 test cases of 50 steps (100000 step rows, 7 measures each).
// Per number of nights: the time to add the nights to the history (their
// files already read), the time of the verdict, and the process's peak
// memory so far. The floor is the verdict against one night, as before
// nights were kept.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "BenchClock.h"
#include "History.h"
#include "Verdict.h"

namespace {

using bench::Clock;
using bench::PeakMiB;
using bench::Seconds;

// One night: each figure jitters by up to 10% around a base of its own.
verdict::Run Night(int cases, int steps, std::mt19937* rng) {
  auto figure = [&](int base) {
    return std::to_string(base + static_cast<int>((*rng)() % (base / 10 + 1)));
  };
  std::string caseText = "Framework,TestCases,DataURL,With,Elapsed_ms,CPU_ms,HeapBytesPEAK,\n";
  std::string stepText =
      "Framework,TestCases,DataURL,With,Category,Type,Name,#Measures,ELPS(ms),CPU(ms),Ticks,"
      "HeapBytes,WorkingSetDelta,#Errors,\n";
  for (int c = 0; c < cases; ++c) {
    const std::string key = "Fw.tst,TC" + std::to_string(c) + ",data/" + std::to_string(c) + ",w,";
    caseText += key + figure(1000 + c) + "," + figure(900 + c) + "," + figure(260000000) + ",\n";
    for (int s = 0; s < steps; ++s) {
      stepText += key + "Cat" + std::to_string(s % 7) + ",Type" + std::to_string(s % 3) + ",Step" +
                  std::to_string(s) + ",";
      stepText += figure(10 + s) + "," + figure(100 + s) + "," + figure(90 + s) + "," +
                  figure(300 + s) + "," + figure(250000) + "," + figure(4096) + ",0,\n";
    }
  }
  verdict::Run run;
  std::string error;
  for (const verdict::LevelSpec& spec : verdict::Levels()) {
    verdict::CsvTable csv;
    const int l = static_cast<int>(spec.level);
    if (spec.level == verdict::Level::kCase)
      verdict::ParseSummaryText(caseText, true, &csv);
    else if (spec.level == verdict::Level::kCaseStep)
      verdict::ParseSummaryText(stepText, true, &csv);
    else if (spec.level == verdict::Level::kStep)
      verdict::ParseSummaryText("Category,Type,Name,ELPS(ms),\n", true, &csv);
    if (!verdict::BuildLevelTable(spec, csv, &run.levels[l], &error)) {
      std::fprintf(stderr, "Verdict_bench: %s\n", error.c_str());
      std::exit(1);
    }
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int cases = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int steps = argc > 2 ? std::atoi(argv[2]) : 50;
  if (cases <= 0 || steps <= 0) {
    std::fprintf(stderr, "usage: %s [cases [steps-per-case]]\n", argv[0]);
    return 2;
  }
  std::mt19937 rng(13);
  const verdict::Run current = Night(cases, steps, &rng);
  std::printf("Verdict against nights: %d test cases, %d step rows\n", cases, cases * steps);
  std::printf("%6s | %9s %9s | %9s %7s | %9s\n", "nights", "add (s)", "per night", "verdict",
              "ratio", "peak MiB");
  double floor = 0;
  for (int nights : {1, 5, 20}) {
    auto history = std::make_shared<verdict::History>();
    double add = 0;
    for (int n = 0; n < nights; ++n) {
      verdict::Run night = Night(cases, steps, &rng);  // read, added, let go
      const Clock::time_point start = Clock::now();
      history->AddOlderNight(std::move(night));
      add += Seconds(start);
    }
    const Clock::time_point start = Clock::now();
    const verdict::Verdict v = verdict::Compare(current, history, verdict::ToleranceRules());
    const double judge = Seconds(start);
    if (nights == 1) floor = judge;
    std::printf("%6d | %9.3f %9.3f | %9.3f %7.2f | %9.0f\n", nights, add, add / nights, judge,
                judge / floor, PeakMiB());
    if (v.breaches.size() > static_cast<size_t>(cases) * steps * 7) return 1;  // keeps `v` used
  }
  return 0;
}
