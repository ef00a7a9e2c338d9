// The report stream: round trips through WriteSite and ReadSite, the block
// buffer sizes, and streams that are truncated or corrupted.
#include "stream/report_ZOTOPAMeasureStr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "VizoDuvoFile.h"
#include "ZOTHashDico.h"
#include "ZOTMathStream.h"
#include "ZOTOPAMeasureTest_support.h"
#include "ZOTechAttribute.h"
#include "ZOTechMeta.h"
#include "ZOTechSet.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"

namespace {

using zotopa_test::CaptureStdout;
namespace str = report_ZOTOPAMeasureStr;

// The meta is built on first use and shared: Record stores values under it and Describe looks them
// up under the same one, so both always agree on name and format.
const ZOTechMeta& TextMeta() {
  static const ZOTechMeta m("Text", ZOTFormatUnicode, 1);
  return m;
}
const ZOTechMeta& LongMeta() {
  static const ZOTechMeta m("Count", ZOTFormatLong, 1);
  return m;
}
const ZOTechMeta& DoubleMeta() {
  static const ZOTechMeta m("Ratio", ZOTFormatDouble, 1);
  return m;
}

// Adopt takes over the creator's reference without adding one. The double is 0.5 + n, for example
// 7.5 for n = 7, which is exact in binary and so prints as the stable text "7.500000" in the
// comparisons.
ZOTRef<ZOTechAttribute> Record(const char* name, std::string_view text, long long n = 0) {
  auto r = ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute(std::string_view(name)));
  r->SetUnicode(TextMeta(), text, 1);
  r->SetLong(LongMeta(), n, 1);
  r->SetDouble(DoubleMeta(), 0.5 + static_cast<double>(n), 1);
  return r;
}

// A set of `n` records "Line_i", with its creator's reference.
ZOTRef<ZOTechSet> Set(const char* name, int n) {
  auto set = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet(std::string_view(name)));
  for (int i = 1; i <= n; ++i) {
    // The temporary reference ends with this statement, so the record lives on through the
    // reference that the set takes for itself. Names, texts and numbers count from 1: i = 2 gives
    // Line_2, "v2", 2 and 2.5.
    set->AddValue(Record(("Line_" + std::to_string(i)).c_str(), "v" + std::to_string(i), i).get());
  }
  return set;
}

// The readable form of an element: name{record(values)...} for sets.
std::string Describe(ZOTechGet* e) {
  if (!e) return "null";
  if (ZOTechAttribute* r = e->IsAttribute()) {
    std::string out = r->Name() + "(";
    ZOTUnicodeString t;
    long long n = 0;
    double d = 0;
    // A value that cannot be fetched is left out and not shown as a default, so an attribute lost
    // on the way changes the text and fails the comparison.
    if (r->GetUnicode(TextMeta(), t) == 0) out += "t=" + t.Str();
    if (r->GetLong(LongMeta(), n) == 0) out += ",n=" + std::to_string(n);
    if (r->GetDouble(DoubleMeta(), d) == 0) out += ",d=" + std::to_string(d);
    return out + ")";
  }
  ZOTechSet* s = e->IsASet();
  std::string out = s->Name() + "{";
  // Sets are indexed from 0 here, while the list type in DescribeList is indexed from 1; mixing
  // the two up skips or overruns an element.
  for (int i = 0; i < s->SizeOfValue(); ++i) out += Describe((*s)[i]);
  return out + "}";
}

std::string DescribeList(const ZOTListValZOTechGet_var& list) {
  std::string out;
  for (int i = 1; i <= list.Size(); ++i) out += Describe(list[i]) + ";";
  return out;
}

// Everything ReadSite may change in a report, for before/after comparisons.
std::string Snapshot(report_ZOTOPAMeasure& r) {
  ZOTUnicodeString name;
  r.GetFileName(name);
  ZOTUnicodeString stream;
  // The stream file name is part of the snapshot because a read can replace the report's temporary
  // naming, and a changed naming would send the next write elsewhere.
  str::StreamFileName(r, stream);
  return "name=" + name.Str() + " file=" + r._FileName.Str() + " stream=" + stream.Str() +
         " case=" + (r._CaseStudy ? Describe(r._CaseStudy) : "none") +
         " sections=" + DescribeList(r._SectionList) + " csi=" + DescribeList(r._CSIList);
}

std::string Write(report_ZOTOPAMeasure& r) {
  ZOTPLXStream stream;
  long rc = 0;
  CaptureStdout([&] { rc = r.WriteSite(stream); });
  EXPECT_EQ(rc, ZOT_OK);
  // The bytes are copied into a string because the stream that holds them ends with this function.
  return std::string(stream.GetImpl()->Bytes());
}

// Takes the bytes by value so they can be moved into the stream. The printed text is always
// captured, which keeps the test log quiet, and is handed out only if the caller asks for it.
long Read(report_ZOTOPAMeasure& r, std::string bytes, std::string* out = nullptr) {
  ZOTPLXStream stream(std::move(bytes));
  long rc = 0;
  std::string printed = CaptureStdout([&] { rc = r.ReadSite(stream); });
  if (out) *out = printed;
  return rc;
}

