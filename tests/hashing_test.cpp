/*
 * Pins the arithmetic that places a word in the table to values written out as literals. A word is
 * folded into an unsigned 32-bit sum, the sum is reduced to a home bucket, and each probe after a
 * collision gets an offset from its number and the table size. The early tests are tables of cases
 * run in a loop, and the later ones check properties of whole offset sequences. The last captures
 * what a probe writes as well as what it returns.
 */
#include "hashing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

struct FoldCase {
  std::string word;
  std::uint32_t folded;
};

TEST(Fold, SumsLittleEndianGroupsWithSignExtendedBytes) {
  // The `s` suffix on the word with a zero byte keeps all three bytes; a plain literal would end
  // at the zero and test only "a".
  const std::vector<FoldCase> cases = {
      {"", 0},
      {"cat", 0x746163},
      {"act", 0x746361},
      {"abc", 0x636261},
      // The fifth byte lands unshifted in the lowest lane again.
      {"abcde", 0x646362C6},
      {"abcdefgh", 0x64636261U + 0x68676665U},
      {"a\0b"s, 0x620061},
      {"\x7F", 0x7F},
      // Bytes of 0x80 and above fill every bit above their lane.
      {"\x80", 0xFFFFFF80},
      {"\xC3\xA9", 0xFFFFA8C3},
      // The sum wraps modulo 2^32.
      {"\xFF\xFF\xFF\xFF", 0xFEFEFEFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fold(c.word), c.folded) << "word \"" << c.word << '"';
  }
}

struct HashCase {
  std::string word;
  std::int32_t n;
  std::int32_t bucket;
};

TEST(MyHash, ReducesTheFoldedValueUnsigned) {
  // "cat" folds to 7627107, which gives 7 for n = 10 and 3 for n = 8. "act" folds to another
  // value, 7627617, yet shares bucket 7.
  const std::vector<HashCase> cases = {
      {"", 1, 0},
      {"", 10, 0},
      {"", 2147483647, 0},
      {"cat", 10, 7},
      {"cat", 8, 3},
      {"act", 10, 7},
      {"abc", 10, 9},
      {"abc", 8, 1},
      {"abcde", 10, 0},
      {"cat", 1, 0},
      // 0xFFFFA8C3 is 4294944963: a signed reduction would give -3, bytes
      // taken without sign extension would give 9.
      {"\xC3\xA9", 10, 3},
      {"\xC3\xA9", 2147483647, 2147461316},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(myHash(c.word, c.n), c.bucket)
        << "word \"" << c.word << "\", n = " << c.n;
  }
}

std::vector<std::int32_t> offsets(std::int32_t count, std::int32_t M) {
  std::vector<std::int32_t> result;
  // Probes count from 1, so index i holds the offset of probe i + 1. A count of 0 gives an empty
  // vector.
  for (std::int32_t collisions = 1; collisions <= count; ++collisions) {
    result.push_back(probeOffset(collisions, M));
  }
  return result;
}

struct OffsetCase {
  std::int32_t M;
  std::vector<std::int32_t> offsets;
};

TEST(ProbeOffset, IsTheTriangularNumberModuloTheSize) {
  const std::vector<OffsetCase> cases = {
      {8, {1, 3, 6, 2, 7, 5, 4, 4}},
      {16, {1, 3, 6, 10, 15, 5, 12, 4, 13, 7, 2, 14, 11, 9, 8}},
      {10, {1, 3, 6, 0, 5, 1, 8, 6, 5, 5, 6, 8, 1, 5, 0, 6, 3, 1, 0, 0}},
      {1, {0, 0, 0, 0}},
      {2147483647, {1, 3, 6, 10, 15}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offsets(static_cast<std::int32_t>(c.offsets.size()), c.M),
              c.offsets)
        << "M = " << c.M;
  }
}

TEST(ProbeOffset, LargestProbeNumberDoesNotOverflow) {
  // 9999 * 10000 / 2 = 49995000.
  EXPECT_EQ(probeOffset(9999, 2147483647), 49995000);
  // The same 49995000 ends in 0, so size 10 leaves nothing.
  EXPECT_EQ(probeOffset(9999, 10), 0);
}

TEST(ProbeOffset, SizeTenRepeatsWithPeriodTwentyAndMissesFourOffsets) {
  const auto seq = offsets(200, 10);
  // Twenty probes on, the triangular number has grown by 20c + 210, a multiple of 10, so the
  // remainder repeats.
  for (std::size_t i = 20; i < seq.size(); ++i) {
    ASSERT_EQ(seq[i], seq[i - 20]) << "probe " << i + 1;
  }
  EXPECT_EQ(std::set<std::int32_t>(seq.begin(), seq.end()),
            (std::set<std::int32_t>{0, 1, 3, 5, 6, 8}));
}

// The probe limit is only safe for power-of-two sizes because the offsets of
// probes 1 to M - 1 are then the numbers 1 to M - 1, each exactly once.
TEST(ProbeOffset, PowerOfTwoSizesVisitEverySlotOnce) {
  for (std::int32_t M = 1; M <= 8192; M *= 2) {
    // Size 1 asks for no probes and passes on an empty sequence.
    const auto seq = offsets(M - 1, M);
    const std::set<std::int32_t> distinct(seq.begin(), seq.end());
    EXPECT_EQ(distinct.size(), seq.size()) << "M = " << M;
    EXPECT_EQ(distinct.count(0), 0U) << "M = " << M;
  }
}

// Keeps every piece it is sent, with its kind.
class Pieces : public Output {
 public:
  std::vector<std::pair<Piece, std::string>> sent;

 protected:
  void send(Piece piece, std::string_view bytes) override {
    // The pair stores its own string, so the record doesn't depend on the viewed bytes after the
    // call.
    sent.emplace_back(piece, bytes);
  }
};

TEST(QuadraticProbing, WritesOneTraceLineAndGivesTheOffset) {
  Pieces out;
  std::vector<std::int32_t> got;
  for (const auto& [collisions, M] :
       std::vector<std::pair<std::int32_t, std::int32_t>>{
           {1, 1}, {2, 16}, {3, 10}, {9999, 3}}) {
    got.push_back(quadraticProbing(collisions, M, out));
  }
  EXPECT_EQ(got, (std::vector<std::int32_t>{0, 3, 6, 0}));
  const std::pair<Piece, std::string> trace{Piece::trace,
                                            "probing after collision... \n"};
  // Comparing the whole vector also fails if a call splits its line or sends an extra piece.
  EXPECT_EQ(out.sent, (std::vector<std::pair<Piece, std::string>>(4, trace)));
}

}  // namespace
