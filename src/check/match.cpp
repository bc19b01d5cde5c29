#include "check/match.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/deadline.h"
#include "check/mistakes.h"
#include "check/transcript.h"
#include "dialogue.h"
#include "io/io.h"
#include "table.h"

namespace check {

namespace {

// Whether a line is one the dialogue writes: a free line of a program's own
// is none of them.
bool knownLine(std::string_view line) {
  for (const std::string_view text :
       {banner, sizePrompt, rangeReport, wordPrompt.substr(1), hashReport,
        collisionReport, traceLine.substr(0, 20), loadFactorReport}) {
    if (line.starts_with(text.substr(0, 12))) {
      return true;
    }
  }
  return line.ends_with(", \n") || line.ends_with(",\n");
}

// Compares what a runner writes with the transcript, from where it stands.
class Matcher : public Output {
 public:
  Matcher(Transcript& transcript, Runner& runner, std::string* after,
          std::vector<PieceAt>* pieces)
      : transcript_(transcript),
        runner_(runner),
        after_(after),
        pieces_(pieces),
        cursor_(runner.plan) {}

  bool diverged() const { return diverged_; }
  std::uint64_t divergedAt() const { return divergedAt_; }
  // Where the first line in a program's own words began, if one matched.
  std::optional<std::uint64_t> freeLineAt() const { return freeLineAt_; }

  void freeLine(std::string_view words) override {
    if (diverged_) {
      keep("...\n");
      return;
    }
    if (pickUp(Piece::message)) {
      return;
    }
    // A line of the program's own, of at most 200 bytes, that holds the
    // words.
    const std::uint64_t from = runner_.at;
    const std::string_view seen = transcript_.view(from, from + 256);
    const std::size_t lineBreak = seen.find('\n');
    if (lineBreak == seen.npos || lineBreak > 200 ||
        seen.substr(0, lineBreak).find(words) == std::string_view::npos ||
        knownLine(seen.substr(0, lineBreak + 1))) {
      record(Piece::message, 0);
      divergeAt(from);
      keep(std::string(words) + "\n");
      return;
    }
    if (!freeLineAt_) {
      freeLineAt_ = from;
    }
    record(Piece::message, lineBreak + 1);
  }

 protected:
  void send(Piece piece, std::string_view bytes) override {
    if (!diverged_ && pickUp(piece)) {
      return;
    }
    const auto& rules = runner_.rules.rewrites;
    if (rewrites(rules, piece)) {
      // A large piece that parts from the transcript early, as a listing
      // under another separator does, is judged by its rewritten head.
      constexpr std::size_t head = 4096;
      constexpr std::size_t straddle = 64;
      if (after_ == nullptr && !diverged_ && bytes.size() > 16 * head) {
        if (const auto start = rewrittenHead(rules, piece, bytes, head)) {
          const std::string_view sure = start->substr(
              0, start->size() - std::min(start->size(), straddle));
          if (transcript_.view(runner_.at, runner_.at + sure.size()) != sure) {
            compare(piece, sure);  // parts from it within the head
            return;
          }
        }
      }
      compare(piece, rewritten(rules, piece, bytes));
    } else {
      compare(piece, bytes);
    }
  }

  // A piece in parts, a listing, is compared as its parts come, and
  // rewritten as they come where the rules rewrite it: it is never
  // gathered, and the comparison stops at the byte where it differs.
  void sendParts(Piece piece,
                 std::span<const std::string_view> parts) override {
    if (!diverged_ && pickUp(piece)) {
      return;
    }
    begin();
    const auto& rules = runner_.rules.rewrites;
    if (rewrites(rules, piece)) {
      RewriteStream stream(rules, piece,
                           [&](std::string_view run) { take(piece, run); });
      for (const std::string_view part : parts) {
        stream.feed(part);
      }
      stream.end();
    } else {
      for (const std::string_view part : parts) {
        take(piece, part);
      }
    }
    end(piece);
  }

 private:
  void compare(Piece piece, std::string_view text) {
    begin();
    take(piece, text);
    end(piece);
  }

  // A piece is compared a run at a time, from where the runner stands.
  void begin() {
    from_ = runner_.at;
    same_ = 0;
    parted_ = diverged_;
  }

