// The table of word slots, kept as the blocks of its listing line.
#ifndef HASHPROBE_TABLE_H
#define HASHPROBE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The dialogue writes the whole table after every insertion as one line:
// each slot's word followed by ", ", a free slot by the bare separator, then
// a line break. That line holds every stored word in its slot's place, so it
// is the table; nothing else keeps the words.
//
// The line is kept in blocks of `blockSlots` slots. A block that holds a
// word keeps its own part of the line, with one bit a slot for whether it is
// taken and the length of each of its words. A block that holds no word is not
// kept at all: its part of the line is blank separators, written from one run
// of them that every table shares. With blocks of 4 slots, M = 10, cat in slot
// 7 and act in slot 8:
//
//   block 0   not kept                   ", , , , "
//   block 1   ", , , cat, "  taken bit 3
//   block 2   "act, , "      taken bit 0  (the last block, of 2 slots)
//   line      block 0, block 1, block 2 and "\n"
//
// So a table costs what its words and the blocks they fall in cost, not what
// its slots do: 3 words in 2147483647 slots take three blocks.
//
// The word in a slot runs from the slot's offset in its block for its
// length, whatever commas or spaces it contains. The offset of the block's
// slot s is
//
//   2 * s + (the length of all the words in the block's slots below s),
//
// the total of the words in the runs of 64 slots below s's run, kept for
// each run, and the lengths of the words in the run below s. Only a
// mistaken program stores a word with a space in it (it read whole lines);
// a listing read back as a table cannot be cut at its ", " there.
//
// Copies share their blocks: a block is copied when one of the tables that
// share it is written in it, so a copy that differs in one word costs one
// block.
inline constexpr std::int32_t blockSlots = 4096;

struct Block;

struct Table {
  std::int32_t M = 0;
  // The blocks that hold a word, by number, in increasing order.
  std::vector<std::pair<std::int32_t, std::shared_ptr<Block>>> blocks;
};

// A table of M free slots, M positive.
Table makeTable(std::int32_t M);

bool isFree(const Table& keys, std::int32_t slot);

// The word in the slot; empty when the slot is free. It stays valid until
// the table is next written.
std::string_view occupant(const Table& keys, std::int32_t slot);

// Stores a word in a free slot. The empty word leaves the slot free, as a
// program that marks free slots by the empty string finds it. Throws
// std::bad_alloc when memory runs short, with the table as it was.
void store(Table& keys, std::int32_t slot, std::string_view word);

// Whether some slot holds the word.
bool holds(const Table& keys, std::string_view word);

// Takes the word out of its slot again, which is then free.
void unstore(Table& keys, std::int32_t slot);

// The listing line, in parts to be written one after the other: the blocks
// that hold words, the runs of blank separators between them, and the line
// break. The parts stay valid until the table is next written.
std::vector<std::string_view> listingParts(const Table& keys);

// The slot whose part of the listing line, its word and separator, holds
// the line's byte at `offset`, and where that part begins; M and the line
// break's offset for the line break and past it. Nothing where a word with
// a space in it is stored before that slot's block ends: then a ", " on the
// line may stand inside a word.
struct SlotAt {
  std::int32_t slot;
  std::uint64_t begin;
};
std::optional<SlotAt> slotAt(const Table& keys, std::uint64_t offset);

// Whether the parts are those that listingParts gives for the table now:
// the same bytes in the same places.
bool partsOf(std::span<const std::string_view> parts, const Table& keys);

// Whether two tables write the same listing line: the same slots, and the
// same words in them. Blocks that the two share are not read.
bool sameListing(const Table& a, const Table& b);

// The table that a listing line shows, a word a slot between the
// separators; nothing when the line does not hold exactly M slots.
std::optional<Table> tableOf(std::string_view listing, std::int32_t M);

// The same for a line read a run at a time, so that a long one need not be
// held whole: the runs one after the other, then end().
class ListingReader {
 public:
  explicit ListingReader(std::int32_t M);
  // The next run of the line; false once it cannot be a listing of M
  // slots.
  bool feed(std::string_view run);
  // The table, if the runs fed are a listing of M slots.
  std::optional<Table> end();

 private:
  // The slot being read ends with `word`, empty where it is free.
  void slotEnds(std::string_view word);
  // Where slot_ begins a block, or is past the table, the block before it
  // is done.
  void blockEnds();

  Table keys_;
  bool failed_ = false;
  bool ended_ = false;            // the line break after the last slot was read
  std::int32_t slot_ = 0;         // the slot being read
  std::string current_;           // its bytes so far
  std::shared_ptr<Block> block_;  // the block being read, once it holds a word
};

#endif  // HASHPROBE_TABLE_H
