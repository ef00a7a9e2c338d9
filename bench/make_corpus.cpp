// Writes a deterministic corpus of measurement logs for the whole-run
// benchmark (bench/run-bench):
//
//   make_corpus [--seed N] [--frameworks N] [--jobs N] OUTDIR COUNTxSIZE...
//
// Each COUNTxSIZE group adds COUNT logs of about SIZE bytes each (suffixes K,
// M, G; sizes vary by a quarter either way), for example `330x120K 30x2.6M`.
// The same seed and groups give the same bytes, whatever --jobs says: every
// log draws from its own generator, seeded from the seed and the log's number.
//
// The logs look like a night of a test farm: a kept section of run
// information, both elucidation sections, the passed-over sections (@DLL,
// @GMLeaks, @Operations) and a @CSI table whose header carries non-measure
// columns (Thread, Comment, StartTime) at a place that depends on the
// framework. The steps (Category, Type, Name) come from one pool shared by the
// whole corpus, drawn with a skew, so the same steps recur across logs as
// real steps do. Logs lie under OUTDIR/<framework>/<suite>/, and every file's
// modification time is fixed, so the corpus is the same on every machine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Bumped whenever the bytes written for a given seed and groups change, so
// that cached corpora are regenerated.
constexpr int kCorpusVersion = 1;

// Fixed modification time of every log: 2026-12-01 00:00:00 UTC.
constexpr time_t kLogTime = 1796083200;

// splitmix64: small, fast and the same on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
  // Uniform in [lo, hi].
  int64_t Between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(Below(static_cast<uint64_t>(hi - lo + 1)));
  }
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

 private:
  uint64_t state_;
};

uint64_t Mix(uint64_t a, uint64_t b) {
  Random r(a * 0x100000001b3ULL ^ (b + 0x51ed270b27a5f4c3ULL));
  r.Next();
  return r.Next();
}

struct Group {
  long count = 0;
  uint64_t bytes = 0;
};

struct Step {
  std::string category, type, name;
  int weight;  // typical #Measures, so a step keeps its character across logs
  int cost;    // typical ELPS(ms)
};

const char* const kFrameworks[] = {"FwGeom",   "FwMesh",   "FwDraft",  "FwAssembly",
                                   "FwSketch", "FwRender", "FwSolver", "FwImport"};
const char* const kSuites[] = {"nightly-a", "nightly-b", "weekly", "smoke"};

const char* const kCategories[] = {"Session", "Geometry", "Display",  "IO",    "Check",
                                   "Kernel",  "Topology", "Memory",   "Mesh",  "Solver",
                                   "Sketch",  "Assembly", "Drafting", "Import"};
const char* const kTypes[] = {
    "Init",   "Exit",   "Heal",     "Fillet",  "Tessellate", "Write",     "Read",    "Validity",
    "Undo",   "Query",  "Offset",   "Pool",    "Boolean",    "Solve",     "Build",   "Update",
    "Refine", "Smooth", "Generate", "Quality", "Export",     "Constrain", "Project", "Section"};
const char* const kNames[] = {
    "Startup",   "Shutdown", "FixGaps",  "EdgeFillet", "Faces",    "Edges",     "Model",
    "Solid",     "Shell",    "Record",   "Replay",     "Bounds",   "Adjacency", "FaceOffset",
    "Compact",   "Union",    "Subtract", "Intersect",  "Sketch",   "Features",  "Constraints",
    "Laplace",   "Adaptive", "Tetra",    "Surface",    "Jacobian", "Results",   "Curves",
    "Vertices",  "Loops",    "Patches",  "Blends",     "Chamfer",  "Draft",     "Mates",
    "Instances", "Layers",   "Views",    "Dimensions", "Notes",    "Splines",   "Meshes"};

