// The byte coding of the saved sets and the report stream: 32-bit integers
// as four little-endian bytes, and the variable-length integers of the
// compact set layout (seven bits a byte, low group first, the high bit set
// on every byte but the last).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes `v` into dst[0..3].
inline void ZOTEncodeFixed32(char* dst, uint32_t v) {
  dst[0] = static_cast<char>(v);
  dst[1] = static_cast<char>(v >> 8);
  dst[2] = static_cast<char>(v >> 16);
  dst[3] = static_cast<char>(v >> 24);
}

// The value held in p[0..3].
inline uint32_t ZOTDecodeFixed32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// Appends the four bytes of `v` to `out`.
inline void ZOTPutFixed32(std::string& out, uint32_t v) {
  char b[4];
  ZOTEncodeFixed32(b, v);
  out.append(b, 4);
}

// The number of bytes ZOTEncodeVarint32 writes for `v` (1 to 5).
inline size_t ZOTVarint32Length(uint32_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Writes `v` at `dst`; returns the byte after it.
inline char* ZOTEncodeVarint32(char* dst, uint32_t v) {
  while (v >= 0x80) {
    *dst++ = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  *dst++ = static_cast<char>(v);
  return dst;
}

// Reads a varint that this process wrote (no bound is checked: never for
// outside bytes) and moves `p` past it.
inline uint32_t ZOTDecodeVarint32(const char*& p) {
  uint32_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<uint8_t>(*p++);
    v |= static_cast<uint32_t>(b & 0x7F) << shift;
    if (b < 0x80) return v;
  }
}