  void take(Piece piece, std::string_view text) {
    if (parted_) {
      keep(text);
      return;
    }
    // A block at a time, so that the transcript is read no further than a
    // block past the byte where it differs.
    constexpr std::size_t block = 256 << 10;
    while (!text.empty()) {
      const std::string_view mine = text.substr(0, block);
      const std::string_view seen =
          transcript_.view(from_ + same_, from_ + same_ + mine.size());
      if (seen == mine) {
        same_ += mine.size();
        text.remove_prefix(mine.size());
        continue;
      }
      const auto agreeing = static_cast<std::size_t>(
          std::mismatch(seen.begin(), seen.end(), mine.begin()).first -
          seen.begin());
      same_ += agreeing;
      parted_ = true;
      record(piece, same_);
      divergeAt(from_);
      keep(text.substr(agreeing));
      return;
    }
  }

  void end(Piece piece) {
    if (!parted_) {
      record(piece, same_);
    }
  }

  // Where the plan picks up before the piece, the learner's own bytes
  // stand there; gives whether the piece is dropped.
  bool pickUp(Piece piece) {
    const PlanCursor::Turn turn = cursor_.next(piece, runner_.at);
    if (turn.pickUp != nullptr) {
      record(turn.pickUp->piece, turn.pickUp->to - turn.pickUp->from);
    }
    return turn.dropped;
  }

  void record(Piece piece, std::uint64_t size) {
    if (pieces_ != nullptr) {
      pieces_->push_back({piece, runner_.at, size});
    }
    runner_.at += size;
  }

  void divergeAt(std::uint64_t /*from*/) {
    diverged_ = true;
    divergedAt_ = runner_.at;
    if (after_ == nullptr) {
      throw Diverged{};
    }
  }

  void keep(std::string_view text) {
    after_->append(
        text.substr(0, keptAfter - std::min(keptAfter, after_->size())));
    if (after_->size() >= keptAfter) {
      throw Diverged{};
    }
  }

  Transcript& transcript_;
  Runner& runner_;
  std::string* after_;
  std::vector<PieceAt>* pieces_;
  PlanCursor cursor_;
  bool diverged_ = false;
  std::uint64_t divergedAt_ = 0;
  std::optional<std::uint64_t> freeLineAt_;
  // The piece being compared: where it began, how much of it agrees, and
  // whether it has parted from the transcript.
  std::uint64_t from_ = 0;
  std::uint64_t same_ = 0;
  bool parted_ = false;
};

// Takes the facts of the step down as the dialogue takes it.
struct Facts : Onlooker {
  Seen seen;

  void hashed(const Table& /*keys*/, std::string_view /*myWord*/,
              std::int32_t bucketId) override {
    seen.home = bucketId;
  }
  void probed(const Table& /*keys*/, std::int32_t /*collisions*/,
              std::int32_t /*offset*/, std::int32_t newBucketId) override {
    seen.probes.push_back(newBucketId);
  }
  void stored(const Table& /*keys*/, std::int32_t slot,
              float /*bucketsUsed*/) override {
    seen.slot = slot;
  }
};

// Whether the transcript may go on after the dialogue ended this way.
bool goesOnFreely(Ending ending) {
  return ending == Ending::inputEnded || ending == Ending::invalidSize ||
         ending == Ending::endless;
}

// A read that fails and leaves the word as it was, as a program that never
// checks its reads takes it.
bool keepWord(Input& /*in*/, std::string& myWord) {
  return !myWord.empty();
}

// Counts the bytes of a step and throws them away.
class Tally : public Output {
 public:
  std::uint64_t bytes = 0;

 protected:
  void send(Piece /*piece*/, std::string_view text) override {
    bytes += text.size();
  }
  void sendParts(Piece /*piece*/,
                 std::span<const std::string_view> parts) override {
    for (const std::string_view part : parts) {
      bytes += part.size();
    }
  }
};

// The kinds of the pieces of a step, from one that begins at a place on.
class Kinds : public Output {
 public:
  Kinds(Transcript& t, const Runner& r, std::uint64_t from, Piece piece)
      : transcript_(t),
        rules_(r.rules),
        cursor_(r.plan),
        at_(r.at),
        from_(from),
        piece_(piece) {}

  Pieces pieces;
  std::size_t most = 0;

  void freeLine(std::string_view words) override {
    // A line in the program's own words is the learner's line there.
    const std::string_view seen = transcript_.view(at_, at_ + 256);
    const std::size_t lineBreak = seen.find('\n');
    const std::string line = std::string(words) + "\n";
    const std::string_view taken = lineBreak == seen.npos
                                       ? std::string_view(line)
                                       : seen.substr(0, lineBreak + 1);
    take(Piece::message, taken, taken.size());
  }

