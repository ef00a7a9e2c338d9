#include "ZOTechSet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "ZOTListValZOTechGet_var.h"
#include "ZOTMathStream.h"
#include "ZOTechAttribute.h"
#include "ZOTechSetOfChar.h"

namespace {

ZOTRef<ZOTechSet> NewSet(std::string_view name) {
  return ZOTRef<ZOTechSet>::Adopt(new ZOTechSet(name));
}
ZOTRef<ZOTechAttribute> NewRecord(std::string_view name) {
  return ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute(name));
}

// The readable form of every element, recursively: equal texts mean equal
// names, descriptors, typed values and order.
std::string Describe(ZOTechGet* e) {
  std::string out;
  if (ZOTechAttribute* r = e->IsAttribute()) {
    out += "R[" + r->Name() + "]";
    for (int i = 1; i <= r->SizeOfValue(); ++i) {
      ZOTechMeta m = r->GetRole(i);
      out += "(" + std::string(m.Name()) + "/" + std::to_string(m.GetFormat()) + ":";
      ZOTUnicodeString s;
      long long l;
      double d;
      if (r->GetUnicode(m, s) == 0) {
        out += "T" + std::to_string(s.Str().size()) + "=" + s.Str();
      } else if (r->GetLong(m, l) == 0) {
        out += "L=" + std::to_string(l);
      } else if (r->GetDouble(m, d) == 0) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        out += "D=" + std::to_string(bits);
      }
      out += ")";
    }
  } else if (ZOTechSet* s = e->IsASet()) {
    out += "S[" + s->Name() + "]{";
    for (int i = 0; i < s->SizeOfValue(); ++i) out += Describe((*s)[i]) + ",";
    out += "}";
  }
  return out;
}

std::string SaveToBytes(const ZOTechSet& s) {
  ZOTMathStream out(nullptr);
  out.GetImpl()->BootSingleVersion();
  EXPECT_EQ(s.Save(out), 0);
  std::string bytes(out.GetLength(), '\0');
  out.GetMemoryCopy(bytes.data());
  return bytes;
}

// A set with every kind of value, a nested set, an empty set and odd bytes.
ZOTRef<ZOTechSet> SampleSet() {
  ZOTRef<ZOTechSet> s = NewSet("Top\xc3\xa9");
  {
    ZOTRef<ZOTechAttribute> r = NewRecord("Line_1");
    r->SetUnicode(ZOTechMeta("Key", 5), std::string_view("val\xe2\x82\xac"), 1);
    r->SetLong(ZOTechMeta("Key", 2), std::numeric_limits<long long>::min(), 1);
    r->SetDouble(ZOTechMeta("Ratio", 3), -0.0, 1);
    r->SetDouble(ZOTechMeta("Big", 3), 1e308, 1);
    r->SetUnicode(ZOTechMeta("Empty", 5), std::string_view(""), 1);
    r->SetUnicode(ZOTechMeta("Bin", 5), std::string_view("a\0b\xff", 4), 1);
    r->SetUnicode(ZOTechMeta(), std::string_view("under the default descriptor"), 1);
    s->AddValue(r.get());
  }
  {
    ZOTRef<ZOTechSet> inner = NewSet("@CSI");
    ZOTRef<ZOTechAttribute> row = NewRecord("2Category");
    row->SetUnicode(ZOTechMeta("Category", 5), std::string_view("Step"), 1);
    inner->AddValue(row.get());
    ZOTRef<ZOTechSet> deeper = NewSet("deeper");
    deeper->AddValue(row.get());  // the same record in two sets
    inner->AddValue(deeper.get());
    s->AddValue(inner.get());
  }
  s->AddValue(NewSet("").get());
  s->AddValue(NewRecord("").get());
  return s;
}

// Rows of a CSI table sharing their log's key values, and one plain record.
ZOTRef<ZOTechSet> SharedRows() {
  const ZOTechMeta fw("Framework", ZOTFormatUnicode, 1), tc("TestCases", ZOTFormatUnicode, 1);
  const ZOTechMeta elps("ELPS(ms)", ZOTFormatUnicode, 1);
  ZOTRef<ZOTechAttribute> keys = NewRecord("");
  keys->SetUnicode(fw, std::string_view("FwGeom.tst"), 0);
  keys->SetUnicode(tc, std::string_view("TC_Long_name_of_a_test_case"), 0);
  ZOTRef<ZOTechSet> csi = NewSet("@CSI");
  for (int i = 0; i < 50; ++i) {
    ZOTRef<ZOTechAttribute> row = NewRecord("2Category");
    row->ShareValues(keys.get());
    row->SetUnicode(elps, std::string_view(std::to_string(i)), 0);
    csi->AddValue(row.get());
  }
  ZOTRef<ZOTechAttribute> plain = NewRecord("plain");
  plain->SetUnicode(elps, std::string_view("x"), 0);
  csi->AddValue(plain.get());
  return csi;
}