// The corpus's pool of steps, the same for every log of one seed.
std::vector<Step> MakeSteps(uint64_t seed, size_t count) {
  Random r(Mix(seed, 0x5157));
  std::vector<Step> steps;
  steps.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Step s;
    s.category = kCategories[r.Below(std::size(kCategories))];
    s.type = kTypes[r.Below(std::size(kTypes))];
    s.name = kNames[r.Below(std::size(kNames))];
    // Beyond the plain combinations, numbered variants as instrumented code
    // grows them (Faces_2, Faces_3 ...); keeps every triple distinct.
    s.name += '_';
    s.name += std::to_string(i / 64);
    s.weight = static_cast<int>(r.Between(1, 40));
    s.cost = static_cast<int>(r.Between(1, 500));
    steps.push_back(std::move(s));
  }
  return steps;
}

// Appends to a text buffer without any formatting library on the hot path.
class Text {
 public:
  void Add(std::string_view s) { buf_.append(s); }
  void Add(char c) { buf_.push_back(c); }
  void Num(int64_t v) {
    char tmp[24];
    auto [end, ec] = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf_.append(tmp, end);
  }
  void Field(std::string_view s) {
    Add(s);
    Add(',');
  }
  void Field(int64_t v) {
    Num(v);
    Add(',');
  }
  void Pair(std::string_view key, std::string_view value) {
    Field(key);
    Field(value);
  }
  void Pair(std::string_view key, int64_t value) {
    Field(key);
    Field(value);
  }
  void Hex(uint64_t v) {
    char tmp[24];
    auto [end, ec] = std::to_chars(tmp, tmp + sizeof tmp, v, 16);
    Add("0x");
    buf_.append(tmp, end);
  }
  void End() { Add('\n'); }
  size_t size() const { return buf_.size(); }
  const std::string& str() const { return buf_; }
  void clear() { buf_.clear(); }
  void reserve(size_t n) { buf_.reserve(n); }

 private:
  std::string buf_;
};

// Where a framework's @CSI header puts its non-measure columns.
enum class CsiLayout { kTrailing, kThreadFirst, kThreadAfterName };

CsiLayout LayoutOf(int framework) { return static_cast<CsiLayout>(framework % 3); }

const char* const kMeasures[] = {"#Measures",  "MeanDepth",       "MinimalHistory", "ELPS(ms)",
                                 "CPU(ms)",    "MeanDisk(Bytes)", "MaxDisk(Bytes)", "#Errors",
                                 "Ticks",      "WorkingSetDelta", "ObjCreated",     "ObjDeleted",
                                 "DLL(Delta)", "HeapBytes"};

void CsiHeader(Text& t, CsiLayout layout) {
  t.Field("@CSI");
  if (layout == CsiLayout::kThreadFirst) t.Field("Thread");
  t.Field("Category");
  t.Field("Type");
  t.Field("Name");
  if (layout == CsiLayout::kThreadAfterName) t.Field("Thread");
  for (const char* m : kMeasures) t.Field(m);
  if (layout == CsiLayout::kTrailing) t.Field("Thread");
  if (layout != CsiLayout::kTrailing) t.Field("StartTime");
  t.Field("Comment");
  t.End();
}

const char* const kThreads[] = {"main", "main", "main", "worker-1", "worker-2", "io"};
const char* const kComments[] = {"cold cache", "warm cache", "\"retry after timeout\"",
                                 "first call", "\"model reloaded\""};

