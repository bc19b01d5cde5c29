#include "show/reach.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dialogue.h"
#include "hashing.h"
#include "table.h"

namespace {

// The last probe whose slot one insertion examines.
constexpr std::int32_t lastExamined = probeLimit - 2;

// Which residues modulo an odd m are triangular, one bit each.
//
// T(n) mod m has period m, as T(n + m) = T(n) + m(n + (m + 1) / 2), and
// T(m - 1 - n) = T(n) + m(m - 1 - 2n) / 2, so n = 0 to (m - 1) / 2 already
// gives every residue. The steps n + 1 stay below m, so carrying T(n) from
// one n to the next takes one subtraction.
class OddResidues {
 public:
  explicit OddResidues(std::int32_t m)
      : words_(static_cast<std::size_t>(m) / 64 + 1) {
    std::int32_t offset = 0;
    for (std::int32_t n = 0; n <= (m - 1) / 2; ++n) {
      words_[offset / 64] |= std::uint64_t{1} << (offset % 64);
      offset += n + 1;
      if (offset >= m) {
        offset -= m;
      }
    }
  }

  bool triangular(std::int32_t residue) const {
    return (words_[residue / 64] >> (residue % 64) & 1U) != 0;
  }

  std::int32_t count() const {
    std::int32_t total = 0;
    for (const std::uint64_t w : words_) {
      total += std::popcount(w);
    }
    return total;
  }

 private:
  std::vector<std::uint64_t> words_;
};

// Counts a slot of one kind, naming it while fewer than reachExamples are.
// The slots come in increasing order.
void tally(std::int32_t& count, std::vector<std::int32_t>& examples,
           std::int32_t slot) {
  ++count;
  if (examples.size() < reachExamples) {
    examples.push_back(slot);
  }
}

}  // namespace

// Write M = 2^a m with m odd. T(n) mod 2^a takes every value as n runs
// over any 2^(a+1) consecutive numbers, and T(n) mod m depends on n mod m
// only; 2^(a+1) and m are coprime, so by the Chinese remainder theorem an
// offset d is triangular modulo M exactly when d mod m is triangular modulo
// m. The bitmap has m bits, no more than M, and as few as 5^8 bits for
// 10^8 slots.
//
// The examined offsets are at most probeLimit - 1 numbers whatever M, kept
// sorted; the slots are walked in increasing order, which is increasing
// order of offset from the home slot up and again from slot 0 to the home
// slot, so one cursor a run finds them.
LimitReasons whyNoFreeSlot(const Table& keys, std::int32_t home) {
  const std::int32_t M = keys.M;
  assert(M > 0);
  assert(home >= 0 && home < M);
  LimitReasons reasons;

  std::int32_t m = M;
  std::int32_t powerOfTwo = 1;
  while (m % 2 == 0) {
    m /= 2;
    powerOfTwo *= 2;
  }
  const OddResidues residues(m);
  reasons.triangularOffsets = residues.count() * powerOfTwo;

  std::vector<std::int32_t> examined;
  examined.reserve(lastExamined + 1);
  for (std::int32_t n = 1; n <= lastExamined; ++n) {
    examined.push_back(probeOffset(n, M));
  }
  std::sort(examined.begin(), examined.end());
  examined.erase(std::unique(examined.begin(), examined.end()), examined.end());
  reasons.examinedOffsets = static_cast<std::int32_t>(examined.size());
  if (examined.empty() || examined.front() != 0) {
    examined.insert(examined.begin(), 0);  // the home slot
  }

  // The slots from..to - 1, whose offsets start at `offset`.
  const auto walk = [&](std::int32_t from, std::int32_t to,
                        std::int32_t offset) {
    auto next = std::lower_bound(examined.begin(), examined.end(), offset);
    std::int32_t residue = offset % m;
    for (std::int32_t slot = from; slot < to; ++slot, ++offset) {
      while (next != examined.end() && *next < offset) {
        ++next;
      }
      if (isFree(keys, slot)) {
        ++reasons.freeSlots;
        if (next != examined.end() && *next == offset) {
          tally(reasons.examinedFree, reasons.examinedFreeExamples, slot);
        } else if (residues.triangular(residue)) {
          tally(reasons.beyondLimit, reasons.beyondLimitExamples, slot);
        } else {
          tally(reasons.unreachable, reasons.unreachableExamples, slot);
        }
      }
      if (++residue == m) {
        residue = 0;
      }
    }
  };
  // Slots 0 to home - 1 have the offsets M - home up; the rest, 0 up. Both
  // runs are walked in slot order, so each kind's examples come out sorted.
  walk(0, home, M - home);
  walk(home, M, 0);
  return reasons;
}
