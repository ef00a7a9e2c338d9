/*
 * Runs a VizoDuvo site through whole runs and checks what can be seen from outside: visit order,
 * failure counts, progress, concurrent workers, batches and the life of reports and their stream
 * files. A TestOper makes a TestReport per file, and the small callbacks below are handed to Run,
 * which takes plain function pointers; that is why lambdas given to Run capture nothing and reach
 * a test's locals through static pointers. Run only queues a report that its callback gives to a
 * worker, so a worker's effects are checked after WaitEndRunning. The counters in TestReport are
 * shared by the tests and reset by SetUp.
 */
#include "VizoDuvo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VizoDuvoReport.h"
#include "VizoDuvoTemp.h"
#include "ZOTError.h"
#include "ZOTFile.h"
#include "ZOTMutex.h"
#include "ZOTTestStdout.h"

namespace {

// SetUp does not reset this one, so the exact counts expected below also rely on earlier tests
// having destroyed their reports.
std::atomic<int> g_live{0};  // TestReports alive

// A report that counts itself and, as a worker, records how many run at once.
class TestReport : public VizoDuvoReport {
 public:
  explicit TestReport(VizoDuvoFile* file) : VizoDuvoReport(file) { ++g_live; }
  ~TestReport() override { --g_live; }
  // The counters are settled before either throw, so a failing worker still leaves running at 0
  // and adds to started. As started grows after the gate and the nap, it counts the calls that got
  // through both, not those that merely began.
  long StartProcess() override {
    int now = ++running;
    int seen = maxRunning.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends when now
    // is stored or another thread has stored as much: with now 2 and seen 1, a thread that stores
    // 3 first makes the exchange fail, seen becomes 3 and the loop stops.
    while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
    }
    // Called while running already includes this report, so a test can hold the worker here and
    // know that its place is taken.
    if (gate) gate();
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    --running;
    ++started;
    if (throwIt) throw std::runtime_error("boom");
    if (throwZot) ZOTError::Throw(ZOTError("zot boom", "unit", 3));
    return result;
  }
  std::string Name() const {
    ZOTUnicodeString n;
    if (_File) _File->GetShortName(n);
    return n.Str();
  }

  static std::atomic<int> running, maxRunning, started;
  // These settings are plain fields because a test sets them before it queues the report and does
  // not touch them while a worker may be reading them.
  int sleepMs = 0;
  long result = 0;
  bool throwIt = false;
  bool throwZot = false;
  std::function<void()> gate;
};
std::atomic<int> TestReport::running{0}, TestReport::maxRunning{0}, TestReport::started{0};

// Makes a TestReport per file, none for a file whose name starts with "null".
class TestOper : public VizoDuvoOper {
 public:
  // The site keeps the report returned here and destroys it if no callback has done so. The
  // counter grows before the name is looked at, so it counts calls, null answers included.
  VizoDuvoReport* CreateReport(VizoDuvoFile* file) override {
    ++created;
    ZOTUnicodeString n;
    file->GetShortName(n);
    // Searching backwards from position 0 can match only at the start: "null.csv" gives no report,
    // while a name with "null" further on would get one.
    if (n.Str().rfind("null", 0) == 0) return nullptr;
    return new TestReport(file);
  }
  long GlobalRun(VizoDuvo*) override { return 0; }
  int created = 0;
  std::vector<std::string> visits;  // short names of a pass, "(null)" for none
};

TestOper* Oper(VizoDuvoOper* o) { return static_cast<TestOper*>(o); }

// Returns 1 for a null report, so each pass with this callback over a file without a report adds
// one failure.
long Record(VizoDuvoOper* o, VizoDuvoReport* r) {
  Oper(o)->visits.push_back(r ? static_cast<TestReport*>(r)->Name() : "(null)");
  return r ? 0 : 1;
}

// The visit is recorded first, because the name cannot be read once the report is deleted. Unlike
// Record, it returns 0 for a null report too, so the pass succeeds.
long DestroyB(VizoDuvoOper* o, VizoDuvoReport* r) {
  Record(o, r);
  if (r && static_cast<TestReport*>(r)->Name() == "b.csv") delete r;
  return 0;
}

