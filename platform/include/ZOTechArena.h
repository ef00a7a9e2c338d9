// ZOTechArena: places the records of one reading (ZOTechSet::Open) side by
// side in a few blocks instead of one heap allocation each: no allocator
// header per record, and one free per block rather than per record.
//
// Each record stays an independent element: it gives its memory back with
// Free when it goes, whenever and on whatever thread that is, and a block is
// freed once the arena has left it and its last record is gone. Records may
// thus outlive the arena and be shared into other sets.
//
// Blocks are sized from the bytes the reading expects its records to take,
// so that a small reading does not keep a large, mostly empty block; a
// reading that expects less than kMinReading places nothing (its few records
// cost more in a block's rounding than in their own allocations).
// Under valgrind the arena places nothing (Allocate gives null, the caller
// allocates on its own), so that memcheck sees every record; under
// AddressSanitizer the unused and freed bytes of a block are poisoned and
// every record is followed by a poisoned gap.
#pragma once

#include <cstddef>
#include <cstdint>

class ZOTechArena {
 public:
  // `expected`: the bytes that the records are likely to take in all (an
  // estimate; 0 when unknown).
  explicit ZOTechArena(size_t expected);
  ZOTechArena(const ZOTechArena&) = delete;
  ZOTechArena& operator=(const ZOTechArena&) = delete;
  // Leaves the current block (freed at once when it holds no record).
  ~ZOTechArena();

  // `bytes` bytes aligned for any record, and in `place` (never 0) what
  // Free needs to find their block; or null when they do not fit in a
  // block, when a block cannot be had, for a small reading or under
  // valgrind: the caller then allocates them on its own. Not thread-safe:
  // one reading, one thread.
  void* Allocate(size_t bytes, uint16_t& place);
  // Gives back the `bytes` at `p`, which Allocate returned with that size
  // and `place`. Thread-safe.
  static void Free(void* p, uint16_t place, size_t bytes);
  // Marks `bytes` at `p`, inside memory from Allocate, as no longer used
  // (a record's room whose values moved out). Only poisons them under
  // AddressSanitizer; the memory goes with Free.
  static void Retire(void* p, size_t bytes);

  // Blocks are at most this large (a place counts 8-byte steps from the
  // block's start in 16 bits).
  static constexpr size_t kMaxBlock = size_t{64} << 10;
  static constexpr size_t kMinBlock = size_t{1} << 10;  // and the rounding of sizes
  static constexpr size_t kMinReading = size_t{4} << 10;

 private:
  struct Block;
  static void FreeBlock(Block* b);
  void Leave();

  size_t expected_;
  size_t given_ = 0;  // bytes handed out so far, gaps included
  Block* block_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  uint32_t placed_ = 0;  // allocations in block_
  bool bypass_;
};
