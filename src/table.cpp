#include "table.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <mutex>
#include <new>
#include <numeric>

namespace {

constexpr std::size_t runSlots = 64;
constexpr std::size_t runsInBlock = blockSlots / runSlots;
static_assert(blockSlots % runSlots == 0);
// The slots of the shared run of blank separators: a mebibyte of them.
constexpr std::size_t blankSlots = std::size_t{1} << 19;

std::size_t index(std::int32_t slot) {
  return static_cast<std::size_t>(slot);
}

}  // namespace

struct Block {
  std::string text;  // the block's part of the listing line
  std::array<std::uint64_t, runsInBlock> taken{};
  // Of each run, the total length of the words in the runs below it, and
  // how many they are.
  std::array<std::size_t, runsInBlock> lengthBefore{};
  std::array<std::uint16_t, runsInBlock> wordsBefore{};
  // The length of each word, in the order of their slots; one of
  // `longWord` bytes or more is kept apart, by its slot.
  std::vector<std::uint16_t> lengths;
  std::vector<std::pair<std::size_t, std::size_t>> longWords;
  // How many of the words have a space in them.
  std::int32_t spaced = 0;
};

namespace {

// One run of blank separators for every table, read-only once written. A
// run of free blocks leaves from it a mebibyte at a time. It is written as
// far as the largest table made so far needs it, so that a small table
// touches its first page alone.
struct BlankRun {
  BlankRun() {
    void* mapped = ::mmap(nullptr, 2 * blankSlots, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      throw std::bad_alloc();
    }
    bytes = static_cast<char*>(mapped);
  }

