// The plug-in entry and the run driver: factory, GlobalRun and its passes,
// the three callbacks, the operator's Clean.
#include "oper_ZOTOPAMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VizoDuvo.h"
#include "VizoDuvoFile.h"
#include "ZOTHashDico.h"
#include "ZOTMutex.h"
#include "ZOTOPAMeasureTest_support.h"
#include "ZOTSysFault.h"
#include "ZOTechSet.h"
#include "format/ZOTOPAMeasure_OutputNames.h"
#include "format/report_ZOTOPAMeasure.h"

namespace {

using zotopa_test::CaptureStdout;
using zotopa_test::FileExists;
using zotopa_test::SplitLines;
using zotopa_test::TempDir;

// What the fake reports saw, in order; workers write from other threads.
class Journal {
 public:
  // Note dereferences this pointer with no lifetime check, so a test whose reports may outlive the
  // operator has to set it back to null before the operator goes. While it is null, events carry
  // no " running" or " idle" suffix.
  const VizoDuvoOper* watched = nullptr;  // whose running flag to note
  // Notes `what`, with the watched operator's running flag when asked (only
  // on the thread that runs the passes: the flag is not for other threads).
  void Note(const std::string& what, bool withFlag = true) {
    // The lock is held from here until the event is appended, so notes from workers and from the
    // passes land in the vector one at a time, in the order they took the lock.
    ZOTMutexLock lock(mu_);
    std::string event = what;
    if (withFlag && watched != nullptr) event += watched->_Running ? " running" : " idle";
    events_.push_back(event);
  }
  // Returns a copy made under the lock, so a test can walk the events without holding the mutex
  // and without seeing later additions.
  std::vector<std::string> Events() {
    ZOTMutexLock lock(mu_);
    return events_;
  }

 private:
  ZOTMutex mu_;
  std::vector<std::string> events_ ZOT_GUARDED_BY(mu_);
};

// A host report that is not one of the module's: it notes every call the
// driver's passes make on it.
class FakeReport : public VizoDuvoReport {
 public:
  // The journal is kept by reference and written to even from the destructor, so it has to outlive
  // the report.
  FakeReport(VizoDuvoFile* file, Journal& journal, const std::string& tag)
      : VizoDuvoReport(file), journal_(journal), tag_(tag) {}
  ~FakeReport() override { journal_.Note("destroy " + tag_); }
  long Clean() override {
    journal_.Note("clean " + tag_);
    return 0;
  }
  // The note comes first, so "execute" is on record whichever way the call ends. A throw takes
  // precedence over executeResult, and only when neither is set does the base class get the call
  // and queue the work.
  long CreateThreadAndRun(VizoDuvo* site) override {
    journal_.Note("execute " + tag_);
    if (throwOnExecute) throw std::runtime_error("hand-over failed");
    // Returning here skips the base class, so no worker is queued and neither a "worker" event nor
    // a second thread follows.
    if (executeResult != 0) return executeResult;
    return VizoDuvoReport::CreateThreadAndRun(site);  // queues StartProcess
  }
  long StartProcess() override {
    // Slow enough that a collection not waiting for the workers shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // This runs on a worker thread, so the operator's running flag must not be read here; the
    // event is noted without a suffix.
    journal_.Note("worker " + tag_, false);
    return 0;
  }
  // Hands back whatever the test put in endResult, so a test can make the collection fail after
  // the call has been noted.
  long ReportEndOfProcess(VizoDuvoOper*) override {
    journal_.Note("collect " + tag_);
    return endResult;
  }

  long executeResult = 0;
  long endResult = 0;
  bool throwOnExecute = false;

 private:
  Journal& journal_;
  std::string tag_;
};

// Makes the site's reports before the module's operator sees the site: the
// site keeps the reports of its first pass, so the driver's passes then run
// over these fakes. Files whose name holds "null" get no report.
class FakeOper : public VizoDuvoOper {
 public:
  FakeOper(VizoDuvo& site, Journal& journal) : site_(site), journal_(journal) {}
  // The raw pointers kept in `reports` are for the tests to tune the fakes before a run. They do
  // not own anything: once the clean pass has deleted a report, its entry here dangles. A file
  // refused with null adds no entry, so `reports` can be shorter than the list of files.
  VizoDuvoReport* CreateReport(VizoDuvoFile* file) override {
    ZOTUnicodeString name;
    file->GetShortName(name);
    if (name.Str().find("null") != std::string::npos) return nullptr;
    auto* report = new FakeReport(file, journal_, name.Str());
    report->SetSite(&site_);
    reports.push_back(report);
    return report;
  }
  long GlobalRun(VizoDuvo*) override { return 0; }
  // The callback does nothing and returns 0; the pass is run for its side effect, which is that
  // the site asks this operator for one report per file. It has to come before the GlobalRun under
  // test, otherwise the site would ask the module's operator instead.
  void MakeReports() {
    site_.Run(this, [](VizoDuvoOper*, VizoDuvoReport*) -> long { return 0; });
  }