long DestroyAll(VizoDuvoOper*, VizoDuvoReport* r) {
  if (!r) return 1;
  delete r;
  return 0;
}

// Needs a report that is not null and was made by a site. The value returned tells only whether
// the report was queued, not how its work ended.
long Execute(VizoDuvoOper*, VizoDuvoReport* r) { return r->GetSite()->ExecuteProcess(r); }

class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestReport::running = 0;
    TestReport::maxRunning = 0;
    TestReport::started = 0;
  }
  void TearDown() override { ZOTRemoveRunTempDirectory(); }
};

TEST_F(SiteTest, PassesVisitReportsInFileOrder) {
  {
    // The inner block ends the site's life before the last check of g_live, which is about what
    // the site's destructor does.
    VizoDuvo site;
    EXPECT_EQ(site.IsEmpty(), 0);
    site._OutputDirectory = "/out";
    EXPECT_NE(site.IsEmpty(), 0) << "non-zero when the site has an output directory";
    for (const char* f : {"/l/a.csv", "/l/null.csv", "/l/b.csv", "/l/c.csv"}) site.AddFile(f);
    EXPECT_EQ(site.NbFiles(), 4);
    TestOper oper;
    EXPECT_EQ(site.Run(&oper, Record), 1) << "the null report's callback failed";
    EXPECT_EQ(site.FailureCount(), 1);
    EXPECT_EQ(oper.visits, (std::vector<std::string>{"a.csv", "(null)", "b.csv", "c.csv"}));
    EXPECT_EQ(oper.created, 4);
    // Four calls to CreateReport gave three reports, as null.csv got none.
    EXPECT_EQ(g_live.load(), 3);

    // A report destroyed in a pass is skipped by the later ones; reports are
    // made once.
    oper.visits.clear();
    EXPECT_EQ(site.Run(&oper, DestroyB), 0);
    EXPECT_EQ(g_live.load(), 2);
    oper.visits.clear();
    site.Run(&oper, Record);
    // A file that never had a report is still visited, as "(null)", whereas the destroyed b.csv is
    // left out.
    EXPECT_EQ(oper.visits, (std::vector<std::string>{"a.csv", "(null)", "c.csv"}));
    EXPECT_EQ(oper.created, 4);
    // Failures add up over the passes: 1 from the first Record, 0 from DestroyB and 1 from the
    // second Record.
    EXPECT_EQ(site.FailureCount(), 2);

    EXPECT_NE(site.Run(nullptr, Record), 0);
    EXPECT_NE(site.Run(&oper, nullptr), 0);
  }
  EXPECT_EQ(g_live.load(), 0) << "the site destroys the reports left";
}

TEST_F(SiteTest, CleanPassLeavesNothing) {
  VizoDuvo site;
  for (const char* f : {"/l/a.csv", "/l/b.csv"}) site.AddFile(f);
  TestOper oper;
  EXPECT_EQ(site.Run(&oper, DestroyAll), 0);
  EXPECT_EQ(g_live.load(), 0);
  oper.visits.clear();
  EXPECT_EQ(site.Run(&oper, Record), 0);
  EXPECT_TRUE(oper.visits.empty());
}

