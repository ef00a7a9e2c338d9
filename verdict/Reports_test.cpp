// The reports: what each format must hold, and log text made safe in each.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "AtomicFile.h"
#include "ConsoleReport.h"
#include "CsvReport.h"
#include "Format.h"
#include "History.h"
#include "HtmlReport.h"
#include "JUnitReport.h"
#include "JsonReport.h"
#include "MarkdownReport.h"
#include "ZOTSysFault.h"
#include "ZOTTestDir.h"
#include "testing/CaseTableRun.h"

namespace verdict {
namespace {

// Two runs of the named cases; every case's time doubles.
Verdict DoubledCases(const std::vector<std::string>& names) {
  // Both texts start from the same header, so the runs differ only in the time: 100 against 200, a
  // change of +100%, far over the default limit of 10%. Names go in unquoted, so a comma or a line
  // end in one would shift the cells, and they must differ from each other to stay separate rows.
  std::string refText = "Framework,TestCases,DataURL,With,Elapsed_ms,\n", curText = refText;
  for (const std::string& name : names) {
    refText += "Fw," + name + ",d,w,100,\n";
    curText += "Fw," + name + ",d,w,200,\n";
  }
  return Compare(testing::CaseTableRun("cur", curText), testing::CaseTableRun("ref", refText),
                 ToleranceRules());
}

// One case whose key holds control characters, markup and a bad UTF-8 byte.
Verdict HostileVerdict() { return DoubledCases({"TC\x1b[31m<b>|*\x7f\xff"}); }

// The bytes 1B and 7F must go while the printable rest of the sequence, "[31m", stays as harmless
// text. The second report is written with colour on, where escape sequences are expected again.
TEST(Reports, ConsoleStripsControlCharacters) {
  const Verdict v = HostileVerdict();
  std::ostringstream out;
  WriteConsoleReport(v, {10, false}, out);
  const std::string text = out.str();
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\x7f'), std::string::npos);
  EXPECT_NE(text.find("BREACH  Fw | TC[31m<b>|*"), std::string::npos) << text;
  EXPECT_NE(text.find("Verdict: 1 breach (case 1): exit 3"), std::string::npos) << text;
  std::ostringstream coloured;
  WriteConsoleReport(v, {10, true}, coloured);
  EXPECT_NE(coloured.str().find("\x1b[31m"), std::string::npos);
}

// The parse is itself a check, since it throws on malformed JSON or UTF-8. Unlike the console,
// JSON loses no control character: both come back from their escapes, and only the byte FF, which
// is no UTF-8, is replaced.
TEST(Reports, JsonEscapesAndParsesBack) {
  const nlohmann::json j = nlohmann::json::parse(JsonReport(HostileVerdict()));
  EXPECT_EQ(j["exit_status"], 3);
  EXPECT_EQ(j["breach_count"], 1);
  const std::string name = j["breaches"][0]["key"]["TestCases"];
  EXPECT_EQ(name, "TC\x1b[31m<b>|*\x7f\xEF\xBF\xBD");  // bad byte replaced by U+FFFD
  EXPECT_EQ(j["breaches"][0]["measure"], "Elapsed_ms");
  // The change is a fraction, not a percentage: (200 - 100) / 100 = 1.0.
  EXPECT_DOUBLE_EQ(j["breaches"][0]["change"].get<double>(), 1.0);
  EXPECT_EQ(j["levels"]["case"]["counts"]["comparable"], 1);
  EXPECT_EQ(j["rules"][0]["text"], "* +10% floor=0");
}

TEST(Reports, CsvQuotesAndHoldsPlainValues) {
  EXPECT_EQ(CsvCell("a"), "a");
  EXPECT_EQ(CsvCell("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvCell("say \"hi\""), "\"say \"\"hi\"\"\"");
  const std::string csv = CsvReport(HostileVerdict());
  // Searching backwards from position 0 can match only at the very start, so this asks that the
  // file begin with exactly this header. No column follows rule_line here; a comparison against
  // several nights adds some, as BandsAgainstNights checks.
  EXPECT_EQ(csv.rfind("level,Framework,TestCases,DataURL,With,Category,Type,Name,measure,"
                      "reference,current,change,status,state,breach,rule_line\r\n",
                      0),
            0u);
  // The cells after the measure are reference 100, current 200, change 1 as a fraction, and at the
  // end rule_line, which is 0 because no tolerance file gave the rule.
  EXPECT_NE(csv.find(",Elapsed_ms,100,200,1,comparable,breach,measure,0\r\n"), std::string::npos)
      << csv;
}

TEST(Reports, MarkdownAndHtmlAreInert) {
  const Verdict v = HostileVerdict();
  const std::string md = MarkdownReport(v, 10);
  // Markdown needs two kinds of escape: "<" and ">" become entities so that no tag is formed, and
  // "[", "|" and "*" take a backslash, as a bare "|" would end a table cell.
  EXPECT_NE(md.find("TC\\[31m&lt;b&gt;\\|\\*"), std::string::npos) << md;
  const std::string html = HtmlReport(v, 10);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find('\x1b'), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("TC[31m&lt;b&gt;|*"), std::string::npos);
  EXPECT_NE(html.find("<tr class=\"breach\">"), std::string::npos);
  EXPECT_NE(html.find("<rect class=\"bar worse breach\""), std::string::npos);
}

// A merge-request comment names its rules and, when its tables show only the
// worst few breaches, says so: the findings hold them all.
TEST(Reports, MarkdownNamesItsRulesAndAccountsForEveryBreach) {
  Verdict v = DoubledCases({"TC_1", "TC_2", "TC_3", "TC_4", "TC_5"});
  ASSERT_EQ(v.breaches.size(), 5u);
  // With a limit of 10 and only 5 breaches nothing is cut, so the note on the breaches shown must
  // be absent. The rule's own "*" is escaped as well.
  EXPECT_NE(MarkdownReport(v, 10).find("\nRules: default rule \"\\* +10% floor=0\".\n"),
            std::string::npos)
      << MarkdownReport(v, 10);
  EXPECT_EQ(MarkdownReport(v, 10).find("breaches shown"), std::string::npos);

  // Only the name is set, after the comparison, so the rules are still the defaults and the report
  // counts 0 rules over them. The underscore in the name must come out escaped.
  v.toleranceFile = "ci/night_rules.tol";
  const std::string md = MarkdownReport(v, 2);
  EXPECT_NE(md.find("\nRules: \"ci/night\\_rules.tol\" (0 rules over the default"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("\n2 of 5 breaches shown; all in the findings above and in --json.\n"),
            std::string::npos)
      << md;
  // The tables may be cut to 2 rows, but the findings may not: their breaches must add up to all
  // 5, and the text of each finding must appear in its escaped form.
  size_t inFindings = 0;
  for (const Finding& f : v.findings) {
    inFindings += f.breaches.size();
    EXPECT_NE(md.find(MarkdownText(FindingText(f))), std::string::npos) << md;
  }
  EXPECT_EQ(inFindings, v.breaches.size());
}

TEST(Reports, XmlTextKeepsUtf8AndReplacesWhatXmlCannotHold) {
  // Valid sequences of two, three and four bytes pass unchanged. Bad input gets one U+FFFD for
  // each byte, not one for each sequence: the three bytes ED A0 80 give three, and the two left of
  // a cut sequence give two. Tab and line feed are dropped too, although XML allows them.
  const std::pair<std::string, std::string> cases[] = {
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"tab\tline\nbell\x07", "tablinebell"},                      // control characters dropped
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong NUL
      {"\xED\xA0\x80!", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},  // a surrogate
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},    // U+FFFE is no XML character
      {"end\xE2\x82", "end\xEF\xBF\xBD\xEF\xBF\xBD"},              // cut short
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(XmlText(in), want) << in;
}

// The key must be harmless in two places, the name attribute of the testcase and the message of
// the failure. In both, 1B and 7F are dropped, the markup becomes entities and the byte FF becomes
// U+FFFD.
TEST(Reports, JUnitNamesTheBreachAndEscapesTheKey) {
  const std::string xml = JUnitReport(HostileVerdict());
  EXPECT_EQ(xml.find('\x1b'), std::string::npos);
  EXPECT_EQ(xml.find("<b>"), std::string::npos);
  // One testcase per finding, one failure per breach naming its row.
  EXPECT_NE(xml.find("<testcase classname=\"verdict.case\" name=\"case Fw | "
                     "TC[31m&lt;b&gt;|*\xEF\xBF\xBD | d | w: Elapsed_ms +100.0%\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(
      xml.find("<failure type=\"measure\" message=\"case Fw | TC[31m&lt;b&gt;|*\xEF\xBF\xBD | "
               "d | w: Elapsed_ms: reference 100, current 200, change +100.0%\">"),
      std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testsuites name=\"vizoduvo-verdict\" tests=\"2\" failures=\"1\""),
            std::string::npos)
      << xml;
}

TEST(Reports, AtomicWriteLeavesNoTemporaryAndKeepsOldFileOnFailure) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp ? tmp : "/tmp");
  const std::string path = dir + "/verdict_atomic_test.json";
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(path, "{}\n", &error)) << error;
  // The second write meets an existing file, so the text read back shows that it was replaced
  // whole and not appended to.
  ASSERT_TRUE(WriteFileAtomically(path, "{\"a\":1}\n", &error)) << error;
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\"a\":1}\n");
  std::remove(path.c_str());
  // The directory does not exist, so the write must fail, and the error must give the path in
  // quotes.
  EXPECT_FALSE(WriteFileAtomically("/nonexistent-dir/x.json", "{}", &error));
  EXPECT_NE(error.find("\"/nonexistent-dir/x.json\""), std::string::npos) << error;
}

