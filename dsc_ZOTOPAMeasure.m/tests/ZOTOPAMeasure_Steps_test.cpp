// The steps tables: ".Steps.csv" (every CSI row as held) and
// ".StepsDashBoard.csv" (one row per step, in first-met order, with sums
// and shares of the run's totals), and the "StepsDashBoard" set.
#include "summary/ZOTOPAMeasure_Steps.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZOTOPAMeasure_SummaryFixture.h"

namespace {

using namespace summary_test;

// A line of cells, each followed by a comma, then the line feed.
std::string Line(const std::vector<std::string>& cells) {
  std::string line;
  for (const std::string& c : cells) line += c + ",";
  return line + "\n";
}

// A ".StepsDashBoard.csv" line: 3 keys, 3 percentages, 12 values; `values`
// maps a position among the 12 dashboard values (1-based) to its cell.
std::string DashLine(const std::string& category, const std::string& type, const std::string& name,
                     std::vector<std::string> percentages,
                     const std::vector<std::pair<int, std::string>>& values) {
  std::vector<std::string> cells = {category, type, name};
  percentages.resize(3);
  cells.insert(cells.end(), percentages.begin(), percentages.end());
  std::vector<std::string> v(12);
  for (const auto& [position, cell] : values) v[static_cast<size_t>(position - 1)] = cell;
  cells.insert(cells.end(), v.begin(), v.end());
  return Line(cells);
}

// Text held under `column` in `record`, or "<none>".
std::string Held(ZOTechGet* element, const std::string& column) {
  ZOTechAttribute* record = element ? element->IsAttribute() : nullptr;
  ZOTUnicodeString text;
  if (!record || record->GetUnicode(Text(column), text, 0) != 0) return "<none>";
  return text.Str();
}

const Values kKeyA = {{"Framework", "FW"}, {"TestCases", "T1"}, {"DataURL", "D1"}, {"With", "W1"}};
const Values kKeyB = {{"Framework", "FW"}, {"TestCases", "T2"}, {"DataURL", "D2"}, {"With", "W2"}};

Values With(Values v, const Values& more) {
  v.insert(v.end(), more.begin(), more.end());
  return v;
}

// Two logs, each with a Solve row (10 and 30), the first also with Mesh (40).
TEST(StepsTables, TwoLogsExample) {
  oper_ZOTOPAMeasure oper;
  EnsureCaseStudies(oper);
  AddCSISet(oper, {Step("Compute", "Op", "Solve", With(kKeyA, {{"ELPS(ms)", "10"}})),
                   Step("Compute", "Op", "Mesh", With(kKeyA, {{"ELPS(ms)", "40"}}))});
  AddCSISet(oper, {Step("Compute", "Op", "Solve", With(kKeyB, {{"ELPS(ms)", "30"}}))});
  SummaryRun run;
  run.Dump(oper);
  EXPECT_EQ(run.console, "");

  auto steps = [](const char* name, const char* elps, const char* t, const char* d, const char* w) {
    std::vector<std::string> cells(21);
    cells[0] = "Compute", cells[1] = "Op", cells[2] = name, cells[6] = elps;
    cells[17] = "FW", cells[18] = t, cells[19] = d, cells[20] = w;
    return Line(cells);
  };
  EXPECT_EQ(run.Read(".Steps.csv"),
            std::string(StepsHeader()) + steps("Solve", "10", "T1", "D1", "W1") +
                steps("Mesh", "40", "T1", "D1", "W1") + steps("Solve", "30", "T2", "D2", "W2"));
  EXPECT_EQ(run.Read(".StepsDashBoard.csv"),
            std::string(StepsDashBoardHeader()) +
                DashLine("Compute", "Op", "Solve", {"=40/80"}, {{3, "40"}}) +
                DashLine("Compute", "Op", "Mesh", {"=40/80"}, {{3, "40"}}));

  ASSERT_NE(oper._StepsDashBoard, nullptr);
  EXPECT_EQ(oper._StepsDashBoard->Name(), "StepsDashBoard");
  ASSERT_EQ(oper._StepsDashBoard->SizeOfValue(), 2);
  ZOTechAttribute* first = (*oper._StepsDashBoard)[0]->IsAttribute();
  ZOTechAttribute* second = (*oper._StepsDashBoard)[1]->IsAttribute();
  EXPECT_EQ(first->Name(), "Line_0");
  EXPECT_EQ(second->Name(), "Line_1");
  EXPECT_EQ(Held(first, "Name"), "Solve");
  EXPECT_EQ(Held(first, "%ELPS"), "40/80");
  EXPECT_EQ(Held(first, "ELPS(ms)"), "40");
  EXPECT_EQ(Held(first, "%CPU"), "<none>") << "an empty cell has no value";
  EXPECT_EQ(Held(first, "#Measures"), "<none>");
  EXPECT_EQ(Held(second, "Name"), "Mesh");

  // The first CSI row of each step keeps its row number; later ones do not.
  const ZOTechMeta bigTablesIndex("BigTablesIndex", ZOTFormatLong, 1);
  ZOTechSet* log1 = oper._CollectedCSI[1]->IsASet();
  ZOTechSet* log2 = oper._CollectedCSI[2]->IsASet();
  long long n = -1;
  EXPECT_EQ((*log1)[0]->IsAttribute()->GetLong(bigTablesIndex, n, 0), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ((*log1)[1]->IsAttribute()->GetLong(bigTablesIndex, n, 0), 0);
  EXPECT_EQ(n, 1);
  EXPECT_NE((*log2)[0]->IsAttribute()->GetLong(bigTablesIndex, n, 0), 0);
}

TEST(StepsTables, ZeroSumsAndNumberReading) {
  oper_ZOTOPAMeasure oper;
  EnsureCaseStudies(oper);
  AddCSISet(
      oper,
      {// "#Measures" 0 and "ELPS(ms)" summing to 0 while the total is not.
       Step("C", "T", "Zero", {{"#Measures", "0"}, {"ELPS(ms)", "5"}, {"CPU(ms)", "3"}}),
       Step("C", "T", "Zero", {{"ELPS(ms)", "-5"}}),
       // Read as "%lld": 12 - 5 + 0 + 7 + 12.
       Step("C", "T", "Read", {{"ELPS(ms)", "12ms"}, {"#Measures", "2"}}),
       Step("C", "T", "Read", {{"ELPS(ms)", "-5"}}), Step("C", "T", "Read", {{"ELPS(ms)", "abc"}}),
       Step("C", "T", "Read", {{"ELPS(ms)", " 7"}}),
       // An empty text adds 0 and the values after it still count.
       Step("C", "T", "Read", {{"#Measures", ""}, {"ELPS(ms)", "12.7"}})});
  SummaryRun run;
  run.Dump(oper);
  EXPECT_EQ(run.Read(".StepsDashBoard.csv"),
            std::string(StepsDashBoardHeader()) +
                DashLine("C", "T", "Zero", {"", "=3/3", ""}, {{4, "3"}}) +
                DashLine("C", "T", "Read", {"=26/26", "", "=2/2"}, {{1, "2"}, {3, "26"}}));
  ZOTechGet* zero = (*oper._StepsDashBoard)[0];
  EXPECT_EQ(Held(zero, "#Measures"), "<none>");
  EXPECT_EQ(Held(zero, "%NbMeasures"), "<none>");
  EXPECT_EQ(Held(zero, "ELPS(ms)"), "<none>");
  EXPECT_EQ(Held(zero, "%ELPS"), "<none>");
  EXPECT_EQ(Held(zero, "%CPU"), "3/3");
}

// A held text with a stray double quote is quoted so that every CSV reader
// sees one cell; one whole quoted text and texts without quotes stay as held.
TEST(StepsTables, StepsCellsStayValidCSV) {
  struct Case {
    const char* held;
    const char* written;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"=1/2", "=1/2"},
      {"\"whole\"", "\"whole\""},
      {"\"\"", "\"\""},
      {"\"", "\"\"\"\""},
      {"\"1", "\"\"\"1\""},
      {"024\"", "\"024\"\"\""},
      {"a\"b", "\"a\"\"b\""},
      {"\"a\"b\"", "\"\"\"a\"\"b\"\"\""},
      {"x\"\"", "\"x\"\"\"\"\""},
      // Longer than a short cell.
      {"a held text of some length", "a held text of some length"},
      {"\"a whole quoted text of length\"", "\"a whole quoted text of length\""},
      {"a longer text with a \" inside", "\"a longer text with a \"\" inside\""},
  };
  oper_ZOTOPAMeasure oper;
  EnsureCaseStudies(oper);
  std::vector<Values> rows;
  std::string expected = StepsHeader();
  for (const Case& c : cases) {
    rows.push_back(Step("C", "T", c.held, {}));
    std::vector<std::string> cells(21);
    cells[0] = "C", cells[1] = "T", cells[2] = c.written;
    expected += Line(cells);
  }
  AddCSISet(oper, rows);
  SummaryRun run;
  run.Dump(oper);
  EXPECT_EQ(run.Read(".Steps.csv"), expected);
  // The step rows and their set keep the texts as held.
  EXPECT_EQ(Held((*oper._StepsDashBoard)[4], "Name"), "\"");
}

TEST(StepsTables, HeldTextsAsTheyAre) {
  oper_ZOTOPAMeasure oper;
  EnsureCaseStudies(oper);
  // Keys longer than any fixed buffer, in multi-byte UTF-8, differing only
  // near their ends, stay whole and apart.
  std::string longName;
  while (longName.size() < 4095) longName += "\xC3\xA9";  // U+00E9
  longName.resize(4094);
  const std::string otherLongName = longName.substr(0, 4092) + "xy";
  AddCSISet(oper, {Step("\"Quoted\"", "Op", longName, {{"ELPS(ms)", "1"}}),
                   Step("\"Quoted\"", "Op", otherLongName, {{"ELPS(ms)", "2"}}),
                   Step("\"Quoted\"", "Op", longName, {{"ELPS(ms)", "4"}})});
  SummaryRun run;
  run.Dump(oper);
  const std::vector<std::string> steps = Lines(run.Read(".Steps.csv"));
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[1].substr(0, 12), "\"Quoted\",Op,");
  EXPECT_EQ(run.Read(".StepsDashBoard.csv"),
            std::string(StepsDashBoardHeader()) +
                DashLine("\"Quoted\"", "Op", longName, {"=5/7"}, {{3, "5"}}) +
                DashLine("\"Quoted\"", "Op", otherLongName, {"=2/7"}, {{3, "2"}}));
  EXPECT_EQ(Held((*oper._StepsDashBoard)[0], "Name"), longName);
  EXPECT_EQ(Held((*oper._StepsDashBoard)[0], "Category"), "\"Quoted\"");
}