TEST_F(SiteTest, WorkersAreBoundedAndAllJoined) {
  for (unsigned limit : {0u, 1u, 3u}) {
    // GoogleTest calls SetUp once per test, so each further limit has to reset the shared counters
    // itself.
    SetUp();
    VizoDuvo site;
    for (int i = 0; i < 9; ++i) site.AddFile("/l/f" + std::to_string(i) + ".csv");
    EXPECT_EQ(site.SetRunningNbMax(limit), 0);
    TestOper oper;
    // Make the reports, give them a nap, then hand each to the workers.
    site.Run(&oper, [](VizoDuvoOper*, VizoDuvoReport* r) -> long {
      static_cast<TestReport*>(r)->sleepMs = 15;
      return 0;
    });
    // Each callback goes through ExecuteProcess and CreateThreadAndRun to the queue, and the pass
    // returns without waiting for the naps to end.
    EXPECT_EQ(site.Run(&oper, Execute), 0);
    EXPECT_EQ(site.WaitEndRunning(), 0);
    EXPECT_EQ(TestReport::started.load(), 9) << limit;
    EXPECT_EQ(TestReport::running.load(), 0);
    // A limit of 0 counts as 1. Only the upper bound is strict, since how many workers really
    // overlap depends on the scheduler.
    EXPECT_LE(TestReport::maxRunning.load(), static_cast<int>(limit < 1 ? 1 : limit)) << limit;
    EXPECT_GE(TestReport::maxRunning.load(), 1);
    EXPECT_EQ(site.FailureCount(), 0);

    // Workers start again after a wait.
    EXPECT_EQ(site.Run(&oper, Execute), 0);
    EXPECT_EQ(site.WaitEndRunning(), 0);
    // The counter was not reset between the two rounds, hence 9 + 9.
    EXPECT_EQ(TestReport::started.load(), 18);
    EXPECT_EQ(site.WaitEndRunning(), 0) << "nothing to wait for";
  }
}

TEST_F(SiteTest, WorkerFailuresAreCounted) {
  VizoDuvo site;
  for (int i = 0; i < 4; ++i) site.AddFile("/l/f" + std::to_string(i) + ".csv");
  site.SetRunningNbMax(2);
  TestOper oper;
  int i = 0;
  static int* counter;
  counter = &i;
  site.Run(&oper, [](VizoDuvoOper*, VizoDuvoReport* r) -> long {
    auto* t = static_cast<TestReport*>(r);
    // Files are visited in order, so f0 returns a non-zero result, f1 and f2 throw, and f3
    // succeeds, which makes the three failures expected below.
    switch ((*counter)++) {
      case 0:
        t->result = 0x80004005;
        break;
      case 1:
        t->throwIt = true;
        break;
      case 2:
        t->throwZot = true;
        break;
      default:
        break;
    }
    return 0;
  });
  // The wait belongs inside the capture, because the workers print their failure lines from their
  // own threads and may do so after Run has returned.
  std::string out = ZOTTestCaptureStdout([&] {
    EXPECT_EQ(site.Run(&oper, Execute), 0);
    site.WaitEndRunning();
  });
  EXPECT_EQ(site.FailureCount(), 3);
  EXPECT_NE(out.find("<* VizoDuvo worker: boom\n"), std::string::npos) << out;
  EXPECT_NE(out.find("<* ZOTError: zot boom (unit:3)\n"), std::string::npos) << out;
}

