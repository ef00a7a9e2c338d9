// Fuzz target for the readers of outside bytes in the table library:
// ZOTechSet::Open on the whole input, and a walk of the stream primitives in
// the order a report stream is read. Whatever the bytes, nothing may read out
// of bounds or allocate from an unchecked length; a set that opens must save
// back to bytes that open to the same set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZOTMathStream.h"
#include "ZOTechSet.h"

namespace {

std::string Saved(const ZOTechSet& s) {
  ZOTMathStream out(nullptr);
  if (s.Save(out) != 0) std::abort();
  std::string b(out.GetLength(), '\0');
  out.GetMemoryCopy(b.data());
  return b;
}

void OpenSet(const uint8_t* data, size_t size) {
  ZOTRef<ZOTechSet> set = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet("DataLinks"));
  ZOTMathStream in(data, size, nullptr);
  if (set->Open(nullptr, in) < 0) {
    if (set->SizeOfValue() != 0 || set->Name() != "DataLinks") std::abort();  // failed but added
    return;
  }
  std::string once = Saved(*set);
  ZOTRef<ZOTechSet> again = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet(""));
  ZOTMathStream in2(once.data(), once.size(), nullptr);
  if (again->Open(nullptr, in2) != 0 || Saved(*again) != once) std::abort();
  set->Empty();
  again->Empty();
}

// Reads like a report stream: a header, texts, counts of texts, blocks of
// bytes; every count is checked against the bytes left before use.
void WalkPrimitives(const uint8_t* data, size_t size) {
  ZOTMathStream in(data, size, nullptr);
  ZOTStreamHeaderPos outer;
  if (in.OpenReadStreamHeader(outer, 1, 1, "") < 0) return;
  std::string text;
  for (int i = 0; i < 3; ++i) in.ReadString(text);
  uint32_t count = 0;
  if (in.ReadULong(count) == 0)
    for (uint32_t i = 0; i < count && !in.Failed(); ++i) {
      ZOTUnicodeString u;
      in.GetImpl()->ReadUnicode(u);
    }
  int32_t blocks = 0;
  if (in.ReadLong(blocks) == 0)
    for (int32_t i = 0; i < blocks && !in.Failed(); ++i) {
      ZOTStreamHeaderPos pos;
      int32_t n = 0;
      if (in.OpenReadStreamHeader(pos, 0, 0, "") < 0 || in.ReadLong(n) < 0) break;
      if (n > 0) {
        if (static_cast<size_t>(n) > in.Remaining()) break;
        std::vector<unsigned char> bytes(static_cast<size_t>(n));
        if (in.ReadUChar(bytes.data(), bytes.size()) < 0) break;
        OpenSet(bytes.data(), bytes.size());
      }
      in.CloseReadStreamHeader(pos, 0, 0, "");
    }
  in.CloseReadStreamHeader(outer, 1, 1, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OpenSet(data, size);
  WalkPrimitives(data, size);
  return 0;
}