// Swaps a process-wide option dictionary for the test's and restores it.
class ScopedDico {
 public:
  ScopedDico(ZOTHashDico*& slot, std::vector<std::string> names) : slot_(slot), saved_(slot) {
    // The slot is cleared before the early return, so an empty list of names means no dictionary
    // at all, not an empty one. Several tests rely on that by checking the slot against nullptr.
    slot_ = nullptr;
    if (names.empty()) return;
    slot_ = new ZOTHashDico(128);
    // The stored value is a non-null marker that is never dereferenced; it lets Locate give a
    // non-null answer for a name that is present.
    for (const std::string& n : names) slot_->Insert(n, reinterpret_cast<void*>(1));
  }
  ~ScopedDico() {
    // Deletes what the slot holds now, which may be a dictionary that the code under test created
    // in the meantime. When two of these cover the same slot, the inner one has to end first so
    // that the outer finds its own dictionary again.
    delete slot_;
    slot_ = saved_;
  }
  // The keys come in the dictionary's own walking order, and the tests compare them as ordered
  // lists.
  std::vector<std::string> Keys() const {
    std::vector<std::string> out;
    if (!slot_) return out;
    size_t cursor = 0;
    std::string_view key;
    void* value = nullptr;
    while (slot_->Next(cursor, key, value)) out.emplace_back(key);
    return out;
  }

 private:
  ZOTHashDico*& slot_;
  ZOTHashDico* saved_;
};

// A report with a host file, a case-study record, and both lists holding
// sets and one element that is not a set.
struct FullReport {
  // Declared before the report, which keeps its address, so the file is built first and destroyed
  // last.
  VizoDuvoFile file{ZOTUnicodeString("/logs/run/case1.log")};
  report_ZOTOPAMeasure report{&file};
  FullReport() {
    report._FileName = ZOTUnicodeString("/logs/run/case1.log");
    // release() hands the creator's reference to the raw field. The lists below are given get()
    // instead, because they take a reference of their own and the temporary drops its one.
    report._CaseStudy = Record("case1.log", "T1", 7).release();
    report._SectionList.Append(Set("Identity", 1).get());
    report._SectionList.Append(Record("NotASet", "x").get());
    report._SectionList.Append(Set("@S", 3).get());
    // A set inside a set, next to plain records, makes the round trips cover nesting as well.
    auto nested = Set("@CSI", 2);
    nested->AddValue(Set("Inner", 1).get());
    report._CSIList.Append(nested.get());
  }
};

TEST(ReportStream, EmptyReportRoundTripEmptiesTheReceiver) {
  // Same path as the file in FullReport, because a report with a host file refuses the stream of
  // another log and the read below would then fail for the wrong reason.
  VizoDuvoFile sameLog(ZOTUnicodeString("/logs/run/case1.log"));
  report_ZOTOPAMeasure empty(&sameLog);
  const std::string bytes = Write(empty);

  FullReport full;
  // An extra reference to "Identity", the first element since the list counts from 1. Without it
  // the set would be gone after the read and could not be checked for being emptied.
  ZOTRef<ZOTechSet> shared = ZOTRef<ZOTechSet>::Share(full.report._SectionList[1]->IsASet());
  std::string printed;
  ASSERT_EQ(Read(full.report, bytes, &printed), ZOT_OK);
  EXPECT_EQ(full.report._SectionList.Size(), 0);
  EXPECT_EQ(full.report._CSIList.Size(), 0);
  EXPECT_EQ(full.report._CaseStudy, nullptr);
  // The empty report never had _FileName set, so an empty name travels in the stream and replaces
  // the receiver's.
  EXPECT_TRUE(full.report._FileName.IsEmpty());
  EXPECT_EQ(shared->SizeOfValue(), 0) << "sets dropped by the reader are emptied";
  EXPECT_EQ(printed, " -- report_ZOTOPAMeasure::ReadSite :   <-    # Section = 0  # Summary = 0\n");
}

TEST(ReportStream, FullRoundTripIntoAReportWithoutFile) {
  FullReport full;
  std::string printed;
  ZOTPLXStream out;
  printed = CaptureStdout([&] { EXPECT_EQ(full.report.WriteSite(out), ZOT_OK); });
  // The writer counts list elements, so the record that is not a set is included and the count is
  // 3. The reader below reports 2, because that element comes back as an empty block and is
  // dropped.
  EXPECT_EQ(printed,
            " -- report_ZOTOPAMeasure::WriteSite :   ->    # Section = 3  # Summary = 1\n");

  // Without a host file the report has no log path of its own, so the reader stores the one from
  // the stream in _StoredFileName.
  report_ZOTOPAMeasure slave(nullptr);
  ASSERT_EQ(Read(slave, std::string(out.GetImpl()->Bytes()), &printed), ZOT_OK);
  EXPECT_EQ(printed, " -- report_ZOTOPAMeasure::ReadSite :   <-    # Section = 2  # Summary = 1\n");

  ASSERT_NE(slave._StoredFileName, nullptr);
  EXPECT_EQ(slave._StoredFileName->Str(), "/logs/run/case1.log");
  EXPECT_EQ(slave._FileName.Str(), "/logs/run/case1.log");
  ASSERT_NE(slave._CaseStudy, nullptr);
  EXPECT_EQ(Describe(slave._CaseStudy), "case1.log(t=T1,n=7,d=7.500000)");
  // The element that is not a set does not come back.
  EXPECT_EQ(DescribeList(slave._SectionList),
            "Identity{Line_1(t=v1,n=1,d=1.500000)};"
            "@S{Line_1(t=v1,n=1,d=1.500000)Line_2(t=v2,n=2,d=2.500000)Line_3(t=v3,n=3,d=3."
            "500000)};");
  EXPECT_EQ(DescribeList(slave._CSIList),
            "@CSI{Line_1(t=v1,n=1,d=1.500000)Line_2(t=v2,n=2,d=2.500000)"
            "Inner{Line_1(t=v1,n=1,d=1.500000)}};");
  // Master and slave name the same stream file.
  ZOTUnicodeString masterName, slaveName;
  ASSERT_EQ(str::StreamFileName(full.report, masterName), ZOT_OK);
  ASSERT_EQ(str::StreamFileName(slave, slaveName), ZOT_OK);
  EXPECT_EQ(slaveName, masterName);
  EXPECT_NE(masterName.View().find(".VizoDuvoReport.ZOTPLXStream"), std::string_view::npos);

  // Reading the same stream again replaces the lists: each set once.
  ASSERT_EQ(Read(slave, std::string(out.GetImpl()->Bytes())), ZOT_OK);
  EXPECT_EQ(slave._SectionList.Size(), 2);
  EXPECT_EQ(slave._CSIList.Size(), 1);

  // What was read writes a stream that reads back the same.
  report_ZOTOPAMeasure again(nullptr);
  ASSERT_EQ(Read(again, Write(slave)), ZOT_OK);
  EXPECT_EQ(Snapshot(again), Snapshot(slave));
}