TEST(StepsTables, NothingToSummarise) {
  {
    SCOPED_TRACE("CSI sets without rows, and elements that are neither sets nor records");
    oper_ZOTOPAMeasure oper;
    EnsureCaseStudies(oper);
    AddCSISet(oper, {});
    AddCSISet(oper, {});
    ZOTechAttribute* notASet = Record("stray", Step("C", "T", "N", {{"ELPS(ms)", "1"}}));
    oper._CollectedCSI.Append(notASet);
    notASet->Release();
    oper._CollectedCSI.Append(nullptr);
    auto* withNested = new ZOTechSet(std::string_view("@CSI"));
    auto* nested = new ZOTechSet(std::string_view("nested"));
    withNested->AddValue(nested);
    nested->Release();
    oper._CollectedCSI.Append(withNested);
    withNested->Release();
    SummaryRun run;
    run.Dump(oper);
    EXPECT_EQ(run.Read(".Steps.csv"), StepsHeader());
    EXPECT_FALSE(run.Has(".StepsDashBoard.csv"));
    EXPECT_EQ(oper._StepsDashBoard, nullptr);
    EXPECT_NE(run.Read(".DashBoard.csv").find("\"#TypeOfMeasures\",0,\n"), std::string::npos);
  }
  {
    SCOPED_TRACE("an empty CSI list: neither steps file");
    oper_ZOTOPAMeasure oper;
    EnsureCaseStudies(oper);
    SummaryRun run;
    run.Dump(oper);
    EXPECT_FALSE(run.Has(".Steps.csv"));
    EXPECT_FALSE(run.Has(".StepsDashBoard.csv"));
    EXPECT_TRUE(run.Has(".DashBoard.csv"));
  }
}

