#include "ZOTechArena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Piece {
  char* p;
  uint16_t place;
  size_t size;
};

// Pieces of several sizes, each filled with its own byte.
std::vector<Piece> Fill(ZOTechArena& arena, int n) {
  std::vector<Piece> pieces;
  for (int i = 0; i < n; ++i) {
    const size_t size = 1 + static_cast<size_t>(i * 37 % 300);
    uint16_t place = 0;
    char* p = static_cast<char*>(arena.Allocate(size, place));
    EXPECT_NE(p, nullptr) << i;
    if (!p) break;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << i;
    EXPECT_NE(place, 0) << i;
    std::memset(p, static_cast<char>(i), size);
    pieces.push_back(Piece{p, place, size});
  }
  return pieces;
}

void ExpectIntact(const std::vector<Piece>& pieces) {
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    for (size_t k = 0; k < piece.size; ++k) {
      ASSERT_EQ(piece.p[k], static_cast<char>(i)) << i << " " << k;
    }
  }
}

}  // namespace

// Pieces do not overlap and are freed in any order, before or after the
// arena goes: every block goes with its last piece (AddressSanitizer and
// LeakSanitizer see a piece used after it went, or a block never freed).
TEST(ZOTechArena, PiecesFreedInAnyOrderAroundTheArena) {
  for (int order = 0; order < 3; ++order) {
    std::vector<Piece> pieces;
    {
      ZOTechArena arena(200 << 10);
      pieces = Fill(arena, 3000);  // several blocks
      ExpectIntact(pieces);
      // Some go while the arena is still placing in their block.
      for (size_t i = pieces.size() - 1; i > pieces.size() - 10; --i) {
        ZOTechArena::Free(pieces[i].p, pieces[i].place, pieces[i].size);
      }
      pieces.resize(pieces.size() - 9);
    }
    ExpectIntact(pieces);
    const size_t n = pieces.size();
    for (size_t k = 0; k < n; ++k) {
      // forward, backward, and a stride across the blocks
      const size_t i = order == 0 ? k : order == 1 ? n - 1 - k : k * 7919 % n;
      ZOTechArena::Free(pieces[i].p, pieces[i].place, pieces[i].size);
    }
  }
}

// What the arena does not place: a piece larger than a block, anything of a
// small reading. An empty arena frees nothing.
TEST(ZOTechArena, LargePiecesAndSmallReadingsAreLeftToTheCaller) {
  uint16_t place = 0;
  ZOTechArena arena(1 << 20);
  EXPECT_EQ(arena.Allocate(ZOTechArena::kMaxBlock, place), nullptr);
  void* p = arena.Allocate(ZOTechArena::kMaxBlock / 2, place);
  EXPECT_NE(p, nullptr);
  if (p) ZOTechArena::Free(p, place, ZOTechArena::kMaxBlock / 2);
  ZOTechArena small(ZOTechArena::kMinReading - 1);
  EXPECT_EQ(small.Allocate(16, place), nullptr);
  ZOTechArena unused(1 << 20);
}

// Past its estimate, an arena still places everything, in a few more blocks.
TEST(ZOTechArena, AnEstimateTooSmallStillPlacesEverything) {
  std::vector<Piece> pieces;
  {
    ZOTechArena arena(ZOTechArena::kMinReading);
    pieces = Fill(arena, 5000);
    EXPECT_EQ(pieces.size(), 5000u);
  }
  ExpectIntact(pieces);
  for (const Piece& piece : pieces) ZOTechArena::Free(piece.p, piece.place, piece.size);
}

// The pieces of one block freed on several threads at once (ThreadSanitizer
// sees a count that is not shared safely).
TEST(ZOTechArena, PiecesFreedOnSeveralThreads) {
  std::vector<Piece> pieces;
  {
    ZOTechArena arena(100 << 10);
    pieces = Fill(arena, 4000);
  }
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&pieces, t] {
      for (size_t i = t; i < pieces.size(); i += 4) {
        ZOTechArena::Free(pieces[i].p, pieces[i].place, pieces[i].size);
      }
    });
  }
  for (std::thread& t : threads) t.join();
}
