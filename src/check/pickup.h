// Where the comparison picks up again after a difference that no mistake
// explains: at the next line whose kind the dialogue's structure fixes,
// with what the learner's lines say taken as the learner's state.
#ifndef HASHPROBE_CHECK_PICKUP_H
#define HASHPROBE_CHECK_PICKUP_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/match.h"
#include "check/transcript.h"
#include "dialogue.h"
#include "io/io.h"

namespace check {

// The kinds of line a step writes, told apart in a transcript by the fixed
// text each begins with, as the rules write it. A listing begins with no
// fixed text: it is the line that ends as a listing does, or the one before
// a load factor line.
class Anchors {
 public:
  explicit Anchors(const Rules& rules);

  // The kind of piece that begins `i` bytes into `seen`; `lineStart` says
  // whether a line begins there.
  std::optional<Piece> kindAt(std::string_view seen, std::size_t i,
                              bool lineStart) const;
  // The same where a line begins, and `line` is that line, found already.
  std::optional<Piece> kindOfLine(std::string_view seen, std::size_t i,
                                  std::string_view line) const;

  // Where a piece may begin within a line, after the one before it on the
  // same line: the hash report after a prompt, the range after the size
  // prompt.
  const std::vector<std::string>& midLine() const { return midLine_; }

 private:
  std::vector<std::pair<Piece, std::string>> texts_;
  std::vector<std::string> midLine_;
  std::string loadFactor_;
};

// The number that ends a line, as a hash report or a range line ends with
// it; nothing for a negative number.
std::optional<std::int32_t> endingNumber(std::string_view line);

// The pick-up for the difference at `at`, in the step whose pieces up to it
// are `pieces`, looking no further than `bound` in the transcript; nothing
// where no line of a kind that the step writes next follows within it.
std::optional<PickUp> pickUpAt(Transcript& t, Runner& r, std::uint64_t at,
                               const std::vector<PieceAt>& pieces,
                               std::uint64_t bound);

}  // namespace check

#endif  // HASHPROBE_CHECK_PICKUP_H
