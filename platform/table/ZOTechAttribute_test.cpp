#include "ZOTechAttribute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZOTechArena.h"
#include "ZOTechSetOfChar.h"

namespace {

const ZOTechMeta kText("Name", ZOTFormatUnicode, 1);
const ZOTechMeta kLong("Count", ZOTFormatLong, 1);
const ZOTechMeta kDouble("Ratio", ZOTFormatDouble, 1);

struct Rec {
  ZOTRef<ZOTechAttribute> r = ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute("Line_1"));
  ZOTechAttribute* operator->() { return r.get(); }
};

}  // namespace

TEST(ZOTechAttribute, TypedValuesAndGetters) {
  Rec r;
  EXPECT_EQ(r->SetUnicode(kText, std::string_view("caf\xc3\xa9"), 1), 0);
  EXPECT_EQ(r->SetLong(kLong, -(1LL << 60), 1), 0);
  EXPECT_EQ(r->SetDouble(kDouble, 0.1, 1), 0);
  EXPECT_EQ(r->SizeOfValue(), 3);

  ZOTUnicodeString s("kept");
  long long l = 5;
  double d = 2.5;
  EXPECT_EQ(r->GetUnicode(kText, s), 0);
  EXPECT_EQ(s.Str(), "caf\xc3\xa9");
  EXPECT_EQ(r->GetLong(kLong, l), 0);
  EXPECT_EQ(l, -(1LL << 60));
  EXPECT_EQ(r->GetDouble(kDouble, d), 0);
  EXPECT_EQ(d, 0.1);

  // A getter of another type fails and leaves its output alone.
  s = "kept";
  l = 5;
  d = 2.5;
  EXPECT_NE(r->GetUnicode(kLong, s), 0);
  EXPECT_EQ(s.Str(), "kept");
  EXPECT_NE(r->GetLong(kText, l), 0);
  EXPECT_NE(r->GetLong(kDouble, l), 0);
  EXPECT_EQ(l, 5);
  EXPECT_NE(r->GetDouble(kLong, d), 0);
  EXPECT_EQ(d, 2.5);
  // Absent descriptors, including the same name under another format.
  EXPECT_NE(r->GetUnicode(ZOTechMeta("Name", ZOTFormatLong), s), 0);
  EXPECT_NE(r->GetUnicode(ZOTechMeta(), s), 0);
  EXPECT_FALSE(r->HasValue(ZOTechMeta("Other", 5)));
  EXPECT_TRUE(r->HasValue(kLong));

  // GetTechValue empties its output first and gives only texts.
  s = "kept";
  EXPECT_NE(r->GetTechValue(kLong, &s), 0);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(r->GetTechValue(kText, &s), 0);
  EXPECT_EQ(s.Str(), "caf\xc3\xa9");
  std::string_view v;
  EXPECT_TRUE(r->FindText(kText, v));
  EXPECT_EQ(v, "caf\xc3\xa9");
  EXPECT_FALSE(r->FindText(kDouble, v));
}

TEST(ZOTechAttribute, ReplaceOrKeep) {
  Rec r;
  ZOTechMeta a("A", 5), b("B", 5), c("C", 5);
  r->SetUnicode(a, std::string_view("one"), 0);
  r->SetUnicode(b, std::string_view("two"), 0);
  r->SetUnicode(c, std::string_view("three"), 0);
  EXPECT_EQ(r->SetUnicode(a, std::string_view("ignored"), 0), 1);  // kept
  ZOTUnicodeString s;
  r->GetUnicode(a, s);
  EXPECT_EQ(s.Str(), "one");

  // Replacing with longer, shorter, empty and equal-size texts keeps the
  // other values intact.
  for (const char* nv : {"a much longer text", "x", "", "abc", "zz"}) {
    EXPECT_EQ(r->SetUnicode(b, std::string_view(nv), 1), 0);
    ZOTUnicodeString ga, gb, gc;
    r->GetUnicode(a, ga);
    r->GetUnicode(b, gb);
    r->GetUnicode(c, gc);
    EXPECT_EQ(ga.Str(), "one");
    EXPECT_EQ(gb.Str(), nv);
    EXPECT_EQ(gc.Str(), "three");
  }
  // An empty first value followed by others, then replaced.
  Rec e;
  e->SetUnicode(a, std::string_view(""), 1);
  e->SetUnicode(b, std::string_view("bee"), 1);
  e->SetUnicode(a, std::string_view("filled"), 1);
  e->GetUnicode(b, s);
  EXPECT_EQ(s.Str(), "bee");
  e->GetUnicode(a, s);
  EXPECT_EQ(s.Str(), "filled");

  // Replacing changes the type; keeping does not.
  EXPECT_EQ(r->SetLong(c, 9, 0), 1);
  EXPECT_EQ(r->GetUnicode(c, s), 0);
  EXPECT_EQ(r->SetLong(c, 9, 1), 0);
  EXPECT_NE(r->GetUnicode(c, s), 0);
  long long l;
  EXPECT_EQ(r->GetLong(c, l), 0);
  EXPECT_EQ(l, 9);
  ZOTUnicodeString one("added");
  long long n = 4;
  EXPECT_EQ(r->AddValue(a, &one), 1);
  EXPECT_EQ(r->AddValue(ZOTechMeta("N", 2), &n), 0);
  EXPECT_EQ(r->SizeOfValue(), 4);
}

