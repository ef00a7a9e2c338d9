/*
 * Checks the rule parser and the way rules combine, mostly through tables of rule text and
 * expected results. Rule text goes in through Parse, Load or ParseToleranceRule, and the tests
 * then look at the error, the stored rules or what Resolve answers. Each test builds its own
 * ToleranceRules, so the default rule is at index 0 and nothing carries over between tests. The
 * corpus test also needs an environment variable and is skipped without it.
 */
#include "Tolerance.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace verdict {
namespace {

TEST(Tolerance, MalformedRulesNameTheirLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"ELPS(ms) 10%%", "line 1: bad tolerance \"10%%\""},
      {"ELPS(ms) +ten%", "line 1: bad tolerance \"+ten%\""},
      {"ELPS(ms) +-5%", "line 1: bad tolerance"},
      {"# header\n\nELPS(ms) +10% +20%", "line 3: the tolerance is given twice"},
      {"* floor=-1", "line 1: bad floor"},
      {"* level=test", "line 1: bad level \"test\""},
      {"* missing=yes", "line 1: missing= takes fail or ok"},
      {"* direction=sideways", "line 1: direction= takes up or down"},
      {"* band=no", "line 1: band= takes on or off, not \"no\""},
      {"* band=off band=on", "line 1: band is given twice"},
      {"* Colour=red", "line 1: unknown setting \"Colour\""},
      {"* fast", "line 1: unknown word \"fast\""},
      {"+10%", "line 1: a rule begins with a measure name or *"},
      {"Category=Boolean +10%", "line 1: a rule begins with a measure name or *"},
      {"* Category=", "line 1: Category= needs a value"},
      {"* level=dashboard Name=x", "line 1: dashboard figures have no key columns"},
  };
  for (const auto& c : cases) {
    ToleranceRules rules;
    std::string error;
    EXPECT_FALSE(rules.Parse(c.text, &error)) << c.text;
    // rfind from position 0 can match only at the start, so each expected text is a prefix and may
    // leave out the hint that ends the message.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
  }
}

TEST(Tolerance, CommentsAndMeasuresStartingWithHash) {
  ToleranceRules rules;
  std::string error;
  ASSERT_TRUE(rules.Parse("# a comment\n  #\n#Errors +0% # none allowed\n## more\n", &error))
      << error;
  // Of four lines only the third yields a rule: "#" followed by a blank, "#" alone and "##" all
  // begin comments.
  ASSERT_EQ(rules.rules().size(), 2u);  // the default and #Errors
  EXPECT_EQ(rules.rules()[1].measure, "#Errors");
  EXPECT_EQ(rules.rules()[1].line, 3);
  // The trailing comment is gone from the stored text as well.
  EXPECT_EQ(rules.rules()[1].text, "#Errors +0%");
}