  char* bytes = nullptr;
  std::atomic<std::size_t> written{0};
  std::mutex writing;
};

BlankRun& blankRun() {
  static BlankRun run;
  return run;
}

// Writes the run as far as a table of M slots needs, a page at a time.
void needBlanks(std::int32_t M) {
  BlankRun& run = blankRun();
  constexpr std::size_t page = 4096;
  const std::size_t wanted = std::min(
      2 * blankSlots, (2 * index(std::max(M, 0)) + page - 1) / page * page);
  if (run.written.load() >= wanted) {
    return;
  }
  const std::lock_guard<std::mutex> guard(run.writing);
  const std::size_t from = run.written.load();
  for (std::size_t i = from; i < wanted; i += 2) {
    run.bytes[i] = ',';
    run.bytes[i + 1] = ' ';
  }
  if (wanted > from) {
    ::mprotect(run.bytes + from, wanted - from, PROT_READ);
    run.written.store(wanted);
  }
}

// The blank separators of `slots` free slots, from the shared run.
std::string_view blanks(std::size_t slots) {
  const BlankRun& run = blankRun();
  assert(2 * slots <= run.written.load());
  return {run.bytes, 2 * slots};
}

// The text of a block's first free slots, with room for a few words more:
// a block grown by its first word would take twice its size.
std::string blankBlock(std::size_t slots) {
  std::string text;
  text.reserve(2 * index(blockSlots) + 256);
  text = blanks(slots);
  return text;
}

std::int32_t blockNumber(std::int32_t slot) {
  return slot / blockSlots;
}

// The slot's place within its block.
std::size_t local(std::int32_t slot) {
  return index(slot % blockSlots);
}

// How many of the table's slots block `number` holds: the last one may be
// partial.
std::size_t slotsIn(std::int32_t M, std::int32_t number) {
  const std::int64_t first = std::int64_t{number} * blockSlots;
  return static_cast<std::size_t>(
      std::min<std::int64_t>(blockSlots, std::int64_t{M} - first));
}

// Where block `number` is among the kept blocks, or would be.
template <typename Blocks>
auto findBlock(Blocks& blocks, std::int32_t number) {
  // Where every block below it is kept, as in a table filling up, a block
  // is at its own number.
  const auto at = static_cast<std::size_t>(number);
  if (at < blocks.size() && blocks[at].first == number) {
    return blocks.begin() + static_cast<std::ptrdiff_t>(at);
  }
  return std::lower_bound(
      blocks.begin(), blocks.end(), number,
      [](const auto& b, std::int32_t n) { return b.first < n; });
}

// The block of the slot, if it is kept.
const Block* blockOf(const Table& keys, std::int32_t slot) {
  const std::int32_t number = blockNumber(slot);
  const auto found = findBlock(keys.blocks, number);
  return found != keys.blocks.end() && found->first == number
             ? found->second.get()
             : nullptr;
}

bool takenIn(const Block& block, std::size_t at) {
  return (block.taken[at / runSlots] >> (at % runSlots) & 1U) != 0;
}

// How many of the block's slots below `at` are taken: the place of the
// word in `at` among the block's words.
constexpr std::uint16_t longWord = 0xFFFF;

std::size_t rank(const Block& block, std::size_t at) {
  const std::uint64_t below =
      block.taken[at / runSlots] & ((std::uint64_t{1} << (at % runSlots)) - 1);
  return block.wordsBefore[at / runSlots] +
         static_cast<std::size_t>(std::popcount(below));
}

// Where the text of the block's slot `at` begins in its text: two bytes for
// each slot below it, and the words in them.
std::size_t offsetIn(const Block& block, std::size_t at) {
  const std::size_t run = at / runSlots;
  const auto lengths = block.lengths.begin();
  std::size_t offset =
      std::accumulate(lengths + block.wordsBefore[run],
                      lengths + static_cast<std::ptrdiff_t>(rank(block, at)),
                      2 * at + block.lengthBefore[run]);
  for (const auto& [slot, length] : block.longWords) {
    if (slot >= run * runSlots && slot < at) {
      offset += length - longWord;
    }
  }
  return offset;
}

// The length of the word in the block's taken slot `at`.
std::size_t lengthAt(const Block& block, std::size_t at) {
  const std::uint16_t length = block.lengths[rank(block, at)];
  if (length == longWord) {
    for (const auto& [slot, kept] : block.longWords) {
      if (slot == at) {
        return kept;
      }
    }
  }
  return length;
}

// Counts a word of `length` bytes in or out of the block's slot `at`, which
// the text and the taken bits already show it in or out of.
void count(Block& block, std::size_t at, std::ptrdiff_t length, int words) {
  for (std::size_t run = at / runSlots + 1; run < runsInBlock; ++run) {
    block.lengthBefore[run] += static_cast<std::size_t>(length);
    block.wordsBefore[run] =
        static_cast<std::uint16_t>(block.wordsBefore[run] + words);
  }
}

// Marks the block's slot `at` as taken by the word, whose text is in place.
void mark(Block& block, std::size_t at, std::string_view word) {
  if (word.size() >= longWord) {
    block.longWords.emplace_back(at, word.size());
  }
  block.lengths.insert(
      block.lengths.begin() + static_cast<std::ptrdiff_t>(rank(block, at)),
      static_cast<std::uint16_t>(std::min<std::size_t>(word.size(), longWord)));
  block.taken[at / runSlots] |= std::uint64_t{1} << (at % runSlots);
  count(block, at, static_cast<std::ptrdiff_t>(word.size()), 1);
  if (word.find(' ') != word.npos) {
    ++block.spaced;
  }
}

// Puts the word in the block's free slot `at`; the block is as it was when
// memory runs short.
void put(Block& block, std::size_t at, std::string_view word) {
  std::vector<std::uint16_t>& lengths = block.lengths;
  if (lengths.size() == lengths.capacity()) {
    lengths.reserve(std::max<std::size_t>(4, 2 * lengths.size()));
  }
  if (word.size() >= longWord) {
    block.longWords.reserve(block.longWords.size() + 1);
  }
  block.text.insert(offsetIn(block, at), word);
  mark(block, at, word);
}

}  // namespace

Table makeTable(std::int32_t M) {
  assert(M > 0);
  Table keys;
  keys.M = M;
  needBlanks(M);  // now, so that a table is all there once it is made
  return keys;
}

bool isFree(const Table& keys, std::int32_t slot) {
  assert(slot >= 0 && slot < keys.M);
  const Block* block = blockOf(keys, slot);
  return block == nullptr || !takenIn(*block, local(slot));
}