TEST(ZOTechAttribute, RolesInInsertionOrderAndSameNameOtherFormat) {
  Rec r;
  ZOTechMeta t("Key", 5), l("Key", 2), z("Aaa", 5);
  r->SetUnicode(t, std::string_view("text"), 1);
  r->SetLong(l, 12, 1);
  r->SetUnicode(z, std::string_view("z"), 1);
  r->SetUnicode(t, std::string_view("again"), 1);  // replacing keeps the position
  ASSERT_EQ(r->SizeOfValue(), 3);
  EXPECT_EQ(r->GetRole(1), t);
  EXPECT_EQ(r->GetRole(2), l);
  EXPECT_EQ(r->GetRole(3), z);
  EXPECT_TRUE(r->GetRole(0).IsNull());
  EXPECT_TRUE(r->GetRole(4).IsNull());
  ZOTechSchema schema = r->GetSchema();
  EXPECT_EQ(schema.GetName().Str(), "Line_1");
  ZOTListValZOTechMeta roles;
  schema.GetRoles(roles);
  ASSERT_EQ(roles.Size(), 3);
  EXPECT_EQ(roles[1], t);
  EXPECT_EQ(roles[2], l);
  EXPECT_EQ(roles[3], z);
  EXPECT_NE(schema.ContainsRole(l), 0);
  EXPECT_EQ(r->GetSchemaName().Str(), "Line_1");
}

TEST(ZOTechAttribute, CopyTechValueAndTextual) {
  Rec src;
  src->SetUnicode(kText, std::string_view("v;1"), 1);
  src->SetLong(kLong, -3, 1);
  src->SetDouble(kDouble, 1.5, 1);
  Rec dst;
  dst->SetUnicode(kText, std::string_view("old"), 1);
  dst->SetUnicode(ZOTechMeta("Own", 5), std::string_view("own"), 1);
  EXPECT_EQ(dst->CopyTechValue(*src.r, 0), 0);
  ZOTUnicodeString s;
  dst->GetUnicode(kText, s);
  EXPECT_EQ(s.Str(), "v;1");  // copied with replace
  EXPECT_EQ(dst->SizeOfValue(), 4);
  EXPECT_EQ(dst->CopyTechValue(*dst.r, 0), 0);  // self copy changes nothing
  EXPECT_EQ(dst->SizeOfValue(), 4);

  ZOTechSetOfChar out;
  src->SaveAsTextual(out, 0, 3);
  EXPECT_EQ(out.Str(), "Line_1{Name=v;1;Count=-3;Ratio=1.5}");
  Rec empty;
  out.Clear();
  empty->SaveAsTextual(out, 0, 3);
  EXPECT_EQ(out.Str(), "Line_1{}");
}

