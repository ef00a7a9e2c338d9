/*
 * Exercises a character buffer end to end: text goes in through the Fill overloads, then comes out
 * through Str, a Unicode string, an open descriptor or an atomic file replacement. The file tests
 * work in a ZOTTestDir and read results back from disk, and directory listings reveal stray
 * temporaries.
 */
#include "ZOTechSetOfChar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ZOTFile.h"
#include "ZOTTestDir.h"

namespace {

std::string Slurp(const std::string& path) { return ZOTTestReadFile(path); }

}  // namespace

TEST(ZOTechSetOfChar, FillAndCopy) {
  ZOTechSetOfChar b;
  b.Fill("a,");
  b.Fill(static_cast<const char*>(nullptr));
  b.Fill(std::string_view("b\0", 2));
  b.Fill(ZOTUnicodeString("\xc3\xa9"));
  b.Fill(',');
  // The null pointer added nothing. The explicit length 7 matters, since the embedded NUL would
  // otherwise end the expected text after "a,b".
  EXPECT_EQ(b.Str(), std::string("a,b\0\xc3\xa9,", 7));
  ZOTUnicodeString out;
  EXPECT_EQ(b.Write(out), 0);
  EXPECT_EQ(out.Str(), b.Str());
}

TEST(ZOTechSetOfChar, WriteFileAtomicallyReplacesWholeFile) {
  ZOTTestDir dir;
  std::string path = dir.Path() + "/out.csv";
  ZOTechSetOfChar b;
  // 39 bytes against 8 later, so overwriting in place without truncation would leave a visible
  // tail.
  b.Fill("first version, longer than the second,\n");
  ASSERT_EQ(b.WriteFileAtomically(path), 0);
  EXPECT_EQ(Slurp(path), b.Str());
  ZOTechSetOfChar c;
  c.Fill("second,\n");
  ASSERT_EQ(c.WriteFileAtomically(path), 0);
  EXPECT_EQ(Slurp(path), "second,\n");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.csv"});  // no temporary left
  // Mode 0666 less the umask.
  mode_t mask = umask(0);
  // umask can only be read by setting it, so the old value is restored at once.
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // For example, a umask of 022 gives 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  ZOTechSetOfChar empty;
  ASSERT_EQ(empty.WriteFileAtomically(path), 0);
  EXPECT_EQ(Slurp(path), "");
}

TEST(ZOTechSetOfChar, WriteFileAtomicallyFailuresKeepTheOldFile) {
  ZOTTestDir dir;
  std::string file = dir.Path() + "/plain";
  ZOTechSetOfChar old;
  old.Fill("old");
  ASSERT_EQ(old.WriteFileAtomically(file), 0);
  ZOTechSetOfChar b;
  b.Fill("new");

  errno = 0;
  EXPECT_LT(b.WriteFileAtomically(file + "/below"), 0);  // below a regular file
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  EXPECT_LT(b.WriteFileAtomically(dir.Path() + "/missing/x"), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_LT(b.WriteFileAtomically(ZOTUnicodeString("")), 0);

  // The rename fails over a directory that is not empty: the file there and
  // the directory stay, and no temporary is left beside them.
  std::string sub = dir.Path() + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
  ASSERT_EQ(old.WriteFileAtomically(sub + "/inner"), 0);
  errno = 0;
  EXPECT_LT(b.WriteFileAtomically(sub), 0);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(Slurp(sub + "/inner"), "old");
  // A directory must be empty for rmdir; a temporary left inside would keep "sub" in the final
  // listing.
  unlink((sub + "/inner").c_str());
  rmdir(sub.c_str());
  EXPECT_EQ(Slurp(file), "old");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"plain"});
}

TEST(ZOTechSetOfChar, WriteToFileNumber) {
  ZOTTestDir dir;
  std::string path = dir.Path() + "/n.txt";
  int fd = -1;
  ASSERT_EQ(ZOTFOpen(ZOTUnicodeString(path), "w", fd), 0);
  ZOTechSetOfChar b;
  b.Fill("line one,\n");
  EXPECT_EQ(b.Write(fd), 0);
  ZOTechSetOfChar empty;
  // Writing an empty buffer succeeds and adds no bytes.
  EXPECT_EQ(empty.Write(fd), 0);
  EXPECT_EQ(ZOTFClose(fd), 0);
  EXPECT_EQ(Slurp(path), "line one,\n");
}
