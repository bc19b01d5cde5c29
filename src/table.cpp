#include "table.h"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace {

constexpr std::size_t runSlots = 64;

// Room for the words to come, beyond what the line holds now. The line is
// never copied to grow by a word or two, so a table of 2^31 - 1 slots, whose
// line alone takes 4 GiB, still fits in twice its size.
std::size_t room(std::size_t size) {
  return std::max<std::size_t>(std::size_t{64} << 10, size / 16);
}

std::size_t index(std::int32_t slot) {
  return static_cast<std::size_t>(slot);
}

std::uint64_t bit(std::int32_t slot) {
  return std::uint64_t{1} << (index(slot) % runSlots);
}

}  // namespace

Table makeTable(std::int32_t M) {
  assert(M > 0);
  Table keys;
  keys.M = M;
  const std::size_t size = 2 * index(M) + 1;
  keys.line.reserve(size + room(size));
  // Appended a block at a time: a byte at a time would cost more than
  // writing the line.
  const std::size_t blockSlots = 4096;
  std::string block;
  for (std::size_t i = 0; i < blockSlots; ++i) {
    block += ", ";
  }
  for (std::size_t left = index(M); left > 0;) {
    const std::size_t slots = std::min(left, blockSlots);
    keys.line.append(block, 0, 2 * slots);
    left -= slots;
  }
  keys.line += '\n';
  const std::size_t runs = index(M) / runSlots + 1;
  keys.taken.resize(runs);
  keys.runLength.resize(runs);
  return keys;
}

bool isFree(const Table& keys, std::int32_t slot) {
  assert(slot >= 0 && slot < keys.M);
  return (keys.taken[index(slot) / runSlots] & bit(slot)) == 0;
}

std::size_t slotOffset(const Table& keys, std::int32_t slot) {
  assert(slot >= 0 && slot < keys.M);
  const std::size_t run = index(slot) / runSlots;
  const auto lengths = keys.runLength.begin();
  std::size_t offset = std::accumulate(
      lengths, lengths + static_cast<std::ptrdiff_t>(run), 2 * run * runSlots);
  // Within the run, a taken slot ends at the space of its separator, and a
  // free one is the bare separator.
  for (std::size_t i = run * runSlots; i < index(slot); ++i) {
    if ((keys.taken[run] >> (i % runSlots) & 1U) != 0) {
      offset = keys.line.find(' ', offset) + 1;
    } else {
      offset += 2;
    }
  }
  return offset;
}

std::string_view occupant(const Table& keys, std::int32_t slot) {
  if (isFree(keys, slot)) {
    return {};
  }
  const std::size_t begin = slotOffset(keys, slot);
  const std::size_t space = keys.line.find(' ', begin);
  return std::string_view(keys.line).substr(begin, space - 1 - begin);
}

void store(Table& keys, std::int32_t slot, std::string_view word) {
  assert(isFree(keys, slot));
  assert(!word.empty() && word.find_first_of(" \t\n\v\f\r") == word.npos);
  const std::size_t at = slotOffset(keys, slot);
  std::string& line = keys.line;
  const std::size_t size = line.size() + word.size();
  if (size <= line.capacity()) {
    line.insert(at, word);
  } else {
    // A string grown in place would double its capacity; this grows it by
    // the room for the next words only.
    std::string grown;
    grown.reserve(size + room(size));
    grown.append(line, 0, at).append(word).append(line, at);
    line.swap(grown);
  }
  keys.taken[index(slot) / runSlots] |= bit(slot);
  keys.runLength[index(slot) / runSlots] += word.size();
}
