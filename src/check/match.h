// The dialogue run against the transcript: a runner is the dialogue under a
// set of rules at one place in the transcript, and a step of it either
// writes what the transcript holds there or parts from it at a byte.
#ifndef HASHPROBE_CHECK_MATCH_H
#define HASHPROBE_CHECK_MATCH_H

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/mistakes.h"
#include "check/transcript.h"
#include "dialogue.h"
#include "io/io.h"
#include "table.h"

namespace check {

// Thrown to stop a runner at its difference.
struct Diverged {};

// Reference bytes kept after a difference, to show.
inline constexpr std::size_t keptAfter = 256;

// Where a piece of a step stands in the transcript.
struct PieceAt {
  Piece piece;
  std::uint64_t at;
  std::uint64_t size;
};

// The piece that a difference falls in, from a step's pieces: the one that
// holds its offset, or else the one that ends there.
std::optional<PieceAt> pieceAt(const std::vector<PieceAt>& pieces,
                               std::uint64_t at);

// Where the learner's own lines stand in for the dialogue's, after a
// difference that no mistake explains: the transcript from `from` to `to`
// takes the place of the dialogue's pieces from the one of kind `piece`
// that begins at `from`. Either that piece is the learner's too, and the
// bytes are the learner's own before it; or it is dropped, with every piece
// after it up to the next of kind `resume`, or to the end of the step.
struct PickUp {
  std::uint64_t from = 0;
  Piece piece = Piece::end;
  std::uint64_t to = 0;
  bool drops = true;
  std::optional<Piece> resume;
  // What the learner's lines say of their state: their hash report, the
  // word's home bucket; and their listing, as offsets of the transcript,
  // which is their table after the step.
  std::optional<std::int32_t> home;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> listing;
};

// Follows a step's pick-ups, piece by piece, as the dialogue writes them.
class PlanCursor {
 public:
  explicit PlanCursor(const std::vector<PickUp>& plan) : plan_(plan) {}

  // Before a piece of the kind is written where the step stands at `at`:
  // the pick-up that begins there, if any, and whether the piece is
  // dropped.
  struct Turn {
    const PickUp* pickUp = nullptr;
    bool dropped = false;
  };
  Turn next(Piece piece, std::uint64_t at);
  bool waiting() const { return dropping_ && resume_.has_value(); }
  // Past the last pick-up: no piece is dropped from here on.
  bool done() const { return next_ == plan_.size() && !dropping_; }

 private:
  const std::vector<PickUp>& plan_;
  std::size_t next_ = 0;
  bool dropping_ = false;
  std::optional<Piece> resume_;
};

// A line of the learner's, and where it was: a mistake whose rule writes
// that line must write it as the learner did. It is a line that the
// dialogue wrote from `plain` under the rules adopted then, or one that no
// mistake explained (`plain` empty). Of a hash report, the learner's line
// may be of another kind: where the word went to its free home slot, the
// line that follows the prompt is the one after the report, and a rule that
// reports the hash later reports it there too.
struct Evidence {
  Piece piece;
  Word word;
  std::int32_t M;
  float bucketsUsed;  // after the word
  std::string plain;
  std::string line;
  bool home = false;  // the word went to its home slot
};

// The listings that the transcript was seen to hold in full, each at its
// offset, as a table and the rewrites that apply to listings: the variants
// of a search that store a word alike and rewrite listings alike write the
// same listing at the same place, and only the first of them reads it.
// The last few are kept, with their tables, whose blocks they share.
class ListingsSeen {
 public:
  // The size of the listing of `keys` under the rules, if it was seen at
  // `at`.
  std::optional<std::uint64_t> find(std::uint64_t at, const Table& keys,
                                    const Rules& rules) const;
  void add(std::uint64_t at, const Table& keys, const Rules& rules,
           std::uint64_t size);

 private:
  struct Seen {
    std::uint64_t at;
    Table keys;
    std::vector<Rewrite> rewrites;
    std::uint64_t size;
  };
  static constexpr std::size_t kept = 8;
  std::vector<Seen> seen_;
  std::size_t next_ = 0;  // the one to replace once all are kept
};

// The dialogue under one set of rules, at one place in the transcript.
struct Runner {
  Rules rules;
  std::vector<Variant> adopted;
  Dialogue state;
  Input input;
  std::uint64_t at = 0;  // in the transcript
  bool started = false;  // past the size
  std::int64_t words = 0;
  // The pick-ups of the step it is in, in the order of the transcript.
  std::vector<PickUp> plan;
  // The highest bucket that the learner's range line shows.
  std::optional<std::int64_t> shownHighest;
  // The dialogue's own table, for the step after one whose listing, the
  // learner's, was taken as the table instead.
  std::optional<Table> shadow;
  // Where the lines it matches are kept as evidence, if anywhere.
  std::vector<Evidence>* evidence = nullptr;
  // The listings seen whole by the runners of a search, if it is in one.
  ListingsSeen* listingsSeen = nullptr;

  explicit Runner(Source& source) : input(source) {}

