// Operator options: the process count and the two name dictionaries.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ZOTEnv.h"
#include "ZOTHashDico.h"
#include "ZOTOPAMeasureTest_support.h"
#include "oper_ZOTOPAMeasure.h"

namespace {

using zotopa_test::CaptureStdout;

// Names in the order Next yields them, which the tests compare as the order in the option string
// (Elapsed before CPU). A null dictionary gives an empty list, so a test that must tell "no
// dictionary" from "no names" checks the pointer as well.
std::vector<std::string> Keys(const ZOTHashDico* dico) {
  std::vector<std::string> keys;
  if (dico == nullptr) return keys;
  // Next keeps its place in the cursor, so the walk starts from 0.
  size_t cursor = 0;
  std::string_view key;
  void* value = nullptr;
  while (dico->Next(cursor, key, value)) keys.emplace_back(key);
  return keys;
}

// The dictionaries are process-wide; every test starts and ends without them.
class Options : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // The pointers must be nulled after the deletes: InitOptions adds to a dictionary that is
  // already there, and the next Reset would delete it a second time. Deleting a null pointer does
  // nothing, so Reset may run when no dictionary was made.
  static void Reset() {
    delete oper_ZOTOPAMeasure::_Sections;
    delete oper_ZOTOPAMeasure::_KeyWords;
    oper_ZOTOPAMeasure::_Sections = nullptr;
    oper_ZOTOPAMeasure::_KeyWords = nullptr;
  }
  // Runs InitOptions quietly; returns its result.
  long Init(const std::string& options) {
    long rc = -1;
    // CaptureStdout hands back the printed text, so the result code leaves the lambda through the
    // captured variable.
    CaptureStdout([&] { rc = oper_.InitOptions(ZOTUnicodeString(options)); });
    return rc;
  }
  // GoogleTest builds a new fixture for each test, so the process count starts afresh here, while
  // the static dictionaries need Reset.
  oper_ZOTOPAMeasure oper_;
};

TEST_F(Options, ProcessCount) {
  // Negative counts are expected to give this number, asked at run time so that the table holds on
  // any machine.
  const uint32_t processors = static_cast<uint32_t>(ZOTThreads::GetProcessorsNumber());
  struct Case {
    const char* options;
    uint32_t count;
  };
  // Without the option the count stays 0. With it, leading digits count ("3abc" gives 3), zero or
  // no number gives 1, a negative number gives the processor count, and a number too large stops
  // at INT_MAX.
  const Case cases[] = {
      {"", 0},
      {"Unrelated=3 words", 0},
      {"OutOfProcess=4", 4},
      {"OutOfProcess=0", 1},
      {"OutOfProcess=x", 1},
      {"OutOfProcess=", 1},
      {"a b OutOfProcess=", 1},
      {"OutOfProcess=-1", processors},
      {"OutOfProcess=-12", processors},
      {"OutOfProcess=+3", 3},
      {"OutOfProcess=3abc", 3},
      {"OutOfProcess= 5", 1},  // the value ends at the space: empty
      {"Sections=@CSI OutOfProcess=7 KeyWords=k", 7},
      {"xOutOfProcess=5", 5},                // also inside a longer word
      {"OutOfProcess=2 OutOfProcess=5", 2},  // the first occurrence counts
      {"OutOfProcess=99999999999999999999", static_cast<uint32_t>(INT_MAX)},
      {"OutOfProcess=-99999999999999999999", processors},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // A new operator for each case: InitOptions leaves the count alone when the option is absent,
    // so a shared one could carry over the count of an earlier case.
    oper_ZOTOPAMeasure oper;
    long rc = -1;
    CaptureStdout([&] { rc = oper.InitOptions(ZOTUnicodeString(c.options)); });
    EXPECT_EQ(rc, ZOT_OK);
    EXPECT_EQ(oper._NbProcess, c.count);
  }
}

TEST_F(Options, PrintsTheOptionStringQuoted) {
  std::string out = CaptureStdout([&] { oper_.InitOptions(ZOTUnicodeString("OutOfProcess=2 a")); });
  EXPECT_EQ(out, "<-  oper_ZOTOPAMeasure::InitOptions Options=\"OutOfProcess=2 a\"\n");
  out = CaptureStdout([&] { oper_.InitOptions(ZOTUnicodeString("")); });
  EXPECT_EQ(out, "<-  oper_ZOTOPAMeasure::InitOptions Options=\"\"\n");
}

TEST_F(Options, EmptyStringCreatesNoDictionary) {
  EXPECT_EQ(Init(""), ZOT_OK);
  EXPECT_EQ(oper_._NbProcess, 0u);
  EXPECT_EQ(oper_ZOTOPAMeasure::_Sections, nullptr);
  EXPECT_EQ(oper_ZOTOPAMeasure::_KeyWords, nullptr);
}