// A report file whose temporary cannot be made, written or renamed keeps the
// previous file whole, leaves no temporary, and says which file and why.
TEST(Reports, AtomicWriteFaultsKeepTheOldFileAndTellWhy) {
  ZOTTestDir dir("verdict_faults");
  const std::string path = dir.Path("verdict.json");
  const struct {
    ZOTSysFault::Call call;
    int error;
    const char* said;
  } cases[] = {
      {ZOTSysFault::Open, EACCES, "cannot create a temporary file for"},
      {ZOTSysFault::Write, ENOSPC, "cannot write"},
      {ZOTSysFault::Fsync, EIO, "cannot write"},
      {ZOTSysFault::Close, EIO, "cannot write"},
      {ZOTSysFault::Rename, ENOSPC, "cannot write"},
  };
  // Each case makes one system call of the write fail, from creating the temporary to renaming it,
  // and expects the same outcome: old text intact, nothing left beside it.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    std::string error;
    // Written with no fault set, so that every case starts from the same known old file.
    ASSERT_TRUE(WriteFileAtomically(path, "{}\n", &error)) << error;
    {
      // The block ends the fault's life before the directory is read and before the next case
      // writes its old file. One hit shows that the injected error, and no other, made the write
      // fail.
      ZOTSysFault fault(c.call, {.pathPart = path, .error = c.error});
      EXPECT_FALSE(WriteFileAtomically(path, std::string(100000, ' ') + "{}", &error));
      EXPECT_EQ(fault.Hits(), 1);
    }
    // Compared whole, so the message must hold the step, the quoted path and the system's reason,
    // and nothing more.
    EXPECT_EQ(error, std::string(c.said) + " \"" + path + "\": " + std::strerror(c.error));
    EXPECT_EQ(ZOTTestReadFile(path), "{}\n");
    // Lists the directory, so a temporary left behind would show up as a second name.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"verdict.json"});
  }
}

