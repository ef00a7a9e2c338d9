// The file identity record: its columns, its time format and its size.
#include "reader/ZOTOPAMeasure_FileIdentity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ZOTFile.h"
#include "ZOTOPAMeasureTest_support.h"
#include "ZOTechAttribute.h"
#include "ZOTechSet.h"
#include "format/report_ZOTOPAMeasure.h"

namespace {

using zotopa_test::TempDir;

// The identity record of `path`, made into a fresh report.
struct Identity {
  // The report owns the set that record points into, so record may be used only while this
  // Identity lives.
  report_ZOTOPAMeasure report{nullptr};
  long rc = 0;
  // Starts at -1, a value no test expects, so that the 0 expected for a missing file shows that
  // the call wrote it.
  int64_t created = -1;
  ZOTechAttribute* record = nullptr;

  // Leaves record null unless the report holds exactly one set, named "name.log", with exactly one
  // value. Has and Text use record unchecked, so a test first asserts that it is not null.
  explicit Identity(const std::string& path) {
    rc = ZOTOPAMeasure_FileIdentity(report, ZOTUnicodeString(path), "name.log", created);
    if (report._SectionList.Size() == 1) {
      // The section list counts from 1, the values of a set from 0.
      ZOTechSet* set = report._SectionList[1]->IsASet();
      if (set && set->Name() == "name.log" && set->SizeOfValue() == 1) {
        record = (*set)[0]->IsAttribute();
      }
    }
  }
  bool Has(const ZOTechMeta& meta) const { return record->HasValue(meta); }
  std::string Text(const ZOTechMeta& meta) const {
    ZOTUnicodeString text;
    return record->GetUnicode(meta, text) == 0 ? text.Str() : "<none>";
  }
};

// Sets access and modification time to a whole second. A failed ASSERT leaves only this helper;
// the calling test goes on.
void SetTimes(const std::string& path, time_t modified) {
  const struct timespec times[2] = {{modified, 0}, {modified, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileIdentity, TimeFormat) {
  // The tests run with TZ=UTC.
  EXPECT_EQ(ZOTOPAMeasure_FileTimeText(0).Str(),
            "1970 W00 D01 00h 00mn 00s - Thursday 01 January.");
  // 1700000000 is 19675 whole days and 80000 seconds, which are 22h 13mn 20s. D is the day of the
  // month, and weeks start at W00, as the first case shows.
  EXPECT_EQ(ZOTOPAMeasure_FileTimeText(1700000000).Str(),
            "2023 W46 D14 22h 13mn 20s - Tuesday 14 November.");
}

TEST(FileIdentity, EmptyFileHasCreationButNoSize) {
  TempDir dir("identity");
  const std::string path = dir.File("empty.log");
  ASSERT_TRUE(zotopa_test::WriteFile(path, ""));
  Identity id(path);
  EXPECT_EQ(id.rc, ZOT_OK);
  ASSERT_NE(id.record, nullptr);
  // The file system sets the creation time, so the expected value is read back, not fixed.
  ZOTFileInfo info;
  ASSERT_EQ(ZOTGetFileInfo(ZOTUnicodeString(path), info), 0);
  EXPECT_EQ(id.created, info.created);
  EXPECT_EQ(id.Text(ZOTech_wasCreated()), ZOTOPAMeasure_FileTimeText(info.created).Str());
  EXPECT_FALSE(id.Has(ZOTech_fileSize()));
  EXPECT_EQ(id.record->Name(), "name.log");
}

TEST(FileIdentity, ModificationLaterThanCreationIsRecorded) {
  TempDir dir("identity");
  const std::string path = dir.File("case.log");
  ASSERT_TRUE(zotopa_test::WriteFile(path, "@S\nK,V,\n"));
  // 400 days ahead, so the modification text cannot match that of the file just created.
  const time_t later = time(nullptr) + 86400 * 400;
  SetTimes(path, later);
  Identity id(path);
  ASSERT_NE(id.record, nullptr);
  EXPECT_EQ(id.Text(ZOTech_wasModified()), ZOTOPAMeasure_FileTimeText(later).Str());
  long long size = 0;
  EXPECT_EQ(id.record->GetLong(ZOTech_fileSize(), size), 0);
  // "@S\n" is 3 bytes and "K,V,\n" is 5.
  EXPECT_EQ(size, 8);
  // Order of the columns: creation, modification, size.
  ASSERT_EQ(id.record->SizeOfValue(), 3);
  EXPECT_EQ(id.record->GetRole(1), ZOTech_wasCreated());
  EXPECT_EQ(id.record->GetRole(2), ZOTech_wasModified());
  EXPECT_EQ(id.record->GetRole(3), ZOTech_fileSize());
}

TEST(FileIdentity, SameTimeTextGivesNoModification) {
  TempDir dir("identity");
  const std::string path = dir.File("case.log");
  ASSERT_TRUE(zotopa_test::WriteFile(path, "x"));
  ZOTFileInfo info;
  ASSERT_EQ(ZOTGetFileInfo(ZOTUnicodeString(path), info), 0);
  // Modified within the creation's second (or, where creation is the change
  // time, at the very time utimensat sets it): no "wasModified".
  SetTimes(path, static_cast<time_t>(info.created));
  // Read again, because setting the times can itself move a creation time that is really the
  // change time.
  ASSERT_EQ(ZOTGetFileInfo(ZOTUnicodeString(path), info), 0);
  if (ZOTOPAMeasure_FileTimeText(info.modified) != ZOTOPAMeasure_FileTimeText(info.created)) {
    GTEST_SKIP() << "the change time moved to another second";
  }
  Identity id(path);
  ASSERT_NE(id.record, nullptr);
  EXPECT_FALSE(id.Has(ZOTech_wasModified()));
}

TEST(FileIdentity, SizeOfTwoGiBOrMoreIsKept) {
  TempDir dir("identity");
  const std::string path = dir.File("big.log");
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // 3221225477 bytes, above the signed 32-bit limit of 2147483647; cut to 32 bits it would read as
  // -1073741819. The off_t operand keeps the shift itself from overflowing an int.
  const off_t big = (off_t{3} << 30) + 5;  // sparse: takes no room
  const bool made = ftruncate(fd, big) == 0;
  // Closed before the skip below, which leaves the test at once.
  close(fd);
  if (!made) GTEST_SKIP() << "no sparse file here";
  Identity id(path);
  ASSERT_NE(id.record, nullptr);
  long long size = 0;
  EXPECT_EQ(id.record->GetLong(ZOTech_fileSize(), size), 0);
  EXPECT_EQ(size, static_cast<long long>(big));
}

TEST(FileIdentity, NoInformationNoSet) {
  TempDir dir("identity");
  Identity id(dir.File("missing.log"));
  EXPECT_EQ(id.rc, ZOT_OK);
  EXPECT_EQ(id.created, 0);
  EXPECT_EQ(id.report._SectionList.Size(), 0);
}

// The other tests look columns up through these same descriptors, so a changed name would pass
// there and fails only here.
TEST(FileIdentity, Descriptors) {
  EXPECT_EQ(ZOTech_wasCreated().Name(), "wasCreated");
  EXPECT_EQ(ZOTech_wasCreated().GetFormat(), ZOTFormatUnicode);
  EXPECT_EQ(ZOTech_wasModified().Name(), "wasModified");
  EXPECT_EQ(ZOTech_wasModified().GetFormat(), ZOTFormatUnicode);
  EXPECT_EQ(ZOTech_fileSize().Name(), "fileSize");
  EXPECT_EQ(ZOTech_fileSize().GetFormat(), ZOTFormatLong);
}

}  // namespace
