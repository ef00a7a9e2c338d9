/*
 * Exercises the run's temporary directory on the real file system: how it is made, recognised,
 * adopted and removed, and how name prefixes stay distinct across threads. The directory, its root
 * and the made-here flag are process-wide, so a test starts with whatever an earlier one in the
 * same process left. Removal clears only a directory this process made; a given one stays set
 * until another call replaces it. Tests that set a directory therefore remove the earlier one by
 * hand, since the module no longer knows of it.
 */
#include "VizoDuvoTemp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZOTSysFault.h"
#include "ZOTTestDir.h"
#include "ZOTTestTmpdir.h"

namespace {

// Every run directory of this program is made under a private TMPDIR (given with a trailing
// separator, which is dropped).
ZOTTestTmpdir* const g_tmpdir = static_cast<ZOTTestTmpdir*>(
    ::testing::AddGlobalTestEnvironment(new ZOTTestTmpdir("zottemp_test", "/")));

int CountRunDirectories() {
  int n = 0;
  // rfind with position 0 can match only at the start, so this adds 1 for a name that begins with
  // the prefix.
  for (const std::string& name : ZOTTestDirNames(g_tmpdir->Path()))
    n += name.rfind("vizoduvo.", 0) == 0;
  return n;
}

TEST(RunTempDirectory, MadeOncePrivateAndUnderTmpdir) {
  // Drops a directory left by an earlier test; otherwise the threads would find one already made
  // and there would be no race to check.
  ZOTRemoveRunTempDirectory();
  // Threads racing for the first call all get the same directory.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start and each writes its own element, so no
  // lock is needed.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = ZOTRunTempDirectory().Str(); });
  for (auto& t : threads) t.join();
  for (const std::string& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(CountRunDirectories(), 1);

  const std::string dir = ZOTRunTempDirectory().Str();
  EXPECT_EQ(dir, seen[0]);
  EXPECT_EQ(dir.rfind(g_tmpdir->Path() + "/vizoduvo.", 0), 0u) << dir;
  // mkdtemp replaces the six X characters in place, so the length equals that of the template.
  EXPECT_EQ(dir.size(), g_tmpdir->Path().size() + std::string("/vizoduvo.XXXXXX").size());
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A directory that cannot be made is no directory, and a later call tries
// again; an entry that cannot be removed does not stop the removal of the rest.
TEST(RunTempDirectory, FaultsOfMakingAndRemoving) {
  ZOTRemoveRunTempDirectory();
  {
    // A failed mkdtemp returns before the directory is stored, so the state stays empty and the
    // call after this block tries afresh.
    ZOTSysFault fault(ZOTSysFault::Mkdtemp, {.pathPart = "/vizoduvo.", .error = ENOSPC});
    EXPECT_TRUE(ZOTRunTempDirectory().IsEmpty());
    EXPECT_EQ(fault.Hits(), 1);
  }
  EXPECT_EQ(CountRunDirectories(), 0);
  const std::string dir = ZOTRunTempDirectory().Str();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(std::ofstream(dir + "/a").good());
  ASSERT_TRUE(std::ofstream(dir + "/b").good());
  {
    // RemoveEntry returns 0 whatever unlink gave, so the walk goes on to the other entry. The
    // directory, still holding "a", then cannot be removed either.
    ZOTSysFault fault(ZOTSysFault::Unlink, {.pathPart = dir + "/a", .error = EBUSY});
    ZOTRemoveRunTempDirectory();
    EXPECT_EQ(fault.Hits(), 1);
  }
  struct stat st;
  EXPECT_EQ(stat((dir + "/a").c_str(), &st), 0) << "the entry that failed stays";
  EXPECT_NE(stat((dir + "/b").c_str(), &st), 0) << "the others go";
  // The module forgot the directory although it is still on disk, so a second removal call would
  // do nothing.
  std::string cmd = "rm -rf '" + dir + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(RunTempDirectory, MembershipIsExact) {
  const std::string dir = ZOTRunTempDirectory().Str();
  struct Case {
    std::string path;
    bool inside;
  };
  // The last slash must sit exactly at the directory's length. With "//x" it is one further, with
  // "/../x" three further, and for the directory itself it falls before its own last component.
  const Case cases[] = {
      {dir + "/r1_1.VizoDuvoReport.ZOTPLXStream", true},
      {dir + "/x", true},
      {dir + "/", false},
      {dir, false},
      {dir + "/.", false},
      {dir + "/..", false},
      {dir + "/../x", false},
      {dir + "/sub/x", false},
      {dir + "//x", false},
      {dir + "x/y", false},
      {dir.substr(0, dir.size() - 1) + "/y", false},
      {"/etc/passwd", false},
      {"x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ZOTIsInRunTempDirectory(c.path), c.inside) << c.path;
}

TEST(RunTempDirectory, RemoveTakesEverythingButFollowsNoLink) {
  const std::string dir = ZOTRunTempDirectory().Str();
  const std::string outside = g_tmpdir->Path() + "/outside";
  std::ofstream(outside) << "keep";
  std::ofstream(dir + "/a") << "1";
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
  std::ofstream(dir + "/sub/b") << "2";
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/link").c_str()), 0);
  // A walk that followed this link would reach the private TMPDIR, and with it the outside file
  // checked below.
  ASSERT_EQ(symlink(g_tmpdir->Path().c_str(), (dir + "/dirlink").c_str()), 0);
  ZOTRemoveRunTempDirectory();
  EXPECT_NE(access(dir.c_str(), F_OK), 0);
  EXPECT_EQ(access(outside.c_str(), F_OK), 0);
  EXPECT_FALSE(ZOTIsInRunTempDirectory(dir + "/a")) << "no directory after removal";
  // The next call makes a new one.
  const std::string again = ZOTRunTempDirectory().Str();
  EXPECT_FALSE(again.empty());
  EXPECT_NE(again, dir);
}

TEST(RunTempDirectory, AGivenDirectoryIsUsedButNotRemoved) {
  const std::string own = ZOTRunTempDirectory().Str();
  const std::string master = g_tmpdir->Path() + "/master";
  ASSERT_EQ(mkdir(master.c_str(), 0700), 0);
  // The trailing slash has to be dropped when stored: membership compares the last slash's offset
  // with the stored length, which would be one too long.
  ZOTSetRunTempDirectory(master + "/");
  EXPECT_EQ(ZOTRunTempDirectory().Str(), master);
  EXPECT_TRUE(ZOTIsInRunTempDirectory(master + "/f"));
  EXPECT_FALSE(ZOTIsInRunTempDirectory(own + "/f"));
  ZOTRemoveRunTempDirectory();
  EXPECT_EQ(access(master.c_str(), F_OK), 0) << "not made by this process";
  EXPECT_EQ(ZOTRunTempDirectory().Str(), master);
  rmdir(own.c_str());
}

// A slave adopts the directory of its stream file only when it is private;
// otherwise the run's directory stays as it was.
TEST(RunTempDirectory, AdoptedOnlyWhenPrivate) {
  const std::string own = ZOTRunTempDirectory().Str();
  const std::string base = g_tmpdir->Path() + "/adopt";
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  const std::string open = base + "/open", link = base + "/link", master = base + "/master";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  // mkdir's mode is cut by the umask, chmod's is not, so the group bits that cause the refusal are
  // certain to be set.
  ASSERT_EQ(chmod(open.c_str(), 0750), 0);
  ASSERT_EQ(mkdir(master.c_str(), 0700), 0);
  ASSERT_EQ(symlink(master.c_str(), link.c_str()), 0);

  std::ofstream(base + "/file") << "x";
  // In order: no slash, a slash only at the start, group access, a symbolic link (lstat sees the
  // link, not its target), a missing directory, and a regular file as parent.
  for (const std::string& refused :
       std::vector<std::string>{"stream", "/stream", open + "/stream", link + "/stream",
                                base + "/missing/stream", base + "/file/stream"}) {
    EXPECT_FALSE(ZOTAdoptRunTempDirectory(ZOTUnicodeString(refused))) << refused;
    EXPECT_EQ(ZOTRunTempDirectory().Str(), own) << refused;
  }
  // Only the parent directory is examined, so the stream file itself need not exist.
  EXPECT_TRUE(ZOTAdoptRunTempDirectory(ZOTUnicodeString(master + "/r1.ZOTPLXStream")));
  EXPECT_EQ(ZOTRunTempDirectory().Str(), master);
  EXPECT_TRUE(ZOTIsInRunTempDirectory(master + "/r1.ZOTPLXStream"));
  ZOTRemoveRunTempDirectory();
  EXPECT_EQ(access(master.c_str(), F_OK), 0) << "not made by this process";
  rmdir(own.c_str());
}

// A shared root (--shared-temp) takes the place of $TMPDIR; the directory
// made there is as private as under $TMPDIR.
TEST(RunTempDirectory, MadeUnderAGivenRoot) {
  // Must come before the reset below, which clears the made-here flag and would leave a directory
  // of this process on disk.
  ZOTRemoveRunTempDirectory();
  ZOTSetRunTempDirectory("");  // forget any directory given earlier
  const std::string shared = g_tmpdir->Path() + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ZOTSetRunTempRoot(shared + "/");
  const std::string dir = ZOTRunTempDirectory().Str();
  EXPECT_EQ(dir.rfind(shared + "/vizoduvo.", 0), 0u) << dir;
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ZOTRemoveRunTempDirectory();
  EXPECT_NE(access(dir.c_str(), F_OK), 0);

  // A root that does not exist makes nothing, not even under $TMPDIR.
  ZOTSetRunTempRoot(g_tmpdir->Path() + "/missing");
  // TempRoot keeps a given root that realpath cannot resolve, so mkdtemp fails there instead of
  // falling back.
  const int before = CountRunDirectories();
  EXPECT_TRUE(ZOTRunTempDirectory().IsEmpty());
  EXPECT_EQ(CountRunDirectories(), before);

  // The root outlives the test; an empty one brings $TMPDIR back into use.
  ZOTSetRunTempRoot("");
  const std::string back = ZOTRunTempDirectory().Str();
  EXPECT_EQ(back.rfind(g_tmpdir->Path() + "/vizoduvo.", 0), 0u) << back;
  ZOTRemoveRunTempDirectory();
  rmdir(shared.c_str());
}

TEST(TemporaryPrefix, UniqueAndNamesTheProcess) {
  const std::string start = "r" + std::to_string(getpid()) + "_";
  std::set<std::string> all;
  std::vector<std::vector<std::string>> perThread(4);
  std::vector<std::thread> threads;
  for (auto& v : perThread)
    threads.emplace_back([&v] {
      for (int i = 0; i < 500; ++i) v.push_back(ZOTNextTemporaryPrefix().Str());
    });
  for (auto& t : threads) t.join();
  for (auto& v : perThread)
    for (auto& p : v) {
      EXPECT_EQ(p.rfind(start, 0), 0u) << p;
      all.insert(p);
    }
  // 4 threads times 500 prefixes; the set drops duplicates, so one repeated prefix would give
  // 1999.
  EXPECT_EQ(all.size(), 2000u);
}

}  // namespace