// 1001 distinct steps: the 1001st doubles the capacity; rows met again after
// that, the first and the last, keep adding to their own sums.
TEST(StepsTables, ThousandAndOneStepsCrossTheCapacity) {
  oper_ZOTOPAMeasure oper;
  EnsureCaseStudies(oper);
  std::vector<Values> rows;
  for (int i = 0; i <= 1000; ++i) {
    rows.push_back(Step("C", "T", "S" + std::to_string(i), {{"ELPS(ms)", std::to_string(i + 1)}}));
  }
  rows.push_back(Step("C", "T", "S0", {{"ELPS(ms)", "1000"}}));
  rows.push_back(Step("C", "T", "S999", {{"ELPS(ms)", "1"}}));
  rows.push_back(Step("C", "T", "S1000", {{"ELPS(ms)", "2"}}));
  AddCSISet(oper, rows);

  auto table = std::make_unique<ZOTOPAMeasure_StepTable>();
  EXPECT_EQ(table->Capacity(), 1000);
  ZOTechSetOfChar text;
  ASSERT_TRUE(table->BuildSteps(oper._CollectedCSI, text));
  EXPECT_EQ(table->RowCount(), 1001);
  EXPECT_EQ(table->Capacity(), 2000);
  EXPECT_EQ(table->Counter(0, 2), 1 + 1000);
  EXPECT_EQ(table->Counter(500, 2), 501);
  EXPECT_EQ(table->Counter(999, 2), 1000 + 1);
  EXPECT_EQ(table->Counter(1000, 2), 1001 + 2);
  EXPECT_EQ(table->KeyText(1000, 2), "S1000");
  EXPECT_EQ(table->KeyText(999, 2), "S999");
  const long long total = 1001LL * 1002 / 2 + 1000 + 1 + 2;
  EXPECT_EQ(table->Totals()[2], total);

  SummaryRun run;
  run.Dump(oper);
  const std::vector<std::string> lines = Lines(run.Read(".StepsDashBoard.csv"));
  ASSERT_EQ(lines.size(), 1002u);
  const std::string t = std::to_string(total);
  EXPECT_EQ(lines[1], DashLine("C", "T", "S0", {"=1001/" + t}, {{3, "1001"}}));
  EXPECT_EQ(lines[1001], DashLine("C", "T", "S1000", {"=1003/" + t}, {{3, "1003"}}));
  ASSERT_EQ(oper._StepsDashBoard->SizeOfValue(), 1001);
  EXPECT_EQ((*oper._StepsDashBoard)[1000]->IsAttribute()->Name(), "Line_1000");
}

