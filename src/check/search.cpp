#include "check/search.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/match.h"
#include "check/mistakes.h"
#include "check/pickup.h"
#include "check/recorded.h"
#include "check/transcript.h"
#include "dialogue.h"
#include "io/io.h"

namespace check {

namespace {

constexpr std::uint64_t whole = std::numeric_limits<std::uint64_t>::max();

// Thrown to stop a runner that, from the hash report on, takes the step as
// the rules adopted so far took it.
struct AsBefore {};

// Stops a runner at its hash report where it stands where the step under
// the rules adopted so far stood, with the same word and bucket: from there
// on the two are one.
struct Rejoins : Onlooker {
  Rejoins(const Runner& r, const Hashed& h) : runner(r), then(h) {}
  const Runner& runner;
  const Hashed& then;

  void hashed(const Table& /*keys*/, std::string_view myWord,
              std::int32_t bucketId) override {
    if (runner.at == then.at && then.word.holds(myWord) &&
        bucketId == then.home) {
      throw AsBefore{};
    }
  }
};

}  // namespace

std::string identity(const Variant& v) {
  std::string text = v.rule;
  for (const std::string_view tag : v.tags) {
    text += " [" + std::string(tag) + "]";
  }
  return text;
}

struct Search::Racer {
  Runner runner;
  Mistakes mistakes;
  bool done = false;
  bool ended = false;
  std::uint64_t reach = 0;
  std::optional<Outcome> outcome;
  // A line in the program's own words matches any such line: a step that
  // holds one counts only once the step after it matches too.
  std::optional<std::uint64_t> weakFrom;
  std::size_t steps = 0;   // taken whole
  bool confirmed = false;  // a later step shows the mistakes' rules
  // Run from the start: where it runs out of input before the dialogue
  // does, the transcript must end there too.
  bool replayed = false;
  // The last step it took hashed a word and stored none: it skipped the
  // word, or gave up on it.
  bool leftWord = false;
};

namespace {

// Whether a step hashed a word, and whether it stored one.
struct Kept : Onlooker {
  bool hashedWord = false;
  bool storedWord = false;
  void hashed(const Table& /*keys*/, std::string_view /*myWord*/,
              std::int32_t /*bucketId*/) override {
    hashedWord = true;
  }
  void stored(const Table& /*keys*/, std::int32_t /*slot*/,
              float /*bucketsUsed*/) override {
    storedWord = true;
  }
};

}  // namespace

// How far the step gets with the mistakes adopted as well: where it
// departs from the transcript, or `whole` when it writes the whole step.
std::uint64_t Search::progress(const Snapshot& before, const Mistakes& mistakes,
                               std::uint64_t at) {
  Rules rules = main_.rules;
  for (const Variant& v : mistakes) {
    v.apply(rules);
  }
  std::swap(main_.rules, rules);
  // One that changes only what comes before the hash report, and reaches
  // it where the step under the rules adopted so far did, with the same
  // word and bucket, parts from the transcript where that step did.
  Onlooker nobody;
  std::optional<Rejoins> rejoins;
  if (history_.hashed && !changesRuleAfterHash(mistakes)) {
    rejoins.emplace(main_, *history_.hashed);
  }
  std::uint64_t reached = whole;
  if (auto replayed = fromStart(mistakes, before)) {
    std::swap(main_.rules, rules);
    const StepResult r = step(*replayed, transcript_, nullptr, nullptr, nobody);
    if (r.diverged) {
      restore(*replayed, before);
      return lostAt(*replayed, before, r.at) ? whole : r.at;
    }
    if (r.outcome && r.outcome->ending == Ending::inputEnded &&
        !endsPlainly(*replayed)) {
      return replayed->at;
    }
    return whole;
  }
  try {
    const StepResult r =
        step(main_, transcript_, nullptr, nullptr,
             rejoins ? static_cast<Onlooker&>(*rejoins) : nobody);
    if (r.diverged) {
      reached = r.at;
      restore(main_, before);
      if (lostAt(main_, before, r.at)) {
        reached = whole;
      }
    } else if (r.outcome && r.outcome->ending == Ending::inputEnded &&
               !endsCredibly(main_, transcript_, before.at)) {
      reached = main_.at;
    }
  } catch (const AsBefore&) {
    reached = at;
  } catch (...) {
    restore(main_, before);
    std::swap(main_.rules, rules);
    throw;
  }
  restore(main_, before);
  std::swap(main_.rules, rules);
  return reached;
}

// Whether the transcript ends where the runner's input ended, or with a
// line break there: a program that took its input otherwise and ran out of
// it sooner than the dialogue is not credited with what follows.
bool Search::endsPlainly(const Runner& r) {
  const std::string_view rest = transcript_.view(r.at, r.at + 2);
  return rest.empty() || (rest == "\n" && transcript_.at(r.at + 1) < 0);
}

// Whether the transcript ends at `at`, in the runner's step that began at
// `before`, where a program stops that loses its output at the probe limit.
bool Search::lostAt(Runner& r, const Snapshot& before, std::uint64_t at) {
  return transcript_.at(at) < 0 && !transcript_.stalled() &&
         lostEnd(r, transcript_, before, at).has_value();
}

// The dialogue under the mistakes as well, run from the start to where the
// step begins, where one of them takes the input otherwise without showing
// at once: there the learner's program stands elsewhere in its input than
// the dialogue does. Up to the first difference that no mistake explained,
// the transcript is the dialogue's under the rules adopted so far, so the
// run must write as many bytes up to the step. Nothing where none of the
// mistakes is such, the step is past the first few words, or the run does
// not reach it, or stands where the step's runner does.
std::optional<Runner> Search::fromStart(const Mistakes& mistakes,
                                        const Snapshot& before) {
  constexpr std::int64_t most = 16;  // words to run again
  if (!before.started || before.words == 0 ||
      before.words > std::min(most, history_.replayable) ||
      std::none_of(mistakes.begin(), mistakes.end(),
                   [](const Variant& v) { return v.latent; })) {
    return std::nullopt;
  }
  Runner r(input_);
  r.rules = main_.rules;
  r.adopted = main_.adopted;
  r.listingsSeen = main_.listingsSeen;
  for (const Variant& v : mistakes) {
    v.apply(r.rules);
    r.adopted.push_back(v);
  }
  std::uint64_t written = 0;
  while (!r.started || r.words < before.words) {
    const Recorded step = takeRecorded(r);
    written += writtenBy(step, r.rules.rewrites);
    if (step.ended) {
      return std::nullopt;
    }
  }
  // One that read the input as far as the dialogue did took it no
  // otherwise: it stands where the runner of the rules adopted so far does.
  if (written != before.at || r.input.offset() == before.inputAt) {
    return std::nullopt;
  }
  r.at = before.at;
  return r;
}

// Whether the mistakes write the step otherwise than the rules adopted so
// far, up to the difference: one that stops at the difference and writes
// the same may still join another that gets past it.
bool Search::changesStep(const Snapshot& before, const Mistakes& mistakes,
                         std::uint64_t at) {
  Rules rules = main_.rules;
  for (const Variant& v : mistakes) {
    v.apply(rules);
  }
  const std::uint64_t most = at - before.at + 1;
  if (!plainStep_) {
    plainStep_ = tryRecorded(main_, main_.rules, most);
  }
  return !sameUpTo(tryRecorded(main_, rules, most), rules.rewrites, *plainStep_,
                   main_.rules.rewrites, most);
}

// Whether the mistakes are one that an earlier step the learner wrote
// otherwise refuted.
bool Search::refutedBefore(const Mistakes& mistakes) const {
  const auto& refuted = history_.refuted;
  return mistakes.size() == 1 &&
         std::find(refuted.begin(), refuted.end(), identity(mistakes[0])) !=
             refuted.end();
}

// Whether the mistakes can be adopted with those adopted so far, and with
// each other: no two replace one rule.
bool Search::fits(const Mistakes& mistakes) const {
  for (std::size_t i = 0; i < mistakes.size(); ++i) {
    if (!main_.adopts(mistakes[i])) {
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (mistakes[j].rule == mistakes[i].rule) {
        return false;
      }
    }
  }
  return true;
}

// Whether the dialogue under the rules ends in the runner's step that began
// at `before`, with its last byte just before `at`.
bool Search::endsThere(Runner& r, const Snapshot& before, const Rules& rules,
                       std::uint64_t at) {
  const Recorded step = tryRecorded(r, rules, at - before.at + 1);
  return step.ended && before.at + writtenBy(step, rules.rewrites) == at;
}

// Whether the racer parts from the transcript at the very start of a step,
// after one that hashed a word and stored none, where the learner's next
// line is one that only a word's step writes once it has hashed the word: a
// collision report, a trace line, a listing or a load factor. The learner's
// step went on where the racer's rules skipped the word or gave up on it.
bool Search::stepGoesOn(const Racer& racer, const Snapshot& before,
                        std::uint64_t at) {
  if (racer.steps == 0 || !racer.leftWord || at != before.at) {
    return false;
  }
  const std::optional<Piece> kind =
      Anchors(racer.runner.rules)
          .kindAt(transcript_.view(before.at, before.at + 4096), 0, true);
  return kind == Piece::collision || kind == Piece::trace ||
         kind == Piece::listing || kind == Piece::loadFactor;
}

// Runs the racers side by side, each to its own next difference; gives those
// that went furthest. The transcript from `keep` on stays in the window.
std::vector<Search::Racer> Search::race(std::vector<Racer> racers,
                                        std::uint64_t keep, const Rules& base,
                                        std::optional<Piece> tried) {
  for (;;) {
    Racer* next = nullptr;
    for (Racer& racer : racers) {
      if (!racer.done &&
          (next == nullptr || racer.runner.at < next->runner.at)) {
        next = &racer;
      }
    }
    if (next == nullptr) {
      break;
    }
    Runner& r = next->runner;
    const Snapshot before = snapshot(r);
    // A step after the one explained, that the rules without the mistakes
    // write otherwise, shows them.
    constexpr std::uint64_t compared = 1 << 20;
    std::optional<Recorded> without;
    if (next->steps > 0 && !next->confirmed && r.plan.empty()) {
      without = tryRecorded(r, base, compared);
    }
    Kept kept;
    const StepResult result = step(r, transcript_, nullptr, nullptr, kept);
    const bool credible =
        !result.outcome || result.outcome->ending != Ending::inputEnded ||
        (next->replayed ? endsPlainly(r)
                        : endsCredibly(r, transcript_, before.at));
    if (result.diverged || !credible) {
      next->done = true;
      next->reach = next->weakFrom    ? *next->weakFrom
                    : result.diverged ? result.at
                                      : r.at;
      restore(r, before);
      // Where the transcript stops, none of its bytes is there to
      // contradict the racer's rules: the program ended, or was cut off,
      // within the step. Unless the rules it adds to end the dialogue just
      // there: then the end is theirs.
      const bool stops = result.diverged && transcript_.at(result.at) < 0;
      if (result.diverged && !next->weakFrom && lostAt(r, before, result.at)) {
        // It stops as one whose output was lost at the probe limit: that
        // is the check's to name, from the step before.
        next->reach = std::numeric_limits<std::uint64_t>::max();
      } else if (stepGoesOn(*next, before, result.at) ||
                 ((!stops || endsThere(r, before, base, result.at)) &&
                  contradicted(r, next->reach, base,
                               next->steps > 0 ? tried : std::nullopt,
                               next->steps == 0 && !result.ended))) {
        // Within the step it explains, it may part again where the
        // learner's own lines are taken up: only its own bytes can
        // contradict it there.
        next->reach = 0;
      }
    } else if (result.outcome) {
      next->done = next->ended = true;
      next->reach = std::numeric_limits<std::uint64_t>::max();
      next->outcome = result.outcome;
    } else {
      next->weakFrom = result.freeLineAt;
      if (without) {
        // As far as `compared` bytes of theirs, against the transcript.
        Flat theirs(*without, base.rewrites);
        Flat seen(transcript_, before.at, std::min(r.at, before.at + compared));
        const Compared c = compareFlat(theirs, seen, compared);
        if (c.a != c.b || c.same != c.a) {
          next->confirmed = true;
        }
      }
      ++next->steps;
      next->leftWord = kept.hashedWord && !kept.storedWord;
      commit(r, transcript_);
    }
    // Those left behind by one still running have lost.
    std::uint64_t slowest = std::numeric_limits<std::uint64_t>::max();
    for (const Racer& racer : racers) {
      if (!racer.done) {
        slowest = std::min(slowest, racer.runner.at);
      }
    }
    if (slowest != std::numeric_limits<std::uint64_t>::max()) {
      std::erase_if(racers, [slowest](const Racer& racer) {
        return racer.done && racer.reach < slowest;
      });
    }
    std::uint64_t needed = slowest;
    for (const Racer& racer : racers) {
      needed = std::min(needed, racer.runner.at);
    }
    if (needed > keep) {
      // One has passed the difference: it is explained, and what the
      // racers left behind is needed no longer.
      transcript_.forget(needed);
    }
  }
  std::uint64_t best = 0;
  for (const Racer& racer : racers) {
    best = std::max(best, racer.reach);
  }
  std::erase_if(racers,
                [best](const Racer& racer) { return racer.reach < best; });
  return racers;
}

// The learner's text in the place of each fixed text of the piece at the
// difference, as a variant, where it is a near miss.
std::vector<Variant> Search::textVariants(const std::vector<PieceAt>& pieces,
                                          std::uint64_t at,
                                          const StepFacts& facts) {
  std::vector<Variant> found;
  for (const PieceAt& piece : pieces) {
    if (at >= piece.at && at <= piece.at + piece.size) {
      textVariantsOf(piece, at, facts, found);
    }
  }
  return found;
}

void Search::textVariantsOf(const PieceAt& holding, std::uint64_t at,
                            const StepFacts& facts,
                            std::vector<Variant>& found) {
  const std::optional<PieceAt> piece = holding;
  struct Fixed {
    std::string_view text;
    std::uint64_t offset;    // in the piece
    std::string_view until;  // what follows it in the learner's line
  };
  std::vector<Fixed> fixed;
  const std::string_view word = facts.word;
  switch (piece->piece) {
    case Piece::header:
      fixed = {{banner, 0, "\n"}, {sizePrompt, banner.size(), "Your "}};
      break;
    case Piece::range:
      fixed = {{rangeReport, 0, " "}};
      break;
    case Piece::prompt:
      fixed = {{wordPrompt, 0, "Your "}};
      break;
    case Piece::hash:
      fixed = {{hashReport, 0, " "}};
      break;
    case Piece::loadFactor:
      fixed = {{loadFactorReport, 0, " "}};
      break;
    case Piece::trace:
      fixed = {{traceLine, 0, "\n"}};
      break;
    case Piece::collision:
      fixed = {{collisionReport, 0, word},
               {collidesWith, collisionReport.size() + word.size(), ""}};
      break;
    default:
      break;
  }
  for (const Fixed& f : fixed) {
    const std::string text(
        rewritten(main_.rules.rewrites, piece->piece, f.text));
    const std::uint64_t start = piece->at + f.offset;
    if (at < start || at > start + text.size()) {
      continue;
    }
    const std::string_view seen = transcript_.view(start, start + 512);
    const std::size_t lineEnd = seen.find('\n');
    std::string_view line =
        seen.substr(0, lineEnd == seen.npos ? seen.size() : lineEnd + 1);
    std::size_t end = line.npos;
    if (f.until == "\n") {
      end = lineEnd == seen.npos ? line.npos : lineEnd + 1;
    } else if (f.until == " ") {
      const std::size_t space = line.rfind(' ');
      end = space == line.npos ? line.npos : space + 1;
    } else if (!f.until.empty()) {
      const std::size_t next = line.find(f.until);
      end = next != line.npos
                ? next
                : (text.ends_with('\n') ? line.size() : line.npos);
    } else {
      // " collides with " ends where the occupant's name begins.
      const std::size_t name = line.rfind(' ');
      end = name == line.npos ? line.npos : name + 1;
    }
    if (end == line.npos || end == 0) {
      continue;
    }
    if (auto v = textVariant(piece->piece, text, line.substr(0, end))) {
      found.push_back(std::move(*v));
    }
  }
}

// Where a variant must reach to explain the difference at `at`: through
// the end of the line it is in, and past a byte from there on that is not
// whitespace. A line break that a rule writes by chance where the learner's
// stands explains nothing. Where only whitespace follows before the
// transcript ends, no rule's output is explained by it, only the end of
// the transcript.
std::uint64_t Search::wholeLine(std::uint64_t at) {
  constexpr std::uint64_t looked = 64 << 10;
  const std::string_view rest = transcript_.view(at, at + looked);
  const auto first = std::find_if(rest.begin(), rest.end(),
                                  [](char c) { return !isSpace(c); });
  if (first == rest.end()) {
    const bool ends =
        rest.size() < looked && transcript_.at(at + rest.size()) < 0;
    return !ends ? at + 1 : rest.empty() ? at : whole;
  }
  const auto past = static_cast<std::uint64_t>(first - rest.begin()) + 1;
  const std::size_t lineBreak = rest.find('\n');
  const std::uint64_t lineEnd =
      lineBreak == rest.npos ? rest.size() : lineBreak + 1;
  return at + std::max(past, lineEnd);
}

// The sets tried so far, by how far each got.
struct Search::Tries {
  std::vector<std::pair<std::uint64_t, Mistakes>> tried;  // past the difference
  std::vector<Mistakes> passed;   // through the whole step
  std::vector<Mistakes> stopped;  // at the difference itself
  // Earlier, but in the piece that holds the difference: a load factor
  // counted late parts from "0.0" at its "0", where the form of Java's
  // float, beside it, writes the rest.
  std::vector<std::pair<std::uint64_t, Mistakes>> early;
  std::uint64_t piece = whole;  // where that piece begins
  // Every set that got past the difference, of any size, and how far.
  std::vector<std::pair<std::uint64_t, Mistakes>> past;
};

// Tries the mistakes on the step, where they can be adopted and change a
// rule it consults before the difference, which is in a piece of one of the
// kinds given.
void Search::attempt(const Snapshot& before, std::uint64_t at,
                     const std::vector<Piece>& kinds, const Mistakes& mistakes,
                     Tries& tries) {
  // One that changes nothing up to the difference parts from the
  // transcript there, as the rules adopted so far do.
  if (!fits(mistakes) || !changesRuleFor(mistakes, kinds)) {
    return;
  }
  // Where the learner's own lines stand for some of the step, those lines
  // showed no rule of a mistake: one whose rule writes those pieces, or
  // writes them otherwise, is not what the learner did there.
  if (!main_.plan.empty()) {
    Rules rules = main_.rules;
    for (const Variant& v : mistakes) {
      v.apply(rules);
    }
    if (!plainDropped_) {
      plainDropped_ = droppedBy(transcript_, main_, main_.rules);
    }
    Pieces dropped = *plainDropped_;
    const Pieces theirs = dropped;
    // The learner's own lines put in before a piece count by their kind.
    const Anchors anchors(main_.rules);
    for (const PickUp& p : main_.plan) {
      if (!p.drops) {
        const std::string_view own = transcript_.view(p.from, p.to);
        if (const auto kind = anchors.kindAt(own, 0, true)) {
          dropped.emplace_back(*kind, "");
        }
      }
    }
    const Changes changes = changesOf(mistakes);
    const bool consulted =
        std::any_of(dropped.begin(), dropped.end(), [&](const auto& p) {
          const Piece kind = p.first;
          return (changes.probing &&
                  (kind == Piece::trace || kind == Piece::collision)) ||
                 (changes.hashing && kind == Piece::hash) ||
                 (changes.loadFactor && kind == Piece::loadFactor) ||
                 std::any_of(changes.rewritten.begin(), changes.rewritten.end(),
                             [kind](const std::optional<Piece>& r) {
                               return !r || *r == kind;
                             });
        });
    if (consulted || droppedBy(transcript_, main_, rules) != theirs) {
      return;
    }
  }
  const std::uint64_t reached = progress(before, mistakes, at);
  if (reached == whole) {
    tries.passed.push_back(mistakes);
  } else if (reached > at) {
    tries.tried.emplace_back(reached, mistakes);
    tries.past.emplace_back(reached, mistakes);
  } else if (reached == at && mistakes.size() == 1) {
    tries.stopped.push_back(mistakes);
  } else if (reached >= tries.piece && mistakes.size() == 1) {
    tries.early.emplace_back(reached, mistakes);
  }
}

// The sets of mistakes that write the step run on side by side; gives those
// that go furthest, past the difference.
std::vector<Search::Racer> Search::raced(const Snapshot& before,
                                         std::uint64_t at,
                                         const std::vector<PieceAt>& pieces,
                                         const std::vector<Mistakes>& sets) {
  std::vector<Racer> racers;
  for (const Mistakes& set : sets) {
    Mistakes mistakes = set;
    if (auto replayed = fromStart(mistakes, before)) {
      racers.push_back({std::move(*replayed),
                        std::move(mistakes),
                        false,
                        false,
                        0,
                        {},
                        {},
                        0,
                        false,
                        true});
      continue;
    }
    Runner r(input_);
    r.rules = main_.rules;
    r.adopted = main_.adopted;
    r.listingsSeen = main_.listingsSeen;
    for (Variant& v : mistakes) {
      v.apply(r.rules);
      r.adopted.push_back(v);
    }
    r.state = main_.state;
    r.input.seek(before.inputAt);
    r.at = before.at;
    r.started = before.started;
    r.words = before.words;
    r.plan = main_.plan;
    racers.push_back(
        {std::move(r), std::move(mistakes), false, false, 0, {}, {}, 0, false});
  }

  const std::optional<PieceAt> holding = pieceAt(pieces, at);
  // A mistake explains at least one whole line of what differs: one byte
  // that its rule writes by chance is not enough. The line is measured
  // while the window still holds it: the race lets go of what its racers
  // have passed.
  const std::uint64_t line = wholeLine(at);
  // Nor is an end of input where the transcript ends at the difference
  // itself: it explains none of the learner's bytes, and a program that
  // crashed there stops alike.
  const bool endsAt = transcript_.at(at) < 0 && !transcript_.stalled();
  std::vector<Racer> won =
      race(std::move(racers), at, main_.rules,
           holding ? std::optional(holding->piece) : std::nullopt);
  if (endsAt) {
    std::erase_if(won, [](const Racer& racer) {
      return racer.outcome && racer.outcome->ending == Ending::inputEnded;
    });
  }
  if (!won.empty() && (won[0].reach <= at || won[0].reach < line)) {
    won.clear();
  }
  return won;
}

std::optional<Explanation> Search::explain(const Snapshot& before,
                                           std::uint64_t at,
                                           const std::vector<PieceAt>& pieces,
                                           const StepFacts& facts) {
  // The step under the rules adopted so far, from `before`, where main_
  // stands for every set tried.
  plainStep_.reset();
  plainDropped_.reset();
  // The variants tried share what they saw: each one that the main runner
  // takes, and each runner made from it.
  struct Sharing {
    Runner& r;
    ~Sharing() { r.listingsSeen = nullptr; }
  } sharing{main_};
  main_.listingsSeen = &listingsSeen_;
  Mistakes singles;
  for (const Variant& v : catalogue()) {
    if (v.searched &&
        std::find(history_.withdrawn.begin(), history_.withdrawn.end(),
                  identity(v)) == history_.withdrawn.end()) {
      singles.push_back(v);
    }
  }
  if (!before.started) {
    const std::vector<Variant> sized =
        tableSizes(transcript_.view(0, 64 << 10), facts.M);
    singles.insert(singles.end(), sized.begin(), sized.end());
  }
  if (!before.started && at < 4096) {
    const std::string_view seen = transcript_.view(0, 4096);
    const std::size_t lineEnd = seen.find('\n');
    if (lineEnd != seen.npos &&
        seen.substr(lineEnd + 1).starts_with(banner.substr(0, 10))) {
      singles.push_back(pastedLine(seen.substr(0, lineEnd)));
    }
  }
  // One mistake alone; a near miss of a fixed text only where no known
  // mistake fits; then pairs and triples, grown from those that got
  // furthest.
  Tries tries;
  if (const auto holding = pieceAt(pieces, at)) {
    tries.piece = holding->at;
  }
  // The kinds of piece that the step wrote up to the difference.
  std::vector<Piece> kinds;
  kinds.reserve(pieces.size());
  for (const PieceAt& p : pieces) {
    kinds.push_back(p.piece);
  }
  for (const Variant& v : singles) {
    attempt(before, at, kinds, {v}, tries);
  }
  if (tries.passed.empty()) {
    for (const Variant& v : textVariants(pieces, at, facts)) {
      singles.push_back(v);
      attempt(before, at, kinds, {v}, tries);
    }
  }
  constexpr std::size_t grown = 6;
  std::vector<Racer> winners;
  std::vector<Mistakes> lineWise;
  for (std::size_t size = 1;; ++size) {
    if (!tries.passed.empty()) {
      winners = raced(before, at, pieces, tries.passed);
      if (!winners.empty()) {
        // A step that ends where the transcript stops explains no more of
        // it than one that parts from it there: those race too, and the
        // fewest mistakes are named.
        const std::uint64_t reach = winners[0].reach;
        std::vector<Mistakes> asFar;
        for (const auto& [reached, mistakes] : tries.past) {
          if (reached == reach) {
            asFar.push_back(mistakes);
          }
        }
        if (!asFar.empty() && reach != whole && transcript_.at(reach) < 0) {
          for (Racer& w : raced(before, at, pieces, asFar)) {
            if (w.reach == reach) {
              winners.push_back(std::move(w));
            }
          }
        }
        break;
      }
      // Each one alone wrote the step but is contradicted further on:
      // another mistake may show beside it.
      for (const Mistakes& p : tries.passed) {
        tries.tried.emplace_back(whole, p);
      }
      tries.passed.clear();
    }
    if (size == 1) {
      // One alone that writes the whole line that differs, and parts from
      // the transcript in a later line of the step, where the learner's own
      // line is then taken up: where no set writes the whole step.
      const std::uint64_t needed = wholeLine(at);
      for (const auto& [reached, mistakes] : tries.tried) {
        if (reached != whole && reached >= needed &&
            mistakes[0].tags[0] != "text") {
          lineWise.push_back(mistakes);
        }
      }
    }
    if (size == 1 && tries.tried.empty()) {
      // None got past the difference: those that write the step otherwise
      // up to it may still get past it together.
      for (const Mistakes& m : tries.stopped) {
        if (changesStep(before, m, at)) {
          tries.tried.emplace_back(at, m);
        }
      }
      tries.tried.insert(tries.tried.end(), tries.early.begin(),
                         tries.early.end());
    }
    if (size >= 3 || tries.tried.empty()) {
      if (!lineWise.empty()) {
        winners = raced(before, at, pieces, lineWise);
      }
      if (winners.empty()) {
        for (const Mistakes& m : lineWise) {
          if (m.size() == 1) {
            refuted_.push_back(identity(m[0]));
          }
        }
        return std::nullopt;
      }
      break;
    }
    std::stable_sort(
        tries.tried.begin(), tries.tried.end(),
        [](const auto& a, const auto& b) { return a.first > b.first; });
    // Known mistakes grow first, however far a near miss of a fixed text
    // got: that is named only where none of them fits.
    std::stable_partition(
        tries.tried.begin(), tries.tried.end(), [](const auto& t) {
          return std::none_of(
              t.second.begin(), t.second.end(),
              [](const Variant& v) { return v.tags[0] == "text"; });
        });
    std::vector<std::pair<std::uint64_t, Mistakes>> bases;
    for (const auto& t : tries.tried) {
      if (t.second.size() == size && bases.size() < grown) {
        bases.push_back(t);
      }
    }
    tries.tried.clear();
    for (const auto& [reached, base] : bases) {
      for (const Variant& v : singles) {
        Mistakes more = base;
        more.push_back(v);
        attempt(before, at, kinds, more, tries);
      }
    }
  }
  // A mistake is there from the start: one that would have shown in an
  // earlier word is ruled out.
  std::erase_if(winners, [&](const Racer& w) {
    return refutedBefore(w.mistakes) ||
           againstEvidence(w.mistakes, main_.rules, history_) ||
           ruledOutEarlier(w.mistakes, before, input_, transcript_, main_.rules,
                           history_);
  });
  if (winners.empty()) {
    return std::nullopt;
  }
  // Of those that fit equally well, the fewest mistakes: a set that holds
  // another one adds nothing.
  const auto tagsOf = [](const Racer& r) {
    std::vector<std::string_view> tags;
    for (const Variant& v : r.mistakes) {
      tags.insert(tags.end(), v.tags.begin(), v.tags.end());
    }
    std::sort(tags.begin(), tags.end());
    return tags;
  };
  std::vector<std::vector<std::string_view>> tags;
  tags.reserve(winners.size());
  for (const Racer& w : winners) {
    tags.push_back(tagsOf(w));
  }
  std::vector<Racer> fewest;
  for (std::size_t i = 0; i < winners.size(); ++i) {
    const auto& mine = tags[i];
    // The same mistakes, found in another order, are one choice.
    if (std::find(tags.begin(), tags.begin() + static_cast<std::ptrdiff_t>(i),
                  mine) != tags.begin() + static_cast<std::ptrdiff_t>(i)) {
      continue;
    }
    const bool more =
        std::any_of(tags.begin(), tags.end(), [&mine](const auto& theirs) {
          return theirs.size() < mine.size() &&
                 std::includes(mine.begin(), mine.end(), theirs.begin(),
                               theirs.end());
        });
    if (!more) {
      fewest.push_back(std::move(winners[i]));
    }
  }
  // A near miss of a fixed text is named only where no known mistake fits.
  const auto near = [](const Racer& r) {
    return std::any_of(r.mistakes.begin(), r.mistakes.end(),
                       [](const Variant& v) { return v.tags[0] == "text"; });
  };
  if (!std::all_of(fewest.begin(), fewest.end(), near)) {
    std::erase_if(fewest, near);
  }
  Explanation found{
      {}, std::move(fewest[0].runner), fewest[0].outcome, fewest[0].confirmed};
  found.runner.listingsSeen = nullptr;
  for (Racer& w : fewest) {
    found.sets.push_back(std::move(w.mistakes));
  }
  return found;
}

}  // namespace check