void CsiRow(Text& t, Random& r, const Step& s, long number, CsiLayout layout, int64_t& clock) {
  const char* thread = kThreads[r.Below(std::size(kThreads))];
  const int64_t measures = std::max<int64_t>(1, s.weight + r.Between(-s.weight / 2, s.weight / 2));
  const int64_t elps = std::max<int64_t>(0, s.cost + r.Between(-s.cost / 3, s.cost / 3));
  const int64_t cpu = elps * r.Between(50, 100) / 100;
  const int64_t meanDisk = r.Between(0, 100) * 1024;
  char id[32];
  std::snprintf(id, sizeof id, "Step%05ld", number);
  t.Field(id);
  if (layout == CsiLayout::kThreadFirst) t.Field(thread);
  t.Field(s.category);
  t.Field(s.type);
  t.Field(s.name);
  if (layout == CsiLayout::kThreadAfterName) t.Field(thread);
  t.Field(measures);
  t.Field(r.Between(1, 5));               // MeanDepth
  t.Field(r.Between(0, 2));               // MinimalHistory
  t.Field(elps);                          // ELPS(ms)
  t.Field(cpu);                           // CPU(ms)
  t.Field(meanDisk);                      // MeanDisk(Bytes)
  t.Field(meanDisk * 2);                  // MaxDisk(Bytes)
  t.Field(r.Below(50) == 0 ? 1 : 0);      // #Errors
  t.Field(elps * 3);                      // Ticks
  t.Field(r.Between(-256, 1024) * 1024);  // WorkingSetDelta
  const int64_t created = r.Between(10, 3000);
  t.Field(created);                               // ObjCreated
  t.Field(created - r.Between(0, created / 10));  // ObjDeleted
  // An empty cell now and then, as instrumentation leaves them.
  if (r.Below(40) == 0)
    t.Add(',');
  else
    t.Field(r.Below(20) == 0 ? 1 : 0);  // DLL(Delta)
  t.Field(r.Between(1, 1024) * 1024);   // HeapBytes
  if (layout == CsiLayout::kTrailing) t.Field(thread);
  if (layout != CsiLayout::kTrailing) {
    clock += elps;
    t.Field(clock);  // StartTime
  }
  if (r.Below(8) == 0)
    t.Field(kComments[r.Below(std::size(kComments))]);
  else
    t.Add(',');
  t.End();
}

// One log of about `target` bytes. `index` numbers the log in the corpus.
void MakeLog(Text& t, uint64_t seed, long index, uint64_t target, int framework,
             const std::vector<Step>& steps) {
  Random r(Mix(seed, static_cast<uint64_t>(index)));
  const std::string fw = kFrameworks[framework];
  const std::string host = "perf-lab-" + std::to_string(10 + r.Below(24));
  const std::string model = std::string(kNames[r.Below(std::size(kNames))]) + "_" +
                            std::to_string(r.Below(1000)) + ".model";
  t.clear();

  t.Add("@RunInfo,written by the measurement harness\n");
  t.Pair("Host", host);
  t.Pair("OS", "Debian 12");
  t.End();
  t.Pair("Cores", r.Between(4, 64));
  t.Pair("Build", "2026.12");
  t.Pair("Run", static_cast<int64_t>(Mix(seed, 7) % 100000));
  t.End();

  t.Add("@ElucidationTags,\n");
  t.Pair("Framework", fw + ".tst");
  t.Pair("TestCases", "TC_" + std::to_string(index));
  t.End();
  t.Pair("DataURL", "data/" + fw + "/" + model);
  t.Pair("Where", host);
  t.End();
  t.Pair("How", "batch");
  t.Pair("What", "\"" + fw + " case " + std::to_string(index) + " on " + model + "\"");
  t.End();
  t.Pair("With", "Tolerance=1e-" + std::to_string(r.Between(3, 9)));
  t.Pair("When", "nightly");
  t.End();
  t.Pair("Why", "regression");
  t.Pair("Who", "perfbot");
  t.End();

  const int64_t elapsed = r.Between(500, 600000);
  const int64_t cpu = elapsed * r.Between(60, 99) / 100;
  const int64_t lucidElapsed = elapsed * r.Between(70, 95) / 100;
  const int64_t lucidCpu = cpu * r.Between(70, 95) / 100;
  const int64_t ticks = elapsed * 3;
  t.Add("@ElucidationFeedbacks,\n");
  t.Pair("Elapsed_ms", elapsed);
  t.Pair("CPU_ms", cpu);
  t.Pair("Modules", r.Between(40, 200));
  t.End();
  t.Pair("GetPLXLevel", r.Between(1, 4));
  t.Pair("ElucidationRoots", r.Between(1, 20));
  t.Pair("ElucidationMeasures", r.Between(20, 9000));
  t.End();
  t.Field("ElucidationELPS");
  t.Add('=');
  t.Num(lucidElapsed);
  t.Add('/');
  t.Field(elapsed);
  t.Field("ElucidationCPU");
  t.Add('=');
  t.Num(lucidCpu);
  t.Add('/');
  t.Field(cpu);
  t.Field("ElucidationTicks");
  t.Add('=');
  t.Num(lucidElapsed * 3);
  t.Add('/');
  t.Field(ticks);
  t.End();
  t.Pair("Lucid_Elapsed", lucidElapsed);
  t.Pair("Lucid_CPU", lucidCpu);
  t.Pair("Lucid_Ticks", lucidElapsed * 3);
  t.End();
  t.Pair("WorkingSetGlobalPEAK", r.Between(100, 4000) * 1048576);
  t.Pair("DataURLBytes", r.Between(1000, 90000000));
  t.Pair("HeapBytesPEAK", r.Between(50, 3000) * 1048576);
  t.End();
  t.Pair("HeapLeakBytesPEAK", r.Below(10) == 0 ? r.Between(16, 4096) : 0);
  t.Pair("HeapLeakNbBlocksPEAK", 0);
  t.Pair("HeapLeakNbPEAK", 0);
  t.End();
  t.Pair("Ticks", ticks);
  t.Pair("#Errors", r.Below(30) == 0 ? 1 : 0);
  t.Pair("ObjectBytes", r.Between(1000000, 90000000));
  t.End();
  t.Pair("ModulesBytes", r.Between(20, 200) * 1000000);
  t.End();

  t.Add("@DLL,\n");
  const int dlls = static_cast<int>(r.Between(8, 40));
  for (int i = 0; i < dlls; ++i) {
    t.Add("lib");
    t.Add(kNames[(i + framework * 5) % std::size(kNames)]);
    t.Add(".so,");
    t.Hex(0x7f0000000000ULL + (r.Below(1 << 20) << 16));
    t.Add(",\n");
  }
  t.Add("@GMLeaks,\n");
  t.Pair("Blocks", r.Below(5) == 0 ? r.Between(1, 9) : 0);
  t.Pair("Bytes", r.Below(5) == 0 ? r.Between(16, 4096) : 0);
  t.End();

  const CsiLayout layout = LayoutOf(framework);
  CsiHeader(t, layout);
  // The tail (@Operations) is about a hundred bytes; stop the rows short of it.
  const uint64_t rowsEnd = target > t.size() + 120 ? target - 120 : t.size();
  // Steps are drawn with a skew towards the framework's usual ones: a few
  // hundred steps make most rows, the rest of the pool the long tail.
  const size_t pool = steps.size();
  const size_t home = static_cast<size_t>(framework) * pool / std::size(kFrameworks);
  int64_t clock = 0;
  long number = 1;
  while (t.size() < rowsEnd) {
    const double u = r.Unit();
    const size_t k = (home + static_cast<size_t>(static_cast<double>(pool) * u * u * u)) % pool;
    CsiRow(t, r, steps[k], number++, layout, clock);
  }

  t.Add("@Operations,\n");
  t.Pair("Op", "Open");
  t.Pair("Count", 1);
  t.End();
  t.Pair("Op", "Close");
  t.Pair("Count", 1);
  t.End();
}

