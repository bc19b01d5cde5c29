// What a mistake is held to beyond the step it explains: the learner's
// lines that no mistake explained, the searches the transcript showed, and
// the words before the difference, which a mistake made from the start
// would have written too. A mistake that any of them contradicts explains
// nothing, however far it gets in its own step.
#ifndef HASHPROBE_CHECK_EVIDENCE_H
#define HASHPROBE_CHECK_EVIDENCE_H

#include <algorithm>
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

// A set of mistakes tried together: one, or a pair or triple where no one
// alone writes the step.
using Mistakes = std::vector<Variant>;

// Where a runner stood in the transcript once its step had reported the
// home bucket, and the word and bucket it reported.
struct Hashed {
  std::uint64_t at = 0;
  Word word;
  std::int32_t home = -1;
};

// A search for a free slot that the transcript showed: from the home bucket
// of a word in a table, as many probes as it wrote trace lines, to the slot
// where its listing has the word, or -1 where it has it nowhere. A mistake
// of probing must search alike.
struct Probed {
  Table keys;  // before the word
  std::int32_t home;
  std::int32_t collisions;  // the probe counter before the word
  std::int32_t probes;
  std::int32_t slot;
  // Whether `collisions` is known: a search that the learner's own lines
  // showed, after steps whose trace lines went uncounted, holds only for
  // rules that start every word's counter afresh.
  bool counterKnown = true;
};

// What the learner's own lines of a word's step show, where no mistake
// explained the step: how many trace lines it holds, and the search they
// make, from the home bucket of their hash report to the one slot where
// their listing stores the word, or to none where the listing holds what it
// held before, in the table `keys` before it. The probe
// counter before the word is `counter`, as a program that kept it from
// word to word would have it. No search where the lines do not show one
// whole: no hash report, no collision with the home slot, no trace line, or
// a listing of other slots or with other changes.
struct Shown {
  std::int64_t traces = 0;
  std::optional<Probed> search;
};
Shown shownSearch(std::string_view step, const Rules& rules, const Table& keys,
                  std::string_view word, std::int32_t counter);

// What the check has found before the difference, that a mistake must
// agree with.
struct History {
  // The words up to the first difference that no mistake explained: up to
  // there, the transcript is what the dialogue under the rules adopted
  // writes.
  std::int64_t replayable = std::numeric_limits<std::int64_t>::max();
  // That word's step as the transcript holds it, from its start to a little
  // past the difference, which is `at` bytes into it: `size` bytes from
  // `from` in the transcript. They are kept in `bytes`, unless the
  // transcript keeps all of its own, where they are read again.
  struct Slip {
    std::uint64_t at;
    std::string bytes;
    std::uint64_t from = 0;
    std::uint64_t size = 0;

    std::string_view bytesAt(Transcript& t, std::uint64_t offset,
                             std::uint64_t n) const {
      n = std::min(n, size - std::min(size, offset));
      if (t.keepsAll()) {
        return t.view(from + offset, from + offset + n);
      }
      return std::string_view(bytes).substr(static_cast<std::size_t>(offset),
                                            static_cast<std::size_t>(n));
    }
  };
  std::optional<Slip> slip;
  // The step being explained, as the rules adopted so far take it, once it
  // had reported the home bucket, where the transcript still agreed with it
  // past that.
  std::optional<Hashed> hashed;
  // The mistakes withdrawn, by identity: the transcript contradicted
  // them.
  std::vector<std::string> withdrawn;
  std::vector<Evidence> evidence;
  std::vector<Probed> searches;
  // The mistakes, by identity, that wrote the whole line where an earlier
  // step differed and then parted from the learner's lines by their own
  // bytes, where no mistake explained that step: the learner's step was not
  // theirs.
  std::vector<std::string> refuted;
};

// What the mistakes change of the rules, each rule by where the dialogue
// consults it.
struct Changes {
  bool reading = false;  // how a word is read, and echoed
  bool hashing = false;  // the home bucket, and its report
  bool range = false;    // the range line, in the start alone
  bool skipping = false;
  bool probing = false;  // after a collision report: the probes, the limit
  bool placing = false;  // what is reported of the slot the word goes to
  bool loadFactor = false;
  // The kinds of piece rewritten; none for every piece.
  std::vector<std::optional<Piece>> rewritten;
};

Changes changesOf(const Mistakes& mistakes);

// Whether the mistakes change a rule that a step consults while it writes
// only pieces of the kinds given, as the rules adopted so far take it.
bool changesRuleFor(const Mistakes& mistakes, const std::vector<Piece>& kinds);

// Whether the mistakes change a rule that a word's step consults once it
// has reported the home bucket.
bool changesRuleAfterHash(const Mistakes& mistakes);

// Whether the transcript contradicts a runner's own rules where it parts
// from it at `at`, against the rules `base` it adds mistakes to.
bool contradicted(Runner& r, std::uint64_t at, const Rules& base,
                  std::optional<Piece> tried, bool own);

// Whether the mistakes, had the program made them from the start, would
// have written other bytes before the step at `before` than the transcript
// holds.
bool ruledOutEarlier(const Mistakes& mistakes, const Snapshot& before,
                     Source& input, Transcript& transcript,
                     const Rules& adopted, const History& history);

// Whether the mistakes, beside the rules adopted, would have written one of
// the learner's lines that no mistake explained otherwise than the learner
// did, or searched otherwise than a search the transcript showed.
bool againstEvidence(const Mistakes& mistakes, const Rules& adopted,
                     const History& history);

}  // namespace check

#endif  // HASHPROBE_CHECK_EVIDENCE_H
