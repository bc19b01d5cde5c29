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

// The length of a word with a space in it, if the slot holds one.
const std::size_t* spacedLength(const Table& keys, std::size_t slot) {
  for (const auto& [at, length] : keys.spaced) {
    if (index(at) == slot) {
      return &length;
    }
  }
  return nullptr;
}

// Where the text of a taken slot ends, at the space of its separator.
std::size_t endOfWord(const Table& keys, std::size_t slot, std::size_t begin) {
  if (!keys.spaced.empty()) {
    if (const std::size_t* length = spacedLength(keys, slot)) {
      return begin + *length + 1;
    }
  }
  return keys.line.find(' ', begin);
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
      offset = endOfWord(keys, i, offset) + 1;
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
  const std::size_t space = endOfWord(keys, index(slot), begin);
  return std::string_view(keys.line).substr(begin, space - 1 - begin);
}

void store(Table& keys, std::int32_t slot, std::string_view word) {
  assert(isFree(keys, slot));
  if (word.empty()) {
    return;
  }
  if (word.find(' ') != word.npos) {
    keys.spaced.emplace_back(slot, word.size());
  }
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

void unstore(Table& keys, std::int32_t slot) {
  assert(!isFree(keys, slot));
  const std::size_t at = slotOffset(keys, slot);
  const std::size_t length = endOfWord(keys, index(slot), at) - 1 - at;
  keys.line.erase(at, length);
  keys.taken[index(slot) / runSlots] &= ~bit(slot);
  keys.runLength[index(slot) / runSlots] -= length;
  std::erase_if(keys.spaced, [slot](const auto& s) { return s.first == slot; });
}

std::optional<Table> tableOf(std::string_view listing, std::int32_t M) {
  if (M <= 0 || !listing.ends_with(", \n")) {
    return std::nullopt;
  }
  Table keys;
  keys.M = M;
  const std::size_t runs = index(M) / runSlots + 1;
  keys.taken.resize(runs);
  keys.runLength.resize(runs);
  std::size_t at = 0;
  std::int32_t slot = 0;
  for (; slot < M; ++slot) {
    const std::size_t separator = listing.find(", ", at);
    if (separator == listing.npos) {
      return std::nullopt;
    }
    const std::size_t length = separator - at;
    if (length > 0) {
      keys.taken[index(slot) / runSlots] |= bit(slot);
      keys.runLength[index(slot) / runSlots] += length;
    }
    at = separator + 2;
  }
  if (at + 1 != listing.size()) {
    return std::nullopt;
  }
  keys.line.reserve(listing.size() + room(listing.size()));
  keys.line.assign(listing);
  return keys;
}

bool holds(const Table& keys, std::string_view word) {
  if (word.empty()) {
    return false;
  }
  const std::string_view line = keys.line;
  for (std::size_t at = line.find(word); at != line.npos;
       at = line.find(word, at + 1)) {
    const bool starts = at == 0 || line[at - 1] == ' ';
    if (starts && line.substr(at + word.size()).starts_with(", ")) {
      return true;
    }
  }
  return false;
}