std::string_view occupant(const Table& keys, std::int32_t slot) {
  assert(slot >= 0 && slot < keys.M);
  const Block* block = blockOf(keys, slot);
  if (block == nullptr || !takenIn(*block, local(slot))) {
    return {};
  }
  const std::size_t at = local(slot);
  return std::string_view(block->text)
      .substr(offsetIn(*block, at), lengthAt(*block, at));
}

void store(Table& keys, std::int32_t slot, std::string_view word) {
  assert(isFree(keys, slot));
  if (word.empty()) {
    return;
  }
  const std::int32_t number = blockNumber(slot);
  const auto found = findBlock(keys.blocks, number);
  if (found == keys.blocks.end() || found->first != number) {
    // A new block, written in full before it joins the table.
    auto block = std::make_shared<Block>();
    block->text = blankBlock(slotsIn(keys.M, number));
    put(*block, local(slot), word);
    keys.blocks.emplace(found, number, std::move(block));
    return;
  }
  // A block shared with a copy of the table is copied first.
  std::shared_ptr<Block>& kept = found->second;
  if (kept.use_count() > 1) {
    auto block = std::make_shared<Block>(*kept);
    put(*block, local(slot), word);
    kept = std::move(block);
    return;
  }
  put(*kept, local(slot), word);
}

void unstore(Table& keys, std::int32_t slot) {
  assert(!isFree(keys, slot));
  const std::int32_t number = blockNumber(slot);
  const auto found = findBlock(keys.blocks, number);
  if (found->second->lengths.size() == 1) {
    keys.blocks.erase(found);  // it holds no word now
    return;
  }
  if (found->second.use_count() > 1) {
    found->second = std::make_shared<Block>(*found->second);
  }
  Block& block = *found->second;
  const std::size_t at = local(slot);
  const std::size_t begin = offsetIn(block, at);
  const std::size_t length = lengthAt(block, at);
  if (std::string_view(block.text).substr(begin, length).find(' ') !=
      std::string_view::npos) {
    --block.spaced;
  }
  block.text.erase(begin, length);
  block.lengths.erase(block.lengths.begin() +
                      static_cast<std::ptrdiff_t>(rank(block, at)));
  std::erase_if(block.longWords, [at](const auto& w) { return w.first == at; });
  block.taken[at / runSlots] &= ~(std::uint64_t{1} << (at % runSlots));
  count(block, at, -static_cast<std::ptrdiff_t>(length), -1);
}

std::vector<std::string_view> listingParts(const Table& keys) {
  std::vector<std::string_view> parts;
  parts.reserve(2 * keys.blocks.size() + index(keys.M) / blankSlots + 2);
  std::size_t next = 0;  // the first slot not yet in a part
  const auto blanksUpTo = [&](std::size_t end) {
    while (next < end) {
      const std::size_t slots = std::min(end - next, blankSlots);
      parts.push_back(blanks(slots));
      next += slots;
    }
  };
  for (const auto& [number, block] : keys.blocks) {
    const std::size_t first = index(number) * blockSlots;
    blanksUpTo(first);
    parts.emplace_back(block->text);
    next = first + slotsIn(keys.M, number);
  }
  blanksUpTo(index(keys.M));
  parts.emplace_back("\n");
  return parts;
}

std::optional<SlotAt> slotAt(const Table& keys, std::uint64_t offset) {
  std::uint64_t begin = 0;  // of the part of `slot`
  std::int32_t slot = 0;
  // The free slots from `slot` up to `end`, two bytes each.
  const auto blanksUpTo = [&](std::int32_t end) -> std::optional<SlotAt> {
    const std::uint64_t size = 2 * static_cast<std::uint64_t>(end - slot);
    if (offset < begin + size) {
      const std::uint64_t free = (offset - begin) / 2;
      return SlotAt{slot + static_cast<std::int32_t>(free), begin + 2 * free};
    }
    begin += size;
    slot = end;
    return std::nullopt;
  };
  for (const auto& [number, block] : keys.blocks) {
    if (auto found = blanksUpTo(number * blockSlots)) {
      return found;
    }
    if (block->spaced > 0) {
      return std::nullopt;
    }
    const std::size_t slots = slotsIn(keys.M, number);
    if (offset < begin + block->text.size()) {
      // The last of the block's slots that begins at or before the byte.
      std::size_t low = 0;
      std::size_t high = slots;
      while (high - low > 1) {
        const std::size_t mid = low + (high - low) / 2;
        (offsetIn(*block, mid) <= offset - begin ? low : high) = mid;
      }
      return SlotAt{slot + static_cast<std::int32_t>(low),
                    begin + offsetIn(*block, low)};
    }
    begin += block->text.size();
    slot += static_cast<std::int32_t>(slots);
  }
  if (auto found = blanksUpTo(keys.M)) {
    return found;
  }
  return SlotAt{keys.M, begin};
}

