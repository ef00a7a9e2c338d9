/*
 * Pins the exact bytes of the fixed and variable length 32-bit encodings, then decodes them again,
 * so that a change of layout shows even when both directions still agree.
 */
#include "ZOTCoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(Coding, Fixed32IsLittleEndianAndRoundTrips) {
  std::string out;
  // The low byte goes first: 5A, 4F, 54, 48 are Z, O, T, H.
  ZOTPutFixed32(out, 0x48544F5Au);
  EXPECT_EQ(out, "ZOTH");
  for (uint32_t v : {0u, 1u, 0x7Fu, 0x80u, 0xFFu, 0x100u, 0x01020304u, 0x80000000u, 0xFFFFFFFFu}) {
    char b[4];
    ZOTEncodeFixed32(b, v);
    EXPECT_EQ(ZOTDecodeFixed32(b), v) << v;
  }
  const char high[4] = {'\xFF', '\xFE', '\x80', '\x81'};
  EXPECT_EQ(ZOTDecodeFixed32(high), 0x8180FEFFu);  // no sign extension of bytes
}

TEST(Coding, Varint32LengthsAndBytes) {
  // Seven bits a byte, lowest first, the high bit meaning more follow: 300 is 2 * 128 + 44, so AC
  // then 02.
  struct Case {
    uint32_t v;
    std::string bytes;
  } cases[] = {{0, std::string(1, '\0')},
               {1, "\x01"},
               {0x7F, "\x7F"},
               {0x80, "\x80\x01"},
               {300, "\xAC\x02"},
               {0x3FFF, "\xFF\x7F"},
               {0x4000, "\x80\x80\x01"},
               {0xFFFFFFFFu, "\xFF\xFF\xFF\xFF\x0F"}};
  for (const Case& c : cases) {
    char b[5];
    const char* end = ZOTEncodeVarint32(b, c.v);
    const char* begin = b;
    EXPECT_EQ(std::string(begin, end), c.bytes) << c.v;
    EXPECT_EQ(ZOTVarint32Length(c.v), c.bytes.size()) << c.v;
    const char* read = begin;
    EXPECT_EQ(ZOTDecodeVarint32(read), c.v) << c.v;
    EXPECT_EQ(read, end) << c.v;
  }
}

}  // namespace