  bool adopts(const Variant& v) const {
    return std::none_of(adopted.begin(), adopted.end(),
                        [&v](const Variant& a) { return a.rule == v.rule; });
  }
};

// While one lives, the steps taken on this thread share what they make of
// the last long word they read: its home buckets, by hash function and
// table size, the sums that the known hashes reduce, and the table it was
// stored in. The variants tried on one
// step read the same word again and again; each holds the one copy that
// the input made of it, told by its place alone, where hashing it or
// storing it again would cost a pass over its bytes or two.
class SharedWork {
 public:
  SharedWork();
  SharedWork(const SharedWork&) = delete;
  SharedWork& operator=(const SharedWork&) = delete;
  ~SharedWork();

  using Hash = std::int32_t (*)(std::string_view s, std::int32_t n);
  // The home of `s`, which is most often the bytes of the dialogue's word:
  // then the two are told alike without a look.
  std::int32_t home(Hash hash, const Word& word, std::string_view s,
                    std::int32_t n);

  // Stores the word in its slot, as the table it made before where the
  // table was the same.
  void store(Table& keys, std::int32_t slot, const Word& word);
  // Takes the word back out of its slot where `store` put it there: gives
  // whether it did.
  bool unstore(Table& keys, std::int32_t slot) const;

 private:
  struct Home {
    Hash hash;
    std::int32_t n;
    std::int32_t bucketId;
  };
  struct Stored {
    Table before;
    std::int32_t slot;
    Word word;
    Table after;
  };
  SharedWork* before_;
  Word word_;
  WordSums sums_;  // of word_, which the hashes that it knows share
  std::vector<Home> homes_;
  std::optional<Stored> stored_;
};

// The state before a step, to take the runner back to.
struct Snapshot {
  std::uint64_t at = 0;
  std::uint64_t inputAt = 0;
  bool started = false;
  std::int64_t words = 0;
  float bucketsUsed = 0;
  Word myWord;
  Word previousWord;
  std::int32_t collisions = 1;
  std::int32_t stored = -1;
};

Snapshot snapshot(const Runner& r);
void restore(Runner& r, const Snapshot& s);

struct StepResult {
  bool diverged = false;
  bool ended = false;    // where the dialogue ends and the transcript goes on
  std::uint64_t at = 0;  // where
  std::optional<Outcome> outcome;
  std::optional<std::uint64_t> freeLineAt;
};

// Takes the runner's next step under the rules, into the output: the start,
// or one word, with the home bucket that a pick-up of its plan holds. Gives
// the ending, if the dialogue ends there.
std::optional<Outcome> takeStepInto(Runner& r, Output& out, const Rules& rules,
                                    Onlooker& onlooker);

// Runs the runner's next step against the transcript. Where it parts from
// it, `after` (if given) takes what the runner would have written from
// there, and `pieces` (if given) where each piece of the step stands; the
// last of them is the one that parts from it, as far as it agrees.
StepResult step(Runner& r, Transcript& t, std::string* after,
                std::vector<PieceAt>* pieces, Onlooker& onlooker);

// Whether what the transcript holds where a variant's input ends, in the
// step that began at `stepAt`, is what a program writes there: nothing more,
// a line break, or the last word inserted again. A variant that runs out of
// input early must not explain whatever follows.
bool endsCredibly(Runner& r, Transcript& t, std::uint64_t stepAt);

// Where the dialogue put the word of a step.
struct Seen {
  std::int32_t home = -1;
  std::int32_t slot = -1;  // -1 where it stored none
  // The slot that each probe examined, or would have at the probe limit.
  std::vector<std::int32_t> probes;
};

// A step as the dialogue takes it, with its output thrown away.
struct StepFacts {
  Seen seen;
  Word word;
  std::int32_t M = 0;
  std::optional<Outcome> outcome;
  std::uint64_t bytes = 0;     // how many it wrote
  std::uint64_t inputEnd = 0;  // where its reading stopped
};

StepFacts takeStep(Runner& r);

// The table of M slots that the transcript lists from `from` to `to`, the
// line and its line break, read a run at a time; nothing where it lists
// none.
std::optional<Table> listedIn(Transcript& t, std::uint64_t from,
                              std::uint64_t to, std::int32_t M);

// Ends a step that the transcript holds: the learner's listing, where a
// pick-up took it, is the table from here on; its slots are the table's
// size where the learner's range line agrees. The next step has a plan of
// its own.
void commit(Runner& r, Transcript& t);

// The pieces of a step as some rules write them.
using Pieces = std::vector<std::pair<Piece, std::string>>;

// The kinds of the pieces of the runner's next step, from the one of kind
// `piece` that begins at `from` in the transcript on, as its rules write
// them and its plan follows them; the runner is left where it was.
std::vector<Piece> kindsFrom(Transcript& t, Runner& r, std::uint64_t from,
                             Piece piece);

// The pieces of the runner's next step under the rules that its plan's
// pick-ups drop: those the learner's own lines stand for.
Pieces droppedBy(Transcript& t, Runner& r, const Rules& rules);

// The same pieces with what they hold, each cut after `most` bytes.
Pieces piecesFrom(Transcript& t, Runner& r, std::uint64_t from, Piece piece,
                  std::size_t most);

// Where the transcript, which ends at `at` in the step that began at
// `before`, stops as a program stops that ends at the probe limit without
// flushing its output; nothing where it does not. The runner is left at
// `before`.
std::optional<LostEnd> lostEnd(Runner& runner, Transcript& t,
                               const Snapshot& before, std::uint64_t at);

}  // namespace check

#endif  // HASHPROBE_CHECK_MATCH_H