// The bytes a writer must give, put together with the stream's primitives in
// the order of the field table.
std::string SavedBytes(ZOTechSet& set);

// A block is a header with version 0, a byte count, then that many bytes. A null set still gives a
// whole block with count 0, so the number of blocks always agrees with the count written before
// them.
void PutBlock(ZOTPLXStream& s, ZOTechSet* set) {
  ZOTStreamHeaderPos block;
  s.OpenWriteStreamHeader(block, 0, 0, "");
  const std::string bytes = set ? SavedBytes(*set) : std::string();
  s.WriteLong(static_cast<int32_t>(bytes.size()));
  s.WriteUChar(bytes.data(), bytes.size());
  s.CloseWriteStreamHeader(block, 0, 0, "");
}

TEST(ReportStream, WriterFollowsTheFieldTable) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full report" : "empty report");
    // These have to be in place before Write is called, since the writer takes the option names
    // from the process-wide dictionaries and not from the report.
    ScopedDico sections(oper_ZOTOPAMeasure::_Sections,
                        full ? std::vector<std::string>{"@A", "@B"} : std::vector<std::string>{});
    ScopedDico keyWords(oper_ZOTOPAMeasure::_KeyWords,
                        full ? std::vector<std::string>{"k"} : std::vector<std::string>{});
    report_ZOTOPAMeasure r(nullptr);
    auto setA = Set("@A", 2);
    auto setC = Set("@CSI", 1);
    if (full) {
      // Stands in for a host file, so that a log path is written although the report was made with
      // nullptr.
      r._StoredFileName = new ZOTUnicodeString("/logs/w.log");
      r._FileName = ZOTUnicodeString("/logs/w.log");
      r._CaseStudy = Record("w.log", "T", 3).release();
      r._SectionList.Append(setA.get());
      r._SectionList.Append(Record("NotASet", "x").get());
      r._CSIList.Append(setC.get());
    }
    ZOTUnicodeString tempFile;
    // The temporary naming is asked from the report itself, because it is part of the stream and a
    // fixed text could not match it.
    ASSERT_EQ(r.GetTemporaryFile("", 0, tempFile), 0);

    ZOTPLXStream s;
    ZOTStreamHeaderPos outer;
    s.OpenWriteStreamHeader(outer, 1, 1, "");
    s.WriteString(full ? "/logs/w.log" : "");
    s.WriteString(tempFile.View());
    s.WriteString(r.GetTemporaryPrefix().View());
    // Each name list is a count followed by that many strings, so the empty report writes two
    // zeros and no strings.
    s.WriteULong(full ? 2 : 0);
    if (full) {
      s.GetImpl()->WriteUnicode(ZOTUnicodeString("@A"));
      s.GetImpl()->WriteUnicode(ZOTUnicodeString("@B"));
    }
    s.WriteULong(full ? 1 : 0);
    if (full) s.GetImpl()->WriteUnicode(ZOTUnicodeString("k"));
    s.GetImpl()->WriteUnicode(r._FileName);
    // A flag of 1 announces the case-study block; with 0 the next field follows at once.
    s.WriteLong(full ? 1 : 0);
    if (full) {
      // The record travels in a set named after the file.
      auto caseSet = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet(std::string_view("/logs/w.log")));
      caseSet->AddValue(Record("w.log", "T", 3).get());
      PutBlock(s, caseSet.get());
    }
    // The count covers the element that is not a set, which is why an empty block is written for
    // it below.
    s.WriteLong(full ? 2 : 0);
    if (full) {
      PutBlock(s, setA.get());
      PutBlock(s, nullptr);  // not a set: n = 0
    }
    s.WriteLong(full ? 1 : 0);
    if (full) PutBlock(s, setC.get());
    s.CloseWriteStreamHeader(outer, 1, 1, "");

    // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two long runs of
    // binary data.
    EXPECT_TRUE(Write(r) == s.GetImpl()->Bytes()) << "the writer's bytes differ";
  }
}

