#include "table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

// The listing line, built slot by slot from a vector of words.
std::string listingOf(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) {
    line += word + ", ";
  }
  return line + '\n';
}

// The table's listing line, its parts gathered.
std::string lineOf(const Table& keys) {
  std::string line;
  for (const std::string_view part : listingParts(keys)) {
    line += part;
  }
  return line;
}

void expectSame(const Table& keys, const std::vector<std::string>& words) {
  ASSERT_EQ(lineOf(keys), listingOf(words));
  for (std::int32_t slot = 0; slot < keys.M; ++slot) {
    const auto& word = words[static_cast<std::size_t>(slot)];
    ASSERT_EQ(isFree(keys, slot), word.empty()) << "slot " << slot;
    ASSERT_EQ(occupant(keys, slot), word) << "slot " << slot;
  }
}

TEST(Table, StartsAsTheEmptyListing) {
  for (const std::int32_t M :
       {1, 2, 63, 64, 65, blockSlots - 1, blockSlots, blockSlots + 1, 10000}) {
    const Table keys = makeTable(M);
    expectSame(keys, std::vector<std::string>(static_cast<std::size_t>(M)));
    EXPECT_TRUE(keys.blocks.empty());
  }
}

// A word holds no whitespace, so its slot ends at the next space whatever
// commas it holds; the separators around it must not shift its neighbours.
TEST(Table, WordsWithCommasAreReadBackWhole) {
  Table keys = makeTable(6);
  std::vector<std::string> words(6);
  const std::vector<std::pair<std::int32_t, std::string>> stores = {
      {1, ","}, {2, "a,b"}, {0, ",,,"}, {4, "x,"}, {5, ",y"}};
  for (const auto& [slot, word] : stores) {
    store(keys, slot, word);
    words[static_cast<std::size_t>(slot)] = word;
    expectSame(keys, words);
  }
  EXPECT_EQ(lineOf(keys), ",,,, ,, a,b, , x,, ,y, \n");
}

// Words on both sides of every edge between blocks, in the first and last
// slot of the table and in its last block, which is partial; one of them,
// as only a program that reads whole lines stores it, with a space. Taken
// out again, they leave no block behind.
TEST(Table, WordsAtTheEdgesOfBlocks) {
  const std::int32_t M = 2 * blockSlots + 5;
  const std::vector<std::pair<std::int32_t, std::string>> stores = {
      {blockSlots, "first"},
      {blockSlots - 1, "last"},
      {0, "zero"},
      {2 * blockSlots, "x y"},
      {M - 1, "end"},
      {2 * blockSlots - 1, "edge,"},
      {blockSlots + 1, "ab"},
      {2 * blockSlots + 1, "b"}};
  Table keys = makeTable(M);
  std::vector<std::string> words(static_cast<std::size_t>(M));
  for (const auto& [slot, word] : stores) {
    store(keys, slot, word);
    words[static_cast<std::size_t>(slot)] = word;
    expectSame(keys, words);
  }
  EXPECT_EQ(keys.blocks.size(), 3U);
  for (const std::string_view word : {"first", "last", "zero", "end", "x y"}) {
    EXPECT_TRUE(holds(keys, word)) << word;
  }
  for (const std::string_view word : {"irst", "a", "edge", "x", ""}) {
    EXPECT_FALSE(holds(keys, word)) << word;
  }
  for (const auto& [slot, word] : stores) {
    unstore(keys, slot);
    words[static_cast<std::size_t>(slot)].clear();
    expectSame(keys, words);
  }
  EXPECT_TRUE(keys.blocks.empty());
}

// Words with spaces, as a program that reads whole lines stores them, taken
// out and put back in other lengths; the empty word, which leaves its slot
// free; and a word found whole where a longer one after it ends in it.
TEST(Table, WordsWithSpacesTheEmptyWordAndWordsWithinWords) {
  const std::int32_t M = 16;
  Table keys = makeTable(M);
  std::vector<std::string> words(static_cast<std::size_t>(M));
  const auto put = [&](std::int32_t slot, const std::string& word) {
    store(keys, slot, word);
    words[static_cast<std::size_t>(slot)] = word;
    expectSame(keys, words);
  };
  put(3, "x y");
  put(5, "p q r");
  unstore(keys, 3);
  words[3].clear();
  expectSame(keys, words);
  put(3, "abcdef");
  put(7, "");
  EXPECT_TRUE(isFree(keys, 7));
  put(1, "cat");
  put(9, "tomcat");
  EXPECT_TRUE(holds(keys, "cat"));
  EXPECT_FALSE(holds(keys, "tom"));
}