TEST(ZOTechAttribute, SpecialDoublesAndExtremes) {
  Rec r;
  ZOTechMeta nan("nan", 3), inf("inf", 3), big("big", 2);
  r->SetDouble(nan, std::numeric_limits<double>::quiet_NaN(), 1);
  r->SetDouble(inf, -std::numeric_limits<double>::infinity(), 1);
  r->SetLong(big, std::numeric_limits<long long>::max(), 1);
  double d;
  long long l;
  ASSERT_EQ(r->GetDouble(nan, d), 0);
  EXPECT_TRUE(std::isnan(d));
  ASSERT_EQ(r->GetDouble(inf, d), 0);
  EXPECT_EQ(d, -std::numeric_limits<double>::infinity());
  ASSERT_EQ(r->GetLong(big, l), 0);
  EXPECT_EQ(l, std::numeric_limits<long long>::max());
}

// Random sets, replaces and keeps against a plain model: catches any slip in
// how values are placed and moved inside the record.
TEST(ZOTechAttribute, AgreesWithAModelUnderRandomChanges) {
  struct Value {
    int type;
    std::string text;
    long long l;
  };
  std::vector<ZOTechMeta> metas;
  for (int i = 0; i < 12; ++i) metas.emplace_back("m" + std::to_string(i), i % 3 == 0 ? 2 : 5);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 50; ++round) {
    Rec r;
    std::vector<std::pair<int, Value>> model;  // insertion order
    for (int step = 0; step < 200; ++step) {
      int k = static_cast<int>(next() % metas.size());
      int replace = static_cast<int>(next() % 2);
      Value v;
      long rc;
      if (next() % 3 == 0) {
        v = {ZOTFormatLong, "", static_cast<long long>(next()) << 20};
        rc = r->SetLong(metas[k], v.l, replace);
      } else {
        v = {ZOTFormatUnicode, std::string(next() % 40, static_cast<char>('a' + step % 26)), 0};
        rc = r->SetUnicode(metas[k], std::string_view(v.text), replace);
      }
      auto it = std::find_if(model.begin(), model.end(), [k](auto& p) { return p.first == k; });
      if (it == model.end()) {
        EXPECT_EQ(rc, 0);
        model.emplace_back(k, v);
      } else if (replace) {
        EXPECT_EQ(rc, 0);
        it->second = v;
      } else {
        EXPECT_EQ(rc, 1);
      }
    }
    Rec copy;
    copy->CopyTechValue(*r.r, 0);
    for (ZOTechAttribute* rec : {r.r.get(), copy.r.get()}) {
      ASSERT_EQ(rec->SizeOfValue(), static_cast<int>(model.size()));
      for (size_t i = 0; i < model.size(); ++i) {
        const ZOTechMeta& m = metas[model[i].first];
        EXPECT_EQ(rec->GetRole(static_cast<int>(i + 1)), m);
        ZOTUnicodeString s;
        long long l;
        if (model[i].second.type == ZOTFormatUnicode) {
          ASSERT_EQ(rec->GetUnicode(m, s), 0);
          EXPECT_EQ(s.Str(), model[i].second.text);
        } else {
          ASSERT_EQ(rec->GetLong(m, l), 0);
          EXPECT_EQ(l, model[i].second.l);
        }
      }
    }
  }
}

// Slots are varints: descriptor ids and sizes across their byte boundaries
// (ids past 2^14, sizes past 2^4, 2^11 and 2^18 once shifted by the type)
// keep every value, in order, also when one in the middle changes size.
TEST(ZOTechAttribute, LargeIdsAndSizesKeepTheirValues) {
  std::vector<ZOTechMeta> metas;
  for (int i = 0; metas.empty() || metas.back().Id() < (1u << 15); ++i) {
    metas.emplace_back("wide" + std::to_string(i), ZOTFormatUnicode, 1);
  }
  const size_t sizes[] = {0, 15, 16, 2047, 2048, 300000, 1};
  const ZOTechMeta picked[] = {metas[0],
                               metas[100],
                               metas[metas.size() / 2],
                               metas[20000],
                               metas[metas.size() - 3],
                               metas[metas.size() - 2],
                               metas.back()};
  Rec r;
  std::vector<std::string> texts;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    texts.emplace_back(sizes[i], static_cast<char>('a' + i));
    ASSERT_EQ(r->SetUnicode(picked[i], std::string_view(texts[i]), 0), 0);
  }
  auto check = [&] {
    ASSERT_EQ(r->SizeOfValue(), static_cast<int>(std::size(sizes)));
    size_t i = 0;
    r->VisitValues([&](uint32_t id, uint8_t type, std::string_view v) {
      EXPECT_EQ(id, picked[i].Id());
      EXPECT_EQ(type, ZOTFormatUnicode);
      EXPECT_EQ(v, texts[i]);
      ++i;
    });
    EXPECT_EQ(i, std::size(sizes));
    for (size_t k = 0; k < std::size(sizes); ++k) {
      std::string_view v;
      ASSERT_TRUE(r->FindText(picked[k], v));
      EXPECT_EQ(v, texts[k]);
      EXPECT_EQ(r->GetRole(static_cast<int>(k + 1)), picked[k]);
    }
  };
  check();
  texts[3] = std::string(70000, 'z');  // 2047 bytes become 70000
  ASSERT_EQ(r->SetUnicode(picked[3], std::string_view(texts[3]), 1), 0);
  check();
  texts[5] = "short";
  ASSERT_EQ(r->SetUnicode(picked[5], std::string_view(texts[5]), 1), 0);
  check();
  // A value replaced by a view of the record's own bytes.
  std::string_view own;
  ASSERT_TRUE(r->FindText(picked[1], own));
  texts[6] = std::string(own);
  ASSERT_EQ(r->SetUnicode(picked[6], own, 1), 0);
  check();
}