TEST(ReportStream, SetThatCannotBeSavedFailsTheWrite) {
  report_ZOTOPAMeasure r(nullptr);
  // Deeper than the table library saves.
  auto top = Set("@Deep", 0);
  ZOTechSet* inner = top.get();
  for (int depth = 0; depth < 100; ++depth) {
    auto next = Set("@Deep", 0);
    // The parent's reference keeps the new set alive once `next` ends with this pass of the loop,
    // so the raw `inner` pointer stays valid. Counting `top`, the chain ends up 101 sets deep.
    inner->AddValue(next.get());
    inner = next.get();
  }
  r._SectionList.Append(top.get());
  ZOTPLXStream stream;
  long rc = 0;
  const std::string printed = CaptureStdout([&] { rc = r.WriteSite(stream); });
  EXPECT_EQ(rc, ZOT_FAIL);
  EXPECT_EQ(zotopa_test::SplitLines(printed),
            (std::vector<std::string>{
                " -- report_ZOTOPAMeasure::WriteSite :   ->    # Section = 1  # Summary = 0",
                "<** report_ZOTOPAMeasure::WriteSite  "}));
  // The host leaves no stream file for a failed write.
  ZOTUnicodeString name;
  ASSERT_EQ(str::StreamFileName(r, name), ZOT_OK);
  // WriteTemporaryFile goes through the same failing write, so it too has to return non-zero; the
  // file name was fetched beforehand so that its absence can be checked.
  CaptureStdout([&] { EXPECT_NE(r.WriteTemporaryFile(), 0); });
  EXPECT_FALSE(zotopa_test::FileExists(name.Str()));
}

// A report with a host file takes only a stream of its own log: another
// log's stream (or one without a log path) leaves it as it was.
TEST(ReportStream, ReaderWithHostFileTakesOnlyItsOwnLog) {
  FullReport full;
  const std::string bytes = Write(full.report);
  VizoDuvoFile same(ZOTUnicodeString("/logs/run/case1.log"));
  report_ZOTOPAMeasure r(&same);
  ASSERT_EQ(Read(r, bytes), ZOT_OK);
  // The host file already supplies the log path, so the path from the stream is compared with it
  // and not stored.
  EXPECT_EQ(r._StoredFileName, nullptr);
  EXPECT_EQ(r._FileName.Str(), "/logs/run/case1.log");
  EXPECT_EQ(r._SectionList.Size(), 2);

  report_ZOTOPAMeasure withoutFile(nullptr);
  // One stream carries the path of another log and the other an empty path; both have to be
  // refused by the same check.
  for (const std::string& stream : {bytes, Write(withoutFile)}) {
    VizoDuvoFile other(ZOTUnicodeString("/other/mine.log"));
    report_ZOTOPAMeasure o(&other);
    // A marker that neither stream contains, so an overwritten field would be noticed even though
    // the read reports failure.
    o._FileName = ZOTUnicodeString("kept");
    std::string printed;
    EXPECT_EQ(Read(o, stream, &printed), ZOT_FAIL);
    EXPECT_EQ(printed.rfind("<** report_ZOTOPAMeasure::ReadSite  FAILED at log path \"", 0), 0u)
        << printed;
    EXPECT_EQ(o._FileName.Str(), "kept");
    ZOTUnicodeString name;
    o.GetFileName(name);
    EXPECT_EQ(name.Str(), "/other/mine.log");
  }
}

// The stream carries the master's option lists to the slave: only the
// slave's read adds them to its dictionaries. Every read of the master
// (ReadSite, the pre-read taken later) leaves the dictionaries as its
// InitOptions made them, even for a stream that names others, so that parses
// on other threads read dictionaries nobody writes.
TEST(ReportStream, OptionListsReachTheSlaveAndNeverChangeTheMaster) {
  report_ZOTOPAMeasure naming(nullptr);
  std::string bytes;
  {
    // The dictionaries live only while the bytes are made. After this block the names @A, @B and
    // k1 exist in the stream alone, so a later appearance in a dictionary can only come from a
    // read.
    ScopedDico sections(oper_ZOTOPAMeasure::_Sections, {"@A", "@B"});
    ScopedDico keyWords(oper_ZOTOPAMeasure::_KeyWords, {"k1"});
    bytes = Write(naming);
  }
  ZOTUnicodeString name;
  ASSERT_EQ(str::StreamFileName(naming, name), ZOT_OK);
  ASSERT_TRUE(zotopa_test::WriteFile(name.Str(), bytes));

  {
    // The master's reads: the dictionaries hold @B and @C, and no key words.
    ScopedDico sections(oper_ZOTOPAMeasure::_Sections, {"@B", "@C"});
    ScopedDico keyWords(oper_ZOTOPAMeasure::_KeyWords, {});
    // The pointer is kept as well as the names, so a dictionary that was replaced by an equal copy
    // would also be caught.
    ZOTHashDico* const sectionsBefore = oper_ZOTOPAMeasure::_Sections;
    report_ZOTOPAMeasure direct(nullptr), ahead(nullptr);
    ASSERT_EQ(Read(direct, bytes), ZOT_OK);
    long rc = 0;
    CaptureStdout([&] { rc = direct.ReadTemporaryFile(name); });
    ASSERT_EQ(rc, ZOT_OK);
    // `ahead` takes the third way in: the stream is read first and adopted afterwards. Neither of
    // the two steps may touch the dictionaries.
    str::PreReadPtr pre = str::PreReadStream(ahead, name);
    ASSERT_NE(pre, nullptr);
    CaptureStdout([&] { rc = str::AdoptPreRead(ahead, std::move(pre)); });
    ASSERT_EQ(rc, ZOT_OK);
    EXPECT_EQ(oper_ZOTOPAMeasure::_Sections, sectionsBefore);
    EXPECT_EQ(sections.Keys(), (std::vector<std::string>{"@B", "@C"}));
    EXPECT_EQ(oper_ZOTOPAMeasure::_KeyWords, nullptr);
  }
  {
    // The slave's read merges the stream's lists into what it holds.
    ScopedDico sections(oper_ZOTOPAMeasure::_Sections, {"@B", "@C"});
    ScopedDico keyWords(oper_ZOTOPAMeasure::_KeyWords, {});
    report_ZOTOPAMeasure slave(nullptr);
    long rc = 0;
    CaptureStdout([&] { rc = str::ReadSlaveStream(slave, name); });
    ASSERT_EQ(rc, ZOT_OK);
    // @B is in both lists and stays single, and @A is added behind the names already there, so the
    // merge keeps the slave's own @C.
    EXPECT_EQ(sections.Keys(), (std::vector<std::string>{"@B", "@C", "@A"}));
    EXPECT_EQ(keyWords.Keys(), (std::vector<std::string>{"k1"}));
    ASSERT_NE(oper_ZOTOPAMeasure::_KeyWords, nullptr);
    EXPECT_NE(oper_ZOTOPAMeasure::_KeyWords->Locate("k1"), nullptr);
    // After the slave's read, reads are the master's again.
    ScopedDico none(oper_ZOTOPAMeasure::_KeyWords, {});
    ASSERT_EQ(Read(slave, bytes), ZOT_OK);
    EXPECT_EQ(oper_ZOTOPAMeasure::_KeyWords, nullptr);
  }
  std::filesystem::remove(name.Str());
}

