#include "practice/draw.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue.h"
#include "io/io.h"
#include "table.h"

namespace practice {

namespace {

// SplitMix64: its numbers are fixed by its few lines, on every platform.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = state_ += 0x9E3779B97F4A7C15U;
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9U;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBU;
    return z ^ (z >> 31U);
  }
  // A number from 0 to n - 1; the bias of the remainder is far too small
  // to matter here.
  std::size_t below(std::size_t n) { return next() % n; }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::int32_t, 5> sizes = {7, 8, 10, 13, 16};

// Short words, some of them anagrams, which fold to near values.
constexpr std::array<std::string_view, 24> words = {
    "cat", "act", "dog", "god", "bat", "tab", "ant", "tan",
    "owl", "low", "eel", "lee", "pig", "gnu", "yak", "emu",
    "elk", "fox", "hen", "ram", "cow", "bee", "ape", "rat"};

// Words with bytes of 0x80 and above, in UTF-8.
constexpr std::array<std::string_view, 5> accented = {
    "caf\xC3\xA9", "na\xC3\xAFve",
    "\xC3\xBC"
    "ber",
    "gar\xC3\xA7on", "se\xC3\xB1or"};

struct Drawn {
  std::int32_t M = 0;
  std::vector<std::string> words;
};

Drawn drawOnce(Draw& draw, std::int32_t M) {
  Drawn drawn;
  drawn.M = M;
  const std::size_t count = 5 + draw.below(4);
  std::vector<std::string_view> pool(words.begin(), words.end());
  while (drawn.words.size() + 1 < count) {
    const std::size_t at = draw.below(pool.size());
    drawn.words.emplace_back(pool[at]);
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // Now and then a word of bytes above 0x7F, in place of one of them.
  if (draw.below(3) == 0) {
    drawn.words[draw.below(drawn.words.size())] =
        accented[draw.below(accented.size())];
  }
  // One word again, later on.
  const std::size_t copy = draw.below(drawn.words.size());
  const std::size_t at = copy + 1 + draw.below(drawn.words.size() - copy);
  drawn.words.insert(drawn.words.begin() + static_cast<std::ptrdiff_t>(at),
                     drawn.words[copy]);
  return drawn;
}

std::string inputOf(const Drawn& drawn) {
  std::string input = std::to_string(drawn.M) + "\n";
  for (const std::string& word : drawn.words) {
    input += word + "\n";
  }
  return input;
}

class Discard : public Output {
 protected:
  void send(Piece /*piece*/, std::string_view /*bytes*/) override {}
};

// Whether some probe wraps around the end of the table.
class Wraps : public Onlooker {
 public:
  bool wrapped = false;
  void hashed(const Table& /*keys*/, std::string_view /*myWord*/,
              std::int32_t bucketId) override {
    home_ = bucketId;
  }
  void probed(const Table& /*keys*/, std::int32_t /*collisions*/,
              std::int32_t /*offset*/, std::int32_t newBucketId) override {
    wrapped = wrapped || newBucketId < home_;
  }

 private:
  std::int32_t home_ = 0;
};

// Runs the dialogue on the session: whether it wraps around, and the words
// up to the one that reaches the probe limit, where the dialogue ends.
bool wrapsAround(Drawn& drawn) {
  Source source(inputOf(drawn), "the drawn session");
  Input in(source);
  Discard out;
  Wraps wraps;
  const Rules rules;
  Dialogue d;
  if (startDialogue(d, {in, out, rules, wraps})) {
    return false;
  }
  for (std::size_t i = 0; i < drawn.words.size(); ++i) {
    if (insertNextWord(d, {in, out, rules, wraps})) {
      drawn.words.resize(i + 1);
      break;
    }
  }
  return wraps.wrapped;
}

}  // namespace

std::string drawSession(std::uint64_t seed) {
  Draw draw(seed);
  const std::int32_t M = sizes[draw.below(sizes.size())];
  // The words are drawn again until a probe wraps around; a repeated word
  // always collides with its copy.
  constexpr int tries = 64;
  Drawn drawn;
  for (int i = 0; i < tries; ++i) {
    drawn = drawOnce(draw, M);
    if (wrapsAround(drawn)) {
      break;
    }
  }
  return inputOf(drawn);
}

}  // namespace practice
