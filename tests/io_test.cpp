#include "io/io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// A word as the dialogue reads one: the whitespace before it skipped.
void readWord(Input& in, std::string& word) {
  skipSpace(in);
  word.clear();
  readWordBytes(in, word);
}

// The pieces written, each with its kind.
class Gathered : public Output {
 public:
  std::vector<std::pair<Piece, std::string>> pieces;

 protected:
  void send(Piece piece, std::string_view bytes) override {
    pieces.emplace_back(piece, std::string(bytes));
  }
};

// What a reader of a source of its own reads from the offset: the word, and
// where it then stands.
std::pair<std::string, std::uint64_t> readAlone(const std::string& bytes,
                                                std::uint64_t from) {
  Source source(bytes, "alone");
  Input in(source);
  in.seek(from);
  std::string word;
  readWord(in, word);
  return {word, in.offset()};
}

// Readers that share one source, as the check's variants of a step do, read
// what each would read alone, whichever of them read a run first, and from
// wherever in a run they start.
TEST(SharedSource, ReadersReadAsAloneWhereverTheyStart) {
  const std::string bytes =
      std::string(5000, ' ') + "\t" + std::string(5000, 'a') + "b\n\n c d";
  Source shared(bytes, "shared");
  for (const std::uint64_t from :
       {0UL, 0UL, 1UL, 4999UL, 5000UL, 5001UL, 5002UL, 5001UL, 10001UL, 10002UL,
        10003UL, 10002UL, 10005UL, 10005UL, 1UL}) {
    Input in(shared);
    in.seek(from);
    std::string word = "held";
    readWord(in, word);
    const auto [alone, after] = readAlone(bytes, from);
    EXPECT_EQ(word, alone) << "from " << from;
    EXPECT_EQ(in.offset(), after) << "from " << from;
  }
}

// Whitespace read before by a reader without echo is echoed a line at a
// time to one with it, as a terminal shows each line typed.
TEST(SharedSource, EchoesEachLineOfWhitespaceReadBefore) {
  const std::string spaces(5000, ' ');
  Source shared("\n" + spaces + "\n  word\n", "shared");
  Input quiet(shared);
  std::string word;
  readWord(quiet, word);
  Gathered out;
  Input echoed(shared);
  echoed.echoTo(&out);
  readWord(echoed, word);
  EXPECT_EQ(word, "word");
  const std::vector<std::pair<Piece, std::string>> lines = {
      {Piece::echo, "\n"},
      {Piece::echo, spaces + "\n"},
      {Piece::echo, "  word\n"}};
  EXPECT_EQ(out.pieces, lines);
}

}  // namespace
