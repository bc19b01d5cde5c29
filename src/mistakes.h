// The mistakes that learners' programs are known to make, and how to tell
// which of them a transcript shows.
#ifndef HASHPROBE_MISTAKES_H
#define HASHPROBE_MISTAKES_H

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table.h"

inline constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

// What a flushed piece of the dialogue is, told by the text it begins with.
// No listing can begin like one of the texts: a listing's first space comes
// right after a comma.
enum class Kind {
  none,
  banner,  // the banner and the size prompt
  range,
  prompt,
  hash,
  collision,
  trace,
  listing,
  loadFactor,
  end,  // past the reference's last byte
};

Kind kindOf(std::string_view head);

// The facts of one word's step, as the dialogue tells them.
struct Step {
  std::int64_t number = 0;  // counting from the first word
  std::int64_t line = 0;    // in INPUT
  std::string word;
  std::string previousWord;
  std::int32_t M = 0;
  std::int32_t home = 0;
  std::string homeOccupant;  // empty when the home slot was free
  std::int32_t probes = 0;   // trace lines
  std::int32_t slot = -1;    // where the word was stored; -1 at the limit
  float bucketsUsed = 0;     // after it was stored
  bool hashedAfterDifference = false;
};

// Where a transcript departs from the dialogue, and what a diagnosis may
// look at there.
struct Scene {
  Kind kind = Kind::none;       // of the reference's chunk at the difference
  Kind previous = Kind::none;   // of the chunk before
  std::uint64_t into = 0;       // bytes of that chunk before the difference
  std::string_view before;      // bytes before the difference, the same in both
  std::string_view ref;         // the reference from the difference
  std::string_view yours;       // the transcript from the difference
  bool yoursEnded = false;      // the transcript ends within `yours`
  const Step* step = nullptr;   // the word in progress, if any
  const Table* keys = nullptr;  // the table after that word; null once gone
  std::uint64_t intoRegion = none;  // bytes after its collision report
};

// A known mistake, by its tag, and why it fits.
struct Cause {
  std::string_view tag;
  std::string why;
};

// Each known mistake that reproduces the transcript's bytes in the scene,
// with why, in the numbers of this case. A mistake that the transcript's
// bytes do not show is not named.
std::vector<Cause> diagnose(const Scene& s);

// Why the word would crash a program that reduces its fold as a signed
// number, which then indexes outside the table; nothing if it would not.
std::optional<Cause> signedCrash(std::int64_t number, std::string_view word,
                                 std::int32_t M);

#endif  // HASHPROBE_MISTAKES_H