// The slot of every byte of the listing, across blocks; none in a block at
// or after a word with a space in it, until that word is taken out.
TEST(Table, TellsTheSlotOfEachByteOfItsListing) {
  const std::int32_t M = 2 * blockSlots + 5;
  Table keys = makeTable(M);
  std::vector<std::string> words(static_cast<std::size_t>(M));
  const auto put = [&](std::int32_t slot, const std::string& word) {
    store(keys, slot, word);
    words[static_cast<std::size_t>(slot)] = word;
  };
  put(3, "ab");
  put(70, "c,d");
  put(blockSlots + 1, "efg");
  put(M - 1, "h");
  const auto expectSlots = [&](std::int32_t spacedFrom) {
    std::uint64_t begin = 0;
    for (std::int32_t slot = 0; slot < M; ++slot) {
      const std::uint64_t end =
          begin + words[static_cast<std::size_t>(slot)].size() + 2;
      for (const std::uint64_t offset : {begin, end - 1}) {
        const auto found = slotAt(keys, offset);
        if (slot / blockSlots >= spacedFrom) {
          ASSERT_FALSE(found) << "offset " << offset;
          continue;
        }
        ASSERT_TRUE(found) << "offset " << offset;
        ASSERT_EQ(found->slot, slot) << "offset " << offset;
        ASSERT_EQ(found->begin, begin) << "offset " << offset;
      }
      begin = end;
    }
    if (spacedFrom > 2) {
      const auto past = slotAt(keys, begin);
      ASSERT_TRUE(past);
      EXPECT_EQ(past->slot, M);
      EXPECT_EQ(past->begin, begin);
    }
  };
  expectSlots(3);
  put(blockSlots + 9, "x y");
  expectSlots(1);
  unstore(keys, blockSlots + 9);
  words[static_cast<std::size_t>(blockSlots + 9)].clear();
  expectSlots(3);
}

// Random stores across runs and blocks of slots, with words long and short,
// then half of them taken out again.
TEST(Table, MatchesASlotBySlotListing) {
  std::mt19937 random(20261221);
  for (const std::int32_t M : {1, 7, 64, 200, 1000, 2 * blockSlots + 3}) {
    Table keys = makeTable(M);
    std::vector<std::string> words(static_cast<std::size_t>(M));
    std::vector<std::int32_t> order(static_cast<std::size_t>(M));
    for (std::int32_t i = 0; i < M; ++i) {
      order[static_cast<std::size_t>(i)] = i;
    }
    std::shuffle(order.begin(), order.end(), random);
    const auto checked = [&](std::int32_t slot) {
      if (M < 1000 || slot % 97 == 0) {
        expectSame(keys, words);
      }
    };
    for (const std::int32_t slot : order) {
      // Some long words are longer than 64 KiB, whose lengths are kept
      // apart.
      const std::size_t length =
          random() % 32 == 0 ? 40000 + random() % 2 * 30000 : 1 + random() % 9;
      std::string word(length, 'w');
      for (auto& c : word) {
        c = ",.:ab\x80\xFF"[random() % 7];
      }
      store(keys, slot, word);
      words[static_cast<std::size_t>(slot)] = word;
      checked(slot);
    }
    expectSame(keys, words);
    for (std::size_t i = 0; i < order.size(); i += 2) {
      unstore(keys, order[i]);
      words[static_cast<std::size_t>(order[i])].clear();
      checked(order[i]);
    }
    expectSame(keys, words);
  }
}

// A copy shares the blocks of its table; a word stored or taken out in one
// of the two copies one block, and leaves the other table as it was.
TEST(Table, CopiesShareBlocksUntilOneIsWritten) {
  const std::int32_t M = 3 * blockSlots;
  Table keys = makeTable(M);
  std::vector<std::string> words(static_cast<std::size_t>(M));
  for (const std::int32_t slot :
       {5, blockSlots + 5, 2 * blockSlots + 5, 2 * blockSlots + 9}) {
    const std::string word = std::to_string(slot) + "w";
    store(keys, slot, word);
    words[static_cast<std::size_t>(slot)] = word;
  }
  const auto shared = [](const Table& a, const Table& b) {
    std::size_t same = 0;
    for (const auto& [number, block] : a.blocks) {
      for (const auto& [otherNumber, other] : b.blocks) {
        same += number == otherNumber && block == other ? 1 : 0;
      }
    }
    return same;
  };

  Table copy = keys;
  store(copy, blockSlots + 6, "new");
  EXPECT_EQ(shared(keys, copy), 2U);
  expectSame(keys, words);
  std::vector<std::string> copied = words;
  copied[blockSlots + 6] = "new";
  expectSame(copy, copied);

  // Out of a shared block that keeps a word, and out of one that then holds
  // none.
  for (const std::int32_t slot : {2 * blockSlots + 5, 5}) {
    unstore(keys, slot);
    words[static_cast<std::size_t>(slot)].clear();
    expectSame(keys, words);
    expectSame(copy, copied);
  }
  EXPECT_EQ(shared(keys, copy), 0U);
}