// Three nights of two cases, too few series to learn their noise from: both
// break on their limit alone; TC_Two is in only two nights.
Verdict NightsVerdict() {
  // TC_Band has 100, 104 and 96: median 100, distances from it 0, 4 and 4, so a median deviation
  // of 4, and 130 is +30%. TC_Two has 50 twice: median 50, deviation 0, and 60 is +20%. Both are
  // over the default 10%.
  auto run = [](const std::string& dir, const std::string& rows) {
    return testing::CaseTableRun(dir, "Framework,TestCases,DataURL,With,Elapsed_ms,\n" + rows);
  };
  auto h = std::make_shared<History>();
  // Nights go in from the newest to the oldest, so the order of these calls matters: n3 becomes
  // the reference run, while the reports list the nights from n1 to n3.
  h->AddOlderNight(run("n3", "F,TC_Band,d,w,100,\nF,TC_Two,d,w,50,\n"));
  h->AddOlderNight(run("n2", "F,TC_Band,d,w,104,\nF,TC_Two,d,w,50,\n"));
  h->AddOlderNight(run("n1", "F,TC_Band,d,w,96,\n"));
  return Compare(run("now", "F,TC_Band,d,w,130,\nF,TC_Two,d,w,60,\n"), h, ToleranceRules());
}