// CSI sets read on several threads, their rows split into pieces, give the
// bytes, step rows, sums and CSI row marks of one thread: steps shared across
// sets, a step first met in a later set, a set met twice, quoted texts, sums
// that wrap, sets without rows and elements that are not sets.
void FillManySets(oper_ZOTOPAMeasure& oper) {
  EnsureCaseStudies(oper);
  auto rows = [](int n, int distinct, const std::string& prefix) {
    std::vector<Values> v;
    for (int i = 0; i < n; ++i) {
      const int step = (i * 7 + i / 3) % distinct;
      std::string name = prefix + std::to_string(step);
      if (step % 5 == 0) name += "\"q";
      v.push_back(Step(step % 3 == 0 ? "\"C\"" : "C", "T", name,
                       With(kKeyA, {{"ELPS(ms)", std::to_string(i % 13)},
                                    {"CPU(ms)", i % 11 == 0 ? "9223372036854775807" : "1"},
                                    {"#Measures", i % 4 == 0 ? "" : "2"}})));
    }
    return v;
  };
  AddCSISet(oper, rows(9000, 97, "S"));
  AddCSISet(oper, {});
  std::vector<Values> later = rows(300, 120, "S");
  later.insert(later.begin() + 150, Step("Late", "T", "First", {{"ELPS(ms)", "5"}}));
  AddCSISet(oper, later);
  oper._CollectedCSI.Append(oper._CollectedCSI[1]);  // met twice
  ZOTechAttribute* notASet = Record("stray", Step("C", "T", "N", {{"ELPS(ms)", "1"}}));
  oper._CollectedCSI.Append(notASet);
  notASet->Release();
  oper._CollectedCSI.Append(nullptr);
  AddCSISet(oper, rows(1, 1, "One"));
  AddCSISet(oper, rows(5000, 2000, "Wide"));
}

struct PassResult {
  std::string text;
  std::vector<std::string> steps;  // keys and counters, one text per step row
  std::vector<long long> totals;
  std::vector<std::string> csiMarks;  // per CSI row: its number and primary key
};

PassResult RunPass(int threads) {
  oper_ZOTOPAMeasure oper;
  FillManySets(oper);
  ZOTOPAMeasure_StepTable table(threads);
  ZOTechSetOfChar text;
  PassResult result;
  if (!table.BuildSteps(oper._CollectedCSI, text)) return result;
  result.text.assign(text.View());
  for (long long r = 0; r < table.RowCount(); ++r) {
    std::string step;
    for (int k = 0; k < 3; ++k) step += table.KeyText(r, k) + "|";
    for (int v = 0; v < table.Values().Size(); ++v)
      step += std::to_string(table.Counter(r, v)) + ",";
    result.steps.push_back(step);
  }
  result.totals = table.Totals();
  const ZOTechMeta bigTablesIndex("BigTablesIndex", ZOTFormatLong, 1);
  for (int s = 1; s <= oper._CollectedCSI.Size(); ++s) {
    ZOTechSet* set = oper._CollectedCSI[s] ? oper._CollectedCSI[s]->IsASet() : nullptr;
    for (int i = 0; set && i < set->SizeOfValue(); ++i) {
      ZOTechAttribute* row = (*set)[i]->IsAttribute();
      long long n = -1;
      const long got = row->GetLong(bigTablesIndex, n, 0);
      result.csiMarks.push_back(std::to_string(got) + ":" + std::to_string(n) + ":" +
                                std::to_string(row->PrimaryKey() != nullptr));
    }
  }
  return result;
}