 protected:
  void send(Piece piece, std::string_view bytes) override {
    const std::string_view text = rewrites(rules_.rewrites, piece)
                                      ? rewritten(rules_.rewrites, piece, bytes)
                                      : bytes;
    take(piece, text, text.size());
  }

  // Of a piece in parts, the first `most` bytes are kept, and the rest
  // counted.
  void sendParts(Piece piece,
                 std::span<const std::string_view> parts) override {
    std::string head;
    std::uint64_t size = 0;
    const auto add = [&](std::string_view run) {
      head.append(run.substr(0, most - std::min(most, head.size())));
      size += run.size();
    };
    if (rewrites(rules_.rewrites, piece)) {
      RewriteStream stream(rules_.rewrites, piece, add);
      for (const std::string_view part : parts) {
        stream.feed(part);
      }
      stream.end();
    } else {
      for (const std::string_view part : parts) {
        add(part);
      }
    }
    take(piece, head, size);
  }

 private:
  void take(Piece piece, std::string_view text, std::uint64_t size) {
    const PlanCursor::Turn turn = cursor_.next(piece, at_);
    if (turn.pickUp != nullptr) {
      at_ = turn.pickUp->to;
    }
    if (turn.dropped) {
      return;
    }
    if (from_ && at_ == *from_ && piece == piece_) {
      from_.reset();
    }
    if (!from_) {
      pieces.emplace_back(piece, text.substr(0, most));
    }
    at_ += size;
  }

  Transcript& transcript_;
  const Rules& rules_;
  PlanCursor cursor_;
  std::uint64_t at_;
  std::optional<std::uint64_t> from_;
  Piece piece_;
};

}  // namespace

PlanCursor::Turn PlanCursor::next(Piece piece, std::uint64_t at) {
  if (dropping_) {
    if (!resume_ || piece != *resume_) {
      return {nullptr, true};
    }
    dropping_ = false;
  }
  if (next_ < plan_.size() && plan_[next_].from == at &&
      plan_[next_].piece == piece) {
    const PickUp& p = plan_[next_++];
    dropping_ = p.drops;
    resume_ = p.resume;
    return {&p, p.drops};
  }
  return {};
}

Snapshot snapshot(const Runner& r) {
  return {r.at,
          r.input.offset(),
          r.started,
          r.words,
          r.state.bucketsUsed,
          r.state.myWord,
          r.state.previousWord,
          r.state.collisions,
          r.state.stored};
}

void restore(Runner& r, const Snapshot& s) {
  if (!s.started) {
    r.state = Dialogue{};
  } else if (r.state.stored != s.stored && r.state.stored >= 0) {
    unstore(r.state.keys, r.state.stored);
  }
  r.at = s.at;
  r.input.seek(s.inputAt);
  r.started = s.started;
  r.words = s.words;
  r.state.bucketsUsed = s.bucketsUsed;
  r.state.myWord = s.myWord;
  r.state.previousWord = s.previousWord;
  r.state.collisions = s.collisions;
  r.state.stored = s.stored;
}

// The piece that a difference falls in, from a step's pieces: the one that
// holds its offset, or else the one that ends there.
std::optional<PieceAt> pieceAt(const std::vector<PieceAt>& pieces,
                               std::uint64_t at) {
  for (const PieceAt& p : pieces) {
    if (at >= p.at && at < p.at + p.size) {
      return p;
    }
  }
  for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) {
    if (at == p->at + p->size) {
      return *p;
    }
  }
  return std::nullopt;
}

std::optional<Outcome> takeStepInto(Runner& r, Output& out, const Rules& rules,
                                    Onlooker& onlooker) {
  checkTimeLeft();
  if (rules.echo) {
    r.input.echoTo(&out);
  }
  // The learner's hash report, where the plan takes it, is the home bucket.
  const auto own = std::find_if(r.plan.begin(), r.plan.end(),
                                [](const PickUp& p) { return p.home; });
  Rules withHome;
  if (own != r.plan.end()) {
    withHome = rules;
    withHome.hash = [home = *own->home](std::string_view /*s*/,
                                        std::int32_t /*n*/) { return home; };
  }
  const Sides io{r.input, out, own != r.plan.end() ? withHome : rules,
                 onlooker};
  std::optional<Outcome> outcome;
  try {
    if (!r.started) {
      outcome = startDialogue(r.state, io);
      r.started = !outcome;
    } else {
      outcome = insertNextWord(r.state, io);
      if (!outcome || outcome->ending != Ending::inputEnded) {
        ++r.words;
      }
    }
  } catch (...) {
    r.input.echoTo(nullptr);
    throw;
  }
  r.input.echoTo(nullptr);
  return outcome;
}

