// Where the time of --changes goes over a history of kept nights: reading
// the nights' summary files into the history, then the change points of
// every series on 1 thread and on all, then the grouping. One run, one table:
//
//   changes_timing DIR [THREADS]
//
// DIR holds the nights (as made by make_history, e.g. 2000 test cases of 50
// steps and 12 measures: 100,000 step rows a night). THREADS defaults to
// the processors.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchClock.h"
#include "Changes.h"
#include "History.h"
#include "Run.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: changes_timing DIR [THREADS]\n", stderr);
    return 2;
  }
  const int threads =
      argc > 2 ? std::atoi(argv[2]) : static_cast<int>(std::thread::hardware_concurrency());
  std::vector<std::string> dirs;
  std::string error;
  if (!verdict::HistoryDirectories(argv[1], "", &dirs, &error)) {
    std::fprintf(stderr, "changes_timing: %s\n", error.c_str());
    return 1;
  }
  auto history = std::make_shared<verdict::History>();
  const auto t0 = bench::Clock::now();
  double read = 0, add = 0;
  for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) {
    verdict::NightRun run;
    const auto r = bench::Clock::now();
    if (!verdict::LoadNight(*d, "ZOTOPAMeasure", &run, &error)) {
      std::fprintf(stderr, "changes_timing: %s\n", error.c_str());
      return 1;
    }
    read += bench::Seconds(r);
    const auto a = bench::Clock::now();
    history->AddOlderNight(run);
    add += bench::Seconds(a);
  }
  const double load = bench::Seconds(t0);
  const size_t rows = history->Rows(verdict::Level::kCaseStep).size();
  const size_t measures = history->Measures(verdict::Level::kCaseStep).size();
  std::printf("%zu nights, %zu step rows x %zu measures\n", dirs.size(), rows, measures);
  std::printf(
      "%-34s %9.2f s  (files read and parsed %.2f s, added to the history %.2f s,\n"
      "%-34s %9s    each night's rows let go %.2f s)\n",
      "read the nights into the history", load, read, add, "", "", load - read - add);
  std::printf("%-34s %9s    peak %6.0f MiB\n", "", "", bench::PeakMiB());
  verdict::ToleranceRules rules;
  for (int t : {1, threads}) {
    verdict::ChangeOptions options;
    options.threads = t;
    const auto a = bench::Clock::now();
    const verdict::ChangeReport report = verdict::FindChanges(history, rules, options);
    const double all = bench::Seconds(a);
    verdict::ChangeReport regroup = report;
    const auto c = bench::Clock::now();
    verdict::GroupChanges(&regroup);
    const double group = bench::Seconds(c);
    std::printf("%-34s %9.2f s  (%zu series, %zu points, %zu groups; grouping %.3f s)\n",
                ("change points, " + std::to_string(t) + " thread(s)").c_str(), all, report.series,
                report.points.size(), report.groups.size(), group);
  }
  std::printf("%-34s %9s    peak %6.0f MiB\n", "", "", bench::PeakMiB());
  return 0;
}