  std::vector<FakeReport*> reports;

 private:
  VizoDuvo& site_;
  Journal& journal_;
};

// Number of reports the site still passes to a callback.
int LiveReports(VizoDuvo& site, VizoDuvoOper& oper) {
  // The callback captures nothing, so the counter has to be static to be reachable from it. That
  // is why it is reset on every call, and why two counts must not run at the same time.
  static int count;
  count = 0;
  site.Run(&oper, [](VizoDuvoOper*, VizoDuvoReport* r) -> long {
    // The site may hand a null report to a callback, for instance for a file that got none, and
    // those are not counted.
    if (r != nullptr) ++count;
    return 0;
  });
  return count;
}

// The driver's own lines, without the traces of the parse.
std::vector<std::string> DriverLines(const std::string& out) {
  std::vector<std::string> kept;
  for (const std::string& line : SplitLines(out)) {
    // rfind with position 0 can match only at the start of the line, so each test here is a
    // "starts with" check that does not scan the rest.
    if (line.rfind("-> Start of oper_ZOTOPAMeasure::Run", 0) == 0 ||
        line.rfind("<- End of oper_ZOTOPAMeasure::Run", 0) == 0 ||
        line.rfind("<* VizoDuvo->", 0) == 0 ||
        line.rfind("<* oper_ZOTOPAMeasure_CleanSingleReport", 0) == 0 ||
        line.rfind("<* ZOTPLXnull", 0) == 0) {
      kept.push_back(line);
    }
  }
  return kept;
}

// The two spaces before the quoted path are part of the expected line; DriverLines keeps lines
// whole, so the comparison is exact.
std::string Start(const std::string& path) {
  return "-> Start of oper_ZOTOPAMeasure::Run  \"" + path + "\"";
}
std::string End(const std::string& path, bool ok) {
  return "<- End of oper_ZOTOPAMeasure::Run  \"" + path + "\" -> " + (ok ? "OK" : "FAILED");
}

std::string SummaryFile(const TempDir& dir) {
  return dir.Path() + "/" + ZOTOPAMeasure_BaseName().Str() + ".CaseStudies.csv";
}

// ---------------------------------------------------------------- factory

TEST(Factory, CreatesAFreshOperator) {
  EXPECT_EQ(dsc_ZOTOPAMeasure_Create(nullptr), ZOT_FAIL);

  // A non-null junk value goes in, so the checks below can tell that the factory really overwrote
  // the pointer and did not merely leave it alone.
  VizoDuvoOper* made = reinterpret_cast<VizoDuvoOper*>(0x1);
  ASSERT_EQ(dsc_ZOTOPAMeasure_Create(&made), ZOT_OK);
  ASSERT_NE(made, nullptr);
  std::unique_ptr<VizoDuvoOper> owner(made);  // destroyed through the base
  // The factory hands out the base type, so the cast is what proves that the object behind it is
  // the module's own operator.
  auto* oper = dynamic_cast<oper_ZOTOPAMeasure*>(made);
  ASSERT_NE(oper, nullptr);
  EXPECT_EQ(oper->_NbProcess, 0u);
  EXPECT_EQ(oper->_ForceDump, 0);
  EXPECT_EQ(oper->_NoDump, 0);
  EXPECT_EQ(oper->_Running, 0);
  EXPECT_EQ(oper->_DashBoard, nullptr);
  EXPECT_EQ(oper->_RefDashBoard, nullptr);
  EXPECT_EQ(oper->_CaseStudies, nullptr);
  EXPECT_EQ(oper->_RefCaseStudies, nullptr);
  EXPECT_EQ(oper->_StepsDashBoard, nullptr);
  EXPECT_EQ(oper->_RefSteps, nullptr);
  EXPECT_EQ(oper->_Files, nullptr);
  EXPECT_EQ(oper->_CollectedCSI.Size(), 0);
}

TEST(Factory, CreateReportMakesAModuleReportForTheFile) {
  oper_ZOTOPAMeasure oper;
  VizoDuvoFile file(ZOTUnicodeString("/logs/a.csv"));
  // The caller owns what CreateReport returns when no site is involved. `file` is declared earlier
  // and so outlives the report that keeps its address.
  std::unique_ptr<VizoDuvoReport> made(oper.CreateReport(&file));
  auto* report = dynamic_cast<report_ZOTOPAMeasure*>(made.get());
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->_File, &file);
  EXPECT_NE(report->_SummarySchema, nullptr);

