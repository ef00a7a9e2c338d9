/*
 * Checks accepted changes from the parsing of their lines to their effect on a verdict. The first
 * test covers Parse's errors and the lookup by Since. The second compares one run with a short
 * history, without entries and then with different first nights, and at the end feeds the text
 * written from the findings back in.
 */
#include "Accept.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "History.h"
#include "Verdict.h"
#include "testing/CaseTableRun.h"

namespace verdict {
namespace {

TEST(Accept, LinesAndTheirErrors) {
  // The last case opens with a good line, so its error shows that lines are counted from the start
  // of the text.
  const struct {
    const char* text;
    const char* error;  // "" when it parses
  } cases[] = {
      {"# a comment\n\n2026-12-14  ELPS(ms)  level=casestep  Name=Shell*\n", ""},
      {"2026-12-14\n", "line 1: a night, then the measure"},
      {"2026-12-14 ELPS(ms) +10%\n", "line 1: names series only"},
      {"ok * level=case\n2026-12-14 ELPS(ms) level=nowhere\n", "line 2: bad level"},
  };
  for (const auto& c : cases) {
    AcceptedChanges a;
    std::string error;
    EXPECT_EQ(a.Parse(c.text, &error), *c.error == '\0') << c.text;
    // Searching backwards from position 0 tests for a prefix, so the rest of the message is free
    // to change.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  AcceptedChanges a;
  std::string error;
  ASSERT_TRUE(a.Parse("n1 * level=casestep Name=Shell*\nn2 ELPS(ms) level=casestep Name=ShellOff\n",
                      &error));
  const LevelSpec& cs = SpecOf(Level::kCaseStep);
  // Both lines match ELPS(ms) and the later one wins; CPU(ms) below matches only the * of the
  // first.
  EXPECT_EQ(a.Since(cs, {"F", "T", "d", "w", "Geo", "Off", "ShellOff"}, "ELPS(ms)"), "n2");
  EXPECT_EQ(a.Since(cs, {"F", "T", "d", "w", "Geo", "Off", "ShellOff"}, "CPU(ms)"), "n1");
  EXPECT_FALSE(a.Since(cs, {"F", "T", "d", "w", "Geo", "Off", "Face"}, "CPU(ms)").has_value());
  EXPECT_FALSE(a.Since(SpecOf(Level::kCase), {"F", "T", "d", "w"}, "CPU(ms)").has_value());
}

// A level that moved on purpose on night n4 and held: accepted, the series is
// judged against its nights since then; accepted from tonight, it is shown.
TEST(Accept, JudgedAgainstTheNightsSinceTheChange) {
  auto night = [](const std::string& dir, double tc) {
    return testing::CaseTableRun(dir, "Framework,TestCases,DataURL,With,Elapsed_ms,\nFw,TC,d,w," +
                                          std::to_string(tc) + ",\nFw,Other,d,w,100,\n");
  };
  auto h = std::make_shared<History>();
  // The median of all five is 100, while n4 and n5 alone give 150, so the reference shows which
  // nights were used.
  const double figures[] = {100, 100, 100, 150, 150};
  // Runs from n5 down to n1, because each call adds a night older than those before.
  for (int n = 5; n-- > 0;) h->AddOlderNight(night("nights/n" + std::to_string(n + 1), figures[n]));
  const verdict::Run tonight = night("nights/n6", 150);
  auto judge = [&](const char* text) {
    AcceptedChanges a;
    std::string error;
    EXPECT_TRUE(a.Parse(text, &error)) << error;
    CompareOptions o;
    // Only the address is stored, so the entries must live until Compare has returned.
    o.accepted = &a;
    return Compare(tonight, h, ToleranceRules(), o);
  };
  EXPECT_EQ(judge("").breaches.size(), 1u);  // +50% against the median of all five
  const Verdict since = judge("n4 Elapsed_ms level=case TestCases=TC\n");
  EXPECT_TRUE(since.breaches.empty());
  EXPECT_EQ(since.At(Level::kCase).rows[0].measures[0].reference, 150);
  // n6 sorts after the whole history, which leaves no earlier night to judge against.
  const Verdict now = judge("n6 Elapsed_ms level=case TestCases=TC\n");
  EXPECT_TRUE(now.breaches.empty());
  EXPECT_EQ(now.At(Level::kCase).rows[0].measures[0].outcome.state, MeasureState::kShown);

  // The file written from the findings accepts what they found.
  const Verdict found = judge("");
  const std::string text = AcceptedChangesText(found, "n6");
  EXPECT_NE(text.find("\nn6  Elapsed_ms  level=case Framework=Fw TestCases=TC DataURL=d With=w\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(judge(text.c_str()).breaches.empty());
}

}  // namespace
}  // namespace verdict
