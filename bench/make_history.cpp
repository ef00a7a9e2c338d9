// Nights of summary files with a known truth, for the change points'
// benchmarks, tests and examples: test cases of steps whose figures jitter
// log-normally night by night, with changes planted at known nights.
//
//   make_history OUT [--nights N] [--cases C] [--steps S] [--measures M]
//                [--noise SIGMA] [--noisy-share F] [--noisy SIGMA] [--seed X]
//                [--step-shift NIGHT:STEP:FACTOR] [--case-shift NIGHT:CASE:FACTOR]
//                [--spike NIGHT:CASE:FACTOR]...
//
// Writes OUT/night-01 .. OUT/night-N (four files each, base name
// ZOTOPAMeasure). Defaults: 30 nights, 200 test cases of 20 steps, the 4
// step measures ELPS(ms), CPU(ms), Ticks, HeapBytes (up to 12 with more
// time and memory measures), jitter 3% (15% in a noisy tenth of the test
// cases, 1% for memory), seed 1. A step shift multiplies the step STEP
// (0-based) of every test case from NIGHT (1-based) on; a case shift every
// step of test case CASE; a spike every step of CASE on NIGHT alone.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

struct Shift {
  int night, index;
  double factor;
};

bool ParseShift(const char* text, Shift* s) {
  return std::sscanf(text, "%d:%d:%lf", &s->night, &s->index, &s->factor) == 3 && s->night >= 1 &&
         s->index >= 0 && s->factor > 0;
}

const char* kMeasures[] = {"ELPS(ms)", "CPU(ms)", "Ticks",    "HeapBytes",  "Wait(ms)", "IO(ms)",
                           "GPU(ms)",  "Sys(ms)", "HeapPeak", "WorkingSet", "Lock(ms)", "Net(ms)"};

bool IsMemory(const std::string& m) { return m.find("Heap") == 0 || m == "WorkingSet"; }

int Usage() {
  std::fputs(
      "usage: make_history OUT [--nights N] [--cases C] [--steps S] [--measures M] [--noise "
      "SIGMA]\n"
      "       [--noisy-share F] [--noisy SIGMA] [--seed X] [--step-shift NIGHT:STEP:FACTOR]...\n"
      "       [--case-shift NIGHT:CASE:FACTOR]... [--spike NIGHT:CASE:FACTOR]...\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage();
  const std::filesystem::path out = argv[1];
  int nights = 30, cases = 200, steps = 20, measures = 4;
  double noise = 0.03, noisyShare = 0.1, noisy = 0.15;
  unsigned long seed = 1;
  std::vector<Shift> stepShifts, caseShifts, spikes;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    Shift s{};
    if (a == "--nights")
      nights = std::atoi(v);
    else if (a == "--cases")
      cases = std::atoi(v);
    else if (a == "--steps")
      steps = std::atoi(v);
    else if (a == "--measures")
      measures = std::atoi(v);
    else if (a == "--noise")
      noise = std::atof(v);
    else if (a == "--noisy-share")
      noisyShare = std::atof(v);
    else if (a == "--noisy")
      noisy = std::atof(v);
    else if (a == "--seed")
      seed = std::strtoul(v, nullptr, 10);
    else if (a == "--step-shift" && ParseShift(v, &s))
      stepShifts.push_back(s);
    else if (a == "--case-shift" && ParseShift(v, &s))
      caseShifts.push_back(s);
    else if (a == "--spike" && ParseShift(v, &s))
      spikes.push_back(s);
    else
      return Usage();
  }
  if (nights < 1 || cases < 1 || steps < 1 || measures < 1 || measures > 12) return Usage();
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> gauss(0, 1);
  // Each test case's and step's base figures, and which test cases are noisy.
  std::vector<double> caseBase(cases), stepBase(steps);
  std::vector<char> isNoisy(cases);
  for (int c = 0; c < cases; ++c) {
    caseBase[c] = std::exp(gauss(rng) * 0.5);
    isNoisy[c] = (rng() % 1000) < noisyShare * 1000;
  }
  for (int s = 0; s < steps; ++s) stepBase[s] = 5 + 200 * std::exp(gauss(rng));
  char buf[64];
  for (int n = 1; n <= nights; ++n) {
    std::snprintf(buf, sizeof buf, "night-%02d", n);
    const std::filesystem::path dir = out / buf;
    std::filesystem::create_directories(dir);
    std::ofstream stepsCsv(dir / "ZOTOPAMeasure.Steps.csv"),
        casesCsv(dir / "ZOTOPAMeasure.CaseStudies.csv"),
        stepsDash(dir / "ZOTOPAMeasure.StepsDashBoard.csv"),
        dash(dir / "ZOTOPAMeasure.DashBoard.csv");
    stepsCsv << "Category,Type,Name,#Measures";
    for (int m = 0; m < measures; ++m) stepsCsv << "," << kMeasures[m];
    stepsCsv << ",#Errors,Framework,TestCases,DataURL,With,\n";
    casesCsv << "Framework,TestCases,DataURL,With,Elapsed_ms,CPU_ms,#Errors,\n";
    std::vector<std::vector<double>> stepSums(steps, std::vector<double>(measures, 0));
    double duration = 0;
    for (int c = 0; c < cases; ++c) {
      const double sigma = isNoisy[c] ? noisy : noise;
      double caseFactor = 1;
      for (const Shift& s : caseShifts)
        if (s.index == c && n >= s.night) caseFactor *= s.factor;
      for (const Shift& s : spikes)
        if (s.index == c && n == s.night) caseFactor *= s.factor;
      double elapsed = 0, cpu = 0;
      for (int s = 0; s < steps; ++s) {
        double factor = caseFactor;
        for (const Shift& sh : stepShifts)
          if (sh.index == s && n >= sh.night) factor *= sh.factor;
        std::snprintf(buf, sizeof buf, "Cat%d,Type%d,Step%d,1", s % 5, s % 3, s);
        stepsCsv << buf;
        for (int m = 0; m < measures; ++m) {
          const bool memory = IsMemory(kMeasures[m]);
          const double base = stepBase[s] * caseBase[c] * (memory ? 4096 : 1 + m * 0.1);
          const double v =
              std::round(base * factor * std::exp(gauss(rng) * (memory ? 0.01 : sigma)));
          stepSums[s][m] += v;
          if (m == 0) elapsed += v;
          if (m == 1) cpu += v;
          stepsCsv << "," << v;
        }
        stepsCsv << ",0,Fw" << c % 7 << ".tst,TC" << c << ",data/" << c << ".model,w=1,\n";
      }
      duration += elapsed;
      casesCsv << "Fw" << c % 7 << ".tst,TC" << c << ",data/" << c << ".model,w=1," << elapsed
               << "," << cpu << ",0,\n";
    }
    stepsDash << "Category,Type,Name";
    for (int m = 0; m < measures; ++m) stepsDash << "," << kMeasures[m];
    stepsDash << ",\n";
    for (int s = 0; s < steps; ++s) {
      std::snprintf(buf, sizeof buf, "Cat%d,Type%d,Step%d", s % 5, s % 3, s);
      stepsDash << buf;
      for (int m = 0; m < measures; ++m) stepsDash << "," << stepSums[s][m];
      stepsDash << ",\n";
    }
    dash << "\"Duration(ms)\"," << duration << ",\n\"#CaseStudies\"," << cases << ",\n";
    if (!stepsCsv || !casesCsv || !stepsDash || !dash) {
      std::fprintf(stderr, "make_history: cannot write %s\n", dir.c_str());
      return 1;
    }
  }
  return 0;
}
