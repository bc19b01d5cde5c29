#include "check/evidence.h"

#include <algorithm>
#include <cstdint>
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
#include "hashing.h"
#include "io/io.h"

namespace check {

// Whether the transcript contradicts a runner's own rules where it parts
// from it: up to there the step is made of other pieces than under the
// rules it adds to, or the piece it writes there differs from theirs up to
// that byte. A mistake shows wherever its rule applies, so one that the
// transcript contradicts explains nothing, however far it got. So too one
// that parts from it again in a piece of the kind it was taken on for
// (`tried`), where it writes what the rules it adds to write: the
// transcript goes its own way there, and the one piece it matched, it
// matched by chance. Within the step it explains (`own`), it may part from
// the transcript only in a line that it writes as the rules it adds to do,
// where the learner's own line is taken up.
bool contradicted(Runner& r, std::uint64_t at, const Rules& base,
                  std::optional<Piece> tried, bool own) {
  if (at < r.at) {
    return false;
  }
  const std::uint64_t index = at - r.at;  // of the byte, in the step
  // Theirs is compared as far as this many bytes, and within its own step
  // mine too; elsewhere mine as far as the byte.
  const std::uint64_t most = 2 * index + (64 << 10);
  const std::uint64_t mineMost = own ? most : index + 1;
  const Recorded mineStep = tryRecorded(r, r.rules, mineMost);
  const Recorded theirStep = tryRecorded(r, base, most);
  Reading mine(mineStep, r.rules.rewrites);
  Reading theirs(theirStep, base.rewrites);
  std::uint64_t offset = 0;
  std::uint64_t theirOffset = 0;
  while (mine.nextPiece()) {
    // Up to the difference, the step must be made of the same pieces.
    if (theirOffset >= most || !theirs.nextPiece() ||
        theirs.piece() != mine.piece()) {
      return true;
    }
    const Compared c =
        comparePieces(mine, mineMost - offset, theirs, most - theirOffset);
    if (index >= offset + c.a) {
      offset += c.a;
      theirOffset += c.b;
      continue;
    }
    if (own) {
      return c.a != c.b || c.same != c.a;
    }
    const std::uint64_t n = index - offset + 1;
    return mine.piece() == tried || c.b < n || c.same < n;
  }
  // It wrote no more where the transcript goes on: so did the rules it adds
  // to, or it stopped on its own.
  return theirOffset < most && theirs.nextPiece();
}

Changes changesOf(const Mistakes& mistakes) {
  const Rules plain;
  Rules rules;
  for (const Variant& v : mistakes) {
    v.apply(rules);
  }
  using LoadFactor = void (*)(Output&, float, std::int32_t);
  const LoadFactor* loadFactor = rules.loadFactor.target<LoadFactor>();
  using Hash = std::int32_t (*)(std::string_view, std::int32_t);
  const Hash* hash = rules.hash.target<Hash>();
  Changes changes;
  changes.reading =
      rules.readWord != plain.readWord || rules.echo != plain.echo;
  changes.hashing = hash == nullptr || *hash != myHash ||
                    rules.reportHome != plain.reportHome;
  using Size = std::int32_t (*)(std::int32_t);
  const Size* size = rules.tableSize.target<Size>();
  changes.range = rules.highestBucket != plain.highestBucket ||
                  size == nullptr || *size != sizeRead;
  changes.skipping = rules.skips != plain.skips;
  changes.probing =
      rules.named != plain.named || rules.probe != plain.probe ||
      rules.startCounter != plain.startCounter || rules.limit != plain.limit ||
      rules.giveUp != plain.giveUp || rules.reportProbed != plain.reportProbed;
  changes.placing = rules.reportSlot != plain.reportSlot;
  changes.loadFactor = loadFactor == nullptr ||
                       *loadFactor != writeLoadFactor ||
                       rules.counted != plain.counted;
  for (const Rewrite& r : rules.rewrites) {
    changes.rewritten.push_back(r.piece);
  }
  return changes;
}

// Whether the mistakes change a rule that a step consults while it writes
// only pieces of the kinds given, as the rules adopted so far take it. The
// two run alike up to the first rule they differ in, so where none of those
// is consulted the step under the mistakes writes the same bytes and parts
// from the transcript at the same byte, and need not be run. Some rules are
// consulted only where a piece of one kind is written: the range in the
// start, the probe rules after a collision report, the load factor for its
// line, and a rewrite of one kind of piece in that piece.
bool changesRuleFor(const Mistakes& mistakes, const std::vector<Piece>& kinds) {
  const Changes changes = changesOf(mistakes);
  const auto writes = [&kinds](Piece kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  };
  return changes.reading || changes.hashing || changes.skipping ||
         changes.placing || (changes.range && writes(Piece::range)) ||
         (changes.probing && writes(Piece::collision)) ||
         (changes.loadFactor && writes(Piece::loadFactor)) ||
         std::any_of(changes.rewritten.begin(), changes.rewritten.end(),
                     [&writes](const std::optional<Piece>& kind) {
                       return !kind || writes(*kind);
                     });
}

// Whether the mistakes change a rule that a word's step consults once it
// has reported the home bucket. Only the reading, the hash and the texts
// already written come before.
bool changesRuleAfterHash(const Mistakes& mistakes) {
  const Changes changes = changesOf(mistakes);
  return changes.skipping || changes.probing || changes.placing ||
         changes.loadFactor ||
         std::any_of(changes.rewritten.begin(), changes.rewritten.end(),
                     [](const std::optional<Piece>& kind) {
                       return !kind ||
                              (*kind != Piece::header &&
                               *kind != Piece::range &&
                               *kind != Piece::prompt && *kind != Piece::echo);
                     });
}

namespace {

// The bytes of the pieces written to it, as the rules rewrite them.
class Written : public Output {
 public:
  explicit Written(const Rules& rules) : rules_(rules) {}
  std::string bytes;

