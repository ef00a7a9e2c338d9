#include "VizoDuvoReport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "VizoDuvo.h"
#include "VizoDuvoTemp.h"
#include "ZOTError.h"
#include "ZOTFile.h"
#include "ZOTSysFault.h"
#include "ZOTTestDir.h"
#include "ZOTTestStdout.h"
#include "ZOTTestTmpdir.h"

namespace {

// Every run directory of this program is made under a private TMPDIR.
ZOTTestTmpdir* const g_tmpdir = static_cast<ZOTTestTmpdir*>(
    ::testing::AddGlobalTestEnvironment(new ZOTTestTmpdir("zotreport_test")));

// A report whose stream holds one text.
class TextReport : public VizoDuvoReport {
 public:
  explicit TextReport(VizoDuvoFile* file = nullptr) : VizoDuvoReport(file) {}
  long WriteSite(ZOTPLXStream& s) override {
    // Where long has 64 bits this value is positive, so a caller has to compare the result with 0
    // and not look at its sign.
    if (failWrite) return 0x80004005;
    return s.WriteString(text);
  }
  long ReadSite(ZOTPLXStream& s) override {
    if (throwRead) ZOTError::Throw(ZOTError("read failed", "test", 1));
    return s.ReadString(text) < 0 ? 0x80004005 : 0;
  }
  std::string text;
  bool failWrite = false;
  bool throwRead = false;
};

// The names in `dir`, one a line.
std::string Entries(const std::string& dir) {
  std::string out;
  for (const std::string& name : ZOTTestDirNames(dir)) out += name + "\n";
  return out;
}

TEST(ReportNaming, DerivedFromFileAndPrefix) {
  TextReport a, b;
  ZOTUnicodeString base, tagged, indexed, stream;
  // An empty tag and index 0 add nothing, so this gives the bare name on which the tagged ones are
  // built.
  ASSERT_EQ(a.GetTemporaryFile("", 0, base), 0);
  const std::string dir = ZOTRunTempDirectory().Str();
  EXPECT_EQ(base.Str(), dir + "/" + a.GetTemporaryPrefix().Str());
  EXPECT_TRUE(ZOTIsInRunTempDirectory(base));
  ASSERT_EQ(a.GetTemporaryFile("VizoDuvoReport", 0, tagged), 0);
  EXPECT_EQ(tagged.Str(), base.Str() + ".VizoDuvoReport");
  ASSERT_EQ(a.GetTemporaryFile("part", 3, indexed), 0);
  EXPECT_EQ(indexed.Str(), base.Str() + ".part.3");
  ASSERT_EQ(a.GetReportTemporaryFile(stream), 0);
  EXPECT_EQ(stream.Str(), base.Str() + ".VizoDuvoReport.ZOTPLXStream");
  EXPECT_TRUE(ZOTIsInRunTempDirectory(stream));

  // Another report gets names of its own ...
  ZOTUnicodeString other;
  ASSERT_EQ(b.GetTemporaryFile("", 0, other), 0);
  EXPECT_NE(other.Str(), base.Str());
  EXPECT_NE(b.GetTemporaryPrefix().Str(), a.GetTemporaryPrefix().Str());
  // ... unless it is given the first one's naming, as a slave is.
  TextReport c;
  // With a file name already set, EnsureNaming returns at once and makes no new prefix, so both
  // reports arrive at the same stream name.
  c.SetTemporaryFile(base);
  c.SetTemporaryPrefix(a.GetTemporaryPrefix());
  ZOTUnicodeString same;
  ASSERT_EQ(c.GetReportTemporaryFile(same), 0);
  EXPECT_EQ(same.Str(), stream.Str());
  EXPECT_EQ(c.GetTemporaryPrefix().Str(), a.GetTemporaryPrefix().Str());
}

TEST(ReportStreamFile, WrittenAtomicallyAndReadBack) {
  TextReport writer;
  // The distinct tail makes a lost ending show up in the comparison.
  writer.text = std::string(100000, 'p') + "end";
  ASSERT_EQ(writer.WriteTemporaryFile(), 0);
  ZOTUnicodeString name;
  ASSERT_EQ(writer.GetReportTemporaryFile(name), 0);
  EXPECT_EQ(ZOTFileAccess(name, 0), 0);
  const std::string dir = ZOTRunTempDirectory().Str();
  const std::string leaf = name.Str().substr(dir.size() + 1);
  EXPECT_EQ(Entries(dir), leaf + "\n") << "no temporary name is left";

  TextReport reader;
  EXPECT_EQ(reader.ReadTemporaryFile(name), 0);
  EXPECT_EQ(reader.text, writer.text);

  // A failing WriteSite leaves the earlier file as it was and nothing else.
  writer.text = "second";
  // The text was changed first, so a failed write that still reached the file would be seen when
  // it is read again.
  writer.failWrite = true;
  EXPECT_NE(writer.WriteTemporaryFile(), 0);
  EXPECT_EQ(Entries(dir), leaf + "\n");
  EXPECT_EQ(reader.ReadTemporaryFile(name), 0);
  EXPECT_EQ(reader.text, std::string(100000, 'p') + "end");
  // Empties the directory for the listing below, which expects no entries.
  unlink(name.CastToCharPtr());

  // A failing WriteSite on a fresh name leaves nothing at all.
  TextReport fresh;
  fresh.failWrite = true;
  EXPECT_NE(fresh.WriteTemporaryFile(), 0);
  EXPECT_EQ(Entries(dir), "");
}

// I/O faults of the stream file made through the system-call table: a
// stream that could not be written whole is not put in place (the earlier
// one stays), a short write loses nothing, and a failed read is no stream.
TEST(ReportStreamFile, IOFaults) {
  TextReport writer;
  writer.text = std::string(300000, 'f');
  ASSERT_EQ(writer.WriteTemporaryFile(), 0);
  // Holds the text of the last write that succeeded, which is what the file must contain after a
  // failed one.
  std::string inPlace = writer.text;
  ZOTUnicodeString name;
  ASSERT_EQ(writer.GetReportTemporaryFile(name), 0);
  const std::string dir = ZOTRunTempDirectory().Str();
  const std::string leaf = name.Str().substr(dir.size() + 1);
  const struct {
    const char* what;
    ZOTSysFault::Call call;
    int error;  // 0: short writes
  } faults[] = {
      {"disk full", ZOTSysFault::Write, ENOSPC},
      {"EIO", ZOTSysFault::Write, EIO},
      {"short writes", ZOTSysFault::Write, 0},
      {"rename", ZOTSysFault::Rename, EIO},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    // The row's index picks the letter: row 0 writes 'a's, row 3 writes 'd's. The loop variable
    // must stay a reference, since the subtraction needs an address inside the array.
    writer.text = std::string(200000, static_cast<char>('a' + (&f - faults)));
    long rc;
    {
      ZOTSysFault fault(f.call, {.pathPart = leaf, .count = -1, .error = f.error});
      rc = writer.WriteTemporaryFile();
      // Without a hit the row would prove nothing, as the write would never have met the fault.
      EXPECT_GE(fault.Hits(), 1);
    }
    // Only the short-writes row, with error 0, may succeed; the rename row after it must therefore
    // still find the 'c's.
    EXPECT_EQ(rc == 0, f.error == 0);
    if (rc == 0) inPlace = writer.text;
    EXPECT_EQ(Entries(dir), leaf + "\n") << "no temporary name is left";
    TextReport reader;
    EXPECT_EQ(reader.ReadTemporaryFile(name), 0);
    EXPECT_EQ(reader.text, inPlace) << "a stream is in place whole or not at all";
  }
  {
    ZOTSysFault fault(ZOTSysFault::Read, {.pathPart = leaf, .first = 2, .error = EIO});
    TextReport reader;
    EXPECT_NE(reader.ReadTemporaryFile(name), 0);
    EXPECT_EQ(fault.Hits(), 1);
    // The whole file is read before ReadSite is called, so a read error leaves the report's text
    // untouched.
    EXPECT_EQ(reader.text, "");
  }
  unlink(name.CastToCharPtr());
}

TEST(ReportStreamFile, UnwritableDirectoryFails) {
  TextReport r;
  r.SetTemporaryFile(g_tmpdir->Path() + "/missing-dir/r1");
  r.text = "x";
  EXPECT_NE(r.WriteTemporaryFile(), 0);
}

TEST(ReportStreamFile, ReadFailures) {
  const std::string dir = ZOTRunTempDirectory().Str();
  TextReport r;
  // Outside the run directory: refused with one line, nothing read.
  const std::string outside = g_tmpdir->Path() + "/outside.ZOTPLXStream";
  std::ofstream(outside) << "junk";
  for (const std::string& path : {outside, dir + "/../outside.ZOTPLXStream", std::string("rel")}) {
    const std::string out =
        ZOTTestCaptureStdout([&] { EXPECT_NE(r.ReadTemporaryFile(path), 0) << path; });
    EXPECT_EQ(out, "<* VizoDuvoReport::ReadTemporaryFile refused \"" + path + "\"\n");
  }
  // Inside but missing; inside but not a stream of this report.
  EXPECT_NE(r.ReadTemporaryFile(dir + "/absent"), 0);
  std::ofstream(dir + "/short") << "ab";
  EXPECT_NE(r.ReadTemporaryFile(dir + "/short"), 0);
  // An exception of ReadSite passes through.
  r.throwRead = true;
  EXPECT_THROW(r.ReadTemporaryFile(dir + "/short"), ZOTError);
  unlink((dir + "/short").c_str());
}

TEST(ReportBase, DefaultsAndSite) {
  VizoDuvoFile file("/logs/a.csv");
  TextReport r(&file);
  EXPECT_EQ(r._File, &file);
  EXPECT_EQ(r.GetSite(), nullptr);
  // Without a site there is no queue to join, so the call fails instead of running the report.
  EXPECT_NE(r.CreateThreadAndRun(nullptr), 0);
  EXPECT_EQ(r.Clean(), 0);
  // The worker loop counts any nonzero result as a failed file, so a report that does not override
  // this must return 0.
  EXPECT_EQ(r.StartProcess(), 0);
  EXPECT_EQ(r.ReportEndOfProcess(nullptr), 0);
  EXPECT_EQ(r.NeedRecover(), 0);
  TextReport none;
  EXPECT_EQ(none._File, nullptr);
}

}  // namespace