TEST(ReportStream, StreamWithoutImplementationFails) {
  report_ZOTOPAMeasure r(nullptr);
  auto detached = ZOTPLXStream::Detached();
  long w = 0, rd = 0;
  std::string printed = CaptureStdout([&] {
    w = r.WriteSite(*detached);
    rd = r.ReadSite(*detached);
  });
  EXPECT_EQ(w, ZOT_FAIL);
  EXPECT_EQ(rd, ZOT_FAIL);
  // Two lines for two calls, one failure message each. The usual "WriteSite :" progress line is
  // missing, so the check comes before any output.
  EXPECT_EQ(zotopa_test::SplitLines(printed).size(), 2u);
  EXPECT_EQ(printed.find("WriteSite :"), std::string::npos) << "nothing is written";
}

// The saved size of a set holding one record whose text has `len` bytes.
size_t SavedSize(size_t len) {
  auto set = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet(std::string_view("Big")));
  set->AddValue(Record("R", std::string(len, 'x')).get());
  // Saves into memory purely to measure the length, without going through the report stream.
  ZOTMathStream memory(nullptr);
  EXPECT_EQ(set->Save(memory), 0);
  return memory.GetLength();
}

// Blocks of 128 KiB and one byte more (blocks once passed through a buffer of
// that size) round-trip alike.
TEST(ReportStream, BlocksAtTheStackBufferLimit) {
  const size_t base = SavedSize(100000);
  for (size_t target : {size_t{131072}, size_t{131073}}) {
    SCOPED_TRACE(target);
    // Assumes that the saved size grows by one byte per byte of text. If 100,000 bytes of text
    // saved to 100,200, a target of 131,072 would need 130,872. The assertion that follows checks
    // the assumption, so a change in the save format shows there first.
    const size_t len = 100000 + (target - base);
    ASSERT_EQ(SavedSize(len), target) << "the saved size grows with the text";
    report_ZOTOPAMeasure r(nullptr);
    auto set = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet(std::string_view("Big")));
    set->AddValue(Record("R", std::string(len, 'x')).get());
    r._CSIList.Append(set.get());
    const std::string bytes = Write(r);
    report_ZOTOPAMeasure back(nullptr);
    ASSERT_EQ(Read(back, bytes), ZOT_OK);
    ASSERT_EQ(back._CSIList.Size(), 1);
    EXPECT_EQ(Describe(back._CSIList[1]), Describe(set.get()));
  }
}

// A report whose content must survive every bad stream unchanged.
struct Receiver {
  FullReport full;
  // Initialised after `full`, because members are set up in the order of their declaration, so the
  // snapshot shows the filled report.
  std::string before = Snapshot(full.report);
  std::vector<std::string> sectionsBefore;
};

TEST(ReportStream, EveryTruncationFailsAndLeavesTheReportAsItWas) {
  FullReport source;
  const std::string bytes = Write(source.report);
  ScopedDico sections(oper_ZOTOPAMeasure::_Sections, {"@Only"});
  // One receiver serves all the cuts, so damage left by one failed read would show in the
  // snapshots that follow.
  Receiver rec;
  // Goes from the empty stream up to the stream that lacks only its last byte, so the reader has
  // to notice the end inside each field, header and block.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::string printed;
    ASSERT_EQ(Read(rec.full.report, bytes.substr(0, cut), &printed), ZOT_FAIL);
    EXPECT_NE(printed.find("<** report_ZOTOPAMeasure::ReadSite  FAILED at "), std::string::npos);
    ASSERT_EQ(Snapshot(rec.full.report), rec.before);
  }
  // The receiver's report is not the only thing at risk: names from a stream that was only partly
  // read must not reach the process-wide dictionary either.
  EXPECT_EQ(sections.Keys(), std::vector<std::string>{"@Only"});
  // Bytes after the report are no valid stream either.
  EXPECT_EQ(Read(rec.full.report, bytes + "x"), ZOT_FAIL);
  EXPECT_EQ(Snapshot(rec.full.report), rec.before);
}