// A saved set of the fuzz corpus: under $ZOT_SOURCE_DIR when set, else
// found from this file's place.
std::string CorpusBytes(std::string_view name) {
  const char* source = std::getenv("ZOT_SOURCE_DIR");
  const std::filesystem::path root =
      source ? std::filesystem::path(source)
             : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  std::ifstream f(root / "fuzz/corpus/ZOTechSet_Open" / std::string(name), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// The saved forms of one set that every reader takes: the one written now,
// and earlier versions as earlier builds wrote them (kept in the corpus).
struct SavedForm {
  const char* what;
  std::string bytes;
};
std::vector<SavedForm> SampleSetForms() {
  return {{"written", SaveToBytes(*SampleSet())}, {"version 2", CorpusBytes("sample-set-v2")}};
}
std::vector<SavedForm> SharedRowsForms() {
  return {{"written", SaveToBytes(*SharedRows())}, {"version 3", CorpusBytes("shared-rows-v3")}};
}

uint32_t VersionOf(const std::string& saved) {
  uint32_t version = 0;
  if (saved.size() >= 8) std::memcpy(&version, saved.data() + 4, 4);
  return version;
}

}  // namespace

// The last element is replaced only when it is the one named; references
// move with it.
TEST(ZOTechSet, ReplaceLastValueOnlyForTheLastElement) {
  ZOTRef<ZOTechSet> s = NewSet("S");
  ZOTRef<ZOTechAttribute> a = NewRecord("A"), b = NewRecord("B"), c = NewRecord("C");
  EXPECT_FALSE(s->ReplaceLastValue(a.get(), b.get())) << "an empty set";
  s->AddValue(a.get());
  s->AddValue(b.get());
  EXPECT_FALSE(s->ReplaceLastValue(a.get(), c.get())) << "not the last one";
  EXPECT_FALSE(s->ReplaceLastValue(b.get(), nullptr));
  EXPECT_EQ(c->RefCount(), 1);
  EXPECT_TRUE(s->ReplaceLastValue(b.get(), c.get()));
  EXPECT_EQ(s->SizeOfValue(), 2);
  EXPECT_EQ((*s)[0], a.get());
  EXPECT_EQ((*s)[1], c.get());
  EXPECT_EQ(b->RefCount(), 1);
  EXPECT_EQ(c->RefCount(), 2);
}

TEST(ZOTechSet, AddValueIndexingAndReferences) {
  ZOTRef<ZOTechSet> s = NewSet("S");
  ZOTRef<ZOTechAttribute> r = NewRecord("R");
  EXPECT_NE(s->AddValue(nullptr), 0);
  EXPECT_EQ(s->SizeOfValue(), 0);
  EXPECT_EQ(s->AddValue(r.get()), 0);
  EXPECT_EQ(s->AddValue(r.get()), 0);
  EXPECT_EQ(r->RefCount(), 3);
  EXPECT_EQ(s->SizeOfValue(), 2);
  EXPECT_EQ((*s)[0], r.get());
  EXPECT_EQ((*s)[2], nullptr);
  EXPECT_EQ((*s)[-1], nullptr);
  EXPECT_EQ((*s)[0]->IsAttribute(), r.get());
  EXPECT_EQ((*s)[0]->IsASet(), nullptr);
  EXPECT_EQ(s->IsASet(), s.get());
  EXPECT_EQ(s->IsAttribute(), nullptr);

  // A set still referenced elsewhere is emptied by Empty and stays alive.
  ZOTListValZOTechGet_var list;
  list.Append(s.get());
  EXPECT_EQ(s->RefCount(), 2);
  s->Empty();
  EXPECT_EQ(s->SizeOfValue(), 0);
  EXPECT_EQ(r->RefCount(), 1);
  s.reset();
  ASSERT_NE(list[1], nullptr);
  EXPECT_EQ(list[1]->IsASet()->SizeOfValue(), 0);
  list.RemoveAll(1);  // the last reference: the set goes (ASan checks it)
  EXPECT_EQ(list.Size(), 0);

  // Releasing a set releases its elements.
  ZOTRef<ZOTechSet> t = NewSet("T");
  t->AddValue(r.get());
  EXPECT_EQ(r->RefCount(), 2);
  t.reset();
  EXPECT_EQ(r->RefCount(), 1);
}

TEST(ZOTListValZOTechGet_var, OneBasedWithReferencesAndNulls) {
  ZOTRef<ZOTechAttribute> r = NewRecord("R");
  {
    ZOTListValZOTechGet_var l(4);
    l.Append(r.get());
    l.Append(nullptr);
    l.Append(r.get());
    EXPECT_EQ(l.Size(), 3);
    EXPECT_EQ(l[0], nullptr);
    EXPECT_EQ(l[1], r.get());
    EXPECT_EQ(l[2], nullptr);
    EXPECT_EQ(l[3], r.get());
    EXPECT_EQ(l[4], nullptr);
    EXPECT_EQ(r->RefCount(), 3);
  }
  EXPECT_EQ(r->RefCount(), 1);
}

TEST(ZOTechSetSaveOpen, RoundTripKeepsEverything) {
  ZOTRef<ZOTechSet> s = SampleSet();
  std::string bytes = SaveToBytes(*s);

  ZOTRef<ZOTechSet> back = NewSet("DataLinks");
  ZOTMathStream in(bytes.data(), bytes.size(), nullptr);
  ASSERT_EQ(back->Open(nullptr, in), 0);
  EXPECT_EQ(back->Name(), s->Name());
  EXPECT_EQ(Describe(back.get()), Describe(s.get()));
  EXPECT_EQ(in.Remaining(), 0u);
  // Saving what was read gives the same bytes.
  EXPECT_EQ(SaveToBytes(*back), bytes);

  // Open appends to what the set holds.
  ZOTRef<ZOTechSet> more = NewSet("x");
  more->AddValue(NewRecord("first").get());
  ZOTMathStream in2(bytes.data(), bytes.size(), nullptr);
  ASSERT_EQ(more->Open(nullptr, in2), 0);
  EXPECT_EQ(more->SizeOfValue(), 1 + s->SizeOfValue());

  // Every form opens to the same set, which saves in the form written now.
  EXPECT_EQ(VersionOf(bytes), 4u);
  for (const SavedForm& form : SampleSetForms()) {
    ZOTMathStream formIn(form.bytes.data(), form.bytes.size(), nullptr);
    ZOTRef<ZOTechSet> opened = NewSet("");
    ASSERT_EQ(opened->Open(nullptr, formIn), 0) << form.what;
    EXPECT_EQ(Describe(opened.get()), Describe(s.get())) << form.what;
    EXPECT_EQ(SaveToBytes(*opened), bytes) << form.what;
  }
}

TEST(ZOTechSetSaveOpen, EmptySetAndTwoSetsInOneStream) {
  ZOTRef<ZOTechSet> a = NewSet("");
  ZOTRef<ZOTechSet> b = SampleSet();
  ZOTMathStream out(nullptr);
  ASSERT_EQ(a->Save(out), 0);
  ASSERT_EQ(b->Save(out), 0);
  std::string bytes(out.GetLength(), '\0');
  out.GetMemoryCopy(bytes.data());
  ZOTMathStream in(bytes.data(), bytes.size(), nullptr);
  ZOTRef<ZOTechSet> ra = NewSet("ra"), rb = NewSet("rb");
  ASSERT_EQ(ra->Open(nullptr, in), 0);
  ASSERT_EQ(rb->Open(nullptr, in), 0);
  EXPECT_EQ(ra->Name(), "");
  EXPECT_EQ(ra->SizeOfValue(), 0);
  EXPECT_EQ(Describe(rb.get()), Describe(b.get()));
}

TEST(ZOTechSetSaveOpen, SaveFailures) {
  ZOTRef<ZOTechSet> s = SampleSet();
  auto detached = ZOTPLXStream::Detached();
  EXPECT_LT(s->Save(*detached), 0);

  // A set that holds itself nests without end: refused, nothing recursed.
  ZOTRef<ZOTechSet> loop = NewSet("loop");
  loop->AddValue(loop.get());
  ZOTMathStream out(nullptr);
  EXPECT_LT(loop->Save(out), 0);
  EXPECT_EQ(out.GetLength(), 0u);
  loop->Empty();  // break the cycle

  // A chain deeper than the limit is refused; one within it is kept.
  auto chain = [](int depth) {
    ZOTRef<ZOTechSet> top = NewSet("d");
    ZOTechSet* cur = top.get();
    for (int i = 0; i < depth; ++i) {
      ZOTRef<ZOTechSet> next = NewSet("d");
      cur->AddValue(next.get());
      cur = next.get();
    }
    return top;
  };
  ZOTMathStream ok(nullptr);
  ZOTRef<ZOTechSet> fine = chain(64);
  EXPECT_EQ(fine->Save(ok), 0);
  ZOTMathStream bad(nullptr);
  EXPECT_LT(chain(65)->Save(bad), 0);
  std::string bytes(ok.GetLength(), '\0');
  ok.GetMemoryCopy(bytes.data());
  ZOTMathStream in(bytes.data(), bytes.size(), nullptr);
  ZOTRef<ZOTechSet> back = NewSet("");
  EXPECT_EQ(back->Open(nullptr, in), 0);
  EXPECT_EQ(Describe(back.get()), Describe(fine.get()));
}

TEST(ZOTechSetSaveOpen, EveryTruncationIsRejectedAndAddsNothing) {
  for (const SavedForm& form : SampleSetForms()) {
    SCOPED_TRACE(form.what);
    const std::string& bytes = form.bytes;
    for (size_t n = 0; n < bytes.size(); ++n) {
      std::string cut = bytes.substr(0, n);  // its own buffer, so ASan sees overreads
      ZOTMathStream in(cut.data(), cut.size(), nullptr);
      ZOTRef<ZOTechSet> s = NewSet("keep");
      EXPECT_LT(s->Open(nullptr, in), 0) << n;
      EXPECT_EQ(s->SizeOfValue(), 0) << n;
      EXPECT_EQ(s->Name(), "keep") << n;
    }
  }
}

TEST(ZOTechSetSaveOpen, CorruptBytesAreRejectedWithoutCrash) {
  for (const SavedForm& form : SampleSetForms()) {
    SCOPED_TRACE(form.what);
    const std::string& good = form.bytes;
    // Every byte changed in several ways: each result is either a clean
    // rejection (nothing added) or a successful read of a well-formed set.
    for (size_t i = 0; i < good.size(); ++i) {
      for (unsigned char x : {0x01, 0x80, 0xff}) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ x);
        ZOTMathStream in(bad.data(), bad.size(), nullptr);
        ZOTRef<ZOTechSet> s = NewSet("keep");
        long rc = s->Open(nullptr, in);
        if (rc < 0) {
          EXPECT_EQ(s->SizeOfValue(), 0) << i;
          EXPECT_EQ(s->Name(), "keep") << i;
        }
      }
    }
    // The first bytes are magic and version: any change there is refused.
    for (size_t i = 0; i < 8; ++i) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ 0x10);
      ZOTMathStream in(bad.data(), bad.size(), nullptr);
      EXPECT_LT(NewSet("k")->Open(nullptr, in), 0) << i;
    }
    // A body length larger or smaller than the body is refused.
    for (int delta : {-1, 1, 1000000}) {
      std::string bad = good;
      uint32_t len;
      std::memcpy(&len, &bad[8], 4);
      len += static_cast<uint32_t>(delta);
      std::memcpy(&bad[8], &len, 4);
      ZOTMathStream in(bad.data(), bad.size(), nullptr);
      EXPECT_LT(NewSet("k")->Open(nullptr, in), 0) << delta;
    }
    // Trailing garbage after the set stays in the stream; the set is read.
    std::string more = good + "junk";
    ZOTMathStream in(more.data(), more.size(), nullptr);
    EXPECT_EQ(NewSet("k")->Open(nullptr, in), 0);
    EXPECT_EQ(in.Remaining(), 4u);
  }
}