  // A missing file does not stop the creation: the report comes back with a null _File, and it is
  // the per-file callback that later refuses it.
  std::unique_ptr<VizoDuvoReport> bare(oper.CreateReport(nullptr));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->_File, nullptr);
}

// ---------------------------------------------------------------- GlobalRun

TEST(GlobalRun, NullSiteDoesNothingElse) {
  oper_ZOTOPAMeasure oper;
  long rc = 0;
  const std::string out = CaptureStdout([&] { rc = oper.GlobalRun(nullptr); });
  EXPECT_EQ(rc, ZOT_FAIL);
  const auto lines = SplitLines(out);
  // Exactly one line means that no pass was started: a pass over files would add start lines or a
  // failure line of its own.
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_EQ(lines[0].rfind("<* ZOTPLXnull", 0), 0u) << out;
  EXPECT_EQ(oper._Running, 0);
}

TEST(GlobalRun, OutOfProcessRunsThreePassesAfterTheWorkersEnd) {
  TempDir dir;
  VizoDuvo site;
  site.AddFile(ZOTUnicodeString(dir.File("a.csv")));
  site.AddFile(ZOTUnicodeString(dir.File("b.csv")));
  // The journal is declared after the site and so is destroyed before it. That works here because
  // the clean pass has already destroyed both reports by then; the test with the throwing pass
  // needs the opposite order.
  Journal journal;
  FakeOper fake(site, journal);
  fake.MakeReports();
  ASSERT_EQ(fake.reports.size(), 2u);

  oper_ZOTOPAMeasure oper;
  // Any non-zero count selects the out-of-process path. Three for two files also covers having
  // more processes than logs.
  oper._NbProcess = 3;
  // From here on each event of a pass records the running flag as it stood at that moment, which
  // is how the expected list can tell the per-file pass from the later ones.
  journal.watched = &oper;
  long rc = -1;
  const std::string out = CaptureStdout([&] { rc = oper.GlobalRun(&site); });
  EXPECT_EQ(rc, ZOT_OK);

  // Per-file pass with the running flag set; every worker ended before the
  // end-of-process pass; then the clean pass destroys every report. A worker
  // may start while the per-file pass still runs: only its place before the
  // collection matters.
  const std::vector<std::string> events = journal.Events();
  std::vector<std::string> passes;
  // firstCollect starts past the end, so std::min takes the first real index. With the events
  // execute a, worker a, execute b, worker b, collect a, lastWorker ends as 3 and firstCollect as
  // 4, and 3 < 4 holds.
  size_t lastWorker = 0, firstCollect = events.size();
  int workers = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].rfind("worker ", 0) == 0) {
      // Worker events are counted and kept out of `passes`, because their place among the
      // "execute" events depends on thread timing and would make an exact comparison unstable.
      ++workers;
      lastWorker = i;
    } else {
      if (events[i].rfind("collect ", 0) == 0) firstCollect = std::min(firstCollect, i);
      passes.push_back(events[i]);
    }
  }
  EXPECT_EQ(workers, 2);
  EXPECT_LT(lastWorker, firstCollect);
  // The flag is already down when the collection starts, so "running" covers the per-file pass
  // alone. The clean pass finishes one report, with its clean and then its destroy, before it
  // turns to the next.
  EXPECT_EQ(passes, (std::vector<std::string>{"execute a.csv running", "execute b.csv running",
                                              "collect a.csv idle", "collect b.csv idle",
                                              "clean a.csv idle", "destroy a.csv idle",
                                              "clean b.csv idle", "destroy b.csv idle"}));
  EXPECT_EQ(oper._Running, 0);

  EXPECT_EQ(DriverLines(out),
            (std::vector<std::string>{Start(dir.File("a.csv")), End(dir.File("a.csv"), true),
                                      Start(dir.File("b.csv")), End(dir.File("b.csv"), true)}));
  EXPECT_EQ(LiveReports(site, fake), 0);
}

