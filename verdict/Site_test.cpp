#include "Site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Accept.h"
#include "Changes.h"
#include "HtmlReport.h"
#include "LoadNights.h"
#include "Run.h"
#include "Verdict.h"

namespace verdict {
namespace {

namespace fs = std::filesystem;

constexpr int kNights = 7;
constexpr int kCases = 6;

// Elapsed_ms of test case `c` on night `n`: 100 x (c + 1) with a jitter of
// about 1%, and TC0 at 70% on night 5 alone (one odd night). Night 3 lists
// its rows in reverse, TC_Early is on nights 0 and 1 only, TC_Late from
// night 4 on.
std::vector<std::string> WriteNights(const fs::path& root) {
  fs::remove_all(root);
  std::vector<std::string> dirs;
  for (int n = 0; n < kNights; ++n) {
    const fs::path dir = root / ("night-" + std::to_string(n));
    fs::create_directories(dir);
    std::vector<std::string> rows;
    for (int c = 0; c < kCases; ++c) {
      double value = 100.0 * (c + 1) * (1 + 0.01 * (((n * 7 + c * 3) % 5) - 2) / 2);
      if (c == 0 && n == 5) value *= 0.7;
      rows.push_back("Fw,TC" + std::to_string(c) + ",d,w," + std::to_string(value) + ",\n");
    }
    if (n < 2) rows.push_back("Fw,TC_Early,d,w,50,\n");
    if (n >= 4) rows.push_back("Fw,TC_Late,d,w,60,\n");
    if (n == 3) std::reverse(rows.begin(), rows.end());
    std::ofstream cases(dir / "ZOTOPAMeasure.CaseStudies.csv");
    cases << "Framework,TestCases,DataURL,With,Elapsed_ms,\n";
    for (const std::string& r : rows) cases << r;
    std::ofstream(dir / "ZOTOPAMeasure.Steps.csv")
        << "Framework,TestCases,DataURL,With,Category,Type,Name,ELPS(ms),\n";
    std::ofstream(dir / "ZOTOPAMeasure.StepsDashBoard.csv") << "Category,Type,Name,ELPS(ms),\n";
    std::ofstream(dir / "ZOTOPAMeasure.DashBoard.csv") << "\"Duration(ms)\",1000,\n";
    dirs.push_back(dir.string());
  }
  return dirs;
}

// Nights like those of WriteNights, without the odd night: every test case
// at its level with its jitter, TC1 at 1.5 times it from night `from` on.
std::vector<std::string> WriteLevelChange(const fs::path& root, int from) {
  const std::vector<std::string> dirs = WriteNights(root);
  for (int n = 0; n < kNights; ++n) {
    std::ofstream cases(fs::path(dirs[n]) / "ZOTOPAMeasure.CaseStudies.csv");
    cases << "Framework,TestCases,DataURL,With,Elapsed_ms,\n";
    for (int c = 0; c < kCases; ++c) {
      double value = 100.0 * (c + 1) * (1 + 0.01 * (((n * 7 + c * 3) % 5) - 2) / 2);
      if (c == 1 && n >= from) value *= 1.5;
      cases << "Fw,TC" << c << ",d,w," << value << ",\n";
    }
  }
  return dirs;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The index's verdict cell of a night, its tag included.
std::string IndexVerdict(const std::string& index, const std::string& night) {
  const std::string link = ">" + night + "</a></td>";
  const size_t at = index.find(link);
  if (at == std::string::npos) return "";
  const size_t begin = at + link.size();
  return index.substr(begin, index.find("</td>", begin) - begin);
}

class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / "site-test";
    dirs_ = WriteNights(root_ / "nights");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The verdict with --history (and --accept) over the nights before night `n`.
  Verdict VerdictWithHistory(int n, const AcceptedChanges* accepted = nullptr) {
    verdict::Run run;
    std::string error;
    EXPECT_TRUE(LoadRun(dirs_[n], "ZOTOPAMeasure", &run, &error)) << error;
    auto history = std::make_shared<History>();
    std::vector<std::string> inputs;
    EXPECT_TRUE(LoadNights({dirs_.begin(), dirs_.begin() + n}, "ZOTOPAMeasure", 1, history.get(),
                           &inputs, &error))
        << error;
    std::optional<ChangeReport> changes;
    if (history->nights() >= 2) changes = FindChanges(history, rules_, ChangeOptions{});
    CompareOptions co;
    co.accepted = accepted;
    Verdict v = Compare(run, std::move(history), rules_, co, changes ? &*changes : nullptr);
    v.baseName = "ZOTOPAMeasure";
    return v;
  }

  fs::path root_;
  std::vector<std::string> dirs_;
  ToleranceRules rules_;
};

TEST_F(SiteTest, EachNightIsJudgedAsTheVerdictWithItsHistoryJudgedIt) {
  std::string error;
  ASSERT_TRUE(WriteSite((root_ / "site").string(), dirs_, "ZOTOPAMeasure", rules_, {}, &error))
      << error;
  // Every night's page is the report the verdict wrote that night.
  for (int n = 1; n < kNights; ++n)
    EXPECT_TRUE(ReadFile(root_ / "site" / "nights" / (std::to_string(n) + ".html")) ==
                HtmlReport(VerdictWithHistory(n), 10))
        << "night " << n;

  // Night 6 is back at its level after one odd night: against the night
  // before alone it would break, against its history it passes.
  verdict::Run night5, night6;
  ASSERT_TRUE(LoadRun(dirs_[5], "ZOTOPAMeasure", &night5, &error)) << error;
  ASSERT_TRUE(LoadRun(dirs_[6], "ZOTOPAMeasure", &night6, &error)) << error;
  ASSERT_FALSE(Compare(night6, night5, rules_).breaches.empty());
  const std::string index = ReadFile(root_ / "site" / "index.html");
  EXPECT_EQ(IndexVerdict(index, "night-6"), "<td class=\"pass\">no breach: exit 0") << index;
  EXPECT_EQ(IndexVerdict(index, "night-0"), "<td>first night") << index;
  EXPECT_NE(index.find("judged against the nights kept before it"), std::string::npos);
}

TEST_F(SiteTest, AChangeAcceptedFromANightAppliesFromThatNightOn) {
  constexpr int kChange = 4;
  dirs_ = WriteLevelChange(root_ / "nights", kChange);
  AcceptedChanges accepted;
  std::string error;
  // The change accepted from night 4, and a line of a night not kept yet
  // that applies to none of them.
  ASSERT_TRUE(
      accepted.Parse("night-4  Elapsed_ms  level=case TestCases=TC1\n"
                     "night-9  Elapsed_ms  level=case\n",
                     &error))
      << error;
  std::string plainAccept, acceptedAccept;
  SiteOptions plain, withAccepted;
  plain.newestAccepted = &plainAccept;
  withAccepted.accepted = &accepted;
  withAccepted.newestAccepted = &acceptedAccept;
  const fs::path without = root_ / "plain", with = root_ / "accepted";
  ASSERT_TRUE(WriteSite(without.string(), dirs_, "ZOTOPAMeasure", rules_, plain, &error)) << error;
  ASSERT_TRUE(WriteSite(with.string(), dirs_, "ZOTOPAMeasure", rules_, withAccepted, &error))
      << error;
  const std::string plainIndex = ReadFile(without / "index.html");
  const std::string index = ReadFile(with / "index.html");
  for (int n = 1; n < kNights; ++n) {
    const std::string name = "night-" + std::to_string(n);
    const std::string page = ReadFile(with / "nights" / (std::to_string(n) + ".html"));
    if (n < kChange) {
      // Before the accepted night: judged as without the file.
      EXPECT_TRUE(page == ReadFile(without / "nights" / (std::to_string(n) + ".html"))) << n;
      EXPECT_EQ(IndexVerdict(index, name), IndexVerdict(plainIndex, name));
    } else {
      // From it on: TC1 against its nights since the change, as the verdict
      // with --accept judged it; the night of the change breaks without it.
      const AcceptedChanges byThen = accepted.AsOf(name);
      EXPECT_TRUE(page == HtmlReport(VerdictWithHistory(n, &byThen), 10)) << n;
      EXPECT_EQ(IndexVerdict(index, name), "<td class=\"pass\">no breach: exit 0") << index;
    }
  }
  EXPECT_NE(IndexVerdict(plainIndex, "night-4").find("class=\"fail\""), std::string::npos)
      << plainIndex;
  // The change point on TC1's trend is the accepted change: left out with it.
  const std::string trend = "<title>change point: night-4</title>";
  EXPECT_NE(ReadFile(without / "case" / "1.html").find(trend), std::string::npos);
  EXPECT_EQ(ReadFile(with / "case" / "1.html").find(trend), std::string::npos);
  // The newest night's findings as --write-accept writes them: TC1 from
  // night 6 on without the file; nothing to accept with it.
  EXPECT_NE(plainAccept.find("\nnight-6  Elapsed_ms  level=case Framework=Fw TestCases=TC1 "),
            std::string::npos)
      << plainAccept;
  EXPECT_TRUE(acceptedAccept.starts_with("# Accepted changes written by")) << acceptedAccept;
  EXPECT_EQ(acceptedAccept.find("\nnight-"), std::string::npos) << acceptedAccept;
}

TEST_F(SiteTest, ReferenceNightsAreJudgedWithoutChangePointsByTheRulesGiven) {
  // Like the verdict given --reference nights and --tolerance: the same page
  // as a verdict against those nights with no change points, naming the
  // rules' file.
  SiteOptions options;
  options.judgeChangePoints = false;
  options.toleranceFile = "rules.txt";
  std::string error;
  ASSERT_TRUE(rules_.Parse("Elapsed_ms +50%\n", &error)) << error;
  ASSERT_TRUE(WriteSite((root_ / "site").string(), dirs_, "ZOTOPAMeasure", rules_, options, &error))
      << error;
  verdict::Run run;
  ASSERT_TRUE(LoadRun(dirs_[6], "ZOTOPAMeasure", &run, &error)) << error;
  auto history = std::make_shared<History>();
  std::vector<std::string> inputs;
  ASSERT_TRUE(LoadNights({dirs_.begin(), dirs_.begin() + 6}, "ZOTOPAMeasure", 1, history.get(),
                         &inputs, &error));
  Verdict v = Compare(run, std::move(history), rules_);
  v.baseName = "ZOTOPAMeasure";
  v.toleranceFile = "rules.txt";
  const std::string page = ReadFile(root_ / "site" / "nights" / "6.html");
  EXPECT_TRUE(page == HtmlReport(v, 10));
  EXPECT_NE(page.find("rules: <code>rules.txt</code>"), std::string::npos);
}

// The view of the oldest nights against a history those nights alone were
// added to, through every reading of it; a view of a view the same.
TEST(HistoryOldestNights, IsTheHistoryOfThoseNightsAlone) {
  const fs::path root = fs::path(::testing::TempDir()) / "oldest-nights";
  const std::vector<std::string> dirs = WriteNights(root);
  auto all = std::make_shared<History>();
  std::vector<std::string> inputs;
  std::string error;
  ASSERT_TRUE(LoadNights(dirs, "ZOTOPAMeasure", 1, all.get(), &inputs, &error)) << error;
  const std::shared_ptr<const History> five = History::OldestNights(all, 5);
  std::vector<double> got, want;
  EXPECT_EQ(History::OldestNights(five, kNights)->nights(), 5);
  for (int count : {0, 1, 3, 4, 5, kNights}) {
    History alone;
    ASSERT_TRUE(LoadNights({dirs.begin(), dirs.begin() + count}, "ZOTOPAMeasure", 1, &alone,
                           &inputs, &error));
    std::vector<std::shared_ptr<const History>> views = {History::OldestNights(all, count)};
    if (count <= 5) views.push_back(History::OldestNights(five, count));
    for (const std::shared_ptr<const History>& view : views) {
      const History& part = *view;
      ASSERT_EQ(part.nights(), count);
      for (int l = 0; l < kLevelCount; ++l) {
        const Level level = static_cast<Level>(l);
        ASSERT_EQ(part.Measures(level), alone.Measures(level)) << count;
        ASSERT_EQ(part.Rows(level).size(), alone.Rows(level).size()) << count;
        for (size_t r = 0; r < alone.Rows(level).size(); ++r) {
          const HistoryRow &a = alone.Rows(level)[r], &p = part.Rows(level)[r];
          EXPECT_EQ(p.key, a.key) << count << " row " << r;
          EXPECT_EQ(p.nights, a.nights);
          EXPECT_EQ(p.inNewest, a.inNewest);
          EXPECT_EQ(part.FindRow(level, JoinKey(a.key)), r);
          for (size_t m = 0; m < alone.Measures(level).size(); ++m) {
            for (int n = 0; n < count; ++n) {
              const NightFigure fa = alone.Figure(level, r, m, n), fp = part.Figure(level, r, m, n);
              EXPECT_EQ(fp.kind, fa.kind);
              EXPECT_EQ(fp.value, fa.value);
              EXPECT_EQ(part.Has(level, r, n), alone.Has(level, r, n));
            }
            for (int from : {0, 2}) {
              alone.Series(level, r, m, &want, from);
              part.Series(level, r, m, &got, from);
              EXPECT_EQ(got, want) << count << " row " << r << " from " << from;
            }
            EXPECT_EQ(part.NewestFigure(level, r, m).value, alone.NewestFigure(level, r, m).value);
          }
        }
        for (int n = 0; n < count; ++n) {
          EXPECT_EQ(part.Dir(n), alone.Dir(n));
          EXPECT_EQ(part.Files(n), alone.Files(n));
          EXPECT_EQ(part.KeylessLines(level, n), alone.KeylessLines(level, n));
        }
      }
      // A row of later nights alone is not in the view.
      const std::string late = JoinKey({"Fw", "TC_Late", "d", "w"});
      ASSERT_TRUE(all->FindRow(Level::kCase, late).has_value());
      EXPECT_EQ(part.FindRow(Level::kCase, late).has_value(), count > 4) << count;
      EXPECT_EQ(part.FindRow(Level::kCase, "no such row"), std::nullopt);
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace verdict