TEST(ZOTechSetSaveOpen, HugeCountsAreRefusedBeforeAnyAllocation) {
  // A body that claims 2^32-1 descriptors, elements or values, or a name of
  // nearly 4 GiB, in a few bytes.
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto saved = [&](const std::string& body, uint32_t version = 2) {
    return u32(0x4553545Au) + u32(version) + u32(static_cast<uint32_t>(body.size())) + body;
  };
  const std::string noDescriptors = u32(0);
  std::string manyDescriptors = u32(0xffffffffu);
  std::string manyElements = noDescriptors + u32(0) + u32(0xffffffffu);
  std::string manyValues =
      noDescriptors + u32(0) + u32(1) + std::string(1, '\x01') + u32(0) + u32(0xffffffffu);
  std::string longName = noDescriptors + u32(0xfffffff0u);
  for (const std::string& body : {manyDescriptors, manyElements, manyValues, longName}) {
    std::string bytes = saved(body);
    ZOTMathStream in(bytes.data(), bytes.size(), nullptr);
    EXPECT_LT(NewSet("k")->Open(nullptr, in), 0);
  }
  // One text descriptor "A"; values that use it, one of unknown type, one
  // naming a descriptor past the table, and two values under one descriptor.
  const std::string table = u32(1) + u32(1) + "A" + u32(5);
  std::string value = u32(0) + std::string(1, '\x05') + u32(1) + "x";
  std::string unknown = u32(0) + std::string(1, '\x07') + u32(1) + "x";
  std::string pastTable = u32(1) + std::string(1, '\x05') + u32(1) + "x";
  std::string rec1 = std::string(1, '\x01') + u32(0) + u32(1) + value;
  std::string rec2 = std::string(1, '\x01') + u32(0) + u32(2) + value + value;
  std::string recU = std::string(1, '\x01') + u32(0) + u32(1) + unknown;
  std::string recP = std::string(1, '\x01') + u32(0) + u32(1) + pastTable;
  std::string badTag = std::string(1, '\x03') + u32(0) + u32(0);
  // Version 4: a record (its name empty) is the shared-group number, the
  // value count, the slots (descriptor index, size << 3 | type) and the
  // values' bytes; a shared group is the same without the tag.
  auto raw = [](std::initializer_list<int> b) {
    std::string out;
    for (int c : b) out.push_back(static_cast<char>(c));
    return out;
  };
  auto group4 = [&](int shared, const std::string& slotsAndValues) {
    return raw({0, shared}) + slotsAndValues;
  };
  auto rec4 = [&](int shared, const std::string& slotsAndValues) {
    return raw({1}) + group4(shared, slotsAndValues);
  };
  const std::string text4 = raw({1, 0, 1 << 3 | 5}) + "x";  // one text "x" under "A"
  const std::string oneGroup = u32(1) + group4(0, text4);
  struct Case {
    std::string elems;
    bool ok;
    uint32_t version = 2;
    std::string groups = std::string(4, '\0');  // version 4: the count of shared groups and each
  } cases[] = {
      {rec1, true},
      {rec2, false},
      {recU, false},
      {recP, false},
      {badTag, false},
      {rec4(0, text4), true, 4},
      {rec4(0, raw({2, 0, 13, 0, 13}) + "xx"), false, 4},     // "A" twice
      {rec4(0, raw({1, 0, 1 << 3 | 7}) + "x"), false, 4},     // unknown type
      {rec4(0, raw({1, 1, 13}) + "x"), false, 4},             // past the table
      {rec4(0, raw({1, 0, 4 << 3 | 2}) + "1234"), false, 4},  // a number of 4 bytes
      {rec4(0, raw({1, 0, 8 << 3 | 2}) + "12345678"), true, 4},
      {rec4(0, raw({1, 0, 8 << 3 | 3}) + "1234567"), false, 4},        // values short of the sizes
      {rec4(0, raw({2, 0, 13}) + "x"), false, 4},                      // fewer slots than counted
      {rec4(0, raw({0xff, 0xff, 0xff, 0xff, 0x0f})), false, 4},        // 2^32-1 values
      {rec4(0, raw({1, 0, 0x85, 0x80, 0x80, 0x80, 0x08})), false, 4},  // a text of 256 MiB
      {rec4(1, raw({0})), false, 4},                                   // a group past the table
      {rec4(1, raw({0})), true, 4, oneGroup},                          // the group's "A" only
      {rec4(1, text4), false, 4, oneGroup},                            // "A" in the group and own
      {rec4(0, text4), false, 4, u32(1) + group4(1, text4)},           // a group that shares
      {rec4(0, text4), false, 4, u32(2) + group4(0, text4)},           // fewer groups than counted
  };
  // Version 4: the offsets of the groups and of the table, the set, then them.
  auto body4 = [&](const std::string& set, const std::string& groups, uint32_t groupsAt,
                   uint32_t tableAt, const std::string& descriptors) {
    return u32(groupsAt) + u32(tableAt) + set + groups + descriptors;
  };
  auto saved4 = [&](const std::string& set, const std::string& groups,
                    const std::string& descriptors) {
    const auto groupsAt = static_cast<uint32_t>(8 + set.size());
    return saved(
        body4(set, groups, groupsAt, groupsAt + static_cast<uint32_t>(groups.size()), descriptors),
        4);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.elems));
    const std::string set = u32(0) + u32(1) + c.elems;
    std::string bytes = c.version == 4 ? saved4(set, c.groups, table) : saved(table + set);
    ZOTMathStream in(bytes.data(), bytes.size(), nullptr);
    EXPECT_EQ(NewSet("k")->Open(nullptr, in) == 0, c.ok);
  }
  // Version 4 offsets out of order or past the body.
  const std::string set4 = u32(0) + u32(1) + rec4(0, text4);
  const auto groupsAt = static_cast<uint32_t>(8 + set4.size());
  const auto tableAt = groupsAt + 4;
  for (auto [g, t] : {std::pair{groupsAt, tableAt - 1}, std::pair{groupsAt + 1, tableAt},
                      std::pair{tableAt, groupsAt}, std::pair{7u, tableAt},
                      std::pair{groupsAt, tableAt + 1000}}) {
    std::string bytes = saved(body4(set4, u32(0), g, t, table), 4);
    ZOTMathStream in(bytes.data(), bytes.size(), nullptr);
    EXPECT_LT(NewSet("k")->Open(nullptr, in), 0) << g << " " << t;
  }
  std::string bytes = saved(body4(set4, u32(0), groupsAt, tableAt, table), 4);
  ZOTMathStream good4(bytes.data(), bytes.size(), nullptr);
  EXPECT_EQ(NewSet("k")->Open(nullptr, good4), 0);
  // Version 4 tables that name "A" twice, at entries 0 and n - 1, in small
  // and large tables (n = 2 and n = 70, beyond a word of entries): a record,
  // or a record and its group, using both entries gives "A" twice.
  for (uint32_t n : {2u, 70u}) {
    SCOPED_TRACE(n);
    std::string descriptors = u32(n) + u32(1) + "A" + u32(5);
    for (uint32_t i = 1; i + 1 < n; ++i) {
      const std::string name = "D" + std::to_string(i);
      descriptors += u32(static_cast<uint32_t>(name.size())) + name + u32(5);
    }
    descriptors += u32(1) + "A" + u32(5);
    const auto last = static_cast<int>(n - 1);
    const std::string both = raw({2, 0, 13, last, 13}) + "xy";
    const std::string firstAndNext = raw({2, 0, 13, last - 1, 13}) + "xy";
    const std::string lastOnly = raw({1, last, 13}) + "y";
    struct Shared {
      std::string elems, groups;
      bool ok;
    } shared[] = {
        {rec4(0, both), u32(0), false},
        {rec4(0, firstAndNext), u32(0), n > 2},  // n = 2: the next is "A" again
        {rec4(1, lastOnly), oneGroup, false},
        {rec4(1, raw({1, last - 1, 13}) + "y"), oneGroup, n > 2},
    };
    for (const Shared& c : shared) {
      const std::string saved = saved4(u32(0) + u32(1) + c.elems, c.groups, descriptors);
      ZOTMathStream in(saved.data(), saved.size(), nullptr);
      EXPECT_EQ(NewSet("k")->Open(nullptr, in) == 0, c.ok) << testing::PrintToString(c.elems);
    }
  }
  // The earlier form, without a descriptor table, is refused by its version.
  std::string old = u32(0x4553545Au) + u32(1) + u32(8) + u32(0) + u32(0);
  ZOTMathStream in(old.data(), old.size(), nullptr);
  EXPECT_LT(NewSet("k")->Open(nullptr, in), 0);
}