bool ParseSize(std::string_view s, uint64_t& out) {
  double mult = 1;
  if (!s.empty()) {
    switch (s.back()) {
      case 'K':
      case 'k':
        mult = 1024.0;
        break;
      case 'M':
      case 'm':
        mult = 1048576.0;
        break;
      case 'G':
      case 'g':
        mult = 1073741824.0;
        break;
      default:
        break;
    }
    if (mult != 1) s.remove_suffix(1);
  }
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v <= 0) return false;
  out = static_cast<uint64_t>(v * mult);
  return out > 0;
}

bool ParseGroup(std::string_view s, Group& g) {
  const size_t x = s.find('x');
  if (x == std::string_view::npos) return false;
  long count = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + x, count);
  if (ec != std::errc() || end != s.data() + x || count <= 0) return false;
  g.count = count;
  return ParseSize(s.substr(x + 1), g.bytes);
}

bool ParseLong(const char* s, long lo, long hi, long& out) {
  std::string_view v(s);
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return ec == std::errc() && end == v.data() + v.size() && out >= lo && out <= hi;
}

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: make_corpus [--seed N] [--frameworks N] [--jobs N] OUTDIR COUNTxSIZE...\n"
               "       make_corpus --version\n"
               "Writes COUNT logs of about SIZE bytes (suffix K, M or G) per group under\n"
               "OUTDIR/<framework>/<suite>/; OUTDIR must not exist yet. The same seed and\n"
               "groups give the same bytes. Defaults: --seed 1, --frameworks 6, --jobs 8.\n");
}