bool partsOf(std::span<const std::string_view> parts, const Table& keys) {
  const std::vector<std::string_view> listed = listingParts(keys);
  return std::equal(parts.begin(), parts.end(), listed.begin(), listed.end(),
                    [](std::string_view a, std::string_view b) {
                      return a.data() == b.data() && a.size() == b.size();
                    });
}

bool sameListing(const Table& a, const Table& b) {
  return a.M == b.M &&
         std::equal(a.blocks.begin(), a.blocks.end(), b.blocks.begin(),
                    b.blocks.end(), [](const auto& x, const auto& y) {
                      return x.first == y.first &&
                             (x.second == y.second ||
                              x.second->text == y.second->text);
                    });
}

std::optional<Table> tableOf(std::string_view listing, std::int32_t M) {
  ListingReader reader(M);
  reader.feed(listing);
  return reader.end();
}

ListingReader::ListingReader(std::int32_t M) {
  keys_.M = M;
  failed_ = M <= 0;
  needBlanks(M);
}

bool ListingReader::feed(std::string_view run) {
  // A slot runs up to the first ", " from its start, whatever it holds
  // before that; a free slot is the separator alone, four of them at a
  // time where they come in a row within a block.
  constexpr std::string_view fourFree = ", , , , ";
  for (std::size_t i = 0; i < run.size() && !failed_;) {
    if (slot_ == keys_.M) {
      failed_ = ended_ || run[i] != '\n';
      ended_ = true;
      ++i;
    } else if (current_.empty() && local(slot_) + 4 <= index(blockSlots) &&
               slot_ <= keys_.M - 4 && run.substr(i).starts_with(fourFree)) {
      if (block_) {
        block_->text.append(fourFree);
      }
      slot_ += 4;
      i += fourFree.size();
      blockEnds();
    } else if (run[i] == ' ' && !current_.empty() && current_.back() == ',') {
      current_.pop_back();
      slotEnds(current_);
      current_.clear();
      ++i;
    } else {
      current_ += run[i];
      ++i;
    }
  }
  return !failed_;
}

void ListingReader::slotEnds(std::string_view word) {
  const std::size_t at = local(slot_);
  if (!word.empty()) {
    if (!block_) {
      block_ = std::make_shared<Block>();
      block_->text = blankBlock(at);
    }
    block_->text.append(word).append(", ");
    mark(*block_, at, word);
  } else if (block_) {
    block_->text.append(", ");
  }
  ++slot_;
  blockEnds();
}

void ListingReader::blockEnds() {
  if (block_ && (local(slot_) == 0 || slot_ == keys_.M)) {
    keys_.blocks.emplace_back(blockNumber(slot_ - 1), std::move(block_));
    block_.reset();
  }
}

std::optional<Table> ListingReader::end() {
  if (failed_ || !ended_) {
    return std::nullopt;
  }
  return std::move(keys_);
}

bool holds(const Table& keys, std::string_view word) {
  if (word.empty()) {
    return false;
  }
  for (const auto& kept : keys.blocks) {
    const std::string_view text = kept.second->text;
    for (std::size_t at = text.find(word); at != text.npos;
         at = text.find(word, at + 1)) {
      const bool starts = at == 0 || text[at - 1] == ' ';
      if (starts && text.substr(at + word.size()).starts_with(", ")) {
        return true;
      }
    }
  }
  return false;
}
