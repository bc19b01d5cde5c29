// End-to-end tests of --explain. The full transcript of "10 cat act cat" is
// a fixture of its own, explain-collisions in the transcript folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using namespace harness;

const fs::path transcripts = fs::path(FIXTURES) / "transcripts";

bool isExplanation(const std::string& line) {
  // Searching back from position 0 can match only there, so this is a prefix test. The space
  // counts: a dialogue line such as "#x" is kept as plain.
  return line.rfind("# ", 0) == 0;
}

// The output without its explanation lines, as grep -v '^# ' gives it.
std::string withoutExplanations(const std::string& out) {
  std::string plain;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!isExplanation(line)) {
      plain += line;
      // std::getline sets eof only when the last line has no newline, so the filter adds none
      // there: "a\n# b\nc" becomes "a\nc", still unterminated.
      if (!in.eof()) {
        plain += '\n';
      }
    }
  }
  return plain;
}

TEST(Explain, LeavesThePlainDialogueBetweenItsLines) {
  // At 40 bytes the word is past the 16 that are shown singly, so the summed form is filtered too.
  const std::string longWord(40, 'q');
  const std::vector<std::string> inputs = {
      slurp(transcripts / "collisions.in"),
      slurp(transcripts / "bytes.in"),
      slurp(transcripts / "fill8.in"),
      slurp(transcripts / "limit3.in"),
      slurp(transcripts / "size-refused.in"),
      "",
      "1 x y",
      "16 " + longWord + " " + longWord};
  for (const auto& input : inputs) {
    const Result plain = run(input);
    const Result explained = run(input, {"--explain"});
    // A failing EXPECT_EQ would print both transcripts, which run to thousands of probe lines for
    // inputs that reach the limit.
    EXPECT_TRUE(withoutExplanations(explained.out) == plain.out)
        << "input: " << input;
    EXPECT_EQ(explained.err, plain.err) << "input: " << input;
    EXPECT_EQ(explained.status, plain.status) << "input: " << input;
  }
}

TEST(Explain, EachExplanationLineIsFlushedOnItsOwn) {
  // The codes of a, i, q and y are 97, 105, 113 and 121, each 1 mod 8, so every word after the
  // first collides and has probes to explain.
  const std::string input = "8 a i q y a";
  std::vector<std::string> plain;
  std::size_t explanations = 0;
  for (const auto& piece : runFlushes(input, {"--explain"})) {
    if (isExplanation(piece)) {
      // The first newline must also be the last character, so a piece holding two lines, or part
      // of one, fails.
      EXPECT_EQ(piece.find('\n'), piece.size() - 1) << piece;
      ++explanations;
    } else {
      plain.push_back(piece);
    }
  }
  // Comparing the pieces, not their joined text, also checks that the dialogue is still flushed at
  // the same points.
  EXPECT_EQ(plain, runFlushes(input));
  // Without this the test would pass if nothing were explained.
  EXPECT_GT(explanations, 0U);
}

// A word longer than 16 bytes is shown byte by byte up to 16, then summed.
TEST(Explain, ALongWordIsFoldedInTwoParts) {
  const Result r = run("16 abcdefghijklmnopqrst", {"--explain"});
  EXPECT_NE(r.out.find("\n#   byte 15: 0x70 -> 0x00000070 << 24 = "
                       "0x70000000, sum 0x"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n#   bytes 16 to 19: sum 0x"), std::string::npos);
  // Byte 16 is the first one left to the sum, so this pins the cut-off exactly.
  EXPECT_EQ(r.out.find("\n#   byte 16:"), std::string::npos);
}

// At the probe limit it says why no free slot was found.
// Under a mistaken probe, the working gives the slot the mistake examines,
// and where the dialogue's own offset leads instead.
TEST(Explain, SaysWhereAMistakenProbeLeavesTheDialogues) {
  const Result r =
      run("10\ncat act cat\n", {"--mistakes", "square-offsets", "--explain"});
  std::vector<std::string> probes;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# probe ", 0) == 0) {
      probes.push_back(line);
    }
  }
  // Squares and the dialogue's offsets agree at probe 1, so those lines look ordinary. At probe 2
  // the square gives (7 + 4) mod 10 = 1, where the dialogue's offset 3 gives slot 0.
  EXPECT_EQ(
      probes,
      (std::vector<std::string>{
          "# probe 1: offset 1 * 2 / 2 mod 10 = 1; slot (7 + 1) mod 10 = "
          "8 is free",
          "# probe 1: offset 1 * 2 / 2 mod 10 = 1; slot (7 + 1) mod 10 = "
          "8 holds \"act\"",
          "# probe 2: slot 1 is free; the dialogue's offset 2 * 3 / 2 mod "
          "10 = 3 leads to (7 + 3) mod 10 = 0 instead"}));
  EXPECT_EQ(r.status, 0);
}

TEST(Explain, SaysWhyTheSearchStopped) {
  struct Case {
    std::string input;
    std::string ending;  // the last lines of standard output
  };
  const std::string stop =
      "# no free slot in 9999 probes: the probe counter has reached 10000\n";
  // Offsets k(k + 1) / 2 mod 3 run 0, 1, 0, 0, 1 and so on, never 2, so a table of size 3 can fail
  // with a slot free. For sizes that are powers of two, such as 1 and 8, they reach every slot,
  // and the search fails only when the table is full.
  const std::vector<Case> cases = {
      {slurp(transcripts / "limit3.in"),
       trace +
           "# probe 9998: offset 9998 * 9999 / 2 mod 3 = 0; slot (0 + 0) mod "
           "3 = 0 holds \"c\"\n" +
           trace +
           "# probe 9999: offset 9999 * 10000 / 2 mod 3 = 0; slot (0 + 0) mod "
           "3 = 0 is never examined: the probe counter has reached 10000\n" +
           stop +
           "# size 3 gives only 2 of the 3 offsets, however many probes are "
           "made: 0 and 1\n"
           "# so from home bucket 0 the probes never reach the free slot 2\n"},
      // Home 7 with slots 7, 8, 0, 2, 3 and 5 taken.
      {"10 a b P R S U k",
       stop +
           "# size 10 gives only 6 of the 10 offsets, however many probes are "
           "made: 0, 1, 3, 5, 6 and 8\n"
           "# so from home bucket 7 the probes never reach the free slots 1, "
           "4, 6 and 9\n"},
      {"1 x y", stop + "# the table is full: its only slot holds a word\n"},
      {slurp(transcripts / "fill8.in") + "z",
       stop + "# the table is full: all 8 slots hold a word\n"},
  };
  for (const auto& c : cases) {
    const Result r = run(c.input, {"--explain"});
    // This must stop the test: with a shorter output the unsigned subtraction below would wrap,
    // and substr would throw.
    ASSERT_GE(r.out.size(), c.ending.size()) << c.input;
    EXPECT_EQ(r.out.substr(r.out.size() - c.ending.size()), c.ending)
        << "input: " << c.input;
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
