// The table of word slots, kept as its own listing line.
#ifndef HASHPROBE_TABLE_H
#define HASHPROBE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The dialogue writes the whole table after every insertion as one line:
// each slot's word followed by ", ", a free slot by the bare separator, then
// a line break. That line already holds every stored word in its slot's
// place, so it is the table; nothing else keeps the words. For M = 10 with
// cat in slot 7 and act in slot 8:
//
//   line   ", , , , , , , cat, act, , \n"
//   taken  bits 7 and 8 set
//
// A word holds no whitespace, so the word in a slot runs from the slot's
// offset in the line up to one byte before the next space, whatever commas
// it contains. The offset of slot s is
//
//   2 * s + (the length of all the words in slots below s),
//
// found without walking every lower slot: runLength holds the total length
// of the words in each run of 64 slots, and within a run the spaces of the
// earlier slots are counted. `taken` has one bit a slot, and a run's bits
// share one 64-bit word. A slot costs a little over two bytes and a quarter.
//
// The table uses one plain struct for its three parts, rather than three
// containers passed side by side.
struct Table {
  std::int32_t M = 0;
  std::string line;
  std::vector<std::uint64_t> taken;
  std::vector<std::size_t> runLength;
};

// A table of M free slots, M positive. Throws std::bad_alloc when memory
// runs short.
Table makeTable(std::int32_t M);

bool isFree(const Table& keys, std::int32_t slot);

// Where the text of the slot begins in keys.line.
std::size_t slotOffset(const Table& keys, std::int32_t slot);

// The word in the slot; empty when the slot is free.
std::string_view occupant(const Table& keys, std::int32_t slot);

// Stores a non-empty word without whitespace in a free slot, in the line and
// the bitmap. Throws std::bad_alloc when the line cannot grow.
void store(Table& keys, std::int32_t slot, std::string_view word);

#endif  // HASHPROBE_TABLE_H