TEST(ReportStream, EveryFlippedByteIsReadSafely) {
  FullReport source;
  const std::string bytes = Write(source.report);
  Receiver rec;
  for (size_t i = 0; i < bytes.size(); ++i) {
    SCOPED_TRACE(i);
    std::string bad = bytes;
    // XOR with 0xFF flips all eight bits, so the byte always changes: 0x00 becomes 0xFF and 0x41
    // becomes 0xBE.
    bad[i] = static_cast<char>(bad[i] ^ 0xFF);
    report_ZOTOPAMeasure probe(nullptr);
    const long rc = Read(probe, bad);
    // No fixed result is expected, because a flip inside a text value can still give a valid
    // stream. If the probe, which has no host file, refuses the bytes, the full report has to
    // refuse them too, since its host file only adds a condition.
    if (rc != ZOT_OK) {
      // A failed read leaves even a report with content as it was.
      ASSERT_EQ(Read(rec.full.report, bad), ZOT_FAIL);
      ASSERT_EQ(Snapshot(rec.full.report), rec.before);
    }
  }
}

// A stream built by hand with the stream's primitives, field by field, so
// that one field at a time can be given a bad value.
struct Hand {
  // A marker and not a length to write: HandStream replaces it with the real size. It can serve as
  // such because the bad lengths used by the cases, such as -5 and 0x7FFFFFFF, are different
  // values.
  static constexpr int32_t kTrueLength = INT32_MIN;  // the saved set's own length
  uint32_t sectionCount = 1;
  int32_t recordFlag = 1;
  int32_t caseBytes = kTrueLength;
  int32_t sectionSetCount = 1;
  int32_t sectionBytes = kTrueLength;
  std::string sectionPayload;  // empty: a true saved set
  int32_t csiCount = 0;
  int outerVersion = 1;
  int blockVersion = 0;
};

std::string SavedBytes(ZOTechSet& set) {
  ZOTMathStream memory(nullptr);
  EXPECT_EQ(set.Save(memory), 0);
  // Sized first from GetLength, since GetMemoryCopy is given only a pointer and the buffer has to
  // be large enough beforehand.
  std::string bytes(memory.GetLength(), '\0');
  memory.GetMemoryCopy(bytes.data());
  return bytes;
}

// Writes the real content whatever the counts and lengths claim. With recordFlag 0, for example,
// the case block is still written, so the reader takes its first bytes for the next field and has
// to fail there.
std::string HandStream(const Hand& h, const std::string& tempFile) {
  ZOTPLXStream s;
  ZOTStreamHeaderPos outer, block;
  s.OpenWriteStreamHeader(outer, h.outerVersion, h.outerVersion, "");
  s.WriteString("/logs/hand.log");
  s.WriteString(tempFile);
  s.WriteString("rHand");
  s.WriteULong(h.sectionCount);
  // One name is written whatever sectionCount says. A count of 2 therefore makes the reader take
  // the key-word count and what follows it for a second name.
  s.GetImpl()->WriteUnicode(ZOTUnicodeString("@Hand"));
  s.WriteULong(0);
  s.GetImpl()->WriteUnicode(ZOTUnicodeString("/logs/hand.log"));
  s.WriteLong(h.recordFlag);
  auto caseSet = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet(std::string_view("/logs/hand.log")));
  caseSet->AddValue(Record("hand.log", "T").get());
  const std::string caseBytes = SavedBytes(*caseSet);
  s.OpenWriteStreamHeader(block, h.blockVersion, h.blockVersion, "");
  s.WriteLong(h.caseBytes == Hand::kTrueLength ? static_cast<int32_t>(caseBytes.size())
                                               : h.caseBytes);
  s.WriteUChar(caseBytes.data(), caseBytes.size());
  s.CloseWriteStreamHeader(block, h.blockVersion, h.blockVersion, "");
  s.WriteLong(h.sectionSetCount);
  std::string payload = h.sectionPayload;
  if (payload.empty()) payload = SavedBytes(*Set("@Hand", 2));
  s.OpenWriteStreamHeader(block, 0, 0, "");
  s.WriteLong(h.sectionBytes == Hand::kTrueLength ? static_cast<int32_t>(payload.size())
                                                  : h.sectionBytes);
  s.WriteUChar(payload.data(), payload.size());
  s.CloseWriteStreamHeader(block, 0, 0, "");
  // No CSI block is ever written, so any count other than 0 promises data that the stream does not
  // hold.
  s.WriteLong(h.csiCount);
  s.CloseWriteStreamHeader(outer, h.outerVersion, h.outerVersion, "");
  return std::string(s.GetImpl()->Bytes());
}

