// A difference in the dialogue's terms: what the learner's line shows, and
// what the dialogue computes at that point, in its own working.
#ifndef HASHPROBE_CHECK_SENTENCE_H
#define HASHPROBE_CHECK_SENTENCE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/match.h"
#include "dialogue.h"
#include "io/io.h"

namespace check {

// The step where a difference is, as the dialogue takes it, and the
// learner's bytes there.
struct Moment {
  const Dialogue& before;   // the state before the step
  const Rules& rules;       // the rules it runs on
  bool started = false;     // past the size
  std::int64_t number = 0;  // of the word, from 1
  std::string_view word;
  std::int32_t M = 0;
  std::int32_t home = -1;            // as the step reports it
  bool ownHome = false;              // taken from the learner's hash report
  std::int32_t slot = -1;            // where it stores the word; -1 nowhere
  std::vector<std::int32_t> probes;  // the slot each probe examines
  std::optional<Outcome> outcome;    // where the dialogue ends in the step
  // The dialogue's pieces from the one that differs on, each cut short,
  // and how many bytes into the first the difference is.
  Pieces ours;
  std::uint64_t into = 0;
  std::size_t nth = 1;  // of its kind in the step: the trace line's number
  // The learner's bytes from where that piece begins, and whether the
  // transcript ends, or stops coming, after them.
  std::string_view yours;
  bool yoursEnded = false;
  bool stalled = false;
  // Of a long listing that agrees with the dialogue's far into it, `yours`
  // and `into` may begin at a later slot's part instead: the bytes before
  // are the dialogue's, and hold this many slots.
  std::int32_t slotsBefore = 0;
};

// The sentence: "your hash report says 9; the fold of "cat" is 0x00746163 =
// 7627107, and 7627107 mod 10 = 7".
std::string sentence(const Moment& m);

}  // namespace check

#endif  // HASHPROBE_CHECK_SENTENCE_H