TEST(GlobalRun, RunningFlagIsClearedWhenThePerFilePassThrows) {
  // The journal outlives the site, which destroys the reports left over.
  Journal journal;
  TempDir dir;
  VizoDuvo site;
  site.AddFile(ZOTUnicodeString(dir.File("a.csv")));
  FakeOper fake(site, journal);
  fake.MakeReports();
  ASSERT_EQ(fake.reports.size(), 1u);
  fake.reports[0]->throwOnExecute = true;

  oper_ZOTOPAMeasure oper;
  oper._NbProcess = 1;
  journal.watched = &oper;
  // The exception has to come out of GlobalRun unchanged, so the expectation sits inside the
  // captured block; the captured text itself is of no interest here.
  CaptureStdout([&] { EXPECT_THROW(oper.GlobalRun(&site), std::runtime_error); });
  EXPECT_EQ(oper._Running, 0);
  // No collect, clean or destroy follows the throw: the later passes are skipped and the report
  // stays with the site, which destroys it when the site itself goes.
  EXPECT_EQ(journal.Events(), (std::vector<std::string>{"execute a.csv running"}));
  journal.watched = nullptr;  // the operator goes before the site's reports
}

TEST(GlobalRun, InProcessRunsTwoPasses) {
  // Fake reports cannot be parsed in process: the per-file callback refuses
  // them, so only the clean pass reaches them and nothing is collected.
  TempDir dir;
  VizoDuvo site;
  site.AddFile(ZOTUnicodeString(dir.File("a.csv")));
  Journal journal;
  FakeOper fake(site, journal);
  fake.MakeReports();

  // _NbProcess keeps its initial 0, which selects the in-process path: no hand-over to workers and
  // no end-of-process pass.
  oper_ZOTOPAMeasure oper;
  long rc = 0;
  const std::string out = CaptureStdout([&] { rc = oper.GlobalRun(&site); });
  EXPECT_EQ(rc, ZOT_FAIL);
  // The events have no flag suffix because `watched` was never set. The absence of "execute" shows
  // that the fake was refused before any hand-over.
  EXPECT_EQ(journal.Events(), (std::vector<std::string>{"clean a.csv", "destroy a.csv"}));
  const auto lines = DriverLines(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  // The refusal of the report is printed first, and the failure of the whole pass only once the
  // pass is over.
  EXPECT_EQ(lines[0].rfind("<* ZOTPLXnull", 0), 0u);
  EXPECT_EQ(lines[1], "<* VizoDuvo->Run  FAILED ");
}

TEST(GlobalRun, InProcessParsesAndSumsEachFileAtOnce) {
  TempDir dir;
  VizoDuvo site;
  site._OutputDirectory = ZOTUnicodeString(dir.Path());
  const std::string a = dir.File("a.log"), b = dir.File("b.log");
  // Each log holds a single case-study record, T1 in one and T2 in the other, so the number of
  // summed records equals the number of logs that were taken in.
  ASSERT_TRUE(zotopa_test::WriteFile(a, "@ElucidationTags\nFramework,Fw.tst,TestCases,T1,\n"));
  ASSERT_TRUE(zotopa_test::WriteFile(b, "@ElucidationTags\nFramework,Fw.tst,TestCases,T2,\n"));
  site.AddFile(ZOTUnicodeString(a));
  site.AddFile(ZOTUnicodeString(b));
  oper_ZOTOPAMeasure oper;
  long rc = -1;
  const std::string out = CaptureStdout([&] { rc = oper.GlobalRun(&site); });
  EXPECT_EQ(rc, ZOT_OK) << out;
  EXPECT_EQ(DriverLines(out),
            (std::vector<std::string>{Start(a), End(a, true), Start(b), End(b, true)}));
  // Both reports were summed into the operator, in file order.
  ASSERT_NE(oper._CaseStudies, nullptr);
  EXPECT_EQ(oper._CaseStudies->SizeOfValue(), 2);
  // The summary went out and every report is gone.
  const std::string summary = zotopa_test::ReadFile(SummaryFile(dir));
  EXPECT_EQ(SplitLines(summary).size(), 3u) << summary;
  EXPECT_EQ(LiveReports(site, oper), 0);
}

TEST(GlobalRun, FailingFilesStillGetTheSummaryAndTheCleanPass) {
  // The logs do not exist, so each parse fails; the run goes on regardless.
  TempDir dir;
  VizoDuvo site;
  site._OutputDirectory = ZOTUnicodeString(dir.Path());
  const std::string a = dir.File("missing_a.csv"), b = dir.File("missing_b.csv");
  site.AddFile(ZOTUnicodeString(a));
  site.AddFile(ZOTUnicodeString(b));
  oper_ZOTOPAMeasure oper;
  // A case-studies set, even empty, is what the summary output needs.
  oper._CaseStudies = new ZOTechSet(std::string_view("oper_ZOTOPAMeasure::Sum"));

  long rc = 0;
  const std::string out = CaptureStdout([&] { rc = oper.GlobalRun(&site); });
  EXPECT_EQ(rc, ZOT_FAIL);
  // The failure of the first log does not keep the second from being started, and the pass as a
  // whole reports FAILED once, not once per log.
  EXPECT_EQ(DriverLines(out),
            (std::vector<std::string>{Start(a), End(a, false), Start(b), End(b, false),
                                      "<* VizoDuvo->Run  FAILED "}));
  EXPECT_TRUE(FileExists(SummaryFile(dir))) << SummaryFile(dir);
  EXPECT_EQ(LiveReports(site, oper), 0);
  EXPECT_EQ(oper._Running, 0);
}

// A disk error in the middle of one log (made through the system-call
// table): that log fails with its reason, the run fails, and the logs
// around it are read and summed.
TEST(GlobalRun, ReadErrorMidLogFailsThatLogAndTheRunOnly) {
  TempDir dir;
  VizoDuvo site;
  site._OutputDirectory = ZOTUnicodeString(dir.Path() + "/out");
  std::vector<std::string> logs;
  for (const char* name : {"a.log", "b.log", "c.log"}) {
    std::string text =
        std::string("@ElucidationTags\nFramework,Fw.tst,TestCases,") + name + ",\n@S\n";
    while (text.size() < (1u << 20)) text += "Key,Value,Other,Value,\n";
    logs.push_back(dir.File(name));
    ASSERT_TRUE(zotopa_test::WriteFile(logs.back(), text));
    site.AddFile(ZOTUnicodeString(logs.back()));
  }
  oper_ZOTOPAMeasure oper;
  long rc = -1;
  std::string out;
  {
    // The path of the second log limits the fault to b.log, so a.log and c.log are read normally.
    // The enclosing block ends the fault before the summary is read back.
    ZOTSysFault fault(ZOTSysFault::Read, {.pathPart = logs[1], .first = 3, .error = EIO});
    out = CaptureStdout([&] { rc = oper.GlobalRun(&site); });
    // A count of zero would mean that the log was taken in too few reads to reach the fault, and
    // the rest of the test would then prove nothing.
    EXPECT_EQ(fault.Hits(), 1);
  }
  EXPECT_EQ(rc, ZOT_FAIL);
  const std::vector<std::string> lines = DriverLines(out);
  EXPECT_EQ(lines, (std::vector<std::string>{Start(logs[0]), End(logs[0], true), Start(logs[1]),
                                             End(logs[1], false), Start(logs[2]),
                                             End(logs[2], true), "<* VizoDuvo->Run  FAILED "}))
      << out;
  // The message has to carry both the path and the system's own text for EIO, so that a user can
  // tell a disk error from a log with bad content.
  EXPECT_NE(out.find("read error in \"" + logs[1] + "\": " + std::strerror(EIO)), std::string::npos)
      << out;
  // The logs around it are summed whole; of the failed log, what was read
  // before the error is kept (its case-study record comes first).
  const std::string summary = zotopa_test::ReadFile(
      dir.Path() + "/out/" + ZOTOPAMeasure_BaseName().Str() + ".CaseStudies.csv");
  for (const char* name : {"a.log", "b.log", "c.log"}) {
    EXPECT_NE(summary.find(std::string("Fw.tst,") + name + ","), std::string::npos) << summary;
  }
  EXPECT_EQ(LiveReports(site, oper), 0);
}

TEST(GlobalRun, SummaryDecisionByTheTwoFlags) {
  struct Case {
    unsigned char noDump, forceDump;
    bool written;
  };
  // The summary is written unless _NoDump is set, and _ForceDump overrides _NoDump: {1, 0} is the
  // one combination without a file, while {1, 1} still writes it.
  const Case cases[] = {{0, 0, true}, {1, 0, false}, {1, 1, true}, {0, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "NoDump=" << int(c.noDump) << " ForceDump=" << int(c.forceDump));
    TempDir dir;
    VizoDuvo site;
    site._OutputDirectory = ZOTUnicodeString(dir.Path());
    oper_ZOTOPAMeasure oper;
    oper._NoDump = c.noDump;
    oper._ForceDump = c.forceDump;
    oper._CaseStudies = new ZOTechSet(std::string_view("oper_ZOTOPAMeasure::Sum"));
    long rc = -1;
    // The site has no files, so the passes have nothing to fail on and ZOT_OK is expected in all
    // four cases, including the one where no summary is written.
    CaptureStdout([&] { rc = oper.GlobalRun(&site); });
    EXPECT_EQ(rc, ZOT_OK);
    EXPECT_EQ(FileExists(SummaryFile(dir)), c.written);
    // The module never changes the host's flags.
    EXPECT_EQ(oper._NoDump, c.noDump);
    EXPECT_EQ(oper._ForceDump, c.forceDump);
  }
}

TEST(GlobalRun, FailedPassesAreReportedAndTheRunGoesOn) {
  // A file that gets no report hands a null report to every pass.
  struct Case {
    uint32_t processes;
    std::vector<std::string> failures;
  };
  // The pass over the finished processes exists only when processes are used, so two processes
  // give three failure lines and the in-process run gives two. In each case a failing pass is
  // named and the next one still runs.
  const Case cases[] = {
      {0, {"<* VizoDuvo->Run  FAILED ", "<* oper_ZOTOPAMeasure_CleanSingleReport "}},
      {2,
       {"<* VizoDuvo->Run  FAILED ", "<* VizoDuvo->ReportEndOfProcess  FAILED ",
        "<* oper_ZOTOPAMeasure_CleanSingleReport "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processes);
    TempDir dir;
    VizoDuvo site;
    site.AddFile(ZOTUnicodeString(dir.File("null.csv")));
    site.AddFile(ZOTUnicodeString(dir.File("good.csv")));
    Journal journal;
    FakeOper fake(site, journal);
    fake.MakeReports();
    // Two files but one report: "null.csv" matches the name FakeOper refuses, and the site hands a
    // null report to the callbacks in its place.
    ASSERT_EQ(fake.reports.size(), 1u);

    oper_ZOTOPAMeasure oper;
    oper._NbProcess = c.processes;
    long rc = 0;
    const std::string out = CaptureStdout([&] { rc = oper.GlobalRun(&site); });
    EXPECT_EQ(rc, ZOT_FAIL);
    std::vector<std::string> failures;
    for (const std::string& line : DriverLines(out)) {
      // Drops the start, end and null-pointer lines that DriverLines also keeps, so only the
      // failures of whole passes are compared.
      if (line.rfind("<* VizoDuvo", 0) == 0 || line.rfind("<* oper_", 0) == 0) {
        failures.push_back(line);
      }
    }
    EXPECT_EQ(failures, c.failures) << out;
    // The good file's report was still cleaned and destroyed.
    const std::vector<std::string> events = journal.Events();
    // Checked before the indexing below, because size() - 2 on a shorter vector would wrap to a
    // huge unsigned index. Only the last two events are compared, as the earlier ones differ
    // between the two process counts.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "clean good.csv");
    EXPECT_EQ(events.back(), "destroy good.csv");
  }
}

// ---------------------------------------------------------------- callbacks

TEST(PerFileCallback, MissingPiecesGiveFailureWithoutMessages) {
  oper_ZOTOPAMeasure oper;
  report_ZOTOPAMeasure noFile(nullptr);
  VizoDuvoFile file(ZOTUnicodeString("/logs/a.csv"));
  report_ZOTOPAMeasure withFile(&file);
  struct Case {
    const char* what;
    VizoDuvoOper* oper;
    VizoDuvoReport* report;
  };
  const Case cases[] = {
      {"null operator", nullptr, &withFile},
      {"null report", &oper, nullptr},
      {"report without host file", &oper, &noFile},
  };
  // Zero and two take the in-process and the out-of-process path. Both must refuse the same
  // arguments in the same way, so the checks have to come before the two paths part.
  for (uint32_t processes : {0u, 2u}) {
    oper._NbProcess = processes;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", processes " << processes);
      long rc = 0;
      const std::string out = CaptureStdout([&] { rc = oper_ZOTOPAMeasure_Run(c.oper, c.report); });
      EXPECT_EQ(rc, ZOT_FAIL);
      const auto lines = SplitLines(out);
      // One line and no start line: the arguments are checked before the callback announces the
      // file.
      ASSERT_EQ(lines.size(), 1u) << out;
      EXPECT_EQ(lines[0].rfind("<* ZOTPLXnull", 0), 0u) << out;
    }
  }
}