// Each file's end is reported once: after its callback in the first pass, or
// after its worker when the callback handed it over. Failed files and files
// that named a test case are told apart by path.
TEST_F(SiteTest, ProgressAndPerFileMarks) {
  VizoDuvo site;
  for (const char* f : {"/l/a.csv", "/l/b.csv", "/l/c.csv"}) site.AddFile(f);
  struct {
    ZOTMutex mu;
    std::vector<int> marks ZOT_GUARDED_BY(mu);
  } progress;
  // Called on this thread for a.csv and c.csv but on a worker for b.csv, so the vector needs the
  // lock.
  site.SetProgress([&](int k, int n) {
    ZOTMutexLock lock(progress.mu);
    EXPECT_EQ(n, 3);
    progress.marks.push_back(k);
  });
  auto done = [&] {
    ZOTMutexLock lock(progress.mu);
    return progress.marks;
  };
  TestOper oper;
  static VizoDuvoReport* first;
  first = nullptr;
  EXPECT_EQ(site.Run(&oper,
                     [](VizoDuvoOper*, VizoDuvoReport* r) -> long {
                       const std::string name = static_cast<TestReport*>(r)->Name();
                       if (name == "a.csv") first = r;
                       if (name == "b.csv") {
                         static_cast<TestReport*>(r)->sleepMs = 20;
                         return r->GetSite()->ExecuteProcess(r);
                       }
                       return name == "c.csv" ? 1 : 0;
                     }),
            1);
  site.WaitEndRunning();
  std::vector<int> marks = done();
  // The worker's call may land before or after the one for c.csv, so only the set of marks is
  // compared.
  std::sort(marks.begin(), marks.end());
  EXPECT_EQ(marks, (std::vector<int>{1, 2, 3}));
  site.Run(&oper, Record);  // later passes report nothing
  EXPECT_EQ(done().size(), 3u);

  // The total of 3 is c.csv's failed callback, this failure for a.csv and the next one without a
  // file; the last appears in no list of files.
  site.CountFailure(first);
  site.CountFailure();  // not a file's
  site.NoteCaseStudy(first);
  auto paths = [](const std::vector<ZOTUnicodeString>& v) {
    std::vector<std::string> out;
    for (const ZOTUnicodeString& s : v) out.push_back(s.Str());
    return out;
  };
  EXPECT_EQ(paths(site.FailedFiles()), (std::vector<std::string>{"/l/a.csv", "/l/c.csv"}));
  EXPECT_EQ(paths(site.FilesWithoutCaseStudy()),
            (std::vector<std::string>{"/l/b.csv", "/l/c.csv"}));
  EXPECT_EQ(site.FailureCount(), 3);
}

TEST_F(SiteTest, AQueuedReportDestroyedBeforeItsTurnIsNotRun) {
  VizoDuvo site;
  site.AddFile("/l/first.csv");
  site.AddFile("/l/second.csv");
  // With one worker allowed, the second report has to stay in the queue while the first is held at
  // its gate.
  site.SetRunningNbMax(1);
  TestOper oper;
  struct {
    ZOTMutex mu;
    ZOTCondVar changed;
    bool entered ZOT_GUARDED_BY(mu) = false;
    bool release ZOT_GUARDED_BY(mu) = false;
  } gate;
  std::vector<VizoDuvoReport*> reports;
  static std::vector<VizoDuvoReport*>* sink;
  sink = &reports;
  site.Run(&oper, [](VizoDuvoOper*, VizoDuvoReport* r) -> long {
    sink->push_back(r);
    return 0;
  });
  ASSERT_EQ(reports.size(), 2u);
  // The closure refers to locals that are destroyed before the site is, so the worker must have
  // left it before the test returns; the wait at the end ensures that.
  static_cast<TestReport*>(reports[0])->gate = [&] {
    ZOTMutexLock lock(gate.mu);
    gate.entered = true;
    gate.changed.SignalAll();
    while (!gate.release) gate.changed.Wait(gate.mu);
  };
  ASSERT_EQ(site.ExecuteProcess(reports[0]), 0);
  {
    // Waits until the worker is inside the first report. Only then is it certain that the second
    // one will be queued behind it and not picked up.
    ZOTMutexLock lock(gate.mu);
    while (!gate.entered) gate.changed.Wait(gate.mu);
  }
  ASSERT_EQ(site.ExecuteProcess(reports[1]), 0);
  delete reports[1];  // still queued behind the first
  {
    // The flag is set under the mutex that the worker holds when it tests it, so the wake-up
    // cannot fall between its test and its wait.
    ZOTMutexLock lock(gate.mu);
    gate.release = true;
  }
  gate.changed.SignalAll();
  site.WaitEndRunning();
  EXPECT_EQ(TestReport::started.load(), 1);
}

// Writes the report's stream; hands b.csv to a worker, as out of process,
// and lets the worker end before the pass goes on.
long WriteStream(VizoDuvoOper*, VizoDuvoReport* r) {
  if (r->WriteTemporaryFile() != 0) return 1;
  if (static_cast<TestReport*>(r)->Name() != "b.csv") return 0;
  const long rc = r->GetSite()->ExecuteProcess(r);
  // With the worker surely ended, a stream still there after this pass was kept because the report
  // had been handed over, not because its work was still going on.
  r->GetSite()->WaitEndRunning();
  return rc;
}

