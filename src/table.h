// The table of word slots, kept as its own listing line.
#ifndef HASHPROBE_TABLE_H
#define HASHPROBE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// The table uses one plain struct for its parts, rather than containers
// passed side by side. Only a mistaken program stores a word with a space in
// it (it read whole lines): such a word's length is kept apart, in `spaced`.
struct Table {
  std::int32_t M = 0;
  std::string line;
  std::vector<std::uint64_t> taken;
  std::vector<std::size_t> runLength;
  std::vector<std::pair<std::int32_t, std::size_t>> spaced;
};

// A table of M free slots, M positive. Throws std::bad_alloc when memory
// runs short.
Table makeTable(std::int32_t M);

bool isFree(const Table& keys, std::int32_t slot);

// Where the text of the slot begins in keys.line.
std::size_t slotOffset(const Table& keys, std::int32_t slot);

// The word in the slot; empty when the slot is free.
std::string_view occupant(const Table& keys, std::int32_t slot);

// Stores a word in a free slot, in the line and the bitmap. The empty word
// leaves the slot free, as a program that marks free slots by the empty
// string finds it. Throws std::bad_alloc when the line cannot grow.
void store(Table& keys, std::int32_t slot, std::string_view word);

// Whether some slot holds the word.
bool holds(const Table& keys, std::string_view word);

// Takes the word out of its slot again, which is then free.
void unstore(Table& keys, std::int32_t slot);

// The table that a listing line shows, a word a slot between the
// separators; nothing when the line does not hold exactly M slots.
std::optional<Table> tableOf(std::string_view listing, std::int32_t M);

#endif  // HASHPROBE_TABLE_H
