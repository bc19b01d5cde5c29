// A step as the dialogue wrote it, kept to be read back under some rules'
// rewrites: its listing is kept as the table it lists, whose blocks the
// copy shares, so that two steps of a large table are compared without
// either listing being gathered.
#ifndef HASHPROBE_CHECK_RECORDED_H
#define HASHPROBE_CHECK_RECORDED_H

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/match.h"
#include "check/mistakes.h"
#include "check/transcript.h"
#include "dialogue.h"
#include "io/io.h"
#include "table.h"

namespace check {

struct RecordedPiece {
  Piece piece;
  std::string bytes;           // a piece that came whole
  std::optional<Table> table;  // a listing, as the table that it lists
  // Where the runner's plan picks up, the learner's bytes stand there: as
  // many zeros, which no rewrite changes.
  bool pickedUp = false;
  std::uint64_t zeros = 0;
};

struct Recorded {
  std::vector<RecordedPiece> pieces;
  bool ended = false;  // the dialogue ended in the step
};

// Takes the runner's next step, under its own rules, and keeps what it
// wrote. Where its plan picks up, the learner's bytes stand as a piece of
// as many bytes, alike whatever the rules.
Recorded takeRecorded(Runner& r);

// The runner's next step under the rules, kept as it wrote it, or as far
// as the piece that reaches `most` bytes; the runner is left where it was.
Recorded tryRecorded(
    Runner& r, const Rules& rules,
    std::uint64_t most = std::numeric_limits<std::uint64_t>::max());

// The bytes of a written step as the rewrites make them, a piece at a time
// and a run at a time within each piece.
class Reading {
 public:
  Reading(const Recorded& step, const std::vector<Rewrite>& rewrites);
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  ~Reading();

  // Moves on to the next piece; false past the last.
  bool nextPiece();
  Piece piece() const;
  // The next run of the piece; empty at its end. It stays valid until the
  // next call.
  std::string_view next();

 private:
  const Recorded& step_;
  const std::vector<Rewrite>& rewrites_;
  std::size_t piece_ = 0;  // one past the current piece
  std::vector<std::string_view> parts_;
  std::size_t part_ = 0;
  std::size_t at_ = 0;  // in the part
  std::optional<RewriteStream> stream_;
  std::string ready_;
  bool ended_ = true;  // of the current piece
};

// Two runs of bytes side by side: how much of each was read, each as far as
// its `most`, and how many bytes from the start the two have in common.
struct Compared {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t same = 0;
};

// The current pieces of two readings.
Compared comparePieces(Reading& a, std::uint64_t mostA, Reading& b,
                       std::uint64_t mostB);

// The bytes of a recorded step, its pieces one after the other, or those of
// the transcript from one offset to another, a run at a time.
class Flat {
 public:
  Flat(const Recorded& step, const std::vector<Rewrite>& rewrites);
  Flat(Transcript& t, std::uint64_t from, std::uint64_t to);

  // The next run; empty at the end.
  std::string_view next();

 private:
  std::optional<Reading> reading_;
  Transcript* transcript_ = nullptr;
  std::uint64_t at_ = 0;
  std::uint64_t to_ = 0;
};

// Two of them, each as far as `most`.
Compared compareFlat(Flat& a, Flat& b, std::uint64_t most);

// How many bytes a recorded step holds under the rewrites.
std::uint64_t writtenBy(const Recorded& step,
                        const std::vector<Rewrite>& rewrites);

// Whether two steps, each under its own rewrites, write the same pieces.
bool sameRecorded(const Recorded& a, const std::vector<Rewrite>& ra,
                  const Recorded& b, const std::vector<Rewrite>& rb);

// Whether the first `most` bytes of two steps are the same pieces, each cut
// where it reaches `most`.
bool sameUpTo(const Recorded& a, const std::vector<Rewrite>& ra,
              const Recorded& b, const std::vector<Rewrite>& rb,
              std::uint64_t most);

}  // namespace check

#endif  // HASHPROBE_CHECK_RECORDED_H
