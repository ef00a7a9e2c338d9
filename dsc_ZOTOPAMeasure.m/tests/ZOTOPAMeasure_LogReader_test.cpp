// The log reader end to end: RunSlave over small fixture logs, checking the
// report's section list, line records, CSI sets, case-study record, the
// console lines and the result code.
#include "reader/ZOTOPAMeasure_LogReader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "VizoDuvo.h"
#include "VizoDuvoFile.h"
#include "ZOTAllocFault.h"
#include "ZOTError.h"
#include "ZOTHashDico.h"
#include "ZOTOPAMeasureTest_support.h"
#include "ZOTSysFault.h"
#include "ZOTechAttribute.h"
#include "ZOTechSet.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"

// The reader makes its sets and records with the nothrow form of new and
// treats null as "cannot be made": the table tests below fail the n-th such
// allocation (ZOTAllocFault, nothrow forms only); the sweep fails the n-th
// allocation of any kind.

namespace {

using zotopa_test::CaptureStdout;
using zotopa_test::SplitLines;
using zotopa_test::TempDir;

// A record as text: name(key=value,...). Integers print as numbers, except
// "ZOTOPAMeasureWasCreated", which prints "#" when it is not 0 (the clock
// of the file system is not the test's).
std::string RenderRecord(const ZOTechAttribute& record) {
  std::string out = record.Name() + "(";
  for (int i = 1; i <= record.SizeOfValue(); ++i) {
    const ZOTechMeta meta = record.GetRole(i);
    if (i > 1) out += ",";
    out.append(meta.Name()).append("=");
    std::string_view text;
    long long number = 0;
    if (record.FindText(meta, text)) {
      out.append(text);
    } else if (record.GetLong(meta, number) == 0) {
      out +=
          (meta.Name() == "ZOTOPAMeasureWasCreated" && number != 0) ? "#" : std::to_string(number);
    }
  }
  return out + ")";
}

// A set as text: name{record,record}.
std::string RenderSet(ZOTechSet& set) {
  std::string out = set.Name() + "{";
  for (int i = 0; i < set.SizeOfValue(); ++i) {
    if (i > 0) out += ",";
    ZOTechAttribute* record = set[i]->IsAttribute();
    out += record ? RenderRecord(*record) : "?";
  }
  return out + "}";
}

// The sets of a list, one after the other.
std::string RenderList(const ZOTListValZOTechGet_var& list, int from = 1) {
  std::string out;
  for (int i = from; i <= list.Size(); ++i) {
    ZOTechSet* set = list[i]->IsASet();
    out += set ? RenderSet(*set) : "?";
  }
  return out;
}

// The console lines of the reader, without the traces of the report stream
// that WriteTemporaryFile prints.
std::vector<std::string> ReaderLines(const std::string& out) {
  std::vector<std::string> lines;
  for (std::string& line : SplitLines(out)) {
    if (line.rfind(" -- report_ZOTOPAMeasure::", 0) != 0) lines.push_back(std::move(line));
  }
  return lines;
}

// A fixture of tests/data: under $ZOT_SOURCE_DIR when set, else beside this file.
std::string FixturePath(std::string_view name) {
  const char* source = std::getenv("ZOT_SOURCE_DIR");
  const std::string dir = source != nullptr
                              ? std::string(source) + "/dsc_ZOTOPAMeasure.m/tests"
                              : std::filesystem::path(__FILE__).parent_path().string();
  return dir + "/data/" + std::string(name);
}

// Sets one option dictionary for a test and restores "none" after it.
class ScopedOption {
 public:
  ScopedOption(ZOTHashDico*& option, const std::vector<std::string>& names) : option_(option) {
    if (names.empty()) return;
    dico_ = new ZOTHashDico();
    for (const std::string& name : names) dico_->Insert(name, dico_);
    option_ = dico_;
  }
  ~ScopedOption() {
    option_ = nullptr;
    delete dico_;
  }

 private:
  ZOTHashDico*& option_;
  ZOTHashDico* dico_ = nullptr;
};

// One parse of a fixture log in a fresh directory, with an output directory.
struct Parse {
  TempDir dir{"logreader"};
  VizoDuvo site;
  std::string path;
  std::unique_ptr<VizoDuvoFile> file;
  std::unique_ptr<report_ZOTOPAMeasure> report;
  long rc = 0;
  std::vector<std::string> lines;
  long failNothrowNewAt = 0;  // the nothrow allocation to fail, 0: none

  Parse() { site._OutputDirectory = dir.File("out"); }
  ~Parse() { report.reset(); }

