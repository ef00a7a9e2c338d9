/*
 * Checks the stream primitives by writing a sample that holds one of each and reading it back,
 * whole, cut short or altered. SampleStream and ReadSample must list the same fields in the same
 * order, since the format carries no field names or types. The remaining tests build small streams
 * by hand to pin byte order, the lasting failed state, header checks and the behaviour of a stream
 * without an impl.
 */
#include "ZOTMathStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The string gets its full size first, because GetMemoryCopy fills a buffer and does not allocate
// one.
std::string BytesOf(const ZOTMathStream& s) {
  std::string b(s.GetLength(), '\0');
  s.GetMemoryCopy(b.data());
  return b;
}

// Writes one of every primitive inside two nested headers.
std::string SampleStream() {
  ZOTPLXStream out;
  ZOTStreamHeaderPos outer, inner;
  EXPECT_EQ(out.OpenWriteStreamHeader(outer, 1, 1, ""), 0);
  EXPECT_EQ(out.WriteString("path/\xc3\xa9"), 0);
  // The cast selects the char pointer overload, where null is written as an empty text; ReadSample
  // expects that as its second string.
  EXPECT_EQ(out.WriteString(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(out.WriteULong(0xfffffffeu), 0);
  EXPECT_EQ(out.WriteLong(-7), 0);
  EXPECT_EQ(out.OpenWriteStreamHeader(inner, 0, 0, ""), 0);
  EXPECT_EQ(out.WriteUChar("\x00\x01\x02", 3), 0);
  EXPECT_EQ(out.GetImpl()->WriteUnicode(ZOTUnicodeString("uni")), 0);
  EXPECT_EQ(out.CloseWriteStreamHeader(inner, 0, 0, ""), 0);
  EXPECT_EQ(out.CloseWriteStreamHeader(outer, 1, 1, ""), 0);
  return BytesOf(out);
}

// Reads what SampleStream wrote; 0 when everything matched.
long ReadSample(ZOTMathStream& in) {
  // Each step returns its own negative number, so a failing result tells how far reading got.
  ZOTStreamHeaderPos outer, inner;
  std::string a, b;
  uint32_t u = 0;
  int32_t l = 0;
  // The nines differ from the expected 0, 1, 2, so bytes that were never filled in cannot pass.
  unsigned char raw[3] = {9, 9, 9};
  ZOTUnicodeString uni;
  if (in.OpenReadStreamHeader(outer, 1, 1, "") < 0) return -1;
  if (in.ReadString(a) < 0 || a != "path/\xc3\xa9") return -2;
  if (in.ReadString(b) < 0 || !b.empty()) return -3;
  if (in.ReadULong(u) < 0 || u != 0xfffffffeu) return -4;
  if (in.ReadLong(l) < 0 || l != -7) return -5;
  if (in.OpenReadStreamHeader(inner, 0, 0, "") < 0) return -6;
  if (in.ReadUChar(raw, 3) < 0 || raw[0] != 0 || raw[1] != 1 || raw[2] != 2) return -7;
  if (in.GetImpl()->ReadUnicode(uni) < 0 || uni.Str() != "uni") return -8;
  if (in.CloseReadStreamHeader(inner, 0, 0, "") < 0) return -9;
  if (in.CloseReadStreamHeader(outer, 1, 1, "") < 0) return -10;
  return 0;
}

}  // namespace

TEST(ZOTMathStream, PrimitivesRoundTripLittleEndian) {
  std::string bytes = SampleStream();
  // The reader takes over its string, so it gets a copy; bytes is needed again for the view below.
  ZOTPLXStream in{std::string(bytes)};
  EXPECT_EQ(ReadSample(in), 0);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_FALSE(in.Failed());
  ZOTMathStream view(bytes.data(), bytes.size(), nullptr);
  EXPECT_EQ(ReadSample(view), 0);

  // A null impl makes the stream create its own writer.
  ZOTMathStream w(nullptr);
  w.WriteULong(0x04030201u);
  w.WriteLong(-2);
  EXPECT_EQ(BytesOf(w), std::string("\x01\x02\x03\x04\xfe\xff\xff\xff", 8));
}

TEST(ZOTMathStream, EveryTruncationFailsCleanly) {
  std::string bytes = SampleStream();
  // Below 12 bytes the outer header itself is incomplete; from 12 on its length exceeds what is
  // left, so opening it already fails.
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::string cut = bytes.substr(0, n);
    ZOTMathStream in(cut.data(), cut.size(), nullptr);
    EXPECT_LT(ReadSample(in), 0) << n;
    EXPECT_TRUE(in.Failed()) << n;
  }
}