// Shared values stand first, are read like own ones, are never duplicated,
// and a setter that replaces one gives the record its own copies.
TEST(ZOTechAttribute, SharedValuesStandFirstAndCopyOnReplace) {
  const ZOTechMeta key("Framework", ZOTFormatUnicode, 1), own("ELPS(ms)", ZOTFormatUnicode, 1);
  ZOTRef<ZOTechAttribute> keys = ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute(""));
  keys->SetUnicode(key, std::string_view("FwGeom.tst"), 0);
  keys->SetLong(kLong, 7, 0);

  Rec a, b;
  ASSERT_TRUE(a->ShareValues(keys.get()));
  ASSERT_TRUE(b->ShareValues(keys.get()));
  EXPECT_FALSE(a->ShareValues(keys.get())) << "shares one group at most";
  EXPECT_FALSE(keys->ShareValues(a.r.get())) << "a shared group shares nothing itself";
  EXPECT_EQ(a->SetUnicode(own, std::string_view("40"), 0), 0);
  EXPECT_FALSE(b->ShareValues(keys.get()));
  Rec c;
  c->SetUnicode(own, std::string_view("1"), 0);
  EXPECT_FALSE(c->ShareValues(keys.get())) << "only a record without values shares";

  EXPECT_EQ(a->SizeOfValue(), 3);
  EXPECT_EQ(a->GetRole(1), key);
  EXPECT_EQ(a->GetRole(2), kLong);
  EXPECT_EQ(a->GetRole(3), own);
  ZOTechSetOfChar text;
  a->SaveAsTextual(text, 0, 0);
  EXPECT_EQ(text.Str(), "Line_1{Framework=FwGeom.tst;Count=7;ELPS(ms)=40}");
  EXPECT_EQ(a->SetUnicode(key, std::string_view("other"), 0), 1) << "a shared value is held";
  EXPECT_TRUE(a->HasValue(key));

  // A copy shares the same group; replacing in one record leaves the others.
  Rec copy;
  copy->CopyTechValue(*a.r, 0);
  EXPECT_EQ(a->SetUnicode(key, std::string_view("FwMesh.tst"), 1), 0);
  std::string_view v;
  ASSERT_TRUE(a->FindText(key, v));
  EXPECT_EQ(v, "FwMesh.tst");
  ASSERT_TRUE(b->FindText(key, v));
  EXPECT_EQ(v, "FwGeom.tst");
  ASSERT_TRUE(copy->FindText(key, v));
  EXPECT_EQ(v, "FwGeom.tst");
  ASSERT_TRUE(keys->FindText(key, v));
  EXPECT_EQ(v, "FwGeom.tst");
  text.Clear();
  a->SaveAsTextual(text, 0, 0);
  EXPECT_EQ(text.Str(), "Line_1{Framework=FwMesh.tst;Count=7;ELPS(ms)=40}") << "order kept";
  text.Clear();
  copy->SaveAsTextual(text, 0, 0);
  EXPECT_EQ(text.Str(), "Line_1{Framework=FwGeom.tst;Count=7;ELPS(ms)=40}");
  long long l = 0;
  EXPECT_EQ(b->GetLong(kLong, l), 0);
  EXPECT_EQ(l, 7);
}

