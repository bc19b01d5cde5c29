#include "show/reach.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dialogue.h"
#include "hashing.h"
#include "table.h"

namespace {

using Slots = std::vector<std::int32_t>;

// How a case's table is filled before the extra slots are stored.
enum class Fill {
  none,
  // The home slot and the slots of probes 1 to probeLimit - 2: the table as
  // an insertion that gave up leaves it.
  examined,
};

Table filled(std::int32_t M, std::int32_t home, Fill fill, const Slots& extra) {
  Table keys = makeTable(M);
  const auto put = [&](std::int32_t slot) {
    if (isFree(keys, slot)) {
      store(keys, slot, "w");
    }
  };
  if (fill == Fill::examined) {
    put(home);
    for (std::int32_t n = 1; n <= probeLimit - 2; ++n) {
      put((home + probeOffset(n, M)) % M);
    }
  }
  for (const std::int32_t slot : extra) {
    put(slot);
  }
  return keys;
}

struct Case {
  std::string name;
  std::int32_t M;
  std::int32_t home;
  Fill fill;
  Slots extra;
  std::int32_t freeSlots;
  std::int32_t examinedOffsets;
  std::int32_t triangularOffsets;
  std::int32_t unreachable;
  Slots unreachableExamples;
  std::int32_t beyondLimit;
  Slots beyondLimitExamples;
  std::int32_t examinedFree;
  Slots examinedFreeExamples;
};

// The figures were worked out from the definition, apart from the program:
// T(n) mod M over n = 0 to 2M - 1 for the reachable offsets, over n = 0 to
// probeLimit - 2 for the examined ones.
const std::vector<Case> cases = {
    // One slot: every probe lands on it.
    {"OneSlotFull", 1, 0, Fill::examined, {}, 0, 1, 1, 0, {}, 0, {}, 0, {}},
    {"OneSlotFree", 1, 0, Fill::none, {}, 1, 1, 1, 0, {}, 0, {}, 1, {0}},
    // M = 3 gives the offsets 0 and 1 only.
    {"ThreeFromZero", 3, 0, Fill::examined, {}, 1, 2, 2, 1, {2}, 0, {}, 0, {}},
    {"ThreeWraps", 3, 1, Fill::examined, {}, 1, 2, 2, 1, {0}, 0, {}, 0, {}},
    // A power of two below the limit: the probes fill it.
    {"EightFull", 8, 5, Fill::examined, {}, 0, 8, 8, 0, {}, 0, {}, 0, {}},
    {"EightEmpty",
     8,
     5,
     Fill::none,
     {},
     8,
     8,
     8,
     0,
     {},
     0,
     {},
     8,
     {0, 1, 2, 3, 4}},
    // M = 10 gives the offsets 0, 1, 3, 5, 6 and 8.
    {"TenGaveUp",
     10,
     2,
     Fill::examined,
     {},
     4,
     6,
     6,
     4,
     {1, 4, 6, 9},
     0,
     {},
     0,
     {}},
    {"TenWraps",
     10,
     7,
     Fill::examined,
     {},
     4,
     6,
     6,
     4,
     {1, 4, 6, 9},
     0,
     {},
     0,
     {}},
    {"TenTakenOutOfReach",
     10,
     2,
     Fill::examined,
     {4},
     3,
     6,
     6,
     3,
     {1, 6, 9},
     0,
     {},
     0,
     {}},
    {"TenEmpty",
     10,
     2,
     Fill::none,
     {},
     10,
     6,
     6,
     4,
     {1, 4, 6, 9},
     0,
     {},
     6,
     {0, 2, 3, 5, 7}},
    // A power of two above the limit reaches every slot, but its probes
    // 1 to 9998 give 9998 distinct offsets: only the limit is to blame.
    {"PowerOfTwoGaveUp",
     16384,
     0,
     Fill::examined,
     {},
     6385,
     9998,
     16384,
     0,
     {},
     6385,
     {4, 5, 13, 14, 19},
     0,
     {}},
    {"PowerOfTwoWraps",
     16384,
     16383,
     Fill::examined,
     {},
     6385,
     9998,
     16384,
     0,
     {},
     6385,
     {3, 4, 12, 13, 18},
     0,
     {}},
    {"PowerOfTwoSomeTaken",
     16384,
     0,
     Fill::examined,
     {4, 13},
     6383,
     9998,
     16384,
     0,
     {},
     6383,
     {5, 14, 19, 24, 27},
     0,
     {}},
    {"PowerOfTwoEmpty",
     16384,
     0,
     Fill::none,
     {},
     16384,
     9998,
     16384,
     0,
     {},
     6385,
     {4, 5, 13, 14, 19},
     9999,
     {0, 1, 2, 3, 6}},
    // 10001 = 73 x 137 has (73 + 1) / 2 x (137 + 1) / 2 = 2553 triangular
    // residues, all given by probes 1 to 9998: above the limit, yet the
    // limit is not the reason.
    {"TenThousandOneGaveUp",
     10001,
     0,
     Fill::examined,
     {},
     7448,
     2553,
     2553,
     7448,
     {2, 4, 5, 7, 11},
     0,
     {},
     0,
     {}},
    {"TenThousandOneWraps",
     10001,
     9000,
     Fill::examined,
     {},
     7448,
     2553,
     2553,
     7448,
     {0, 1, 2, 4, 6},
     0,
     {},
     0,
     {}},
    {"TenThousandOneEmpty",
     10001,
     0,
     Fill::none,
     {},
     10001,
     2553,
     2553,
     7448,
     {2, 4, 5, 7, 11},
     0,
     {},
     2553,
     {0, 1, 3, 6, 8}},
    // Both reasons at once: 3392 residues, 3347 of them examined.
    {"BothReasons",
     12000,
     0,
     Fill::examined,
     {},
     8653,
     3347,
     3392,
     8608,
     {2, 4, 5, 7, 8},
     45,
     {61, 436, 925, 955, 1021},
     0,
     {}},
    {"BothReasonsSomeTaken",
     12000,
     0,
     Fill::examined,
     {2, 61},
     8651,
     3347,
     3392,
     8607,
     {4, 5, 7, 8, 9},
     44,
     {436, 925, 955, 1021, 1216},
     0,
     {}},
};

TEST(WhyNoFreeSlot, CountsAndNamesEachReason) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Table keys = filled(c.M, c.home, c.fill, c.extra);
    const LimitReasons r = whyNoFreeSlot(keys, c.home);
    EXPECT_EQ(r.freeSlots, c.freeSlots);
    EXPECT_EQ(r.examinedOffsets, c.examinedOffsets);
    EXPECT_EQ(r.triangularOffsets, c.triangularOffsets);
    EXPECT_EQ(r.unreachable, c.unreachable);
    EXPECT_EQ(r.unreachableExamples, c.unreachableExamples);
    EXPECT_EQ(r.beyondLimit, c.beyondLimit);
    EXPECT_EQ(r.beyondLimitExamples, c.beyondLimitExamples);
    EXPECT_EQ(r.examinedFree, c.examinedFree);
    EXPECT_EQ(r.examinedFreeExamples, c.examinedFreeExamples);
  }
}

