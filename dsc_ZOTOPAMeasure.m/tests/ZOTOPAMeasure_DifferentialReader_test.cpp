// The readers of reference files: lines (long, unterminated, binary), the
// table reader and the dashboard's key/value reader.
#include "differential/ZOTOPAMeasure_DifferentialReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZOTFile.h"
#include "ZOTOPAMeasureTest_support.h"
#include "ZOTechSetOfChar.h"
#include "format/ZOTOPAMeasure_CsvCell.h"

namespace {

using zotopa_test::CaptureStdout;
using zotopa_test::TempDir;
using zotopa_test::WriteFile;

// Key of a text column. The format is part of the key, so comparing with it also checks that a
// column was read as text.
const ZOTechMeta Text(const char* name) { return ZOTechMeta(name, ZOTFormatUnicode, 1); }

// Opens `content`, written to a file, for reading.
class RefFile {
 public:
  // `dir_` is declared first and so destroyed last: the directory object outlives the open file,
  // which the destructor body closes before any member goes.
  explicit RefFile(std::string_view content) : dir_("reader") {
    path_ = dir_.File("ref.csv");
    EXPECT_TRUE(WriteFile(path_, content));
    // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(ZOTFOpen(ZOTUnicodeString(path_), "r", file_), 0);
  }
  ~RefFile() { ZOTFClose(file_); }
  int Number() const { return file_; }