TEST(ReportStream, BadFieldValuesFailCleanly) {
  report_ZOTOPAMeasure naming(nullptr);
  ZOTUnicodeString tempFile;
  // A naming from a real report lies inside the run's directory, which the reader insists on, so
  // the hand-made streams are not refused for their naming.
  ASSERT_EQ(naming.GetTemporaryFile("", 0, tempFile), 0);
  ScopedDico sections(oper_ZOTOPAMeasure::_Sections, {});
  {
    ScopedDico valid(oper_ZOTOPAMeasure::_Sections, {});
    report_ZOTOPAMeasure r(nullptr);
    // Proves the starting point: with no field spoiled the stream is accepted, so the failures
    // below can be put down to the one field that each case changes.
    ASSERT_EQ(Read(r, HandStream(Hand{}, tempFile.Str())), ZOT_OK)
        << "the hand-made stream is valid";
    EXPECT_EQ(DescribeList(r._SectionList),
              "@Hand{Line_1(t=v1,n=1,d=1.500000)Line_2(t=v2,n=2,d=2.500000)};");
    EXPECT_EQ(Describe(r._CaseStudy), "hand.log(t=T,n=0,d=0.500000)");
  }
  struct Case {
    const char* what;
    std::function<void(Hand&)> spoil;
    const char* message;  // a line the read prints
  };
  // The message names the field where the read must stop. Some cases ask only for "FAILED at",
  // because there the reader goes on with shifted bytes and which later field breaks is not fixed.
  const Case cases[] = {
      {"huge name count", [](Hand& h) { h.sectionCount = 0xFFFFFFFFu; }, "FAILED at section count"},
      {"name count one too many", [](Hand& h) { h.sectionCount = 2; }, "FAILED at"},
      {"record flag without block", [](Hand& h) { h.recordFlag = 0; }, "FAILED at"},
      {"case block length too long", [](Hand& h) { h.caseBytes = 0x7FFFFFFF; },
       "FAILED at case-study block"},
      {"case block length negative", [](Hand& h) { h.caseBytes = -5; },
       "FAILED at case-study block"},
      {"case block length short", [](Hand& h) { h.caseBytes = 3; }, "FAILED at case-study block"},
      {"huge set count", [](Hand& h) { h.sectionSetCount = 0x7FFFFFFF; },
       "FAILED at section-set count"},
      {"negative set count", [](Hand& h) { h.sectionSetCount = -1; },
       "FAILED at section-set count"},
      {"set count one too many", [](Hand& h) { h.sectionSetCount = 2; }, "FAILED at"},
      {"set block length too long", [](Hand& h) { h.sectionBytes = 0x7FFFFFFF; },
       "FAILED at section-set block"},
      {"set block length one short", [](Hand& h) { h.sectionBytes = 10; },
       "FAILED at section-set block"},
      {"set bytes that are no saved set", [](Hand& h) { h.sectionPayload = std::string(40, 'z'); },
       "<** report_ZOTOPAMeasure::ReadSite  ->  1 / 1"},
      {"CSI count without blocks", [](Hand& h) { h.csiCount = 1; }, "FAILED at CSI-set count"},
      {"outer version", [](Hand& h) { h.outerVersion = 2; }, "FAILED at outer header"},
      {"block version", [](Hand& h) { h.blockVersion = 1; }, "FAILED at case-study block"},
  };
  FullReport full;
  const std::string before = Snapshot(full.report);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hand h;
    c.spoil(h);
    std::string printed;
    ASSERT_EQ(Read(full.report, HandStream(h, tempFile.Str()), &printed), ZOT_FAIL);
    // These streams carry the path of another log than the one in `full`, so ZOT_FAIL alone would
    // say little. A message that names the field or block shows that the bad value itself was
    // found.
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    EXPECT_EQ(Snapshot(full.report), before);
    EXPECT_EQ(oper_ZOTOPAMeasure::_Sections, nullptr) << "no option name of a bad stream is kept";
  }
  // A naming outside the run's directory would send the next write there.
  for (const std::string& elsewhere : {std::string("/etc/r1"), tempFile.Str() + "/../../r1"}) {
    SCOPED_TRACE(elsewhere);
    std::string printed;
    EXPECT_EQ(Read(full.report, HandStream(Hand{}, elsewhere), &printed), ZOT_FAIL);
    EXPECT_NE(printed.find("FAILED at temporary file"), std::string::npos) << printed;
    EXPECT_EQ(Snapshot(full.report), before);
  }
  // Case-study bytes that are no saved set.
  {
    ZOTPLXStream s;
    ZOTStreamHeaderPos outer, block;
    s.OpenWriteStreamHeader(outer, 1, 1, "");
    s.WriteString("/l");
    s.WriteString(tempFile.Str());
    s.WriteString("p");
    s.WriteULong(0);
    s.WriteULong(0);
    s.GetImpl()->WriteUnicode(ZOTUnicodeString("/l"));
    s.WriteLong(1);
    s.OpenWriteStreamHeader(block, 0, 0, "");
    // The length agrees with the 8 bytes that follow, so headers and framing are in order and only
    // the loading of the set can fail.
    s.WriteLong(8);
    s.WriteUChar("garbage!", 8);
    s.CloseWriteStreamHeader(block, 0, 0, "");
    s.WriteLong(0);
    s.WriteLong(0);
    s.CloseWriteStreamHeader(outer, 1, 1, "");
    std::string printed;
    EXPECT_EQ(Read(full.report, std::string(s.GetImpl()->Bytes()), &printed), ZOT_FAIL);
    EXPECT_NE(printed.find("<** report_ZOTOPAMeasure:: HasSynthesis FAILED "), std::string::npos);
    EXPECT_EQ(Snapshot(full.report), before);
  }
}

TEST(ReportStream, EmptyAndGarbageStreamsFail) {
  FullReport full;
  const std::string before = Snapshot(full.report);
  // Covers no bytes at all, too few bytes, and longer runs of one repeated value, none of which
  // starts a valid outer header.
  for (const std::string& bad :
       {std::string(), std::string(3, '\0'), std::string(64, '\xFF'), std::string(4096, 'A')}) {
    EXPECT_EQ(Read(full.report, bad), ZOT_FAIL);
    EXPECT_EQ(Snapshot(full.report), before);
  }
}

