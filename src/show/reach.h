// Why one insertion found no free slot before its probe counter reached
// probeLimit: which free slots its probes could never reach, and which only
// later probes would have reached.
#ifndef HASHPROBE_REACH_H
#define HASHPROBE_REACH_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "table.h"

// Free slots named as examples of each kind, the lowest first.
inline constexpr std::size_t reachExamples = 5;

// Probe n of a word at home in slot h examines slot (h + T(n)) mod M, with
// T(n) = n(n + 1) / 2 and T(0) = 0 for the home slot itself. The insertion
// examines the home slot and probes 1 to probeLimit - 2; probe
// probeLimit - 1 writes its trace line but its slot is never examined.
//
// Every free slot falls in exactly one of three kinds, so
// freeSlots = unreachable + beyondLimit + examinedFree:
//
//   unreachable   (s - h) mod M is no triangular residue: no probe number,
//                 however large, leads there;
//   beyondLimit   (s - h) mod M is T(n) for some n, but only for
//                 n >= probeLimit - 1: the probe limit is the reason;
//   examinedFree  the search examined it. Zero whenever the insertion has
//                 really given up, since it would have stopped there.
//
// Powers of two reach every slot, so for them only the limit explains a
// free slot left alone; M = 10 reaches the offsets 0, 1, 3, 5, 6 and 8
// only, and M = 3 the offsets 0 and 1.
struct LimitReasons {
  std::int32_t freeSlots = 0;  // 0: the table is full
  std::int32_t unreachable = 0;
  std::int32_t beyondLimit = 0;
  std::int32_t examinedFree = 0;

  // The distinct values of T(n) mod M over probes 1 to probeLimit - 2, and
  // over all n >= 0 (0 included, for T(0)).
  std::int32_t examinedOffsets = 0;
  std::int32_t triangularOffsets = 0;

  // At most reachExamples slots of each kind, in increasing order.
  std::vector<std::int32_t> unreachableExamples;
  std::vector<std::int32_t> beyondLimitExamples;
  std::vector<std::int32_t> examinedFreeExamples;
};

// The reasons for the word at home in slot `home` of `keys`, 0 <= home <
// keys.M. Writes nothing. Besides the table it takes at most one bit a
// slot, and fewer the more factors of two keys.M holds, plus the sorted
// offsets of the examined probes; its time is linear in keys.M, plus the
// sorting of those offsets.
LimitReasons whyNoFreeSlot(const Table& keys, std::int32_t home);

#endif  // HASHPROBE_REACH_H