TEST_F(Options, SectionsAndKeyWordsFillTheirOwnDictionaries) {
  EXPECT_EQ(Init("Sections=@CSI|@Operations OutOfProcess=2"), ZOT_OK);
  EXPECT_EQ(oper_._NbProcess, 2u);
  EXPECT_EQ(Keys(oper_ZOTOPAMeasure::_Sections), (std::vector<std::string>{"@CSI", "@Operations"}));
  // The value stored under a name is its position in the list, counted from 1 and held as a
  // pointer. Locate needs the whole name, so "CSI" without its "@" finds nothing.
  EXPECT_EQ(oper_ZOTOPAMeasure::_Sections->Locate("@CSI"), reinterpret_cast<void*>(1));
  EXPECT_EQ(oper_ZOTOPAMeasure::_Sections->Locate("CSI"), nullptr);
  EXPECT_EQ(oper_ZOTOPAMeasure::_KeyWords, nullptr);

  EXPECT_EQ(Init("KeyWords=Elapsed|CPU"), ZOT_OK);
  EXPECT_EQ(Keys(oper_ZOTOPAMeasure::_KeyWords), (std::vector<std::string>{"Elapsed", "CPU"}));
  // CPU is 2 as the second keyword; the two names already in the sections do not shift it.
  EXPECT_EQ(oper_ZOTOPAMeasure::_KeyWords->Locate("CPU"), reinterpret_cast<void*>(2));
  // The second call leaves the process count and the sections as they were.
  EXPECT_EQ(oper_._NbProcess, 2u);
  EXPECT_EQ(Keys(oper_ZOTOPAMeasure::_Sections).size(), 2u);
}

TEST_F(Options, ListSplitting) {
  struct Case {
    const char* options;
    std::vector<std::string> sections;
  };
  // Empty pieces between bars are dropped: "a||b|" gives only a and b.
  const std::vector<Case> cases = {
      {"Sections=a||b|", {"a", "b"}},
      {"Sections=|a", {"a"}},
      {"Sections=single", {"single"}},
      {"MySections=x", {"x"}},             // the key is found inside a longer word
      {"Sections=a|b c|d", {"a", "b"}},    // the value ends at the first space
      {"Sections=a|b\tc", {"a", "b\tc"}},  // only the space character ends it
      {"Sections=", {}},
      {"Sections=|||", {}},
      {"Sections= a|b", {}},
      {"Sections=x Sections=y", {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Names pile up across calls, so without this the "b" of the first case would still be there
    // in the second, which expects only "a".
    Reset();
    EXPECT_EQ(Init(c.options), ZOT_OK);
    EXPECT_EQ(Keys(oper_ZOTOPAMeasure::_Sections), c.sections);
    // No name, no dictionary.
    EXPECT_EQ(oper_ZOTOPAMeasure::_Sections == nullptr, c.sections.empty());
    EXPECT_EQ(oper_ZOTOPAMeasure::_KeyWords, nullptr);
  }
}

TEST_F(Options, OnlyTheFirst4095CharactersOfAListAreRead) {
  const std::string longName(4093, 'n');
  // 4093 + "|" + "b" fill the 4095 characters read; "cd" and "|tail" fall off.
  EXPECT_EQ(Init("KeyWords=" + longName + "|bcd|tail"), ZOT_OK);
  EXPECT_EQ(Keys(oper_ZOTOPAMeasure::_KeyWords), (std::vector<std::string>{longName, "b"}));

  Reset();
  // One name fills the whole limit, which counts from after the "=", so the "f" behind it is lost.
  const std::string exact(4095, 'e');
  EXPECT_EQ(Init("KeyWords=" + exact + "f"), ZOT_OK);
  EXPECT_EQ(Keys(oper_ZOTOPAMeasure::_KeyWords), (std::vector<std::string>{exact}));
}

TEST_F(Options, LaterCallsAddNamesAndKeepEarlierOnes) {
  Init("Sections=@A OutOfProcess=3");
  Init("Sections=@B");
  EXPECT_EQ(oper_._NbProcess, 3u);
  EXPECT_EQ(Keys(oper_ZOTOPAMeasure::_Sections), (std::vector<std::string>{"@A", "@B"}));
  // The dictionaries are shared by every operator of the process.
  oper_ZOTOPAMeasure other;
  // Init works on the fixture's operator, so this one is called directly.
  CaptureStdout([&] { other.InitOptions(ZOTUnicodeString("Sections=@C")); });
  EXPECT_EQ(Keys(oper_ZOTOPAMeasure::_Sections), (std::vector<std::string>{"@A", "@B", "@C"}));
  // The process count belongs to each operator, unlike the dictionaries: the 3 set on the first
  // does not show here.
  EXPECT_EQ(other._NbProcess, 0u);
}

}  // namespace