 private:
  TempDir dir_;
  std::string path_;
  int file_ = 0;
};

// Copies each line out of the view, so the result depends neither on the next read nor on the
// reader, which ends with this function.
std::vector<std::string> ReadLines(std::string_view content) {
  RefFile f(content);
  ZOTOPAMeasure_ReferenceLines lines(f.Number());
  std::vector<std::string> out;
  std::string_view line;
  while (lines.Next(line)) out.emplace_back(line);
  return out;
}

// The set read from `content`, with its records' textual forms.
struct ReadTable {
  // The file is closed when the constructor returns, so the tests look at the set and columns
  // without it. `rc` is kept for the test to check.
  explicit ReadTable(std::string_view content) {
    RefFile f(content);
    set = new ZOTechSet(std::string_view("TheReferential"));
    rc = ZOTOPAMeasure_ReadReferenceTable(f.Number(), *set, &columns);
  }
  // Drops the reference taken by `new`; records obtained through Record() must not be used after
  // this.
  ~ReadTable() { set->Release(); }
  // `i` counts records from 0, not file lines: once a line is skipped, Record(1) may be named
  // "Line_3". `columns`, in contrast, is indexed from 1.
  ZOTechAttribute& Record(int i) { return *(*set)[i]->IsAttribute(); }
  std::string Textual(int i) {
    ZOTechSetOfChar t;
    Record(i).SaveAsTextual(t, 0, 3);
    return t.Str();
  }
  ZOTechSet* set;
  ZOTListValZOTechMeta columns;
  long rc;
};

TEST(ReferenceLines, LongLinesAreJoinedAndCountOnce) {
  const std::string longCell(10000, 'x');  // three pieces of ZOTFGets
  // With the line feed and the terminating NUL this is exactly one buffer. It is the boundary
  // case: the line is already complete, and "b," must not be joined to it.
  const std::string exact(ZOTOPAMeasure_ReferenceLines::kBufferSize - 2, 'y');  // fills it with \n
  const std::vector<std::string> lines = ReadLines("a,\n" + longCell + ",\n" + exact + "\nb,\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a,");
  EXPECT_EQ(lines[1], longCell + ",");
  EXPECT_EQ(lines[2], exact);
  EXPECT_EQ(lines[3], "b,");
}

TEST(ReferenceLines, JoiningStopsAtTheCap) {
  const size_t cap = ZOTOPAMeasure_ReferenceLines::kMaxJoinedLine;
  // One and a half times the cap. The half beyond it is dropped up to the line feed, not handed
  // out as a line of its own, so "next," is still the second line.
  const std::vector<std::string> lines = ReadLines(std::string(cap + cap / 2, 'c') + "\nnext,\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(cap, 'c'));
  EXPECT_EQ(lines[1], "next,");
}

TEST(ReferenceLines, LastLineWithoutLineFeedAndEmptyFiles) {
  // The end of the file ends a line just as a line feed does.
  EXPECT_EQ(ReadLines("h,\nlast,"), (std::vector<std::string>{"h,", "last,"}));
  EXPECT_EQ(ReadLines(std::string(5000, 'z')), (std::vector<std::string>{std::string(5000, 'z')}));
  EXPECT_TRUE(ReadLines("").empty());
  // Two line feeds are two empty lines, with no third after the last one, while an empty file has
  // none at all.
  EXPECT_EQ(ReadLines("\n\n"), (std::vector<std::string>{"", ""}));
}

TEST(ReferenceLines, NulByteEndsTheLineText) {
  std::string content = "ab";
  // Pushed as a character, because a string built from a literal would stop at the NUL.
  content.push_back('\0');
  content += "cd,\nnext,\n";
  // The same inside a long line: its continuation pieces are dropped.
  content += std::string(5000, 'q');
  content.push_back('\0');
  content += std::string(5000, 'r') + "\nend,\n";
  // Four lines for four line feeds: what follows a NUL is lost, but the count of lines stays
  // right.
  EXPECT_EQ(ReadLines(content),
            (std::vector<std::string>{"ab", "next,", std::string(5000, 'q'), "end,"}));
}

TEST(ReferenceTable, HeaderRecordsAndCells) {
  ReadTable t(
      "A,B,,C,\n"
      "1,\"q\",\"\",\",\n"          // Line_1: quote pair trimmed, "" stores nothing, lone " kept
      "no comma here\n"             // Line_2: no record
      ",,,,\n"                      // Line_3: a record without values
      "x,y,z,w,past,the,header,\n"  // Line_4: cells past the header ignored
      "\"\"a\"\",tail");            // Line_5: one pair only; text after the last comma ignored
  ASSERT_EQ(t.rc, 0);
  // The comma after C closes the last cell and opens no fifth column.
  ASSERT_EQ(t.columns.Size(), 4);
  EXPECT_EQ(t.columns[3], Text(""));  // an empty header cell is a column too
  EXPECT_EQ(t.columns[4], Text("C"));
  // Five lines but four records. The line without a comma still uses up its number, so the names
  // jump from Line_1 to Line_3.
  ASSERT_EQ(t.set->SizeOfValue(), 4);
  EXPECT_EQ(t.Textual(0), "Line_1{A=1;B=q;C=\"}");
  EXPECT_EQ(t.Textual(1), "Line_3{}");
  // The value with an empty name is z, under the unnamed third column.
  EXPECT_EQ(t.Textual(2), "Line_4{A=x;B=y;=z;C=w}");
  EXPECT_EQ(t.Textual(3), "Line_5{A=\"a\"}");
  EXPECT_EQ(t.set->Name(), "TheReferential");
  EXPECT_EQ(t.Record(0).RefCount(), 1);  // the set holds the only reference
}

// Texts that the summary quoted for their own double quotes come back as
// they were held, so that a reference run matches the current one.
TEST(ReferenceTable, QuotedTextsReadBackAsHeld) {
  // Quotes alone, leading, trailing, inside, around and doubled, since the reader trims a pair and
  // could take a text's own quotes for it.
  const std::vector<std::string> held = {"\"", "\"1", "024\"", "a\"b", "\"a\"b\"", "x\"\""};
  std::string file = "Name,\n";
  for (const std::string& h : held) {
    ZOTechSetOfChar cell;
    // Writes the cell with the table writer's own function, so the test ties writer and reader
    // together: a change to the quoting on one side alone fails here.
    ZOTOPAMeasure_AppendCell(cell, h);
    file += std::string(cell.View()) + ",\n";
  }
  ReadTable t(file);
  ASSERT_EQ(t.set->SizeOfValue(), static_cast<int>(held.size()));
  for (size_t i = 0; i < held.size(); ++i) {
    std::string_view got;
    ASSERT_TRUE(t.Record(static_cast<int>(i)).FindText(Text("Name"), got)) << held[i];
    EXPECT_EQ(got, held[i]);
  }
}

TEST(ReferenceTable, LongLineKeepsTheNumbering) {
  // Too long for one read. Were the rest counted as a line of its own, the k2 row would be named
  // "Line_3".
  const std::string big(6000, 'v');
  ReadTable t("K,V,\n" + big + ",1,\nk2,2,\n");
  ASSERT_EQ(t.set->SizeOfValue(), 2);
  std::string_view held;
  ASSERT_TRUE(t.Record(0).FindText(Text("K"), held));
  EXPECT_EQ(held, big);
  EXPECT_EQ(t.Record(1).Name(), "Line_2");
}

TEST(ReferenceTable, HeaderOnlyAndBinaryGiveNoRecordOrNoCrash) {
  // The temporary lives to the end of the full expression, so its set is still held while the size
  // is read.
  EXPECT_EQ(ReadTable("A,B,\n").set->SizeOfValue(), 0);
  EXPECT_EQ(ReadTable("").set->SizeOfValue(), 0);
  EXPECT_EQ(ReadTable("no commas at all\n").set->SizeOfValue(), 0);
  std::string binary;
  // 7919 is odd, so any 256 bytes in a row hold every byte value once, including NUL, line feed,
  // comma and quote. The content is the same on each run.
  for (int i = 0; i < 20000; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xff));
  ReadTable b(binary);
  EXPECT_EQ(b.rc, 0);
}

// `format` selects which of `text`, `integer` and `ratio` is compared. With `stored` false the
// record must stay empty and those three are ignored.
struct DashCase {
  const char* line;
  const char* name;
  int format;
  const char* text;  // expected text, or null
  long long integer;
  double ratio;
  bool stored;
};

TEST(ReferenceDashBoard, TypedValues) {
  // The key decides the type. The two Elucidation names take the quotient of a formula, 30/40
  // giving 0.75; "When report" keeps its text; the others take the leading integer, so =12/4 gives
  // the sum 12, not 3, and the age gives its 1 day. Too large a number stops at INT64_MAX. A 0, a
  // word, a zero on either side of a ratio, a ratio without a formula and a value with no comma
  // after it store nothing. A quote inside a name becomes an underscore.
  const DashCase cases[] = {
      {"\"Elapsed_ms\",1200,", "Elapsed_ms", ZOTFormatLong, nullptr, 1200, 0, true},
      {"ElucidationCPU,=30/40,", "ElucidationCPU", ZOTFormatDouble, nullptr, 0, 0.75, true},
      {"ElucidationELPS,\"=1/4\",", "ElucidationELPS", ZOTFormatDouble, nullptr, 0, 0.25, true},
      {"\"Mean_Modules\",=12/4,", "Mean_Modules", ZOTFormatLong, nullptr, 12, 0, true},
      {"Since report,1 days 01 hours 01 mn 01 s = 90061 seconds.,", "Since report", ZOTFormatLong,
       nullptr, 1, 0, true},
      {"When report,2016 W07 D16 14h 05mn 09s - Tuesday 16 February.,", "When report",
       ZOTFormatUnicode, "2016 W07 D16 14h 05mn 09s - Tuesday 16 February.", 0, 0, true},
      {"\"a\"b\",7,", "a_b", ZOTFormatLong, nullptr, 7, 0, true},
      {"\"Neg\",-5,extra,cells,", "Neg", ZOTFormatLong, nullptr, -5, 0, true},
      {"\"Huge\",99999999999999999999999,", "Huge", ZOTFormatLong, nullptr, INT64_MAX, 0, true},
      {"\"Zero\",0,", "Zero", ZOTFormatLong, nullptr, 0, 0, false},
      {"\"Word\",abc,", "Word", ZOTFormatLong, nullptr, 0, 0, false},
      {"ElucidationCPU,=0/40,", "ElucidationCPU", ZOTFormatDouble, nullptr, 0, 0, false},
      {"ElucidationCPU,=30/0,", "ElucidationCPU", ZOTFormatDouble, nullptr, 0, 0, false},
      {"ElucidationCPU,30,", "ElucidationCPU", ZOTFormatDouble, nullptr, 0, 0, false},
      {"\"OneComma\",5", "OneComma", ZOTFormatLong, nullptr, 0, 0, false},
  };
  for (const DashCase& c : cases) {
    SCOPED_TRACE(c.line);
    RefFile f(std::string(c.line) + "\n");
    // A fresh record for each case, so its size tells whether this one line was stored.
    ZOTechAttribute record(std::string_view("TheReferential"));
    ZOTOPAMeasure_ReadReferenceDashBoard(f.Number(), record);
    ASSERT_EQ(record.SizeOfValue(), c.stored ? 1 : 0);
    if (!c.stored) continue;
    const ZOTechMeta m(c.name, c.format, 1);
    // Roles count from 1. Comparing the whole key checks the name and the format together, before
    // the value is read.
    EXPECT_EQ(record.GetRole(1), m);
    if (c.format == ZOTFormatLong) {
      long long v = 0;
      ASSERT_EQ(record.GetLong(m, v, 0), 0);
      EXPECT_EQ(v, c.integer);
    } else if (c.format == ZOTFormatDouble) {
      double v = 0;
      ASSERT_EQ(record.GetDouble(m, v, 0), 0);
      EXPECT_DOUBLE_EQ(v, c.ratio);
    } else {
      ZOTUnicodeString v;
      ASSERT_EQ(record.GetUnicode(m, v, 0), 0);
      EXPECT_EQ(v.Str(), c.text);
    }
  }
}

}  // namespace
