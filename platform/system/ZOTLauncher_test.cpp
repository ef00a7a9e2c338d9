/*
 * Builds a directory with an executable script, a file without execute permission and a
 * subdirectory, then points PATH at it or elsewhere and checks what Make resolves or refuses. PATH
 * and the working directory belong to the whole process, so each change is undone before the next
 * case or test relies on them.
 */
#include "ZOTLauncher.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ZOTTestDir.h"

namespace {

// Sets PATH for one test and restores it after.
class PathScope {
 public:
  explicit PathScope(const std::string& path) {
    const char* old = getenv("PATH");
    had_ = old != nullptr;
    // The value is copied because setenv may invalidate the pointer that getenv returned. A
    // separate flag tells an unset PATH from an empty one.
    if (had_) old_ = old;
    setenv("PATH", path.c_str(), 1);
  }
  ~PathScope() {
    if (had_)
      setenv("PATH", old_.c_str(), 1);
    else
      unsetenv("PATH");
  }

 private:
  bool had_ = false;
  std::string old_;
};

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    bin_ = dir_.Path() + "/bin";
    ASSERT_EQ(mkdir(bin_.c_str(), 0700), 0);
    ASSERT_TRUE(ZOTTestWriteFile(bin_ + "/launch", "#!/bin/sh\nexec \"$@\"\n"));
    ASSERT_EQ(chmod((bin_ + "/launch").c_str(), 0700), 0);
    ASSERT_TRUE(ZOTTestWriteFile(bin_ + "/plain", "not a program\n"));
    ASSERT_EQ(chmod((bin_ + "/plain").c_str(), 0600), 0);
    // A directory with mode 0700 passes an execute-permission check, so only the regular-file
    // check can refuse it.
    ASSERT_EQ(mkdir((bin_ + "/adir").c_str(), 0700), 0);
  }
  ZOTTestDir dir_{"zot_launcher"};
  std::string bin_;
};

TEST_F(LauncherTest, WordsSplitOnBlanksAndTheCommandFollowsThem) {
  // The script sits in the second entry, so the search has to go on past a directory that does not
  // exist.
  PathScope path("/nonexistent:" + bin_);
  ZOTLauncher launcher;
  std::string why;
  ASSERT_TRUE(ZOTLauncher::Make("  launch --quiet\t\t--ntasks=1  'x y' \"q\" ", launcher, why))
      << why;
  EXPECT_EQ(launcher.Program(), bin_ + "/launch");
  const std::vector<std::string> words = {"launch", "--quiet", "--ntasks=1", "'x", "y'", "\"q\""};
  EXPECT_EQ(launcher.Words(), words) << "no shell: quotes are plain characters";
  const std::vector<std::string> command =
      launcher.Command("/opt/bin/slave", {"/run dir/a.stream", ""});
  const std::vector<std::string> expected = {
      "launch", "--quiet",        "--ntasks=1",        "'x", "y'",
      "\"q\"",  "/opt/bin/slave", "/run dir/a.stream", ""};
  EXPECT_EQ(command, expected);
  EXPECT_TRUE(ZOTLauncher().IsEmpty());
  EXPECT_FALSE(launcher.IsEmpty());
}

TEST_F(LauncherTest, TheFirstWordIsResolvedOnceOrRefusedWithItsName) {
  struct Case {
    std::string words;
    std::string path;      // PATH during Make
    // This field also decides the expected outcome: when it is empty, Make must return false and
    // whyHolds must occur somewhere in the message.
    std::string program;   // resolved program; empty: refused
    std::string whyHolds;  // what the refusal says
  };
  const std::string cwd = [] {
    char buf[4096];
    return std::string(getcwd(buf, sizeof buf) ? buf : "");
  }();
  const Case cases[] = {
      {"launch", bin_, bin_ + "/launch", ""},
      {bin_ + "/launch -n1", "/nonexistent", bin_ + "/launch", ""},
      {"no-such-launcher -n1", bin_, "", "launcher \"no-such-launcher\" not found on PATH"},
      {"plain", bin_, "", "launcher \"plain\" not found on PATH"},
      {"adir", bin_, "", "launcher \"adir\" not found on PATH"},
      {bin_ + "/plain", bin_, "", "launcher \"" + bin_ + "/plain\" is not an executable file"},
      {bin_ + "/adir", bin_, "", "is not an executable file"},
      {"/nonexistent/srun --exact", bin_, "", "launcher \"/nonexistent/srun\""},
      {"", bin_, "", "no word"},
      {" \t ", bin_, "", "no word"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    PathScope path(c.path);
    ZOTLauncher launcher;
    std::string why;
    const bool made = ZOTLauncher::Make(c.words, launcher, why);
    EXPECT_EQ(made, !c.program.empty()) << why;
    if (made) {
      EXPECT_EQ(launcher.Program(), c.program);
    } else {
      EXPECT_NE(why.find(c.whyHolds), std::string::npos) << why;
      // The launcher is new for each case, so it is still empty only if the refused Make stored
      // nothing in it.
      EXPECT_TRUE(launcher.IsEmpty());
    }
  }
}

TEST_F(LauncherTest, EmptyPathEntriesDoNotMeanTheWorkingDirectory) {
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  const std::string old = buf;
  ASSERT_EQ(chdir(bin_.c_str()), 0);
  ZOTLauncher launcher;
  std::string why;
  {
    // This splits into an empty entry, /nonexistent and another empty entry. The working directory
    // is now bin_, which holds the script, so the look-up would succeed if an empty entry stood
    // for it.
    PathScope path(":/nonexistent::");
    EXPECT_FALSE(ZOTLauncher::Make("launch", launcher, why));
  }
  // A relative path is made absolute, so that it still holds after a chdir.
  EXPECT_TRUE(ZOTLauncher::Make("./launch", launcher, why)) << why;
  // The path is joined to the working directory as text, so the "./" stays in the result.
  EXPECT_EQ(launcher.Program(), bin_ + "/./launch");
  ASSERT_EQ(chdir(old.c_str()), 0);
}

}  // namespace