TEST(PerFileCallback, OutOfProcessWithoutSiteStopsAfterTheStartLine) {
  oper_ZOTOPAMeasure oper;
  oper._NbProcess = 1;
  VizoDuvoFile file(ZOTUnicodeString("/logs/a.csv"));
  // SetSite is never called on this report. The start line can still be printed, since operator,
  // report and file are all there, but the hand-over has no site to go to and the callback leaves
  // without an end line.
  report_ZOTOPAMeasure report(&file);
  long rc = 0;
  const std::string out = CaptureStdout([&] { rc = oper_ZOTOPAMeasure_Run(&oper, &report); });
  EXPECT_EQ(rc, ZOT_FAIL);
  const auto lines = SplitLines(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_EQ(lines[0], Start("/logs/a.csv"));
  EXPECT_EQ(lines[1].rfind("<* ZOTPLXnull", 0), 0u);
}

TEST(PerFileCallback, OutOfProcessPassesTheHandOverResultOn) {
  VizoDuvo site;
  Journal journal;
  VizoDuvoFile file(ZOTUnicodeString("/logs/b.csv"));
  // The report lives on the stack, so this test relies on the per-file callback not deleting it;
  // deleting is the job of the clean callback.
  FakeReport report(&file, journal, "b.csv");
  report.SetSite(&site);
  // A non-zero value makes the fake return before the base class queues anything, so no worker can
  // touch this stack object later.
  report.executeResult = 7;
  oper_ZOTOPAMeasure oper;
  oper._NbProcess = 1;
  long rc = 0;
  const std::string out = CaptureStdout([&] { rc = oper_ZOTOPAMeasure_Run(&oper, &report); });
  // The 7 comes back unchanged, not mapped to ZOT_FAIL, while the end line says FAILED for it as
  // for other non-zero results.
  EXPECT_EQ(rc, 7);
  EXPECT_EQ(SplitLines(out),
            (std::vector<std::string>{Start("/logs/b.csv"), End("/logs/b.csv", false)}));
  EXPECT_EQ(journal.Events(), (std::vector<std::string>{"execute b.csv"}));
}

TEST(EndOfProcessCallback, ReturnsZeroWhateverTheCollectionGives) {
  Journal journal;
  FakeReport report(nullptr, journal, "r");
  report.endResult = ZOT_FAIL;
  oper_ZOTOPAMeasure oper;
  long rc = -1;
  CaptureStdout([&] { rc = oper_ZOTOPAMeasure_ReportEndOfProcess(&oper, &report); });
  // The failure set in endResult is dropped on purpose by the callback: one bad collection must
  // not count as a failure of the pass. ZOT_FAIL is left for a missing operator or report.
  EXPECT_EQ(rc, ZOT_OK);
  EXPECT_EQ(journal.Events(), (std::vector<std::string>{"collect r"}));

  std::string out =
      CaptureStdout([&] { rc = oper_ZOTOPAMeasure_ReportEndOfProcess(nullptr, &report); });
  EXPECT_EQ(rc, ZOT_FAIL);
  EXPECT_EQ(out.rfind("<* ZOTPLXnull", 0), 0u);
  out = CaptureStdout([&] { rc = oper_ZOTOPAMeasure_ReportEndOfProcess(&oper, nullptr); });
  EXPECT_EQ(rc, ZOT_FAIL);
  // Still the single "collect r" from the first call, so the call with the null operator never
  // reached the report.
  EXPECT_EQ(journal.Events().size(), 1u);
}

TEST(CleanCallback, CleansAndDestroysTheReport) {
  // A missing report gives 1 with or without an operator, and that non-zero result is what makes
  // the clean pass count as failed.
  EXPECT_EQ(oper_ZOTOPAMeasure_CleanSingleReport(nullptr, nullptr), 1);
  oper_ZOTOPAMeasure oper;
  EXPECT_EQ(oper_ZOTOPAMeasure_CleanSingleReport(&oper, nullptr), 1);

  Journal journal;
  // The report has to come from new, because the callback deletes it. The operator may be null
  // here, unlike in the other two callbacks: cleaning needs the report alone.
  EXPECT_EQ(oper_ZOTOPAMeasure_CleanSingleReport(nullptr, new FakeReport(nullptr, journal, "r")),
            0);
  EXPECT_EQ(journal.Events(), (std::vector<std::string>{"clean r", "destroy r"}));

  // A module report holding a set: the set is emptied on the way out.
  auto* report = new report_ZOTOPAMeasure(nullptr);
  auto* set = new ZOTechSet(std::string_view("Section"));
  auto* record = new ZOTechAttribute(std::string_view("Line_1"));
  set->AddValue(record);
  // Counts up to here: `set` has 2 references (creator and list) and `record` has 2 (creator and
  // set). The clean empties the set and then drops the list, which brings both back to the 1
  // checked below.
  report->_SectionList.Append(set);
  EXPECT_EQ(oper_ZOTOPAMeasure_CleanSingleReport(&oper, report), 0);
  EXPECT_EQ(set->SizeOfValue(), 0);
  EXPECT_EQ(set->RefCount(), 1);
  EXPECT_EQ(record->RefCount(), 1);
  set->Release();
  record->Release();
}

// ---------------------------------------------------------------- Clean

TEST(OperatorClean, FreshOperatorAndTwice) {
  oper_ZOTOPAMeasure oper;
  EXPECT_EQ(oper.Clean(), ZOT_OK);
  EXPECT_EQ(oper.Clean(), ZOT_OK);
  EXPECT_EQ(oper._Files, nullptr);
  EXPECT_EQ(oper._CaseStudies, nullptr);
  EXPECT_EQ(oper._CollectedCSI.Size(), 0);
  // There is no expectation on this call; it only has to return when the operator holds no totals.
  oper.Bilan();
}

// Fills every total of `oper`; `held` gets an extra reference to each set and
// record so that the test can look at them after the operator let go.
void FillTotals(oper_ZOTOPAMeasure& oper, std::vector<ZOTechGet*>& held) {
  // Adds a reference and remembers the element, so it survives the operator's Clean and its count
  // can still be read. ExpectOnlyOurReferences gives that reference back.
  auto keep = [&held](ZOTechGet* e) {
    e->AddRef();
    held.push_back(e);
  };
  // Returns a set that carries its creator's reference. The row's own creator reference is given
  // up, so the set is the row's sole owner, and a set size of 0 later shows that the row was let
  // go.
  auto setWithRow = [&keep](const char* name) {
    auto* set = new ZOTechSet(std::string_view(name));
    auto* row = new ZOTechAttribute(std::string_view("row"));
    set->AddValue(row);
    row->Release();
    keep(set);
    return set;
  };
  oper._DashBoard = new ZOTechAttribute(std::string_view("TheDashBoard"));
  keep(oper._DashBoard);
  oper._RefDashBoard = new ZOTechAttribute(std::string_view("TheReferential"));
  keep(oper._RefDashBoard);
  // These fields take over the creator's reference directly, so there is no Release here, in
  // contrast to the lists below, which add a reference of their own.
  oper._CaseStudies = setWithRow("oper_ZOTOPAMeasure::Sum");
  oper._RefCaseStudies = setWithRow("TheReferential");
  oper._StepsDashBoard = setWithRow("StepsDashBoard");
  oper._RefSteps = setWithRow("TheReferential");

  oper._Files = new ZOTHashDico(16);
  for (const char* name : {"/logs/a.csv", "/logs/b.csv"}) {
    // The dictionary stores a bare pointer, so the list now belongs to the operator, whose Clean
    // has to drop the elements. A list left behind would show up later as a count of 2.
    auto* sections = new ZOTListValZOTechGet_var();
    ZOTechSet* set = setWithRow("Section");
    sections->Append(set);
    set->Release();
    // An element that is not a set shows that Clean also releases entries it cannot empty.
    auto* record = new ZOTechAttribute(std::string_view("NotASet"));
    keep(record);
    sections->Append(record);
    record->Release();
    oper._Files->Insert(name, sections);
  }
  ZOTechSet* csi = setWithRow("CSI");
  oper._CollectedCSI.Append(csi);
  csi->Release();
}

// With FillTotals as it stands, 11 elements come in: 7 sets and 4 records. Each went from 1
// (creator) to 2 (held) and must be back at 1. The count is read before Release, since that
// Release drops the last reference.
void ExpectOnlyOurReferences(const std::vector<ZOTechGet*>& held) {
  for (ZOTechGet* e : held) {
    EXPECT_EQ(e->RefCount(), 1);
    if (ZOTechSet* set = e->IsASet()) {
      EXPECT_EQ(set->SizeOfValue(), 0) << set->Name();
    }
    e->Release();
  }
}

TEST(OperatorClean, DropsEveryTotal) {
  oper_ZOTOPAMeasure oper;
  std::vector<ZOTechGet*> held;
  FillTotals(oper, held);
  EXPECT_EQ(oper.Clean(), ZOT_OK);
  EXPECT_EQ(oper._DashBoard, nullptr);
  EXPECT_EQ(oper._RefDashBoard, nullptr);
  EXPECT_EQ(oper._CaseStudies, nullptr);
  EXPECT_EQ(oper._RefCaseStudies, nullptr);
  EXPECT_EQ(oper._StepsDashBoard, nullptr);
  EXPECT_EQ(oper._RefSteps, nullptr);
  EXPECT_EQ(oper._Files, nullptr);
  EXPECT_EQ(oper._CollectedCSI.Size(), 0);
  // The references are checked after this second call, so a Clean that released something twice
  // would show as a wrong count.
  EXPECT_EQ(oper.Clean(), ZOT_OK);
  ExpectOnlyOurReferences(held);
}

TEST(OperatorClean, DestructorCleansAnOperatorNeverCleaned) {
  // Declared outside the inner block, so the held elements can still be examined once the
  // operator's destructor has run.
  std::vector<ZOTechGet*> held;
  {
    oper_ZOTOPAMeasure oper;
    FillTotals(oper, held);
  }
  ExpectOnlyOurReferences(held);
}

}  // namespace