bool StreamThere(VizoDuvoReport* r) {
  ZOTUnicodeString name;
  return r->GetReportTemporaryFile(name) == 0 && ZOTFileAccess(name, 0) == 0;
}

// A stream goes once a pass has used it: a.csv's in its own callback, b.csv's
// (handed to a worker) in the pass after its worker's end; never when off.
TEST_F(SiteTest, StreamsAreRemovedOnceAPassHasUsedThem) {
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove);
    VizoDuvo site;
    site.SetRemoveStreamsAfterUse(remove);
    site.AddFile(ZOTUnicodeString("/d/a.csv"));
    site.AddFile(ZOTUnicodeString("/d/b.csv"));
    TestOper oper;
    std::vector<VizoDuvoReport*> reports;
    ASSERT_EQ(site.Run(&oper, WriteStream), 0);
    // Taken after the first pass, since there are no reports before it.
    reports = site.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(StreamThere(reports[0]), !remove);
    EXPECT_TRUE(StreamThere(reports[1])) << "the worker's result is not read back yet";
    ASSERT_EQ(site.Run(&oper, Record), 0);
    EXPECT_EQ(StreamThere(reports[1]), !remove);
    ASSERT_EQ(site.Run(&oper, DestroyAll), 0);
  }
}

// A batch job is one running worker for several reports: each report's
// result is its own (failures, progress, ends), a job left by an exception
// or short of results fails the reports it did not succeed, and a report
// held for a batch keeps its stream through the pass that held it.
TEST_F(SiteTest, BatchJobsCountPerReport) {
  VizoDuvo site;
  site.SetRemoveStreamsAfterUse(true);
  for (const char* f : {"/l/a.csv", "/l/b.csv", "/l/c.csv", "/l/d.csv", "/l/e.csv"})
    site.AddFile(f);
  site.SetRunningNbMax(1);
  struct {
    ZOTMutex mu;
    std::vector<int> marks ZOT_GUARDED_BY(mu);
  } progress;
  site.SetProgress([&](int k, int) {
    ZOTMutexLock lock(progress.mu);
    progress.marks.push_back(k);
  });
  auto done = [&] {
    ZOTMutexLock lock(progress.mu);
    return progress.marks;
  };
  TestOper oper;
  // Every stream written and every report held: the pass leaves them all.
  ASSERT_EQ(site.Run(&oper,
                     [](VizoDuvoOper*, VizoDuvoReport* r) -> long {
                       if (r->WriteTemporaryFile() != 0) return 1;
                       return r->GetSite()->HoldForWorker(r);
                     }),
            0);
  EXPECT_TRUE(done().empty()) << "held reports end with their job";
  std::vector<VizoDuvoReport*> r = site.Reports();
  ASSERT_EQ(r.size(), 5u);
  for (VizoDuvoReport* report : r) EXPECT_TRUE(StreamThere(report));
  EXPECT_EQ(site.HoldForWorker(nullptr), 1);

  std::atomic<int> running{0}, most{0};
  auto job = [&](long second, bool shortOfResults) {
    // The two settings are copied because the returned function runs on a worker after job has
    // returned; the counters outlive the wait and can be referred to.
    return [&, second, shortOfResults](const std::vector<VizoDuvoReport*>& given) {
      most = std::max(most.load(), ++running);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      --running;
      std::vector<long> results(given.size(), 0);
      if (given.size() > 1) results[1] = second;
      if (shortOfResults) results.pop_back();
      return results;
    };
  };
  // Results are 0 and 7, so a.csv succeeds and b.csv fails.
  ASSERT_EQ(site.QueueBatch({r[0], r[1]}, job(7, false)), 0);
  // The last of two results is dropped, leaving one: c.csv succeeds and d.csv, without a result,
  // fails.
  ASSERT_EQ(site.QueueBatch({r[2], r[3]}, job(0, true)), 0);
  // Queued last, behind two jobs that nap 10 ms each and run one at a time, which leaves time for
  // the capture to start before this one prints its line.
  ASSERT_EQ(site.QueueBatch({r[4]},
                            [](const std::vector<VizoDuvoReport*>&) -> std::vector<long> {
                              throw std::runtime_error("batch boom");
                            }),
            0);
  EXPECT_EQ(site.QueueBatch({}, job(0, false)), 1);
  std::string out = ZOTTestCaptureStdout([&] { site.WaitEndRunning(); });
  EXPECT_NE(out.find("<* VizoDuvo worker: batch boom\n"), std::string::npos) << out;
  EXPECT_EQ(most.load(), 1) << "a batch job is one worker";
  std::vector<int> marks = done();
  std::sort(marks.begin(), marks.end());
  EXPECT_EQ(marks, (std::vector<int>{1, 2, 3, 4, 5}));
  std::vector<std::string> failed;
  for (const ZOTUnicodeString& f : site.FailedFiles()) failed.push_back(f.Str());
  EXPECT_EQ(failed, (std::vector<std::string>{"/l/b.csv", "/l/d.csv", "/l/e.csv"}));
  // The pass after the jobs' end is the one that uses the streams.
  EXPECT_TRUE(StreamThere(r[0]));
  ASSERT_EQ(site.Run(&oper, Record), 0);
  EXPECT_FALSE(StreamThere(r[0]));
  ASSERT_EQ(site.Run(&oper, DestroyAll), 0);
}