bool WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long seed = 1, frameworks = 6, jobs = 8;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](long lo, long hi, long& out) {
      if (i + 1 >= argc || !ParseLong(argv[i + 1], lo, hi, out)) {
        std::fprintf(stderr, "make_corpus: %s needs a number from %ld to %ld\n", argv[i], lo, hi);
        std::exit(2);
      }
      ++i;
    };
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("%d\n", kCorpusVersion);
      return 0;
    } else if (a == "--seed") {
      value(0, 0x7fffffffL, seed);
    } else if (a == "--frameworks") {
      value(1, static_cast<long>(std::size(kFrameworks)), frameworks);
    } else if (a == "--jobs") {
      value(1, 256, jobs);
    } else if (a.starts_with("-")) {
      std::fprintf(stderr, "make_corpus: unknown option %s\n", argv[i]);
      Usage(stderr);
      return 2;
    } else {
      args.emplace_back(a);
    }
  }
  if (args.size() < 2) {
    Usage(stderr);
    return 2;
  }
  const std::filesystem::path out = args[0];
  std::vector<Group> groups;
  for (size_t i = 1; i < args.size(); ++i) {
    Group g;
    if (!ParseGroup(args[i], g)) {
      std::fprintf(stderr, "make_corpus: bad group '%s' (want COUNTxSIZE, e.g. 300x120K)\n",
                   args[i].c_str());
      return 2;
    }
    groups.push_back(g);
  }

  std::error_code ec;
  if (std::filesystem::exists(out, ec) || !std::filesystem::create_directories(out, ec)) {
    std::fprintf(stderr, "make_corpus: %s exists already or cannot be made%s%s\n", out.c_str(),
                 ec ? ": " : "", ec ? ec.message().c_str() : "");
    return 2;
  }

  // Every log: its size and framework, fixed before any is written so that
  // the work can be shared among threads in any order.
  struct Plan {
    uint64_t bytes;
    int framework;
    std::filesystem::path path;
  };
  std::vector<Plan> plans;
  Random sizes(Mix(static_cast<uint64_t>(seed), 0x512e));
  for (const Group& g : groups) {
    for (long i = 0; i < g.count; ++i) {
      const long index = static_cast<long>(plans.size());
      const uint64_t jitter = g.bytes / 4;
      const uint64_t bytes = g.bytes - jitter + sizes.Below(2 * jitter + 1);
      const int framework = static_cast<int>(Mix(static_cast<uint64_t>(seed), index) %
                                             static_cast<uint64_t>(frameworks));
      const char* suite = kSuites[sizes.Below(std::size(kSuites))];
      char name[32];
      std::snprintf(name, sizeof name, "TC_%06ld.log", index);
      plans.push_back({bytes, framework, out / kFrameworks[framework] / suite / name});
    }
  }
  for (const Plan& p : plans) std::filesystem::create_directories(p.path.parent_path(), ec);

  const std::vector<Step> steps = MakeSteps(static_cast<uint64_t>(seed), 4000);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    Text t;
    for (size_t i; (i = next.fetch_add(1)) < plans.size() && !failed;) {
      const Plan& p = plans[i];
      t.reserve(p.bytes + 4096);
      MakeLog(t, static_cast<uint64_t>(seed), static_cast<long>(i), p.bytes, p.framework, steps);
      const int fd = ::open(p.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      bool ok = fd >= 0 && WriteAll(fd, t.str());
      if (fd >= 0) {
        const timespec times[2] = {{kLogTime, 0}, {kLogTime, 0}};
        ok = ::futimens(fd, times) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
      }
      if (!ok) {
        std::fprintf(stderr, "make_corpus: cannot write %s: %s\n", p.path.c_str(),
                     std::strerror(errno));
        failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  const long n = std::min<long>(jobs, static_cast<long>(plans.size()));
  for (long i = 1; i < n; ++i) threads.emplace_back(work);
  work();
  for (std::thread& th : threads) th.join();
  return failed ? 1 : 0;
}