// One table of rules and the rows they are asked about: the last matching
// rule wins, setting by setting, over the default "* +10% floor=0".
TEST(Tolerance, LastMatchingRuleWinsSettingBySetting) {
  ToleranceRules rules;
  std::string error;
  ASSERT_TRUE(
      rules.Parse("ELPS(ms) +20% floor=50\n"                // line 1
                  "* level=casestep TestCases=TC1* +30%\n"  // line 2
                  "ELPS(ms) Type=Boolean missing=fail\n"    // line 3
                  "%ELPS +5%\n"                             // line 4
                  "Heap* direction=up\n"                    // line 5
                  "Elapsed_ms level=dashboard +1%\n"        // line 6
                  "CPU* ignore\n",                          // line 7
                  &error))
      << error;
  // The keys below follow the column order of their level: three values for a step, seven for a
  // casestep, none for the dashboard.
  const LevelSpec& step = SpecOf(Level::kStep);
  const LevelSpec& cs = SpecOf(Level::kCaseStep);
  const LevelSpec& dash = SpecOf(Level::kDashBoard);
  const std::vector<std::string> stepBoolean = {"Op", "Boolean", "Union"};
  const std::vector<std::string> csTC12 = {"Fw", "TC12", "d", "w", "Op", "Fillet", "Edge"};
  const std::vector<std::string> csTC2 = {"Fw", "TC2", "d", "w", "Op", "Boolean", "Union"};
  const struct {
    const LevelSpec* spec;
    std::vector<std::string> key;
    const char* measure;
    double tolerance, floor;
    bool missingFail, higherIsBetter, ignore, matched, named;
    int line;
  } cases[] = {
      {&step, stepBoolean, "ELPS(ms)", 0.20, 50, true, false, false, true, true, 3},
      {&step, {"Op", "Fillet", "Edge"}, "ELPS(ms)", 0.20, 50, false, false, false, true, true, 1},
      {&step, stepBoolean, "#Errors", 0.10, 0, false, false, false, true, false, 0},
      {&cs, csTC12, "ELPS(ms)", 0.30, 50, false, false, false, true, true, 2},
      {&cs, csTC12, "#Errors", 0.30, 0, false, false, false, true, false, 2},
      {&cs, csTC2, "ELPS(ms)", 0.20, 50, true, false, false, true, true, 3},
      {&step, stepBoolean, "%ELPS", 0.05, 0, false, false, false, true, true, 4},
      {&step, stepBoolean, "HeapBytes", 0.10, 0, false, true, false, true, true, 5},
      {&step, stepBoolean, "CPU(ms)", 0.10, 0, false, false, true, true, true, 7},
      {&dash, {}, "Elapsed_ms", 0.01, 0, false, false, false, true, true, 6},
      {&dash, {}, "Duration(ms)", 0.10, 0, false, false, false, false, false, 0},
  };
  for (const auto& c : cases) {
    const Settings s = rules.Resolve(*c.spec, c.key, c.measure);
    // The cases share one loop, so the trace tells which level and measure a failure belongs to.
    SCOPED_TRACE(std::string(c.spec->name) + " " + c.measure);
    EXPECT_DOUBLE_EQ(s.tolerance, c.tolerance);
    EXPECT_DOUBLE_EQ(s.floor, c.floor);
    EXPECT_EQ(s.missingFail, c.missingFail);
    EXPECT_EQ(s.higherIsBetter, c.higherIsBetter);
    EXPECT_EQ(s.ignore, c.ignore);
    EXPECT_EQ(s.matched, c.matched);
    EXPECT_EQ(s.named, c.named);
    EXPECT_EQ(s.line, c.line);
  }
}

TEST(Tolerance, LaterToleranceGatesAnIgnoredMeasureAgain) {
  ToleranceRules rules;
  std::string error;
  // The order matters here: with the two lines swapped, "* ignore" would come last and both
  // measures would be ignored.
  ASSERT_TRUE(rules.Parse("* ignore\nELPS(ms) +5%\n", &error)) << error;
  const LevelSpec& step = SpecOf(Level::kStep);
  EXPECT_TRUE(rules.Resolve(step, {"a", "b", "c"}, "CPU(ms)").ignore);
  EXPECT_FALSE(rules.Resolve(step, {"a", "b", "c"}, "ELPS(ms)").ignore);
}

// A pattern has to cover the whole measure name, so "ELPS" finds nothing among names that end in
// "(ms)".
TEST(Tolerance, RuleNamingNoMeasureIsFound) {
  ToleranceRule rule;
  std::string error;
  ASSERT_TRUE(ParseToleranceRule("ELPS +5%", 1, &rule, &error));
  EXPECT_FALSE(NamesAnyMeasure(rule, {"ELPS(ms)", "CPU(ms)"}));
  // The same rule object is used again; ParseToleranceRule resets it first, otherwise the
  // tolerance would count as given twice.
  ASSERT_TRUE(ParseToleranceRule("ELPS* +5%", 1, &rule, &error));
  EXPECT_TRUE(NamesAnyMeasure(rule, {"ELPS(ms)", "CPU(ms)"}));
}

TEST(Tolerance, MissingFileIsNamed) {
  ToleranceRules rules;
  std::string error;
  EXPECT_FALSE(rules.Load("/nonexistent/tolerance.txt", &error));
  // The path is expected in quotes, which is the form of the message for a file that cannot be
  // opened.
  EXPECT_NE(error.find("\"/nonexistent/tolerance.txt\""), std::string::npos) << error;
}

// Replays the parser's fuzz corpus: every seed is a well-formed rule file.
TEST(Tolerance, FuzzCorpusReplays) {
  const char* src = std::getenv("ZOT_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "ZOT_SOURCE_DIR not set";
  int seen = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(src) + "/fuzz/corpus/verdict_Tolerance")) {
    ToleranceRules rules;
    std::string error;
    EXPECT_TRUE(rules.Load(entry.path().string(), &error)) << error;
    ++seen;
  }
  // An empty corpus directory would run no checks at all, so at least one file is demanded.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace verdict