// A batch job that counts a report's end before its own: the progress moves
// then, and the job's result for that report is not counted again.
TEST_F(SiteTest, ABatchJobCountsEachEndAsItComes) {
  VizoDuvo site;
  for (const char* f : {"/l/a.csv", "/l/b.csv", "/l/c.csv"}) site.AddFile(f);
  std::atomic<int> progressed{0};
  site.SetProgress([&](int, int) { ++progressed; });
  TestOper oper;
  // All three reports are held but only two are queued below, so c.csv never ends and the progress
  // stops at 2.
  ASSERT_EQ(site.Run(&oper,
                     [](VizoDuvoOper*, VizoDuvoReport* r) -> long {
                       return r->GetSite()->HoldForWorker(r);
                     }),
            0);
  std::vector<VizoDuvoReport*> r = site.Reports();
  ASSERT_EQ(r.size(), 3u);
  std::vector<int> seen;
  ASSERT_EQ(site.QueueBatch({r[0], r[1]},
                            [&](const std::vector<VizoDuvoReport*>& given) {
                              // This counts the failure of a.csv at once. The second call is
                              // refused and cannot turn it into a success, and the 1 in the
                              // returned results is passed over, so there is one failure in all.
                              EXPECT_EQ(site.ReportEnded(given[0], 1), 0);
                              seen.push_back(progressed.load());
                              EXPECT_EQ(site.ReportEnded(given[0], 0), 1) << "counted once";
                              return std::vector<long>{1, 0};
                            }),
            0);
  site.WaitEndRunning();
  EXPECT_EQ(seen, std::vector<int>{1}) << "the first end counted before the job's";
  EXPECT_EQ(progressed.load(), 2);
  EXPECT_EQ(site.FailureCount(), 1);
  ASSERT_EQ(site.Run(&oper, DestroyAll), 0);
}

TEST_F(SiteTest, ExecuteProcessHandsOverToTheReport) {
  struct Refusing : TestReport {
    using TestReport::TestReport;
    long CreateThreadAndRun(VizoDuvo*) override { return 5; }
  };
  VizoDuvo site;
  EXPECT_NE(site.ExecuteProcess(nullptr), 0);
  // Made without a file and by no site, this report belongs to the test. Its answer of 5 shows
  // that ExecuteProcess returns what CreateThreadAndRun gives, unchanged.
  Refusing r(nullptr);
  EXPECT_EQ(site.ExecuteProcess(&r), 5);
  EXPECT_NE(site.QueueWorker(nullptr), 0);
}

}  // namespace