 protected:
  void send(Piece piece, std::string_view text) override {
    bytes += rewritten(rules_.rewrites, piece, text);
  }

 private:
  const Rules& rules_;
};

}  // namespace

// Whether the mistakes, had the program made them from the start, would
// have written other bytes in the first `words` words than the transcript
// holds. Up to the first unexplained difference the transcript is what the
// dialogue under the rules adopted so far writes, so the two run side by
// side from the start, a step at a time.
bool ruledOutEarlier(const Mistakes& mistakes, const Snapshot& before,
                     Source& input, Transcript& transcript,
                     const Rules& adopted, const History& history) {
  if (!before.started) {
    return false;  // the difference is in the start itself
  }
  const std::int64_t words = std::min(before.words, history.replayable);
  if (words == 0 && before.words == 0 &&
      !changesRuleFor(mistakes, {Piece::header, Piece::range, Piece::echo})) {
    return false;  // the start alone, which they write alike
  }
  Runner theirs(input);
  theirs.rules = adopted;
  Runner mine(input);
  mine.rules = adopted;
  for (const Variant& v : mistakes) {
    v.apply(mine.rules);
  }
  // The start, then each word before the difference's.
  while (!theirs.started || theirs.words < words) {
    const Recorded written = takeRecorded(theirs);
    if (!sameRecorded(written, theirs.rules.rewrites, takeRecorded(mine),
                      mine.rules.rewrites)) {
      return true;
    }
    if (written.ended) {
      return false;
    }
  }
  if (!history.slip || words >= before.words) {
    return false;
  }
  // The word that no mistake explained: where the mistakes change its step
  // up to the end of the piece that holds the difference, they must write
  // what the transcript holds there.
  // The step as the mistakes write it, up to the end of the piece past the
  // difference's byte, against the rules adopted so far and the transcript.
  const Recorded mistakenStep = takeRecorded(mine);
  const Recorded plainStep = takeRecorded(theirs);
  Reading mistaken(mistakenStep, mine.rules.rewrites);
  Reading plain(plainStep, theirs.rules.rewrites);
  const History::Slip& slip = *history.slip;
  // The plain step, too, up to the end of its piece past that byte.
  std::string_view plainRun;
  std::uint64_t plainOffset = 0;
  const auto nextPlain = [&]() -> std::string_view {
    for (;;) {
      const std::string_view run = plain.next();
      if (!run.empty()) {
        plainOffset += run.size();
        return run;
      }
      if (plainOffset > history.slip->at || !plain.nextPiece()) {
        return {};
      }
    }
  };
  bool fromPlain = false;
  bool fromSlip = false;
  std::uint64_t offset = 0;
  while (offset <= history.slip->at && mistaken.nextPiece()) {
    for (std::string_view run = mistaken.next(); !run.empty();
         run = mistaken.next()) {
      if (!fromSlip && offset < slip.size) {
        const std::string_view seen =
            slip.bytesAt(transcript, offset, run.size());
        fromSlip = run.substr(0, seen.size()) != seen;
      }
      for (std::string_view rest = run; !rest.empty() && !fromPlain;) {
        if (plainRun.empty()) {
          plainRun = nextPlain();
          if (plainRun.empty()) {
            fromPlain = true;  // the plain step is shorter
            break;
          }
        }
        const std::size_t n = std::min(rest.size(), plainRun.size());
        fromPlain = rest.substr(0, n) != plainRun.substr(0, n);
        rest.remove_prefix(n);
        plainRun.remove_prefix(n);
      }
      offset += run.size();
      if (fromPlain && fromSlip) {
        return true;
      }
    }
  }
  return false;
}

// Whether the mistakes would have written one of the learner's lines that
// no mistake explained otherwise than the learner did: a hash report of
// theirs under another hash, a load factor line under another form.
Shown shownSearch(std::string_view step, const Rules& rules, const Table& keys,
                  std::string_view word, std::int32_t counter) {
  Shown shown;
  const Anchors anchors(rules);
  const std::string hash(rewritten(rules.rewrites, Piece::hash, hashReport));
  std::optional<std::int32_t> home;
  std::optional<std::string_view> listing;
  for (std::size_t at = 0; at < step.size();) {
    const std::size_t lineBreak = step.find('\n', at);
    const std::size_t end =
        lineBreak == step.npos ? step.size() : lineBreak + 1;
    const std::string_view line = step.substr(at, end - at);
    const std::optional<Piece> kind = anchors.kindAt(step, at, true);
    if (kind == Piece::trace) {
      ++shown.traces;
    } else if (kind == Piece::listing) {
      listing = line;
    } else if (const std::size_t h = line.find(hash); !home && h != line.npos) {
      home = endingNumber(line.substr(h));
    }
    at = end;
  }
  if (!home || *home >= keys.M || isFree(keys, *home) || shown.traces == 0 ||
      shown.traces >= probeLimit || !listing) {
    return shown;
  }
  const std::optional<Table> after = tableOf(*listing, keys.M);
  if (!after) {
    return shown;
  }
  std::optional<std::int32_t> slot;
  for (std::int32_t s = 0; s < keys.M; ++s) {
    const std::string_view mine = occupant(*after, s);
    if (mine == occupant(keys, s)) {
      continue;
    }
    if (slot || !isFree(keys, s) || mine != word) {
      return shown;
    }
    slot = s;
  }
  // A listing that holds no more than before: the search stopped short of
  // the probe limit, storing the word nowhere.
  shown.search =
      Probed{keys, *home, counter, static_cast<std::int32_t>(shown.traces),
             slot.value_or(-1)};
  return shown;
}

bool againstEvidence(const Mistakes& mistakes, const Rules& adopted,
                     const History& history) {
  const Changes changes = changesOf(mistakes);
  Rules rules = adopted;
  for (const Variant& v : mistakes) {
    v.apply(rules);
  }
  if (changes.probing) {
    // Each search the transcript showed, as the rules make it.
    Written nowhere(rules);
    Dialogue other;
    other.collisions = 2;
    const bool kept =
        rules.startCounter(Dialogue{}) != rules.startCounter(other);
    for (const Probed& p : history.searches) {
      if (kept && !p.counterKnown) {
        continue;
      }
      Dialogue d;
      d.M = p.keys.M;
      d.collisions = p.collisions;
      const std::int32_t limit = rules.limit(d.M);
      std::int32_t counter = rules.startCounter(d);
      std::int32_t slot = p.home;
      std::int32_t probes = 0;
      while (!isFree(p.keys, slot) && probes <= p.probes) {
        const std::int32_t offset = rules.probe(counter, d.M, nowhere);
        slot = static_cast<std::int32_t>((std::int64_t{p.home} + offset) % d.M);
        ++probes;
        if (++counter == limit || counter == endlessProbes) {
          slot = -1;
          break;
        }
      }
      if (probes != p.probes || slot != p.slot) {
        return true;
      }
    }
  }
  // The line as some rules write it, where they are the ones its kind
  // consults.
  const auto line = [](const Rules& r, const Evidence& e) {
    Written out(r);
    if (e.piece == Piece::hash) {
      const std::int32_t home = r.hash(e.word, e.M);
      r.reportHome(out, home);
      if (e.home) {
        r.reportSlot(out, home);
      }
    } else if (e.piece == Piece::loadFactor) {
      Dialogue counted;
      counted.bucketsUsed = e.bucketsUsed;
      r.loadFactor(out, r.counted(counted), e.M);
    } else {
      out.flush(e.piece, e.plain);
    }
    return std::move(out.bytes);
  };
  for (const Evidence& e : history.evidence) {
    const bool consulted = e.piece == Piece::hash ? changes.hashing
                           : e.piece == Piece::loadFactor
                               ? changes.loadFactor
                               : !e.plain.empty() && !changes.rewritten.empty();
    if (!consulted) {
      continue;
    }
    // The learner's line runs on to its line break, where a piece ends
    // before it: a rule may write more of it.
    const std::string mine = line(rules, e);
    if (mine.empty() || e.line.starts_with(mine)) {
      continue;
    }
    // A line that the rules adopted so far wrote as the learner did, or one
    // that none explained.
    if (e.plain.empty() || e.line.starts_with(line(adopted, e))) {
      return true;
    }
  }
  return false;
}

}  // namespace check
