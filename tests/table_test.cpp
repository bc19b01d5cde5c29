#include "table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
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

void expectSame(const Table& keys, const std::vector<std::string>& words) {
  ASSERT_EQ(keys.line, listingOf(words));
  for (std::int32_t slot = 0; slot < keys.M; ++slot) {
    const auto& word = words[static_cast<std::size_t>(slot)];
    ASSERT_EQ(isFree(keys, slot), word.empty()) << "slot " << slot;
    ASSERT_EQ(occupant(keys, slot), word) << "slot " << slot;
  }
}

TEST(Table, StartsAsTheEmptyListing) {
  for (const std::int32_t M : {1, 2, 63, 64, 65, 10000}) {
    expectSame(makeTable(M), std::vector<std::string>(M));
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
  EXPECT_EQ(keys.line, ",,,, ,, a,b, , x,, ,y, \n");
}

// Random stores across runs of slots, with words long and short, until the
// line has outgrown the room it was made with more than once.
TEST(Table, MatchesASlotBySlotListing) {
  std::mt19937 random(20261221);
  for (const std::int32_t M : {1, 7, 64, 200, 1000}) {
    Table keys = makeTable(M);
    std::vector<std::string> words(static_cast<std::size_t>(M));
    std::vector<std::int32_t> order(static_cast<std::size_t>(M));
    for (std::int32_t i = 0; i < M; ++i) {
      order[static_cast<std::size_t>(i)] = i;
    }
    std::shuffle(order.begin(), order.end(), random);
    for (const std::int32_t slot : order) {
      const std::size_t length = random() % 32 == 0 ? 40000 : 1 + random() % 9;
      std::string word(length, 'w');
      for (auto& c : word) {
        c = ",.:ab\x80\xFF"[random() % 7];
      }
      store(keys, slot, word);
      words[static_cast<std::size_t>(slot)] = word;
      if (M < 1000 || slot % 97 == 0) {
        expectSame(keys, words);
      }
    }
    expectSame(keys, words);
  }
}

}  // namespace