// Whether what the transcript holds where a variant's input ends, in the
// step that began at `stepAt`, is what a program writes there: nothing more,
// a line break, or the last word inserted again. A variant that runs out of
// input early must not explain whatever follows.
bool endsCredibly(Runner& r, Transcript& t, std::uint64_t stepAt) {
  const std::string_view rest = t.view(r.at, r.at + 2);
  if (rest.empty() || (rest == "\n" && t.at(r.at + 1) < 0)) {
    return true;
  }
  Runner again(r.input.source());
  again.rules = r.rules;
  again.rules.readWord = keepWord;
  again.state = r.state;
  again.input.seek(r.input.offset());
  again.at = stepAt;  // the step again, from its prompt
  again.started = r.started;
  again.words = r.words;
  again.plan = r.plan;
  Onlooker nobody;
  const StepResult result = step(again, t, nullptr, nullptr, nobody);
  // A word inserted, or the probe limit reached with it: a step that only
  // prompts again, or skips the word, writes none of what follows.
  return !result.diverged && again.at > r.at &&
         !(result.outcome && result.outcome->ending == Ending::inputEnded);
}

// Runs the runner's next step against the transcript.
StepResult step(Runner& r, Transcript& t, std::string* after,
                std::vector<PieceAt>* pieces, Onlooker& onlooker) {
  Matcher out(t, r, after, pieces);
  StepResult result;
  try {
    result.outcome = takeStepInto(r, out, r.rules, onlooker);
  } catch (const Diverged&) {
  }
  result.freeLineAt = out.freeLineAt();
  if (out.diverged()) {
    result.diverged = true;
    result.at = out.divergedAt();
    result.outcome.reset();
    return result;
  }
  // A crash proves nothing unless the step wrote the bucket that caused it.
  if (result.outcome && result.outcome->ending == Ending::crashed &&
      r.rules.reportHome != reportHash) {
    result.diverged = result.ended = true;
    result.at = r.at;
    return result;
  }
  // The dialogue ends here: so must the transcript, unless it may go on.
  if (result.outcome && !goesOnFreely(result.outcome->ending) &&
      t.at(r.at) >= 0) {
    result.diverged = result.ended = true;
    result.at = r.at;
  }
  return result;
}

StepFacts takeStep(Runner& r) {
  StepFacts facts;
  Tally out;
  Facts seen;
  facts.outcome = takeStepInto(r, out, r.rules, seen);
  facts.seen = seen.seen;
  facts.word = r.state.myWord;
  facts.M = r.state.M;
  facts.bytes = out.bytes;
  facts.inputEnd = r.input.offset();
  return facts;
}

void commit(Runner& r, Transcript& t) {
  r.shadow.reset();
  for (const PickUp& p : r.plan) {
    if (!p.listing) {
      continue;
    }
    const std::string_view line = t.view(p.listing->first, p.listing->second);
    if (auto keys = tableOf(line, r.state.M)) {
      r.shadow = std::move(r.state.keys);
      r.state.keys = std::move(*keys);
      r.state.stored = -1;  // the slot of the last word was in the other
      continue;
    }
    // A word holds no space, so every ", " ends a slot.
    std::int64_t slots = 0;
    for (std::size_t at = line.find(", "); at != line.npos;
         at = line.find(", ", at + 2)) {
      ++slots;
    }
    if (slots > 0 && slots <= std::numeric_limits<std::int32_t>::max() &&
        r.shownHighest == slots - 1) {
      if (auto keys = tableOf(line, static_cast<std::int32_t>(slots))) {
        r.state.M = static_cast<std::int32_t>(slots);
        r.state.keys = std::move(*keys);
        r.state.stored = -1;
      }
    }
  }
  r.plan.clear();
}

Pieces piecesFrom(Transcript& t, Runner& r, std::uint64_t from, Piece piece,
                  std::size_t most) {
  const Snapshot before = snapshot(r);
  Kinds out(t, r, from, piece);
  out.most = most;
  Onlooker nobody;
  takeStepInto(r, out, r.rules, nobody);
  restore(r, before);
  return std::move(out.pieces);
}

std::vector<Piece> kindsFrom(Transcript& t, Runner& r, std::uint64_t from,
                             Piece piece) {
  std::vector<Piece> kinds;
  for (const auto& p : piecesFrom(t, r, from, piece, 0)) {
    kinds.push_back(p.first);
  }
  return kinds;
}

}  // namespace check