// Follows the same two breaches through console, JSON, CSV and Markdown, which must agree on the
// figures of the nights and on why there is no band.
TEST(Reports, BandsAgainstNights) {
  const Verdict v = NightsVerdict();
  ASSERT_EQ(v.breaches.size(), 2u);
  std::ostringstream console;
  WriteConsoleReport(v, {10, false}, console);
  const std::string text = console.str();
  EXPECT_NE(text.find("Verdict: current \"now\" against the median of 3 nights, \"n1\" to \"n3\""),
            std::string::npos)
      << text;
  // The top list gives the noise band, or why there is none.
  EXPECT_NE(text.find("Elapsed_ms     100      130  +30.0%  no band: too few series"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Elapsed_ms      50       60  +20.0%  no band: 2 nights"), std::string::npos)
      << text;
  // Every breach with the nights' figures.
  EXPECT_NE(
      text.find("F | TC_Band | d | w  Elapsed_ms      130  +30.0%     100    4  96..104       3  "
                "too few nights"),
      std::string::npos)
      << text;
  // The console shows TC_Two's deviation of 0 as "-", while the CSV row below writes it as 0.
  EXPECT_NE(
      text.find("F | TC_Two | d | w   Elapsed_ms       60  +20.0%      50    -  50..50        2  "
                "too few nights"),
      std::string::npos)
      << text;

  const nlohmann::json j = nlohmann::json::parse(JsonReport(v));
  EXPECT_EQ(j["inputs"]["nights"].size(), 3u);
  EXPECT_EQ(j["inputs"]["nights"][0]["dir"], "n1");
  EXPECT_EQ(j["inputs"]["reference"]["dir"], "n3");
  const nlohmann::json& band = j["breaches"][0]["band"];
  EXPECT_EQ(band["state"], "too few nights");
  EXPECT_EQ(band["median"], 100);
  EXPECT_EQ(band["mad"], 4);
  EXPECT_FALSE(j["breaches"][0].contains("noise"));
  // With too few nights there is no band, so its limits are null rather than 0, which could be
  // taken for a real limit.
  EXPECT_TRUE(j["breaches"][1]["band"]["low"].is_null());
  EXPECT_EQ(j["levels"]["case"]["rows"][1]["nights"], 2);

  const std::string csv = CsvReport(v);
  EXPECT_NE(csv.find(",rule_line,nights,median,mad,min,max,band_low,band_high,band\r\n"),
            std::string::npos);
  // After rule_line 0 come 2 nights, median 50, deviation 0, lowest and highest 50, two empty
  // cells for the band's limits, and the reason. The change of 0.2 is (60 - 50) / 50.
  EXPECT_NE(
      csv.find(",TC_Two,d,w,,,,Elapsed_ms,50,60,0.2,comparable,breach,measure,0,2,50,0,50,50,,,"
               "too few nights\r\n"),
      std::string::npos)
      << csv;
  EXPECT_NE(MarkdownReport(v, 10).find("| Median | Current | Change | Noise band |"),
            std::string::npos);
}

}  // namespace
}  // namespace verdict
