// The search of variants: which known mistakes, alone or together, write
// the transcript where the dialogue parts from it.
//
// When a step writes other bytes than the transcript holds, each known
// mistake is tried as a variant: the dialogue with that mistake's rule
// replaced, on from the state before the step, with the mistakes adopted
// so far. A variant that writes the learner's bytes through the end of the
// step survives, and the survivors run on side by side to their own next
// difference. The one that goes furthest explains the difference; when
// several go equally far, this input does not tell them apart and all are
// named.
#ifndef HASHPROBE_CHECK_SEARCH_H
#define HASHPROBE_CHECK_SEARCH_H

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/evidence.h"
#include "check/match.h"
#include "check/mistakes.h"
#include "check/recorded.h"
#include "check/transcript.h"
#include "dialogue.h"
#include "io/io.h"
#include "table.h"

namespace check {

// What tells a mistake from the others: its tags and the rule it replaces.
std::string identity(const Variant& v);

struct HashedAt : Onlooker {
  explicit HashedAt(const Runner& r) : runner(r) {}
  const Runner& runner;
  std::optional<Hashed> seen;
  std::int32_t probes = 0;  // made for the word
  std::int32_t slot = -1;   // where it went

  void hashed(const Table& /*keys*/, std::string_view myWord,
              std::int32_t bucketId) override {
    const Word& word = runner.state.myWord;
    seen =
        Hashed{runner.at, word.holds(myWord) ? word : Word(std::string(myWord)),
               bucketId};
  }
  void probed(const Table& /*keys*/, std::int32_t /*collisions*/,
              std::int32_t /*offset*/, std::int32_t /*newBucketId*/) override {
    ++probes;
  }
  void stored(const Table& /*keys*/, std::int32_t newSlot,
              float /*bucketsUsed*/) override {
    slot = newSlot;
  }
};

// What explains a difference: the sets of mistakes that fit it equally
// well, fewest first, and the runner of the first, which has taken the
// step and gone on to its own next difference.
struct Explanation {
  std::vector<Mistakes> sets;
  Runner runner;
  std::optional<Outcome> outcome;  // where the dialogue under it ended
  // A later step that the runner took showed the mistakes' rules.
  bool confirmed = false;
};

class Search {
 public:
  // The dialogue under the rules adopted so far is `main`, before the step.
  Search(Source& input, Transcript& transcript, Runner& main,
         const History& history)
      : input_(input),
        transcript_(transcript),
        main_(main),
        history_(history) {}

  // The mistakes that explain the difference at `at`, in the step that
  // begins at `before` and writes `pieces` up to there; nothing when none
  // does.
  std::optional<Explanation> explain(const Snapshot& before, std::uint64_t at,
                                     const std::vector<PieceAt>& pieces,
                                     const StepFacts& facts);
  // The mistakes, by identity, that the step refuted, where nothing
  // explained it (History::refuted).
  const std::vector<std::string>& refuted() const { return refuted_; }

 private:
  struct Racer;
  struct Tries;
  void attempt(const Snapshot& before, std::uint64_t at,
               const std::vector<Piece>& kinds, const Mistakes& mistakes,
               Tries& tries);
  std::uint64_t wholeLine(std::uint64_t at);
  std::vector<Racer> raced(const Snapshot& before, std::uint64_t at,
                           const std::vector<PieceAt>& pieces,
                           const std::vector<Mistakes>& sets);
  std::vector<Racer> race(std::vector<Racer> racers, std::uint64_t keep,
                          const Rules& base, std::optional<Piece> tried);
  std::vector<Variant> textVariants(const std::vector<PieceAt>& pieces,
                                    std::uint64_t at, const StepFacts& facts);
  void textVariantsOf(const PieceAt& holding, std::uint64_t at,
                      const StepFacts& facts, std::vector<Variant>& found);
  std::uint64_t progress(const Snapshot& before, const Mistakes& mistakes,
                         std::uint64_t at);
  bool fits(const Mistakes& mistakes) const;
  bool refutedBefore(const Mistakes& mistakes) const;
  bool changesStep(const Snapshot& before, const Mistakes& mistakes,
                   std::uint64_t at);
  std::optional<Runner> fromStart(const Mistakes& mistakes,
                                  const Snapshot& before);
  bool lostAt(Runner& r, const Snapshot& before, std::uint64_t at);
  bool endsPlainly(const Runner& r);
  bool stepGoesOn(const Racer& racer, const Snapshot& before, std::uint64_t at);
  bool endsThere(Runner& r, const Snapshot& before, const Rules& rules,
                 std::uint64_t at);

  Source& input_;
  Transcript& transcript_;
  // Steps are tried on it, and it is taken back to where it was.
  Runner& main_;
  const History& history_;
  std::vector<std::string> refuted_;
  // The listings that the variants tried saw whole, for those after them.
  ListingsSeen listingsSeen_;
  // The step under the rules adopted so far, as it wrote it and as far as
  // the learner's own lines stand for its pieces: the same for every set
  // tried on it, and made once.
  std::optional<Recorded> plainStep_;
  std::optional<Pieces> plainDropped_;
};

}  // namespace check

#endif  // HASHPROBE_CHECK_SEARCH_H