TEST(StepsTables, ThreadsGiveTheBytesAndSumsOfOne) {
  const PassResult one = RunPass(1);
  ASSERT_FALSE(one.text.empty());
  // 97 steps of the first set, then those the third set meets first.
  ASSERT_GT(one.steps.size(), 97u + 2000);
  EXPECT_EQ(one.steps[0].substr(0, 7), "\"C\"|T|S");
  EXPECT_NE(std::find(one.steps.begin() + 97, one.steps.end() - 2000,
                      "Late|T|First|0,0,5,0,0,0,0,0,0,0,0,0,"),
            one.steps.end() - 2000);
  EXPECT_EQ(one.csiMarks.size(), 9000u + 301 + 9000 + 1 + 5000);
  for (const int threads : {2, 3, 8, 13}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const PassResult many = RunPass(threads);
    EXPECT_TRUE(many.text == one.text) << "the .Steps.csv bytes differ";
    EXPECT_EQ(many.steps, one.steps);
    EXPECT_EQ(many.totals, one.totals);
    EXPECT_EQ(many.csiMarks, one.csiMarks);
  }
}

// A CSI row that an earlier summary numbered gets the number of this one.
TEST(StepsTables, RowNumbersOfAnEarlierSummaryAreReplaced) {
  oper_ZOTOPAMeasure first;
  EnsureCaseStudies(first);
  AddCSISet(first, {Step("C", "T", "Mesh", {{"ELPS(ms)", "1"}})});
  SummaryRun firstRun;
  firstRun.Dump(first);

  // The same CSI set, now after a Solve step: Mesh becomes row 1.
  oper_ZOTOPAMeasure second;
  EnsureCaseStudies(second);
  AddCSISet(second, {Step("C", "T", "Solve", {{"ELPS(ms)", "5"}})});
  second._CollectedCSI.Append(first._CollectedCSI[1]);
  AddCSISet(second, {Step("C", "T", "Mesh", {{"ELPS(ms)", "2"}})});
  SummaryRun secondRun;
  secondRun.Dump(second);
  EXPECT_EQ(secondRun.console, "");
  EXPECT_EQ(secondRun.Read(".StepsDashBoard.csv"),
            std::string(StepsDashBoardHeader()) +
                DashLine("C", "T", "Solve", {"=5/8"}, {{3, "5"}}) +
                DashLine("C", "T", "Mesh", {"=3/8"}, {{3, "3"}}));
}

// ".Steps.csv" is written as it is produced: a write that fails midway
// (here: the file-size limit, as a full disk would) leaves the previous
// run's file as it was and no temporary file; the later tables are written.
void StepsWriteFailsMidwayCase() {
  std::vector<std::string> failures;
  auto check = [&failures](bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  };
  oper_ZOTOPAMeasure oper;
  EnsureCaseStudies(oper);
  std::vector<Values> rows;
  for (int i = 0; i < 20000; ++i) {
    rows.push_back(Step("C", "T", "S" + std::to_string(i % 300), With(kKeyA, {{"ELPS(ms)", "7"}})));
  }
  AddCSISet(oper, rows);
  SummaryRun run;
  check(zotopa_test::WriteFile(run.Path(".Steps.csv"), "previous run,\n"), "setup");
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{256 << 10, 256 << 10};
  setrlimit(RLIMIT_FSIZE, &limit);
  run.Dump(oper);
  check(run.console == "<**  report_ZOTOPAMeasure::GlobalDumpCaseStudies() ZOTFOpen FAILED \"" +
                           run.Path(".Steps.csv") + "\": " + std::strerror(EFBIG) + "\n",
        "console: " + run.console);
  check(run.Read(".Steps.csv") == "previous run,\n", "previous file changed");
  check(run.Has(".CaseStudies.csv"), "case studies missing");
  check(run.Has(".StepsDashBoard.csv") && run.Has(".DashBoard.csv"), "later tables not written");
  int entries = 0;
  if (DIR* d = opendir(run.dir.Path().c_str())) {
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
  }
  check(entries == 4, "temporary file left");
  for (const std::string& f : failures) std::fprintf(stderr, "%s\n", f.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(failures.empty() ? 0 : 1);
}

TEST(StepsTablesDeathTest, WriteFailingMidwayKeepsThePreviousFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StepsWriteFailsMidwayCase(), testing::ExitedWithCode(0), "");
}

}  // namespace
