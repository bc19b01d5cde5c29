// --practice: the learner works each step of the dialogue by hand, is told
// at once whether it is right, and at the end which known mistake the
// wrong answers follow.
#ifndef HASHPROBE_PRACTICE_H
#define HASHPROBE_PRACTICE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "show/style.h"

namespace practice {

struct Options {
  std::optional<std::string> input;  // the size and the words; else drawn
  int level = 2;
  std::optional<std::uint64_t> seed;  // of a drawn session
  Color color = Color::automatic;
};

// --level: 1, 2 or 3.
std::optional<int> parseLevel(std::string_view text);

// --seed: a whole number from 0 to 2^64 - 1.
std::optional<std::uint64_t> parseSeed(std::string_view text);

// Runs the session on the terminal, or on whatever standard input and
// output are, and gives the exit status.
int practise(const Options& options);

}  // namespace practice

#endif  // HASHPROBE_PRACTICE_H