TEST(ZOTechSetSaveOpen, OpenFromStreamsWithoutBytes) {
  auto detached = ZOTPLXStream::Detached();
  ZOTRef<ZOTechSet> s = NewSet("k");
  EXPECT_LT(s->Open(nullptr, *detached), 0);
  ZOTMathStream empty(nullptr, 0, nullptr);
  EXPECT_LT(s->Open(nullptr, empty), 0);
  EXPECT_EQ(s->SizeOfValue(), 0);
}

// Replays the fuzz corpus (seeds and every input that once failed): each
// either opens and saves back to bytes that open the same, or is refused with
// nothing added.
TEST(ZOTechSetSaveOpen, FuzzCorpusReplays) {
  const char* src = std::getenv("ZOT_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "ZOT_SOURCE_DIR not set";
  std::filesystem::path dir = std::filesystem::path(src) / "fuzz/corpus/ZOTechSet_Open";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ZOTMathStream in(bytes.data(), bytes.size(), nullptr);
    ZOTRef<ZOTechSet> s = NewSet("keep");
    if (s->Open(nullptr, in) == 0) {
      std::string again = SaveToBytes(*s);
      ZOTMathStream in2(again.data(), again.size(), nullptr);
      ZOTRef<ZOTechSet> t = NewSet("");
      ASSERT_EQ(t->Open(nullptr, in2), 0) << entry.path();
      EXPECT_EQ(Describe(t.get()), Describe(s.get())) << entry.path();
    } else {
      EXPECT_EQ(s->SizeOfValue(), 0) << entry.path();
    }
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

// Rows that share values are saved with the shared group once, and open
// back with the same values, from the form written now and from version 3;
// every cut of those bytes and a shared group past the table are refused
// with nothing added.
TEST(ZOTechSetSaveOpen, SharedValuesRoundTripAndCorruption) {
  ZOTRef<ZOTechSet> csi = SharedRows();
  const std::string written = SaveToBytes(*csi);
  EXPECT_EQ(VersionOf(written), 4u);
  EXPECT_LT(written.size(), 50u * 27) << "the shared texts are saved once, the rest compactly";
  for (const SavedForm& form : SharedRowsForms()) {
    SCOPED_TRACE(form.what);
    const std::string& good = form.bytes;
    ZOTMathStream in(good.data(), good.size(), nullptr);
    ZOTRef<ZOTechSet> back = NewSet("DataLinks");
    ASSERT_EQ(back->Open(nullptr, in), 0);
    EXPECT_EQ(Describe(back.get()), Describe(csi.get()));
    EXPECT_EQ(SaveToBytes(*back), written) << "reopened rows share again";

    for (size_t cut = 0; cut < good.size(); ++cut) {
      const std::string part = good.substr(0, cut);
      ZOTMathStream partIn(part.data(), part.size(), nullptr);
      ZOTRef<ZOTechSet> s = NewSet("keep");
      EXPECT_LT(s->Open(nullptr, partIn), 0) << cut;
      EXPECT_EQ(s->SizeOfValue(), 0) << cut;
    }
    // The first row's shared-group number (a varint right after its name)
    // made 2: past the table of one group.
    const std::string rowName = std::string("\x09") + "2Category";
    const size_t at = good.find(rowName);
    ASSERT_NE(at, std::string::npos);
    std::string bad = good;
    bad[at + rowName.size()] = 2;
    ZOTMathStream badIn(bad.data(), bad.size(), nullptr);
    EXPECT_LT(NewSet("k")->Open(nullptr, badIn), 0);
  }
}

// Descriptors on both sides of the table's dense-id bound (low ids looked up
// in an array, high ones hashed), mixed in one record, shared and not.
TEST(ZOTechSetSaveOpen, ManyDescriptorsRoundTrip) {
  std::vector<ZOTechMeta> metas;
  for (int i = 0; i < 5000; ++i) metas.emplace_back("Col" + std::to_string(i), ZOTFormatUnicode, 1);
  ASSERT_GT(metas.back().Id(), 4096u);
  ZOTRef<ZOTechAttribute> keys = NewRecord("");
  keys->SetUnicode(metas[4999], std::string_view("high key"), 0);
  keys->SetUnicode(metas[1], std::string_view("low key"), 0);
  for (bool sharing : {false, true}) {
    ZOTRef<ZOTechSet> s = NewSet("@CSI");
    for (int i = 0; i < 5000; i += 7) {
      ZOTRef<ZOTechAttribute> row = NewRecord("row" + std::to_string(i));
      if (sharing) row->ShareValues(keys.get());
      row->SetUnicode(metas[static_cast<size_t>(4998 - i)], std::string_view("a"), 0);
      row->SetLong(metas[static_cast<size_t>(i)], i, 0);
      s->AddValue(row.get());
    }
    const std::string bytes = SaveToBytes(*s);
    ZOTMathStream in(bytes.data(), bytes.size(), nullptr);
    ZOTRef<ZOTechSet> back = NewSet("DataLinks");
    ASSERT_EQ(back->Open(nullptr, in), 0) << sharing;
    EXPECT_EQ(Describe(back.get()), Describe(s.get())) << sharing;
    EXPECT_EQ(SaveToBytes(*back), bytes) << sharing;
  }
}

// Records read back are placed side by side, yet each stays its own
// element: it outlives its set and its neighbours, may be shared into
// another set, released in any order, and changed (a shared value replaced
// or a value added moves its values out of the place it was read into).
// AddressSanitizer sees a record or block used after it went.
TEST(ZOTechSetSaveOpen, RecordsReadBackStayIndependentElements) {
  const ZOTechMeta fw("Framework", ZOTFormatUnicode, 1), tc("TestCases", ZOTFormatUnicode, 1);
  const ZOTechMeta elps("ELPS(ms)", ZOTFormatUnicode, 1), calls("Calls", ZOTFormatLong, 1);
  const ZOTechMeta note("Note", ZOTFormatUnicode, 1);
  ZOTRef<ZOTechAttribute> keys = NewRecord("");
  keys->SetUnicode(fw, std::string_view("FwGeom.tst"), 0);
  keys->SetUnicode(tc, std::string_view("TC_Long_name_of_a_test_case"), 0);
  ZOTRef<ZOTechSet> csi = NewSet("@CSI");
  constexpr int kRows = 600;
  for (int i = 0; i < kRows; ++i) {
    ZOTRef<ZOTechAttribute> row = NewRecord("2Category");
    row->ShareValues(keys.get());
    row->SetUnicode(elps, std::string_view(std::to_string(i * 13)), 0);
    row->SetLong(calls, i, 0);
    csi->AddValue(row.get());
  }
  const std::string saved = SaveToBytes(*csi);
  std::vector<std::string> want;
  for (int i = 0; i < kRows; ++i) want.push_back(Describe((*csi)[i]));

  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    ZOTMathStream in(saved.data(), saved.size(), nullptr);
    ZOTRef<ZOTechSet> back = NewSet("DataLinks");
    ASSERT_EQ(back->Open(nullptr, in), 0);
    ASSERT_EQ(back->SizeOfValue(), kRows);
    std::vector<ZOTRef<ZOTechAttribute>> rows;
    int inArena = 0;
    for (int i = 0; i < kRows; ++i) {
      rows.push_back(ZOTRef<ZOTechAttribute>::Share((*back)[i]->IsAttribute()));
      inArena += rows.back()->InArena();
    }
    EXPECT_GT(inArena, kRows / 2) << "the reading places its records side by side";
    ZOTRef<ZOTechSet> other = NewSet("other");
    for (int i = 0; i < kRows; i += 3) other->AddValue(rows[static_cast<size_t>(i)].get());
    back.reset();  // the set goes first; its records stay

    for (int i = 0; i < kRows; ++i) {
      ZOTechAttribute& r = *rows[static_cast<size_t>(i)];
      ASSERT_EQ(Describe(&r), want[static_cast<size_t>(i)]) << i;
      if (i % 5 == 1) {
        ASSERT_EQ(r.SetUnicode(fw, std::string_view("FwOther.tst"), 1), 0);  // shared, copied out
      } else if (i % 5 == 2) {
        const std::string long200(200, static_cast<char>('a' + i % 26));
        ASSERT_EQ(r.SetUnicode(note, std::string_view(long200), 0), 0);
      } else if (i % 5 == 3) {
        ASSERT_EQ(r.SetUnicode(elps, std::string_view("longer than it was"), 1), 0);
      }
    }
    // Release in one of three orders: forward, backward, a stride.
    const size_t n = rows.size();
    for (size_t k = 0; k < n; ++k) {
      const size_t i = order == 0 ? k : order == 1 ? n - 1 - k : k * 7919 % n;
      ZOTechAttribute& r = *rows[i];
      std::string_view text;
      ASSERT_TRUE(r.FindText(fw, text));
      EXPECT_EQ(text, i % 5 == 1 ? "FwOther.tst" : "FwGeom.tst") << i;
      ASSERT_TRUE(r.FindText(elps, text));
      EXPECT_EQ(text, i % 5 == 3 ? "longer than it was" : std::to_string(i * 13)) << i;
      long long count = -1;
      EXPECT_EQ(r.GetLong(calls, count), 0);
      EXPECT_EQ(count, static_cast<long long>(i));
      EXPECT_EQ(r.FindText(note, text), i % 5 == 2) << i;
      if (i % 5 == 2) {
        EXPECT_EQ(text, std::string(200, static_cast<char>('a' + i % 26)));
      }
      rows[i].reset();
    }
    // The shared rows still stand in the other set.
    for (int i = 0; i < other->SizeOfValue(); ++i) {
      std::string_view text;
      ASSERT_TRUE((*other)[i]->IsAttribute()->FindText(tc, text));
      EXPECT_EQ(text, "TC_Long_name_of_a_test_case");
    }
  }
}