// Every input the fuzz target keeps (fuzz/corpus/report_ZOTOPAMeasureStr)
// reads safely: a failed read leaves the report as it was, a good one
// writes a stream that reads back the same.
TEST(ReportStream, FuzzCorpusReadsSafely) {
  // The corpus is found through this environment variable, so the test fails at the assertion
  // below when it is run without it.
  const char* source = std::getenv("ZOT_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::filesystem::path dir =
      std::filesystem::path(source) / "fuzz" / "corpus" / "report_ZOTOPAMeasureStr";
  int files = 0;
  std::error_code ec;
  // With the error code, a directory that cannot be opened gives an empty walk and no exception.
  // The check on `files` after the loop then turns that into a failure, so the test cannot pass
  // without reading anything.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    SCOPED_TRACE(entry.path().string());
    ++files;
    // Fresh empty slots and a fresh receiver for each input, so that the result of one file cannot
    // depend on the file read before it.
    ScopedDico sections(oper_ZOTOPAMeasure::_Sections, {});
    ScopedDico keyWords(oper_ZOTOPAMeasure::_KeyWords, {});
    Receiver rec;
    const std::string bytes = zotopa_test::ReadFile(entry.path().string());
    if (Read(rec.full.report, bytes) != ZOT_OK) {
      EXPECT_EQ(Snapshot(rec.full.report), rec.before);
      // A refused input is finished here, as there is no new content to write. Accepted ones go on
      // to the second round trip.
      continue;
    }
    report_ZOTOPAMeasure again(nullptr);
    ASSERT_EQ(Read(again, Write(rec.full.report)), ZOT_OK);
    EXPECT_EQ(DescribeList(again._SectionList), DescribeList(rec.full.report._SectionList));
    EXPECT_EQ(DescribeList(again._CSIList), DescribeList(rec.full.report._CSIList));
  }
  EXPECT_GT(files, 0);
}

// A host worker reads the stream ahead (PreReadStream) and the end-of-process
// pass takes it (AdoptPreRead): that must come to what ReadTemporaryFile does
// with the same file, message included, and print nothing ahead; a stream it
// would refuse is left to ReadTemporaryFile, which says why.
TEST(ReportStream, PreReadTakesWhatReadTemporaryFileTakes) {
  report_ZOTOPAMeasure naming(nullptr);
  ZOTUnicodeString tempFile;
  ASSERT_EQ(naming.GetTemporaryFile("", 0, tempFile), 0);
  FullReport source;
  const std::string own = Write(source.report);
  Hand noSet;
  // 40 bytes with a true length: the block is well formed, but its content cannot be loaded as a
  // set.
  noSet.sectionPayload = std::string(40, 'z');
  struct Case {
    const char* what;
    std::string bytes;
    bool withFile;  // read into a report with the host file of `source`
    bool taken;
  };
  const Case cases[] = {
      {"own log", own, true, true},
      {"hand-made, read without host file", HandStream(Hand{}, tempFile.Str()), false, true},
      {"another log", HandStream(Hand{}, tempFile.Str()), true, false},
      {"set bytes that are no saved set", HandStream(noSet, tempFile.Str()), false, false},
      {"naming outside the run directory", HandStream(Hand{}, "/etc/r1"), false, false},
      {"truncated", own.substr(0, own.size() / 2), true, false},
      {"empty", std::string(), true, false},
  };
  ScopedDico sections(oper_ZOTOPAMeasure::_Sections, {});
  ScopedDico keyWords(oper_ZOTOPAMeasure::_KeyWords, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VizoDuvoFile file(ZOTUnicodeString("/logs/run/case1.log"));
    // Two separate reports of the same kind, one for each way of reading, so that their snapshots
    // can be compared without one read influencing the other.
    report_ZOTOPAMeasure ahead(c.withFile ? &file : nullptr), direct(c.withFile ? &file : nullptr);
    ZOTUnicodeString name;
    ASSERT_EQ(str::StreamFileName(ahead, name), ZOT_OK);
    // The bytes go to the name that the report itself expects, inside the run's directory, and
    // both ways read this same file.
    ASSERT_TRUE(zotopa_test::WriteFile(name.Str(), c.bytes));

    str::PreReadPtr pre;
    // The read ahead is done by a worker, so it has to stay silent even for a stream it refuses;
    // the reason is printed later by ReadTemporaryFile.
    EXPECT_EQ(CaptureStdout([&] { pre = str::PreReadStream(ahead, name); }), "");
    EXPECT_EQ(pre != nullptr, c.taken);
    long directRc = 0, aheadRc = 0;
    const std::string directPrinted =
        CaptureStdout([&] { directRc = direct.ReadTemporaryFile(name); });
    // Both ways have to reach the same verdict on the stream, so a null result from the read ahead
    // never hides one that the direct read would have taken.
    EXPECT_EQ(directRc == ZOT_OK, c.taken) << directPrinted;
    if (!pre) continue;
    const std::string aheadPrinted =
        CaptureStdout([&] { aheadRc = str::AdoptPreRead(ahead, std::move(pre)); });
    EXPECT_EQ(aheadRc, ZOT_OK);
    // The line that was held back appears at the adoption, word for word as in the direct read, so
    // the output does not show which way was used.
    EXPECT_EQ(aheadPrinted, directPrinted);
    EXPECT_EQ(Snapshot(ahead), Snapshot(direct));
  }
  // A file that is gone, and one outside the run directory, are not read.
  EXPECT_EQ(str::PreReadStream(naming, ZOTUnicodeString(tempFile.Str() + ".gone")), nullptr);
  const std::string outside =
      (std::filesystem::temp_directory_path() / "zot-preread-outside").string();
  // Holds a complete stream of the very log that source.report belongs to, so its place outside
  // the run's directory is the one thing left to refuse it for.
  ASSERT_TRUE(zotopa_test::WriteFile(outside, own));
  EXPECT_EQ(str::PreReadStream(source.report, ZOTUnicodeString(outside)), nullptr);
  std::filesystem::remove(outside);
  // Adopting nothing is a failure and not a silent success, so a caller has to go on to
  // ReadTemporaryFile when the read ahead gave null.
  EXPECT_EQ(str::AdoptPreRead(naming, nullptr), ZOT_FAIL);
}

}  // namespace