  // Writes `content` as `name` (not when null) and parses it.
  void Run(const char* content, std::string_view name = "case.log") {
    path = dir.File(name);
    if (content != nullptr) {
      ASSERT_TRUE(zotopa_test::WriteFile(path, content));
    }
    RunPath(path);
  }
  void RunPath(const std::string& fullPath) {
    file = std::make_unique<VizoDuvoFile>(ZOTUnicodeString(fullPath));
    report = std::make_unique<report_ZOTOPAMeasure>(file.get());
    report->SetSite(&site);
    lines = ReaderLines(CaptureStdout([&] {
      std::optional<ZOTAllocFault> fault;
      if (failNothrowNewAt > 0) fault.emplace(ZOTAllocFault::Plan{failNothrowNewAt, 1, true});
      rc = oper_ZOTOPAMeasure::RunSlave(report.get());
    }));
  }
  // The section list without the file identity set.
  std::string Sections() const {
    const ZOTListValZOTechGet_var& list = report->_SectionList;
    return RenderList(list, 2);
  }
  std::string CSI() const { return RenderList(report->_CSIList); }
  // The case-study record, its name (the log's full path) shown as PATH.
  std::string CaseStudy() const {
    if (!report->_CaseStudy) return "none";
    std::string text = RenderRecord(*report->_CaseStudy);
    if (text.rfind(path + "(", 0) == 0) text.replace(0, path.size(), "PATH");
    return text;
  }
  std::string Closing(const char* verdict) const {
    return " -- oper_ZOTOPAMeasure::RunSlave on \"" + path + "\" -> " + verdict;
  }
};

// --- Key/value sections -----------------------------------------------------

struct KeyValueCase {
  const char* name;
  const char* log;
  const char* sections;               // the section list after the file identity set
  std::vector<std::string> messages;  // console lines before the closing line
};

// Each case is shown by its name, not as the bytes of the struct.
void PrintTo(const KeyValueCase& c, std::ostream* os) { *os << c.name; }

class KeyValueLines : public testing::TestWithParam<KeyValueCase> {};

TEST_P(KeyValueLines, GiveTheirLineRecords) {
  const KeyValueCase& c = GetParam();
  Parse p;
  p.Run(c.log);
  EXPECT_EQ(p.rc, ZOT_OK);
  EXPECT_EQ(p.Sections(), c.sections);
  std::vector<std::string> expected = c.messages;
  expected.push_back(p.Closing("OK"));
  EXPECT_EQ(p.lines, expected);
}

INSTANTIATE_TEST_SUITE_P(
    LogReader, KeyValueLines,
    testing::Values(
        KeyValueCase{"Pairs", "@S\nK1,V1,K2,V2,\n", "@S{Line_1(K1=V1,K2=V2)}", {}},
        KeyValueCase{"TextAfterLastCommaIsNoField", "@S\nK1,V1,K2,V2\n", "@S{Line_1(K1=V1)}", {}},
        KeyValueCase{"EmptyFieldIsPassedOver", "@S\nK1,,V1,\n", "@S{Line_1(K1=V1)}", {}},
        KeyValueCase{"LinesWithoutPairUseNoNumber",
                     "@S\nK1,\nK1,\"\",K2,,\n\nK3,V3,\n",
                     "@S{Line_1(K3=V3)}",
                     {}},
        KeyValueCase{"FirstValueOfARepeatedKeyWins",
                     "@S\nK,first,K,second,\"K\",third,\n",
                     "@S{Line_1(K=first)}",
                     {" -- Attribute of Key \"K\" already valuated first",
                      " -- Attribute of Key \"K\" already valuated first"}},
        KeyValueCase{"QuotesRemovedOnce",
                     "@S\n\"K\",\"V\",Q,\"\"x\"\",R,\",\n",
                     "@S{Line_1(K=V,Q=\"x\",R=\")}",
                     {}},
        KeyValueCase{"LineNumbersPerSection",
                     "@A\nK,1,\nK,2,\n@B,x,y,\nK,3,\n",
                     "@A{Line_1(K=1),Line_2(K=2)}@B{Line_1(K=3)}",
                     {}},
        KeyValueCase{
            "LinesBeforeTheFirstHeaderAreNotRead", "K,0,\n@S\nK,1,\n", "@S{Line_1(K=1)}", {}},
        KeyValueCase{"PassedOverSectionsStayEmpty",
                     "@DLL\nK,1,\n@GMLeaks\nK,1,\n@InMemory.GMClasses,a,\nK,1,\n@S\nK,2,\n",
                     "@DLL{}@GMLeaks{}@InMemory.GMClasses{}@S{Line_1(K=2)}",
                     {}},
        KeyValueCase{"TagsCompareExactly", "@dll\nK,1,\n", "@dll{Line_1(K=1)}", {}},
        KeyValueCase{"CarriageReturnsGoLikeLineFeeds",
                     "@S,a,\r\nK1,V1,\r\nK2,V2,\r\r\n\r\n",
                     "@S{Line_1(K1=V1),Line_2(K2=V2)}",
                     {}},
        KeyValueCase{"LastLineWithoutLineBreak",
                     "@S\nK1,V1,\nK2,V2,",
                     "@S{Line_1(K1=V1),Line_2(K2=V2)}",
                     {}},
        KeyValueCase{"LoneHeaderWithoutLineBreak", "@S", "@S{}", {}},
        KeyValueCase{"EmptyFile", "", "", {}}),
    [](const testing::TestParamInfo<KeyValueCase>& info) { return info.param.name; });

TEST(LogReader, LongLinesAreReadInPiecesEachALine) {
  // The first 4095 characters make one line, the rest another.
  const std::string xs(5000, 'x');
  const std::string log = "@S\nA,1,B," + xs + ",C,3,\n" + std::string(4095, 'y') + "\nK,V,\n";
  Parse p;
  p.Run(log.c_str());
  EXPECT_EQ(p.rc, ZOT_OK);
  // Piece 1: "A,1,B," and 4089 x (no comma after them). Piece 2: 911 x, C, 3.
  // The 4095 y end without a comma; the line feed after them is an empty line.
  EXPECT_EQ(p.Sections(), "@S{Line_1(A=1),Line_2(" + std::string(911, 'x') + "=C),Line_3(K=V)}");
}

TEST(LogReader, NulEndsTheLine) {
  // A NUL ends what a read gives, so a value never holds one: the framework
  // value below has no comma after its first byte and is no field.
  const std::string log("@ElucidationTags\nFramework,a\0/b,\nK,V,\0X,Y,\n", 43);
  Parse p;
  p.path = p.dir.File("case.log");
  ASSERT_TRUE(zotopa_test::WriteFile(p.path, log));
  p.RunPath(p.path);
  EXPECT_EQ(p.rc, ZOT_OK);
  EXPECT_EQ(p.Sections(), "@ElucidationTags{Line_1(K=V)}");
  EXPECT_TRUE(zotopa_test::FileExists(p.dir.File("out/Cache/case.log")));
}

TEST(LogReader, FileIdentitySetComesFirstThenSectionsInFileOrder) {
  Parse p;
  p.Run("@First\n@CSI,Category,\n@Second\n");
  ASSERT_EQ(p.report->_SectionList.Size(), 4);
  ZOTechSet* identity = p.report->_SectionList[1]->IsASet();
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(identity->Name(), "case.log");
  EXPECT_EQ(p.Sections(), "@First{}@CSI{}@Second{}");
  EXPECT_EQ(p.report->_FileName.Str(), p.path);
}

TEST(LogReader, MissingFileReadsNothingButStillWritesAndCaches) {
  Parse p;
  p.Run(nullptr, "missing.log");
  EXPECT_EQ(p.rc, ZOT_FAIL);
  EXPECT_EQ(p.report->_SectionList.Size(), 0);
  EXPECT_EQ(p.report->_CSIList.Size(), 0);
  EXPECT_EQ(p.report->_FileName.Str(), p.path);
  EXPECT_EQ(p.lines, std::vector<std::string>{p.Closing("FAILED")});
  // The cache step ran: it made the cache directory, and copied nothing.
  EXPECT_TRUE(zotopa_test::FileExists(p.dir.File("out/Cache")));
  EXPECT_FALSE(zotopa_test::FileExists(p.dir.File("out/Cache/missing.log")));
}

// A read that fails (here the first read of /proc/self/mem, EIO) fails the
// parse with its reason: it is not the end of the log.
TEST(LogReader, ReadErrorFailsTheParse) {
  Parse p;
  p.path = "/proc/self/mem";
  p.RunPath(p.path);
  EXPECT_EQ(p.rc, ZOT_FAIL);
  ASSERT_GE(p.lines.size(), 2u);
  EXPECT_EQ(p.lines.front(), "<* oper_ZOTOPAMeasure::RunSlave  read error in \"/proc/self/mem\": " +
                                 std::string(std::strerror(EIO)));
  EXPECT_EQ(p.lines.back(), p.Closing("FAILED"));
  EXPECT_EQ(p.Sections(), "");
}

// The open file descriptors of the process.
int OpenDescriptors() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// Read faults made through the system-call table on a log of several read
// buffers: interrupted and short reads are retried and change nothing; a
// read that fails, at the start or mid-file, fails the parse with its reason
// and closes the log.
TEST(LogReader, InjectedReadFaults) {
  std::string log = "@ElucidationTags\nTestCases,T,\n@S\n";
  for (int i = 0; log.size() < (1u << 20); ++i) {
    log += "K" + std::to_string(i) + ",V" + std::to_string(i) + "," + std::string(i % 50, 'v');
    log += ",\n";
  }
  log += "@CSI,Category,Type,Name,ELPS(ms),\nc,t,n,5,\n";
  Parse clean;
  clean.Run(log.c_str(), "faulty.log");
  ASSERT_EQ(clean.rc, ZOT_OK);
  const struct {
    const char* name;
    ZOTSysFault::Plan plan;
  } cases[] = {
      {"interrupted", {.pathPart = "faulty.log", .count = 3, .error = EINTR}},
      {"every read short", {.pathPart = "faulty.log", .count = -1, .error = 0}},
      {"EIO at the first read", {.pathPart = "faulty.log", .first = 1, .error = EIO}},
      {"EIO mid-file", {.pathPart = "faulty.log", .first = 3, .error = EIO}},
      {"EIO at the last read", {.pathPart = "faulty.log", .first = 5, .error = EIO}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parse p;
    const int descriptors = OpenDescriptors();
    {
      ZOTSysFault fault(ZOTSysFault::Read, c.plan);
      p.Run(log.c_str(), "faulty.log");
      EXPECT_GE(fault.Hits(), 1) << "the fault was never made";
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    if (c.plan.error == 0 || c.plan.error == EINTR) {
      EXPECT_EQ(p.rc, ZOT_OK);
      EXPECT_EQ(p.lines, std::vector<std::string>{p.Closing("OK")});
      EXPECT_EQ(p.Sections(), clean.Sections());
      EXPECT_EQ(p.CSI(), clean.CSI());
    } else {
      EXPECT_EQ(p.rc, ZOT_FAIL);
      EXPECT_EQ(p.lines,
                (std::vector<std::string>{"<* oper_ZOTOPAMeasure::RunSlave  read error in \"" +
                                              p.path + "\": " + std::strerror(c.plan.error),
                                          p.Closing("FAILED")}));
    }
  }
}

TEST(LogReader, RealisticLogWithLineFeedsOrCarriageReturns) {
  const std::string source = FixturePath("LogReader_case.log");
  const std::string lf = zotopa_test::ReadFile(source);
  ASSERT_FALSE(lf.empty()) << source;
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

  for (const std::string* log : {&lf, static_cast<const std::string*>(&crlf)}) {
    SCOPED_TRACE(log == &lf ? "LF" : "CRLF");
    Parse p;
    p.Run(log->c_str());
    EXPECT_EQ(p.rc, ZOT_OK);
    EXPECT_EQ(p.Sections(),
              "@ElucidationTags{Line_1(Framework=Kernel.tst,TestCases=Fillet_0042,"
              "DataURL=data/fillet_0042.model,With=opt=3,Who=ci)}"
              "@ElucidationFeedbacks{Line_1(Elapsed_ms=1834,CPU_ms=1721,Modules=214,Ticks=8342,"
              "#Errors=0)}"
              "@DLL{}@Environment{Line_1(Machine=host-17,Cores=16)}@CSI{}@GMErrors{}");
    const std::string keys =
        "Framework=Kernel.tst,TestCases=Fillet_0042,DataURL=\"data/fillet_0042.model\","
        "With=\"opt=3\"";
    EXPECT_EQ(p.CSI(), "@CSI{2Category(" + keys +
                           ",Category=Blend,Type=Operator,Name=\"Fillet::Run\",#Measures=12,"
                           "ELPS(ms)=800,CPU(ms)=750),2Category(" +
                           keys +
                           ",Category=Topology,Type=Query,Name=Faces,#Measures=3,ELPS(ms)=20,"
                           "CPU(ms)=18)}");
    EXPECT_EQ(p.CaseStudy(),
              "PATH(ZOTOPAMeasureWasCreated=#,Framework=Kernel.tst,TestCases=Fillet_0042,"
              "DataURL=data/fillet_0042.model,With=opt=3,Who=ci,Elapsed_ms=1834,CPU_ms=1721,"
              "Modules=214,Ticks=8342,#Errors=0)");
    EXPECT_EQ(zotopa_test::ReadFile(p.dir.File("out/Cache/Kernel_case.log")), *log);
  }
}

// --- Options ------------------------------------------------------------------

struct FilterCase {
  const char* name;
  std::vector<std::string> sections;  // Sections=; empty: not given
  std::vector<std::string> keyWords;  // KeyWords=; empty: not given
  const char* expectedSections;
  const char* expectedCSI;
  const char* expectedCaseStudy;
};

constexpr const char* kFilterLog =
    "@ElucidationTags\nFramework,Fw.tst,TestCases,T1,Elapsed_ms,12,\n"
    "@S\nK1,a,K2,b,\nK2,c,\n"
    "@CSI,Category,Name,\nl,Cat,N,\n";

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class Filters : public testing::TestWithParam<FilterCase> {};

TEST_P(Filters, ChooseSectionsAndKeys) {
  const FilterCase& c = GetParam();
  ScopedOption sections(oper_ZOTOPAMeasure::_Sections, c.sections);
  ScopedOption keyWords(oper_ZOTOPAMeasure::_KeyWords, c.keyWords);
  Parse p;
  p.Run(kFilterLog);
  EXPECT_EQ(p.rc, ZOT_OK);
  EXPECT_EQ(p.Sections(), c.expectedSections);
  EXPECT_EQ(p.CSI(), c.expectedCSI);
  EXPECT_EQ(p.CaseStudy(), c.expectedCaseStudy);
}

INSTANTIATE_TEST_SUITE_P(
    LogReader, Filters,
    testing::Values(
        FilterCase{"None",
                   {},
                   {},
                   "@ElucidationTags{Line_1(Framework=Fw.tst,TestCases=T1,Elapsed_ms=12)}"
                   "@S{Line_1(K1=a,K2=b),Line_2(K2=c)}@CSI{}",
                   "@CSI{2Category(Framework=Fw.tst,TestCases=T1,Category=Cat,Name=N)}",
                   "PATH(ZOTOPAMeasureWasCreated=#,Framework=Fw.tst,TestCases=T1,"
                   "Elapsed_ms=12)"},
        FilterCase{
            "OnlyCSI", {"@CSI"}, {}, "@CSI{}", "@CSI{2Category(Category=Cat,Name=N)}", "none"},
        FilterCase{"CSINotNamed",
                   {"@S", "@ElucidationTags"},
                   {},
                   "@ElucidationTags{Line_1(Framework=Fw.tst,TestCases=T1,Elapsed_ms=12)}"
                   "@S{Line_1(K1=a,K2=b),Line_2(K2=c)}",
                   "@CSI{}",
                   "PATH(ZOTOPAMeasureWasCreated=#,Framework=Fw.tst,TestCases=T1,"
                   "Elapsed_ms=12)"},
        FilterCase{"KeyWordsOnlyK1",
                   {},
                   {"K1"},
                   "@ElucidationTags{}@S{Line_1(K1=a)}@CSI{}",
                   "@CSI{2Category(Framework=Fw.tst,TestCases=T1,Category=Cat,Name=N)}",
                   "PATH(ZOTOPAMeasureWasCreated=#,Framework=Fw.tst,TestCases=T1,"
                   "Elapsed_ms=12)"},
        FilterCase{"KeyWordsK2",
                   {},
                   {"K2", "TestCases"},
                   "@ElucidationTags{Line_1(TestCases=T1)}@S{Line_1(K2=b),Line_2(K2=c)}@CSI{}",
                   "@CSI{2Category(Framework=Fw.tst,TestCases=T1,Category=Cat,Name=N)}",
                   "PATH(ZOTOPAMeasureWasCreated=#,Framework=Fw.tst,TestCases=T1,"
                   "Elapsed_ms=12)"}),
    [](const testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

// --- Elucidation and case-study record ----------------------------------------

struct ElucidationCase {
  const char* name;
  const char* log;
  const char* expectedCSI;
  const char* expectedCaseStudy;
};

void PrintTo(const ElucidationCase& c, std::ostream* os) { *os << c.name; }

class Elucidation : public testing::TestWithParam<ElucidationCase> {};

TEST_P(Elucidation, CapturesAndCaseStudy) {
  const ElucidationCase& c = GetParam();
  Parse p;
  p.Run(c.log);
  EXPECT_EQ(p.rc, ZOT_OK);
  EXPECT_EQ(p.CSI(), c.expectedCSI);
  EXPECT_EQ(p.CaseStudy(), c.expectedCaseStudy);
}

INSTANTIATE_TEST_SUITE_P(
    LogReader, Elucidation,
    testing::Values(
        ElucidationCase{"FirstFrameworkWins",
                        "@ElucidationTags\nFramework,A,With,w1,\n"
                        "@ElucidationFeedbacks\nFramework,B,With,w2,DataURL,d,\n"
                        "@CSI,Category,\nl,c,\n",
                        "@CSI{2Category(Framework=A,With=w1,DataURL=d,Category=c)}",
                        "PATH(ZOTOPAMeasureWasCreated=#,Framework=A,With=w1,DataURL=d)"},
        ElucidationCase{"QuotesKeptInCapturesOnly",
                        "@ElucidationTags\n\"TestCases\",\"T 1\",Who,\"me\",\n"
                        "@CSI,Name,\nl,\"n\",\n",
                        "@CSI{2Name(TestCases=\"T 1\",Name=\"n\")}",
                        "PATH(ZOTOPAMeasureWasCreated=#,TestCases=T 1,Who=me)"},
        ElucidationCase{"EmptyQuotedValueIsCapturedNotRecorded",
                        "@ElucidationTags\nDataURL,\"\",Framework,\"\",\n@CSI,Type,\nl,t,\n",
                        "@CSI{2Type(DataURL=\"\",Framework=\"\",Type=t)}", "none"},
        ElucidationCase{"NoRoleNoCaseStudy", "@ElucidationTags\nK,V,\n", "", "none"},
        ElucidationCase{"OtherSectionsDoNotCapture",
                        "@Other\nFramework,X,Elapsed_ms,1,\n@CSI,Name,\nl,n,\n",
                        "@CSI{2Name(Name=n)}", "none"},
        ElucidationCase{"CSIBeforeElucidationHasNoKeys",
                        "@CSI,Category,\nl,c,\n@ElucidationTags\nFramework,F,\n",
                        "@CSI{2Category(Category=c)}",
                        "PATH(ZOTOPAMeasureWasCreated=#,Framework=F)"}),
    [](const testing::TestParamInfo<ElucidationCase>& info) { return info.param.name; });

TEST(LogReader, CaseStudyRecordIsNamedWithTheFullPath) {
  Parse p;
  p.Run("@ElucidationFeedbacks\nCPU_ms,5,\n");
  ASSERT_NE(p.report->_CaseStudy, nullptr);
  EXPECT_EQ(p.report->_CaseStudy->Name(), p.path);
}

TEST(LogReader, WithoutSummarySchemaNoCaseStudyRecord) {
  Parse p;
  const std::string path = p.dir.File("case.log");
  ASSERT_TRUE(zotopa_test::WriteFile(path, "@ElucidationTags\nFramework,F,\n"));
  p.file = std::make_unique<VizoDuvoFile>(ZOTUnicodeString(path));
  p.report = std::make_unique<report_ZOTOPAMeasure>(p.file.get());
  p.report->SetSite(&p.site);
  delete p.report->_SummarySchema;
  p.report->_SummarySchema = nullptr;
  CaptureStdout([&] { EXPECT_EQ(oper_ZOTOPAMeasure::RunSlave(p.report.get()), ZOT_OK); });
  EXPECT_EQ(p.report->_CaseStudy, nullptr);
}

// --- CSI table ------------------------------------------------------------------

struct CSICase {
  const char* name;
  const char* log;
  const char* expectedCSI;
};

void PrintTo(const CSICase& c, std::ostream* os) { *os << c.name; }

class CSITable : public testing::TestWithParam<CSICase> {};

TEST_P(CSITable, Rows) {
  const CSICase& c = GetParam();
  Parse p;
  p.Run(c.log);
  EXPECT_EQ(p.rc, ZOT_OK);
  EXPECT_EQ(p.CSI(), c.expectedCSI);
}

INSTANTIATE_TEST_SUITE_P(
    LogReader, CSITable,
    testing::Values(
        CSICase{"RowNamedByPositionAndColumn", "@CSI,Category,Name,\nx,A,B,\n",
                "@CSI{2Category(Category=A,Name=B)}"},
        CSICase{"NonRoleColumnsNeverStored", "@CSI,Junk,Category,Other,\nx,j,c,o,\nx,j,,o,\n",
                "@CSI{3Category(Category=c)}"},
        CSICase{"EmptyFieldShiftsNothing", "@CSI,Category,Type,Name,\nx,,t,n,\n",
                "@CSI{3Type(Type=t,Name=n)}"},
        CSICase{"ExtraFieldsAndTrailingTextDropped", "@CSI,Name,Ticks\nx,n,7,8,\n",
                "@CSI{2Name(Name=n)}"},
        CSICase{"FirstOfRepeatedColumnKept", "@CSI,Name,Name,\nx,a,b,\n", "@CSI{2Name(Name=a)}"},
        CSICase{"HeaderWithoutColumns", "@CSI\nx,a,b,\n", "@CSI{}"},
        CSICase{"AllMeasureColumns",
                "@CSI,Category,Type,Name,#Measures,MeanDepth,MinimalHistory,ELPS(ms),"
                "CPU(ms),MeanDisk(Bytes),MaxDisk(Bytes),#Errors,Ticks,WorkingSetDelta,"
                "ObjCreated,ObjDeleted,DLL(Delta),HeapBytes,\n"
                "l,c,t,n,1,2,3,4,5,6,7,8,9,10,11,12,13,14,\n",
                "@CSI{2Category(Category=c,Type=t,Name=n,#Measures=1,MeanDepth=2,"
                "MinimalHistory=3,ELPS(ms)=4,CPU(ms)=5,MeanDisk(Bytes)=6,MaxDisk(Bytes)=7,"
                "#Errors=8,Ticks=9,WorkingSetDelta=10,ObjCreated=11,ObjDeleted=12,"
                "DLL(Delta)=13,HeapBytes=14)}"},
        // The second header's columns come after the first's (and a new
        // label column): its lines are read against the first header.
        CSICase{"SecondHeaderReadAgainstTheFirst",
                "@CSI,Category,Name,\nl,c1,n1,\n@CSI,Type,\nl,c2,n2,t2,x,\n",
                "@CSI{2Category(Category=c1,Name=n1)}@CSI{2Category(Category=c2,Name=n2,Type=x)}"},
        CSICase{"SecondHeaderColumnsReachable", "@CSI,Name,\n@CSI,Type,\nl,n,,t,\n",
                "@CSI{}@CSI{2Name(Name=n,Type=t)}"},
        CSICase{"CRLFHeader", "@CSI,Category,\r\nx,c,\r\n", "@CSI{2Category(Category=c)}"},
        CSICase{"OtherHeaderEndsTheTable", "@CSI,Category,\n@S\nx,c,\n", "@CSI{}"}),
    [](const testing::TestParamInfo<CSICase>& info) { return info.param.name; });

TEST(LogReader, CSILinesMakeNoLineRecords) {
  Parse p;
  p.Run("@CSI,Category,\nx,c,\n");
  EXPECT_EQ(p.Sections(), "@CSI{}");
}

// --- Result codes and failures --------------------------------------------------

TEST(LogReader, NullReport) {
  long rc = 0;
  const std::string out = CaptureStdout([&] { rc = oper_ZOTOPAMeasure::RunSlave(nullptr); });
  EXPECT_EQ(rc, ZOT_FAIL);
  EXPECT_NE(out.find("<* ZOTPLXnull"), std::string::npos) << out;
}

TEST(LogReader, UnusableFileNameLeavesTheReportUnchanged) {
  TempDir dir("logreader");
  for (const std::string& path : {std::string(), dir.Path() + "/"}) {
    SCOPED_TRACE(path);
    report_ZOTOPAMeasure report(nullptr);
    if (!path.empty()) report._StoredFileName = new ZOTUnicodeString(path);
    long rc = 0;
    const std::string out = CaptureStdout([&] { rc = oper_ZOTOPAMeasure::RunSlave(&report); });
    EXPECT_EQ(rc, ZOT_FAIL);
    EXPECT_TRUE(report._FileName.IsEmpty());
    EXPECT_EQ(report._SectionList.Size(), 0);
    // Only the null-pointer hook may speak, for the empty path.
    EXPECT_EQ(out.find(" -- "), std::string::npos) << out;
  }
}

TEST(LogReader, WithoutSiteTheParseStaysButNoClosingLine) {
  TempDir dir("logreader");
  const std::string path = dir.File("case.log");
  ASSERT_TRUE(zotopa_test::WriteFile(path, "@S\nK,V,\n"));
  VizoDuvoFile file{ZOTUnicodeString(path)};
  report_ZOTOPAMeasure report(&file);
  long rc = 0;
  const std::string out = CaptureStdout([&] { rc = oper_ZOTOPAMeasure::RunSlave(&report); });
  EXPECT_EQ(rc, ZOT_FAIL);
  EXPECT_EQ(RenderList(report._SectionList, 2), "@S{Line_1(K=V)}");
  EXPECT_EQ(out.find("RunSlave on"), std::string::npos) << out;
}

// A report whose stream writing raises an error of the system library.
class ThrowingReport : public report_ZOTOPAMeasure {
 public:
  using report_ZOTOPAMeasure::report_ZOTOPAMeasure;
  long WriteSite(ZOTPLXStream&) override {
    ++writes;
    if (writes == 1) ZOTError::Throw(ZOTError("stream full", "test", 1));
    return 0;
  }
  int writes = 0;
};

TEST(LogReader, ErrorInTheScopeIsFlushedAndFails) {
  Parse p;
  p.path = p.dir.File("case.log");
  ASSERT_TRUE(zotopa_test::WriteFile(p.path, "@S\nK,V,\n"));
  VizoDuvoFile file{ZOTUnicodeString(p.path)};
  ThrowingReport report(&file);
  report.SetSite(&p.site);
  long rc = 0;
  const auto lines = SplitLines(CaptureStdout([&] { rc = oper_ZOTOPAMeasure::RunSlave(&report); }));
  EXPECT_EQ(rc, ZOT_FAIL);
  EXPECT_EQ(report.writes, 2);  // the step, then the scope's own write
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("<* ZOTError: stream full", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], p.Closing("FAILED"));
  // The parse itself was complete and the cache step ran.
  EXPECT_EQ(RenderList(report._SectionList, 2), "@S{Line_1(K=V)}");
  EXPECT_TRUE(zotopa_test::FileExists(p.dir.File("out/Cache/case.log")));
}

struct AllocationFailureCase {
  const char* name;
  int failAt;  // the n-th set or record of the parse cannot be made
  long rc;
  const char* sections;  // after the file identity set
  const char* csi;
  const char* caseStudy;
  bool goesOn = false;  // the parse goes on to its end, then fails
};

void PrintTo(const AllocationFailureCase& c, std::ostream* os) { *os << c.name; }

class AllocationFailures : public testing::TestWithParam<AllocationFailureCase> {};

// What cannot be made ends the call at once (no closing line, no cache
// copy, the input file closed), keeping what was already appended; a lost
// case-study record loses its pair, and the parse goes on but fails.
TEST_P(AllocationFailures, EndTheParseOrLoseOnePair) {
  const AllocationFailureCase& c = GetParam();
  // Made in this order: the identity set and record, the section set, the
  // case-study record (at TestCases), Line_1, the "@CSI" section set, the
  // CSI set and its row.
  constexpr const char* kLog = "@ElucidationTags\nTestCases,T,Who,W,\n@CSI,Category,\nl,c,\n";
  Parse p;
  p.failNothrowNewAt = c.failAt;
  const int descriptors = OpenDescriptors();
  p.Run(kLog);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(p.rc, c.rc);
  EXPECT_EQ(p.Sections(), c.sections);
  EXPECT_EQ(p.CSI(), c.csi);
  EXPECT_EQ(p.CaseStudy(), c.caseStudy);
  if (c.rc == ZOT_OK) {
    EXPECT_EQ(p.lines, std::vector<std::string>{p.Closing("OK")});
  } else if (c.goesOn) {
    EXPECT_EQ(p.lines, (std::vector<std::string>{
                           "<* oper_ZOTOPAMeasure::RunSlave  out of memory on \"" + p.path + "\"",
                           p.Closing("FAILED")}));
    EXPECT_TRUE(zotopa_test::FileExists(p.dir.File("out/Cache/case.log")));
  } else {
    ASSERT_EQ(p.lines.size(), 1u);
    EXPECT_EQ(p.lines[0].rfind("<* ZOTPLXnull", 0), 0u) << p.lines[0];
    EXPECT_FALSE(zotopa_test::FileExists(p.dir.File("out")));
  }
  // The file identity set is appended whole or not at all.
  const int identity = c.failAt <= 2 ? 0 : 1;
  ASSERT_GE(p.report->_SectionList.Size(), identity);
  if (identity == 1) {
    EXPECT_EQ(p.report->_SectionList[1]->IsASet()->Name(), "case.log");
  }
}

INSTANTIATE_TEST_SUITE_P(
    LogReader, AllocationFailures,
    testing::Values(AllocationFailureCase{"IdentitySet", 1, ZOT_FAIL, "", "", "none"},
                    AllocationFailureCase{"IdentityRecord", 2, ZOT_FAIL, "", "", "none"},
                    AllocationFailureCase{"SectionSet", 3, ZOT_FAIL, "", "", "none"},
                    AllocationFailureCase{"CaseStudyRecord", 4, ZOT_FAIL,
                                          "@ElucidationTags{Line_1(TestCases=T,Who=W)}@CSI{}",
                                          "@CSI{2Category(TestCases=T,Category=c)}",
                                          "PATH(ZOTOPAMeasureWasCreated=#,Who=W)", true},
                    AllocationFailureCase{"LineRecord", 5, ZOT_FAIL, "@ElucidationTags{}", "",
                                          "PATH(ZOTOPAMeasureWasCreated=#,TestCases=T)"},
                    AllocationFailureCase{"CSISectionSet", 6, ZOT_FAIL,
                                          "@ElucidationTags{Line_1(TestCases=T,Who=W)}", "",
                                          "PATH(ZOTOPAMeasureWasCreated=#,TestCases=T,Who=W)"},
                    AllocationFailureCase{"CSISet", 7, ZOT_FAIL,
                                          "@ElucidationTags{Line_1(TestCases=T,Who=W)}@CSI{}", "",
                                          "PATH(ZOTOPAMeasureWasCreated=#,TestCases=T,Who=W)"},
                    AllocationFailureCase{
                        "CSIRow", 8, ZOT_FAIL, "@ElucidationTags{Line_1(TestCases=T,Who=W)}@CSI{}",
                        "@CSI{}", "PATH(ZOTOPAMeasureWasCreated=#,TestCases=T,Who=W)"}),
    [](const testing::TestParamInfo<AllocationFailureCase>& info) { return info.param.name; });

// Every allocation of a parse in turn, the throwing ones included (those
// of the table library and of the standard containers): the n-th fails, for
// every n until the parse completes. Nothing thrown leaves RunSlave, the log
// is closed, and the parse either completes or fails with its lines.
TEST(LogReader, AllocationFailureSweep) {
  constexpr const char* kLog =
      "@ElucidationTags\nFramework,F.tst,TestCases,T,Who,W,\n@S\nK,V,K2,V2,\n"
      "@CSI,Category,Type,Name,ELPS(ms),\nc,t,n,5,\nc,t,m,6,\n";
  int completedAt = 0;
  for (long n = 1; n < 100000 && completedAt == 0; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    Parse p;
    p.path = p.dir.File("case.log");
    ASSERT_TRUE(zotopa_test::WriteFile(p.path, kLog));
    p.file = std::make_unique<VizoDuvoFile>(ZOTUnicodeString(p.path));
    p.report = std::make_unique<report_ZOTOPAMeasure>(p.file.get());
    p.report->SetSite(&p.site);
    const int descriptors = OpenDescriptors();
    bool escaped = false;
    const std::string out = CaptureStdout([&] {
      ZOTAllocFault fault({.first = n});
      try {
        p.rc = oper_ZOTOPAMeasure::RunSlave(p.report.get());
      } catch (...) {
        escaped = true;
      }
      if (!fault.Reached()) completedAt = static_cast<int>(n);
    });
    p.lines = ReaderLines(out);
    ASSERT_FALSE(escaped);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    ASSERT_FALSE(p.lines.empty());
    if (completedAt != 0) {
      EXPECT_EQ(p.rc, ZOT_OK);
      EXPECT_EQ(p.lines, std::vector<std::string>{p.Closing("OK")});
    } else if (p.rc == ZOT_OK) {
      EXPECT_EQ(p.lines.back(), p.Closing("OK"));  // a swallowed failure, e.g. a size hint
    } else {
      const std::string& last = p.lines.back();
      const bool ended = last == p.Closing("FAILED") || last.rfind("<* ZOTPLXnull", 0) == 0 ||
                         last.rfind("<* oper_ZOTOPAMeasure::RunSlave  out of memory on \"", 0) == 0;
      EXPECT_TRUE(ended) << out;
    }
  }
  EXPECT_GT(completedAt, 20) << "the sweep reached the parse's allocations";
}

// --- Cache copy -------------------------------------------------------------------

struct CacheCase {
  const char* name;
  const char* framework;  // null: no Framework key
  const char* cachedName;
};

void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class CacheNames : public testing::TestWithParam<CacheCase> {};

TEST_P(CacheNames, CopyStaysInTheCacheDirectory) {
  const CacheCase& c = GetParam();
  Parse p;
  std::string log = "@ElucidationTags\n";
  if (c.framework) log += std::string("Framework,") + c.framework + ",\n";
  p.Run(log.c_str(), "run.log");
  EXPECT_EQ(p.rc, ZOT_OK);
  EXPECT_EQ(zotopa_test::ReadFile(p.dir.File("out/Cache/") + c.cachedName), log);
  // The cache directory holds that one file, and nothing was made beside it.
  EXPECT_FALSE(zotopa_test::FileExists(p.dir.File("out/x")));
  EXPECT_FALSE(zotopa_test::FileExists(p.dir.File("out/Cache/a")));
  EXPECT_FALSE(zotopa_test::FileExists(p.dir.File("out/_run.log")));
}

INSTANTIATE_TEST_SUITE_P(
    LogReader, CacheNames,
    testing::Values(CacheCase{"Plain", "FwA.tst", "FwA_run.log"},
                    CacheCase{"FirstTstOnly", "a.tst.tst", "a.tst_run.log"},
                    CacheCase{"NoFramework", nullptr, "run.log"},
                    CacheCase{"QuotesKept", "\"Fw\"", "\"Fw\"_run.log"},
                    CacheCase{"ParentPath", "../x", ".._x_run.log"},
                    CacheCase{"Subdirectory", "a/b", "a_b_run.log"},
                    CacheCase{"DotDot", "..", ".._run.log"},
                    CacheCase{"Absolute", "/etc/x.tst", "_etc_x_run.log"},
                    CacheCase{"ControlCharacters", "a\tb\x01\x7f", "a_b___run.log"}),
    [](const testing::TestParamInfo<CacheCase>& info) { return info.param.name; });

// A cached copy is never replaced: the same bytes again say nothing, other
// bytes under the cached name are named, and so is a copy that cannot be
// made. None of these changes the parse's result.
TEST(LogReader, CacheCopyNotMadeIsNamed) {
  Parse p;
  const std::string first = "@ElucidationTags\nFramework,F.tst,\n";
  p.Run(first.c_str(), "run.log");
  const std::string cached = p.dir.File("out/Cache/F_run.log");
  ASSERT_EQ(zotopa_test::ReadFile(cached), first);

  p.RunPath(p.path);
  EXPECT_EQ(p.rc, ZOT_OK);
  EXPECT_EQ(p.lines, std::vector<std::string>{p.Closing("OK")});

  ASSERT_TRUE(zotopa_test::WriteFile(p.path, first + "K,V,\n"));
  p.RunPath(p.path);
  EXPECT_EQ(p.rc, ZOT_OK);
  EXPECT_EQ(zotopa_test::ReadFile(cached), first);
  EXPECT_EQ(p.lines, (std::vector<std::string>{
                         "<* oper_ZOTOPAMeasure::RunSlave  no cache copy of \"" + p.path +
                             "\" at \"" + cached + "\": another file of that name is there",
                         p.Closing("OK")}));

  const std::string framework(300, 'F');
  p.Run(("@ElucidationTags\nFramework," + framework + ",\n").c_str(), "long.log");
  EXPECT_EQ(p.rc, ZOT_OK);
  EXPECT_EQ(p.lines,
            (std::vector<std::string>{"<* oper_ZOTOPAMeasure::RunSlave  no cache copy of \"" +
                                          p.path + "\" at \"" + p.dir.File("out/Cache/") +
                                          framework + "_long.log\": " + std::strerror(ENAMETOOLONG),
                                      p.Closing("OK")}));
}

// Cache copy faults made through the system-call table: a copy the kernel
// refuses is made by reading and writing; one that fails is named with its
// reason and leaves nothing in the cache directory. The parse's result stays.
TEST(LogReader, CacheCopyFaults) {
  const std::string log = "@ElucidationTags\nFramework,F.tst,\n@S\nK,V,\n";
  const struct {
    const char* name;
    ZOTSysFault::Call call;
    ZOTSysFault::Plan plan;
    int error;  // of the line naming the log, 0 when the copy is made
    bool cachedBefore;
  } cases[] = {
      {"refused: EXDEV", ZOTSysFault::CopyFileRange, {.count = -1, .error = EXDEV}, 0, false},
      {"refused: ENOSYS", ZOTSysFault::CopyFileRange, {.count = -1, .error = ENOSYS}, 0, false},
      {"refused: EOPNOTSUPP",
       ZOTSysFault::CopyFileRange,
       {.count = -1, .error = EOPNOTSUPP},
       0,
       false},
      {"disk full", ZOTSysFault::CopyFileRange, {.error = ENOSPC}, ENOSPC, false},
      {"file-size limit", ZOTSysFault::CopyFileRange, {.error = EFBIG}, EFBIG, false},
      {"link fails", ZOTSysFault::Link, {.error = EIO}, EIO, false},
      {"copy not closed", ZOTSysFault::Close, {.pathPart = ".zotcopy", .error = EIO}, EIO, false},
      {"cached copy unreadable",
       ZOTSysFault::Read,
       {.pathPart = "Cache/F_run.log", .error = EIO},
       EIO,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parse p;
    const std::string cached = p.dir.File("out/Cache/F_run.log");
    if (c.cachedBefore) {
      p.Run(log.c_str(), "run.log");
      ASSERT_EQ(zotopa_test::ReadFile(cached), log);
    }
    const int descriptors = OpenDescriptors();
    {
      ZOTSysFault fault(c.call, c.plan);
      p.Run(log.c_str(), "run.log");
      EXPECT_GE(fault.Hits(), 1) << "the fault was never made";
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(p.rc, ZOT_OK);
    EXPECT_EQ(p.Sections(), "@ElucidationTags{Line_1(Framework=F.tst)}@S{Line_1(K=V)}");
    if (c.error == 0) {
      EXPECT_EQ(p.lines, std::vector<std::string>{p.Closing("OK")});
      EXPECT_EQ(zotopa_test::ReadFile(cached), log);
    } else {
      EXPECT_EQ(p.lines, (std::vector<std::string>{
                             "<* oper_ZOTOPAMeasure::RunSlave  no cache copy of \"" + p.path +
                                 "\" at \"" + cached + "\": " + std::strerror(c.error),
                             p.Closing("OK")}));
      std::vector<std::string> left;
      for (const auto& e : std::filesystem::directory_iterator(p.dir.File("out/Cache"))) {
        left.push_back(e.path().filename().string());
      }
      EXPECT_EQ(left,
                c.cachedBefore ? std::vector<std::string>{"F_run.log"} : std::vector<std::string>{})
          << "nothing half-written left";
    }
  }
}

TEST(LogReader, UncreatableOutputDirectoryFailsWithoutClosingLine) {
  Parse p;
  ASSERT_TRUE(zotopa_test::WriteFile(p.dir.File("plain"), "x"));
  p.site._OutputDirectory = p.dir.File("plain/out");
  p.Run("@S\nK,V,\n");
  EXPECT_EQ(p.rc, ZOT_FAIL);
  EXPECT_EQ(p.Sections(), "@S{Line_1(K=V)}");
  EXPECT_TRUE(p.lines.empty());
}

}  // namespace