// Threads that hold the same names at once, each in its own order, all get
// the one shared copy of each (run under ThreadSanitizer in CI).
TEST(ZOTechAttribute, NamesHeldAtOnceOnManyThreadsAreOneCopy) {
  constexpr int kThreads = 8, kNames = 500;
  std::vector<std::vector<const std::string*>> held(kThreads,
                                                    std::vector<const std::string*>(kNames));
  // The records live to the end: a name past the table's bound would be the
  // record's own copy.
  std::vector<std::vector<ZOTRef<ZOTechAttribute>>> records(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &held, &records] {
      for (int k = 0; k < kNames; ++k) {
        const int n = (t % 2 == 0) ? k : kNames - 1 - k;
        records[t].push_back(
            ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute("Shared_" + std::to_string(n))));
        held[t][n] = &records[t].back()->Name();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int n = 0; n < kNames; ++n) {
    ASSERT_EQ(*held[0][n], "Shared_" + std::to_string(n));
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(held[t][n], held[0][n]) << "name " << n;
  }
}

// Names are held once per text, across threads, and a record made past the
// bound of shared names keeps its own copy: every record gives its own name,
// whichever way it is held (ASan checks the copies are freed).
TEST(ZOTechAttribute, NamesHeldOnceAndStillTheirOwn) {
  ZOTRef<ZOTechAttribute> a = ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute("1Category"));
  ZOTRef<ZOTechAttribute> b = ZOTRef<ZOTechAttribute>::Adopt(
      ZOTechAttribute::NewWithRoom(std::string_view("1Category"), 16));
  EXPECT_EQ(&a->Name(), &b->Name());
  EXPECT_EQ(ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute(""))->Name(), "");

  std::vector<ZOTRef<ZOTechAttribute>> many;
  auto make = [&many](int n) {
    const std::string name = "Many_" + std::to_string(n);
    many.push_back(ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute(name)));
    return name;
  };
  std::thread other([&] {
    ZOTRef<ZOTechAttribute> c = ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute("1Category"));
    EXPECT_EQ(c->Name(), "1Category");
  });
  other.join();
  // More distinct names than the shared copies may number.
  for (int n = 0; n < 70000; ++n) {
    const std::string name = make(n);
    ASSERT_EQ(many.back()->Name(), name);
  }
  for (int n = 0; n < 70000; n += 997) {
    EXPECT_EQ(many[static_cast<size_t>(n)]->Name(), "Many_" + std::to_string(n));
  }
  many.clear();
  EXPECT_EQ(a->Name(), "1Category");
}

// Texts of every short length, side by side in one record, keep their bytes
// (the copy of a short value moves it by pieces that may overlap).
TEST(ZOTechAttribute, TextsOfEveryShortLengthKeepTheirBytes) {
  Rec r;
  std::vector<std::string> texts;
  for (size_t n = 0; n <= 40; ++n) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += static_cast<char>('a' + (n * 7 + i) % 26);
    texts.push_back(t);
    ASSERT_EQ(r->AppendUnicode(ZOTechMeta("Len" + std::to_string(n), ZOTFormatUnicode, 1), t), 0);
  }
  for (size_t n = 0; n <= 40; ++n) {
    std::string_view held;
    ASSERT_TRUE(r->FindText(ZOTechMeta("Len" + std::to_string(n), ZOTFormatUnicode, 1), held));
    EXPECT_EQ(held, texts[n]) << n;
  }
}

