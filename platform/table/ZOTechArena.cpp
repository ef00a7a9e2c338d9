// ZOTechArena: blocks of records with a count of the live ones.
//
// A block begins with its header; allocations follow, each rounded up to 8
// bytes. The header's count starts at kHeld, which stands for the arena's
// own hold and for every allocation it will make there; leaving the block
// takes back kHeld less the allocations made, and each Free takes one, so
// the count reaches zero exactly when the arena has left and every record is
// gone, in whatever order that happens. The arena counts its allocations
// itself: placing a record costs no atomic operation.
#include "ZOTechArena.h"

#include <algorithm>
#include <atomic>
#include <new>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#define ASAN_UNPOISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#ifndef RUNNING_ON_VALGRIND
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kGap = 16;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kGap = 16;
#else
constexpr size_t kGap = 0;
#endif
#else
constexpr size_t kGap = 0;
#endif

constexpr uint32_t kHeld = uint32_t{1} << 31;

constexpr size_t kHeader = 8;  // the Block; records keep their 8-byte alignment
static_assert(ZOTechArena::kMaxBlock / 8 < kHeld, "a block's allocations are counted below kHeld");
static_assert(ZOTechArena::kMaxBlock / 8 <= UINT16_MAX, "a place is 16 bits");

constexpr size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

struct ZOTechArena::Block {
  std::atomic<uint32_t> live{kHeld};
  uint32_t size;
};

void ZOTechArena::FreeBlock(Block* b) {
  static_assert(sizeof(Block) <= kHeader);
  const size_t size = b->size;
  b->~Block();
  ASAN_UNPOISON_MEMORY_REGION(b, size);
  ::operator delete(static_cast<void*>(b));
}

ZOTechArena::ZOTechArena(size_t expected)
    : expected_(expected), bypass_(expected < kMinReading || RUNNING_ON_VALGRIND != 0) {}

ZOTechArena::~ZOTechArena() { Leave(); }

void ZOTechArena::Leave() {
  if (!block_) return;
  const uint32_t drop = kHeld - placed_;
  if (block_->live.fetch_sub(drop, std::memory_order_acq_rel) == drop) FreeBlock(block_);
  block_ = nullptr;
  next_ = end_ = nullptr;
  placed_ = 0;
}

void* ZOTechArena::Allocate(size_t bytes, uint16_t& place) {
  const size_t need = RoundUp(bytes, 8) + kGap;
  if (bypass_ || need > kMaxBlock - kHeader) return nullptr;
  if (static_cast<size_t>(end_ - next_) < need) {
    // A block for what is still expected, within its bounds; past the
    // estimate, an eighth of what was given so far (a few more blocks at
    // most, each mostly used).
    const size_t left = expected_ > given_ ? expected_ - given_ : given_ / 8;
    const size_t size =
        std::clamp(RoundUp(kHeader + std::max(left, need), kMinBlock), kMinBlock, kMaxBlock);
    void* raw = ::operator new(size, std::nothrow);
    if (!raw) return nullptr;
    Leave();
    block_ = new (raw) Block;
    block_->size = static_cast<uint32_t>(size);
    next_ = static_cast<char*>(raw) + kHeader;
    end_ = static_cast<char*>(raw) + size;
    ASAN_POISON_MEMORY_REGION(next_, static_cast<size_t>(end_ - next_));
  }
  char* p = next_;
  place = static_cast<uint16_t>((p - reinterpret_cast<char*>(block_)) / 8);
  next_ += need;
  given_ += need;
  ++placed_;
  ASAN_UNPOISON_MEMORY_REGION(p, bytes);
  return p;
}

void ZOTechArena::Free(void* p, uint16_t place, size_t bytes) {
  ASAN_POISON_MEMORY_REGION(p, bytes);
  auto* b = reinterpret_cast<Block*>(static_cast<char*>(p) - size_t{place} * 8);
  if (b->live.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeBlock(b);
}

void ZOTechArena::Retire(void* p, size_t bytes) {
  ASAN_POISON_MEMORY_REGION(p, bytes);
  (void)p;
  (void)bytes;
}