// The reasons straight from the definition, offset by offset, over the
// whole period 2M of T(n) mod M.
LimitReasons byDefinition(const Table& keys, std::int32_t home) {
  const std::int64_t M = keys.M;
  std::vector<char> triangular(static_cast<std::size_t>(M));
  std::vector<char> examined(static_cast<std::size_t>(M));
  std::vector<char> probed(static_cast<std::size_t>(M));
  LimitReasons r;
  for (std::int64_t n = 0; n < 2 * M; ++n) {
    const auto offset = static_cast<std::size_t>(n * (n + 1) / 2 % M);
    r.triangularOffsets += triangular[offset] ? 0 : 1;
    triangular[offset] = 1;
  }
  for (std::int64_t n = 0; n <= probeLimit - 2; ++n) {
    const auto offset = static_cast<std::size_t>(n * (n + 1) / 2 % M);
    examined[offset] = 1;
    if (n > 0) {
      r.examinedOffsets += probed[offset] ? 0 : 1;
      probed[offset] = 1;
    }
  }
  const auto note = [](std::int32_t& count, Slots& examples,
                       std::int32_t slot) {
    ++count;
    if (examples.size() < reachExamples) {
      examples.push_back(slot);
    }
  };
  for (std::int32_t slot = 0; slot < M; ++slot) {
    if (!isFree(keys, slot)) {
      continue;
    }
    ++r.freeSlots;
    const auto offset = static_cast<std::size_t>(((slot - home) % M + M) % M);
    if (examined[offset]) {
      note(r.examinedFree, r.examinedFreeExamples, slot);
    } else if (triangular[offset]) {
      note(r.beyondLimit, r.beyondLimitExamples, slot);
    } else {
      note(r.unreachable, r.unreachableExamples, slot);
    }
  }
  return r;
}

// Random tables, some as a give-up leaves them and some not, on sizes on
// both sides of the limit, odd and even, prime and not.
TEST(WhyNoFreeSlot, AgreesWithTheDefinitionOnRandomTables) {
  std::mt19937 random(20260315);
  Slots sizes;
  for (std::int32_t M = 1; M <= 40; ++M) {
    sizes.push_back(M);
  }
  for (const std::int32_t M :
       {9997, 9998, 9999, 10000, 10001, 10007, 12000, 19998, 20000, 31250,
        32768, 32769, 49152, 65521}) {
    sizes.push_back(M);
  }
  for (const std::int32_t M : sizes) {
    for (int round = 0; round < 3; ++round) {
      const std::int32_t home =
          std::uniform_int_distribution<std::int32_t>(0, M - 1)(random);
      Slots extra;
      const double share = round == 0 ? 0.0 : round == 1 ? 0.1 : 0.6;
      std::bernoulli_distribution taken(share);
      for (std::int32_t slot = 0; slot < M; ++slot) {
        if (taken(random)) {
          extra.push_back(slot);
        }
      }
      const Fill fill = round == 1 ? Fill::none : Fill::examined;
      const Table keys = filled(M, home, fill, extra);
      SCOPED_TRACE("M = " + std::to_string(M) + ", home " +
                   std::to_string(home) + ", round " + std::to_string(round));
      const LimitReasons want = byDefinition(keys, home);
      const LimitReasons got = whyNoFreeSlot(keys, home);
      ASSERT_EQ(got.freeSlots, want.freeSlots);
      ASSERT_EQ(got.examinedOffsets, want.examinedOffsets);
      ASSERT_EQ(got.triangularOffsets, want.triangularOffsets);
      ASSERT_EQ(got.unreachable, want.unreachable);
      ASSERT_EQ(got.unreachableExamples, want.unreachableExamples);
      ASSERT_EQ(got.beyondLimit, want.beyondLimit);
      ASSERT_EQ(got.beyondLimitExamples, want.beyondLimitExamples);
      ASSERT_EQ(got.examinedFree, want.examinedFree);
      ASSERT_EQ(got.examinedFreeExamples, want.examinedFreeExamples);
    }
  }
}

}  // namespace