TEST(ZOTMathStream, FailureIsSticky) {
  // The size is given because the text contains zero bytes, and the literal is split because a and
  // b would otherwise be read as hex digits of the last escape.
  std::string bytes(
      "\x05\x00\x00\x00"
      "ab",
      6);  // a text claiming 5 bytes, 2 there
  ZOTMathStream in(bytes.data(), bytes.size(), nullptr);
  std::string t = "unchanged";
  EXPECT_LT(in.ReadString(t), 0);
  EXPECT_EQ(t, "unchanged");
  // Two bytes are still unread, yet a failed stream reports none remaining.
  EXPECT_EQ(in.Remaining(), 0u);
  unsigned char c;
  EXPECT_LT(in.ReadUChar(&c, 1), 0);  // bytes are left, but the stream failed
  uint32_t u;
  EXPECT_LT(in.ReadULong(u), 0);
}

TEST(ZOTMathStream, HeaderChecks) {
  std::string good = SampleStream();
  struct Case {
    size_t at;
    const char* what;
  } cases[] = {{0, "magic"}, {4, "version"}, {8, "length"}};
  for (const Case& c : cases) {
    std::string bad = good;
    // The sample's outer body is 45 bytes, so raising the length's low byte claims 46 and is
    // refused for lack of one byte.
    bad[c.at] = static_cast<char>(bad[c.at] + 1);
    ZOTMathStream in(bad.data(), bad.size(), nullptr);
    EXPECT_LT(ReadSample(in), 0) << c.what;
  }
  // A version other than the one asked for is refused.
  ZOTMathStream in(good.data(), good.size(), nullptr);
  ZOTStreamHeaderPos pos;
  EXPECT_LT(in.OpenReadStreamHeader(pos, 2, 2, ""), 0);
  // Closing before all bracketed bytes were read fails.
  ZOTMathStream early(good.data(), good.size(), nullptr);
  ASSERT_EQ(early.OpenReadStreamHeader(pos, 1, 1, ""), 0);
  // The position is 12, just after the header, while the body ends at 57.
  EXPECT_LT(early.CloseReadStreamHeader(pos, 1, 1, ""), 0);
  // A length that the bytes cannot back.
  ZOTMathStream w(nullptr);
  ZOTStreamHeaderPos wp;
  // The header is left open on purpose: its length is still the placeholder 0 and the stream is
  // just 12 bytes long.
  w.OpenWriteStreamHeader(wp, 0, 0, "");
  std::string b = BytesOf(w);
  b[8] = 1;  // claims one byte, none follows
  ZOTMathStream r(b.data(), b.size(), nullptr);
  EXPECT_LT(r.OpenReadStreamHeader(pos, 0, 0, ""), 0);
}

TEST(ZOTMathStream, DetachedAndReaderMisuse) {
  auto d = ZOTPLXStream::Detached();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetImpl(), nullptr);
  ZOTStreamHeaderPos pos;
  std::string t;
  uint32_t u;
  int32_t l;
  char c;
  EXPECT_LT(d->OpenWriteStreamHeader(pos, 1, 1, ""), 0);
  EXPECT_LT(d->CloseWriteStreamHeader(pos, 1, 1, ""), 0);
  EXPECT_LT(d->OpenReadStreamHeader(pos, 1, 1, ""), 0);
  EXPECT_LT(d->CloseReadStreamHeader(pos, 1, 1, ""), 0);
  EXPECT_LT(d->WriteString("x"), 0);
  EXPECT_LT(d->ReadString(t), 0);
  EXPECT_LT(d->WriteULong(1), 0);
  EXPECT_LT(d->ReadULong(u), 0);
  EXPECT_LT(d->WriteLong(1), 0);
  EXPECT_LT(d->ReadLong(l), 0);
  EXPECT_LT(d->WriteUChar("x", 1), 0);
  EXPECT_LT(d->ReadUChar(&c, 1), 0);
  EXPECT_EQ(d->GetLength(), 0u);
  EXPECT_TRUE(d->Failed());
  d->GetMemoryCopy(&c);  // nothing to copy, no crash

  // Writing into a reader fails rather than changing its bytes.
  std::string bytes = "abcd";
  ZOTMathStream r(bytes.data(), bytes.size(), nullptr);
  EXPECT_LT(r.WriteULong(1), 0);
  EXPECT_EQ(bytes, "abcd");

  // A writer's bytes can be read back through a reader that owns a copy.
  ZOTPLXStream w;
  w.WriteString("owned");
  ZOTPLXStream back(BytesOf(w));
  EXPECT_EQ(back.ReadString(t), 0);
  EXPECT_EQ(t, "owned");
  // A short owned buffer (small-string storage) is read correctly too.
  ZOTPLXStream small(std::string("\x01\x00\x00\x00z", 5));
  EXPECT_EQ(small.ReadString(t), 0);
  EXPECT_EQ(t, "z");
}