// A record keeps its key list as a number: the list it gives back is the one
// interned copy, whichever way it was given and on whichever thread.
TEST(ZOTechAttribute, KeyListsInternedOnceByNumber) {
  static_assert(sizeof(void*) != 8 || sizeof(ZOTechAttribute) <= 56,
                "a record read back is mostly this object: keep it small");
  ZOTListValZOTechMeta keys;
  keys.Append(kText);
  keys.Append(kLong);
  Rec a, b, c;
  EXPECT_EQ(a->PrimaryKey(), nullptr);
  a->SetPrimaryKey(keys);
  const std::vector<ZOTechMeta>* interned = a->PrimaryKey();
  ASSERT_NE(interned, nullptr);
  EXPECT_EQ(*interned, keys.Items());
  EXPECT_EQ(ZOTechAttribute::InternPrimaryKey(keys), interned);
  b->SetPrimaryKey(interned);
  EXPECT_EQ(b->PrimaryKey(), interned);
  // A list that was never interned is, by its content.
  const std::vector<ZOTechMeta> loose = keys.Items();
  c->SetPrimaryKey(&loose);
  EXPECT_EQ(c->PrimaryKey(), interned);
  ZOTListValZOTechMeta other;
  other.Append(kDouble);
  std::thread([&] { c->SetPrimaryKey(other); }).join();
  ASSERT_NE(c->PrimaryKey(), nullptr);
  EXPECT_EQ(*c->PrimaryKey(), other.Items());
  EXPECT_NE(c->PrimaryKey(), interned);
  c->SetPrimaryKey(static_cast<const std::vector<ZOTechMeta>*>(nullptr));
  EXPECT_EQ(c->PrimaryKey(), nullptr);
  EXPECT_EQ(a->PrimaryKey(), interned);
}

// A compact copy of a record built value by value holds the same values in
// the same order, shares what it shares, keeps its name and key list, finds
// its values by descriptor as the source does, and outlives the source and
// its arena; in an arena or on its own.
TEST(ZOTechAttribute, CompactCopyIsTheRecordWithoutItsSpareRoom) {
  ZOTRef<ZOTechAttribute> keys = ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute(""));
  keys->SetUnicode(ZOTechMeta("Framework", ZOTFormatUnicode, 1), std::string_view("FwGeom"), 1);
  ZOTListValZOTechMeta keyList;
  keyList.Append(kText);
  for (const bool inArena : {false, true}) {
    SCOPED_TRACE(inArena ? "in an arena" : "on its own");
    ZOTRef<ZOTechAttribute> copy;
    std::string expected;
    {
      auto arena = std::make_unique<ZOTechArena>(size_t{64} << 10);
      ZOTRef<ZOTechAttribute> source =
          ZOTRef<ZOTechAttribute>::Adopt(ZOTechAttribute::NewWithRoom("2Category", 400));
      ASSERT_TRUE(source->ShareValues(keys.get()));
      source->AppendUnicode(kText, std::string_view("Blend"));
      source->SetLong(kLong, 42, 1);
      source->SetDouble(kDouble, 0.25, 1);
      source->SetUnicode(ZOTechMeta("Empty", ZOTFormatUnicode, 1), std::string_view(""), 1);
      source->SetPrimaryKey(keyList);
      ZOTechSetOfChar text;
      source->SaveAsTextual(text, 0, 0);
      expected = text.Str();
      copy = ZOTRef<ZOTechAttribute>::Adopt(
          ZOTechAttribute::NewCompactCopy(*source, inArena ? arena.get() : nullptr));
      EXPECT_EQ(copy->InArena(), inArena);
      EXPECT_EQ(copy->Name(), "2Category");
      EXPECT_EQ(copy->PrimaryKey(), source->PrimaryKey());
      EXPECT_EQ(copy->SizeOfValue(), source->SizeOfValue());
    }  // the source and the arena go first
    ZOTechSetOfChar text;
    copy->SaveAsTextual(text, 0, 0);
    EXPECT_EQ(text.Str(), expected);
    long long l = 0;
    EXPECT_EQ(copy->GetLong(kLong, l), 0);
    EXPECT_EQ(l, 42);
    ZOTUnicodeString framework;
    EXPECT_EQ(copy->GetUnicode(ZOTechMeta("Framework", ZOTFormatUnicode, 1), framework), 0);
    EXPECT_EQ(framework.Str(), "FwGeom") << "the shared values";
    EXPECT_EQ(copy->SetLong(kLong, 7, 1), 0) << "a compact copy takes new values";
    EXPECT_EQ(copy->SetUnicode(ZOTechMeta("More", ZOTFormatUnicode, 1), std::string_view("x"), 1),
              0);
    EXPECT_EQ(copy->GetLong(kLong, l), 0);
    EXPECT_EQ(l, 7);
  }
}
