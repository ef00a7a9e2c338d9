// The log cache: cached names, what is found at the cached path, and
// concurrent parses of one site.
#include "reader/ZOTOPAMeasure_Cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "VizoDuvo.h"
#include "ZOTOPAMeasureTest_support.h"
#include "format/report_ZOTOPAMeasure.h"

namespace {

using zotopa_test::TempDir;

TEST(Cache, CachedNames) {
  struct Case {
    const char* framework;  // null: none
    const char* fileName;
    const char* cachedName;  // null: no name
  };
  const Case cases[] = {
      {"FwA.tst", "c.log", "FwA_c.log"},
      {nullptr, "c.log", "c.log"},
      {".tst", "c.log", "_c.log"},
      {"", "c.log", "_c.log"},
      {"../x", "c.log", ".._x_c.log"},
      {"..", "c.log", ".._c.log"},
      {".", "c.log", "._c.log"},
      {"a/b.tst/c", "c.log", "a_b_c_c.log"},
      {"\n\r\x1f", "c.log", "____c.log"},
      {"caf\xc3\xa9", "c.log", "caf\xc3\xa9_c.log"},  // bytes above 0x7f stay
      {nullptr, "..", nullptr},
      {nullptr, ".", nullptr},
      {nullptr, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.framework ? c.framework : "(none)");
    SCOPED_TRACE(c.fileName);
    const ZOTUnicodeString framework(c.framework ? c.framework : "");
    ZOTUnicodeString name;
    const bool ok = ZOTOPAMeasure_CachedName(c.framework ? &framework : nullptr,
                                             ZOTUnicodeString(c.fileName), name);
    EXPECT_EQ(ok, c.cachedName != nullptr);
    if (c.cachedName) {
      EXPECT_EQ(name.Str(), c.cachedName);
    }
  }
}

struct Site {
  TempDir dir{"cache"};
  VizoDuvo site;
  report_ZOTOPAMeasure report{nullptr};
  std::string log;
  Site() {
    site._OutputDirectory = dir.File("out");
    report.SetSite(&site);
    log = dir.File("c.log");
    EXPECT_TRUE(zotopa_test::WriteFile(log, "@S\nK,V,\n"));
  }
  long Copy(const char* framework = nullptr) {
    const ZOTUnicodeString fw(framework ? framework : "");
    return ZOTOPAMeasure_CacheCopy(report, ZOTUnicodeString(log), framework ? &fw : nullptr);
  }
  std::string Cached(const std::string& name) const { return dir.File("out/Cache/" + name); }
};

TEST(Cache, AnythingAtTheCachedPathIsLeftAlone) {
  // A file, a directory, a link to a file elsewhere, a dangling link.
  Site s;
  ASSERT_EQ(mkdir(s.dir.File("out").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(s.dir.File("out/Cache").c_str(), 0700), 0);
  ASSERT_TRUE(zotopa_test::WriteFile(s.Cached("A_c.log"), "old"));
  ASSERT_EQ(mkdir(s.Cached("B_c.log").c_str(), 0700), 0);
  ASSERT_TRUE(zotopa_test::WriteFile(s.dir.File("target"), "target"));
  ASSERT_EQ(symlink(s.dir.File("target").c_str(), s.Cached("C_c.log").c_str()), 0);
  ASSERT_EQ(symlink(s.dir.File("nowhere").c_str(), s.Cached("D_c.log").c_str()), 0);

  for (const char* fw : {"A", "B", "C", "D"}) EXPECT_EQ(s.Copy(fw), ZOT_OK) << fw;

  EXPECT_EQ(zotopa_test::ReadFile(s.Cached("A_c.log")), "old");
  struct stat st;
  ASSERT_EQ(lstat(s.Cached("B_c.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(zotopa_test::ReadFile(s.dir.File("target")), "target");
  ASSERT_EQ(lstat(s.Cached("D_c.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(zotopa_test::FileExists(s.dir.File("nowhere")));
}

TEST(Cache, MakesTheDirectoriesAndCopiesOnce) {
  Site s;
  EXPECT_EQ(s.Copy("F.tst"), ZOT_OK);
  EXPECT_EQ(zotopa_test::ReadFile(s.Cached("F_c.log")), "@S\nK,V,\n");
  ASSERT_TRUE(zotopa_test::WriteFile(s.log, "changed"));
  EXPECT_EQ(s.Copy("F.tst"), ZOT_OK);
  EXPECT_EQ(zotopa_test::ReadFile(s.Cached("F_c.log")), "@S\nK,V,\n");
  // No temporary name is left beside the copy.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(s.dir.File("out/Cache"))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(Cache, Failures) {
  Site s;
  report_ZOTOPAMeasure noSite(nullptr);
  EXPECT_EQ(zotopa_test::CaptureStdout([&] {
              EXPECT_EQ(ZOTOPAMeasure_CacheCopy(noSite, ZOTUnicodeString(s.log), nullptr),
                        ZOT_FAIL);
            }).rfind("<* ZOTPLXnull", 0),
            0u);
  // A path without file-name part.
  EXPECT_EQ(ZOTOPAMeasure_CacheCopy(s.report, ZOTUnicodeString(s.dir.Path() + "/"), nullptr),
            ZOT_FAIL);
  // The output directory cannot be made under a file.
  ASSERT_TRUE(zotopa_test::WriteFile(s.dir.File("plain"), "file"));
  s.site._OutputDirectory = s.dir.File("plain/out");
  EXPECT_EQ(s.Copy(), ZOT_FAIL);
  // A file named "Cache" exists, so it is taken as the cache directory: the
  // copy into it fails, which is no failure of the step.
  s.site._OutputDirectory = s.dir.File("out");
  ASSERT_EQ(mkdir(s.dir.File("out").c_str(), 0700), 0);
  ASSERT_TRUE(zotopa_test::WriteFile(s.dir.File("out/Cache"), "file"));
  EXPECT_EQ(s.Copy(), ZOT_OK);
  EXPECT_EQ(zotopa_test::ReadFile(s.dir.File("out/Cache")), "file");
  // A missing log is no failure.
  s.site._OutputDirectory = s.dir.File("out2");
  s.log = s.dir.File("gone.log");
  EXPECT_EQ(s.Copy(), ZOT_OK);
  EXPECT_FALSE(zotopa_test::FileExists(s.dir.File("out2/Cache/gone.log")));
}

TEST(Cache, ConcurrentParsesOfOneSite) {
  // Every parse finds the directories missing at first; all succeed, and
  // the one cached name ends with one whole copy.
  Site s;
  std::string content(100000, 'x');
  ASSERT_TRUE(zotopa_test::WriteFile(s.log, content));
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<report_ZOTOPAMeasure>> reports;
  for (int i = 0; i < kThreads; ++i) {
    reports.push_back(std::make_unique<report_ZOTOPAMeasure>(nullptr));
    reports.back()->SetSite(&s.site);
  }
  std::vector<long> results(kThreads, -1);
  std::vector<std::thread> threads;
  const ZOTUnicodeString fw("Fw");
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      results[i] = ZOTOPAMeasure_CacheCopy(*reports[i], ZOTUnicodeString(s.log), &fw);
    });
  }
  for (std::thread& t : threads) t.join();
  for (long r : results) EXPECT_EQ(r, ZOT_OK);
  EXPECT_EQ(zotopa_test::ReadFile(s.Cached("Fw_c.log")), content);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(s.dir.File("out/Cache"))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
