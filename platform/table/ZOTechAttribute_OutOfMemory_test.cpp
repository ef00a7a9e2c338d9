// ZOTechAttribute under allocations that fail. Apart from its other tests,
// which also run under ThreadSanitizer, whose runtime owns operator new.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string_view>

#include "ZOTAllocFault.h"
#include "ZOTechAttribute.h"

namespace {

const ZOTechMeta kText("Name", ZOTFormatUnicode, 1);

}  // namespace

// The size hint says when the room cannot be had (too large for a record,
// or no memory), leaves the record as it was, and never throws.
TEST(ZOTechAttributeOutOfMemory, ReserveValuesFailsWithoutChange) {
  ZOTechAttribute r(std::string_view("r"));
  ASSERT_EQ(r.SetUnicode(kText, "kept", 0), 0);
  EXPECT_FALSE(r.ReserveValues(std::numeric_limits<size_t>::max() / 2, 0));
  EXPECT_FALSE(r.ReserveValues(1, size_t{1} << 33));
  EXPECT_FALSE(r.ReserveValues(size_t{1} << 31, 0));
  {
    ZOTAllocFault noMemory({.first = 1, .count = -1});
    EXPECT_FALSE(r.ReserveValues(100, 1 << 20));
  }
  EXPECT_TRUE(r.ReserveValues(100, 1 << 20));
  std::string_view text;
  ASSERT_TRUE(r.FindText(kText, text));
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(r.SizeOfValue(), 1);
}