// The largest table takes the blocks of its words alone, and its listing
// still holds every slot.
// Two tables list alike where their slots hold the same words, whether
// they share the blocks or hold copies of their own; a listing's parts are
// the table's only where they are its own bytes.
TEST(Table, ListsAlikeWhereItsWordsAreAlike) {
  const std::int32_t M = 2 * blockSlots + 5;
  const auto tableOfWords =
      [](std::int32_t size,
         const std::vector<std::pair<std::int32_t, std::string>>& stores) {
        Table keys = makeTable(size);
        for (const auto& [slot, word] : stores) {
          store(keys, slot, word);
        }
        return keys;
      };
  const Table keys = tableOfWords(M, {{3, "cat"}, {M - 1, "act"}});
  Table stored = tableOfWords(M, {{M - 1, "act"}});
  store(stored, 3, "cat");
  struct Case {
    const char* what;
    Table other;
    bool alike;
  };
  const std::vector<Case> cases = {
      {"a copy, sharing its blocks", keys, true},
      {"the same words, stored in another order", stored, true},
      {"a word in another slot", tableOfWords(M, {{4, "cat"}, {M - 1, "act"}}),
       false},
      {"another word of the same length",
       tableOfWords(M, {{3, "cot"}, {M - 1, "act"}}), false},
      {"a word less", tableOfWords(M, {{3, "cat"}}), false},
      {"a slot more", tableOfWords(M + 1, {{3, "cat"}, {M - 1, "act"}}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameListing(keys, c.other), c.alike) << c.what;
    EXPECT_EQ(sameListing(c.other, keys), c.alike) << c.what;
  }

  const std::vector<std::string_view> parts = listingParts(keys);
  EXPECT_TRUE(partsOf(parts, keys));
  EXPECT_TRUE(partsOf(parts, cases[0].other));  // the same bytes
  EXPECT_FALSE(partsOf(parts, stored));         // alike, but bytes of its own
  const std::string line = lineOf(keys);
  const std::string_view whole = line;
  EXPECT_FALSE(partsOf(std::span(&whole, 1), keys));
}

TEST(Table, TheLargestTableCostsItsWords) {
  constexpr std::int32_t M = 2147483647;
  Table keys = makeTable(M);
  store(keys, M - 1, "last");
  store(keys, 0, "first");
  store(keys, M / 2, "middle");
  EXPECT_EQ(keys.blocks.size(), 3U);
  const std::vector<std::string_view> parts = listingParts(keys);
  std::uint64_t size = 0;
  for (const std::string_view part : parts) {
    size += part.size();
  }
  EXPECT_EQ(size, 2 * std::uint64_t{M} + 1 + 15);
  EXPECT_TRUE(parts.front().starts_with("first, , "));
  EXPECT_TRUE(parts[parts.size() - 2].ends_with(", , last, "));
  EXPECT_EQ(parts.back(), "\n");
  EXPECT_EQ(occupant(keys, M / 2), "middle");
  EXPECT_TRUE(isFree(keys, M / 2 + 1));
  EXPECT_TRUE(isFree(keys, M - 2));
}

// The table of a listing line holds its words, a word with a space too,
// whether the line comes whole or a run at a time; a line of another number
// of slots, or that does not end as a listing does, gives none.
TEST(Table, OfAListingLine) {
  const std::int32_t M = blockSlots + 2;
  Table keys = makeTable(M);
  std::vector<std::string> words(static_cast<std::size_t>(M));
  for (const auto& [slot, word] :
       std::vector<std::pair<std::int32_t, std::string>>{
           {0, "a"}, {blockSlots - 1, "b,"}, {blockSlots + 1, "c d"}}) {
    store(keys, slot, word);
    words[static_cast<std::size_t>(slot)] = word;
  }
  const std::string line = lineOf(keys);
  const std::optional<Table> read = tableOf(line, M);
  ASSERT_TRUE(read);
  expectSame(*read, words);
  EXPECT_EQ(read->blocks.size(), 2U);

  // Fed in runs of any length, the line gives the same table.
  for (const std::size_t run :
       {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4097}}) {
    ListingReader reader(M);
    for (std::size_t at = 0; at < line.size(); at += run) {
      ASSERT_TRUE(reader.feed(std::string_view(line).substr(at, run))) << run;
    }
    const std::optional<Table> fed = reader.end();
    ASSERT_TRUE(fed) << run;
    expectSame(*fed, words);
    EXPECT_EQ(fed->blocks.size(), 2U);
  }

  // A table of one slot, taken and free.
  for (const std::string word : {"a", ""}) {
    const std::optional<Table> one = tableOf(listingOf({word}), 1);
    ASSERT_TRUE(one) << word;
    expectSame(*one, {word});
  }

  for (const auto& [listing, size] :
       std::vector<std::pair<std::string, std::int32_t>>{{line, M - 1},
                                                         {line, M + 1},
                                                         {", , ", 2},
                                                         {", ,\n", 2},
                                                         {", , \n", 0},
                                                         {"\n", 0},
                                                         {"a, b, \n", 1}}) {
    EXPECT_FALSE(tableOf(listing, size)) << size;
  }
}

}  // namespace
