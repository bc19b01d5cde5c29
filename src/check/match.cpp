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
#include "io/text.h"
#include "table.h"

namespace check {

namespace {

// What the steps taken on this thread share, if anything.
thread_local SharedWork* sharing = nullptr;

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
  // Whether a pick-up still waits for the piece it resumes at.
  bool waiting() const { return cursor_.waiting(); }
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
  // A piece in parts, as a listing leaves, is compared part by part, and
  // rewritten as its parts come where a rewrite applies to it: it is never
  // gathered, and the comparison stops at the byte where it differs.
  void sendParts(Piece piece,
                 std::span<const std::string_view> parts) override {
    if (parts.size() == 1) {
      send(piece, parts.front());
      return;
    }
    if (!diverged_ && pickUp(piece)) {
      return;
    }
    // The table's own listing, which another runner of the search may have
    // seen whole here already.
    const Table& keys = runner_.state.keys;
    ListingsSeen* const seen = runner_.listingsSeen != nullptr && !diverged_ &&
                                       piece == Piece::listing &&
                                       partsOf(parts, keys)
                                   ? runner_.listingsSeen
                                   : nullptr;
    const std::uint64_t from = runner_.at;
    if (seen != nullptr) {
      if (const auto size = seen->find(from, keys, runner_.rules)) {
        record(piece, *size);
        return;
      }
    }
    if (rewrites(runner_.rules.rewrites, piece)) {
      compareRewritten(piece, parts);
    } else {
      compare(piece, parts);
    }
    if (seen != nullptr && !diverged_) {
      seen->add(from, keys, runner_.rules, runner_.at - from);
    }
  }

  void send(Piece piece, std::string_view bytes) override {
    if (!diverged_ && pickUp(piece)) {
      return;
    }
    const auto& rules = runner_.rules.rewrites;
    const std::size_t seen = pieces_ == nullptr ? 0 : pieces_->size();
    send(piece, bytes, rules);
    // A short line that the transcript holds whole is evidence.
    if (runner_.evidence != nullptr && !diverged_ && pieces_ != nullptr &&
        pieces_->size() > seen && bytes.size() <= 512) {
      keepEvidence(piece, bytes);
    }
  }

 private:
  void send(Piece piece, std::string_view bytes,
            const std::vector<Rewrite>& rules) {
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

  void keepEvidence(Piece piece, std::string_view plain) {
    constexpr std::size_t each = 8;
    if (piece == Piece::listing || piece == Piece::message ||
        piece == Piece::echo || piece == Piece::end) {
      return;
    }
    std::vector<Evidence>& kept = *runner_.evidence;
    if (std::count_if(kept.begin(), kept.end(), [piece](const Evidence& e) {
          return e.piece == piece && !e.plain.empty();
        }) >= static_cast<std::ptrdiff_t>(each)) {
      return;
    }
    // The learner's bytes through the end of the line, which the piece may
    // not reach.
    const PieceAt& p = pieces_->back();
    const std::string_view rest = transcript_.view(p.at, p.at + p.size + 256);
    const std::size_t lineBreak = rest.find('\n', p.size == 0 ? 0 : p.size - 1);
    if (lineBreak == rest.npos) {
      return;
    }
    const Dialogue& d = runner_.state;
    kept.push_back({piece, d.myWord, d.M, d.bucketsUsed, std::string(plain),
                    std::string(rest.substr(0, lineBreak + 1))});
  }

  void compare(Piece piece, std::string_view text) {
    compare(piece, std::span(&text, 1));
  }

  // A piece given in parts, compared part by part as one.
  void compare(Piece piece, std::span<const std::string_view> parts) {
    if (diverged_) {
      for (const std::string_view part : parts) {
        keep(part);
      }
      return;
    }
    const std::uint64_t from = runner_.at;
    std::uint64_t same = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const std::string_view text = parts[k];
      const std::size_t agreed = agreeing(text, from + same);
      same += agreed;
      if (agreed < text.size()) {
        record(piece, same);
        divergeAt(from);
        keep(text.substr(agreed));
        for (++k; k < parts.size(); ++k) {
          keep(parts[k]);
        }
        return;
      }
    }
    record(piece, same);
  }

  // A piece in parts compared as the rules rewrite it, a run at a time.
  void compareRewritten(Piece piece, std::span<const std::string_view> parts) {
    const std::uint64_t from = runner_.at;
    std::uint64_t same = 0;
    bool parted = diverged_;
    eachRun(runner_.rules.rewrites, piece, parts, [&](std::string_view run) {
      if (parted) {
        keep(run);
        return;
      }
      const std::size_t agreed = agreeing(run, from + same);
      same += agreed;
      if (agreed < run.size()) {
        parted = true;
        record(piece, same);
        divergeAt(from);
        keep(run.substr(agreed));
      }
    });
    if (!parted) {
      record(piece, same);
    }
  }

  // How many bytes of the text the transcript holds from `at` on. A block
  // at a time, so that the transcript is read no further than a block past
  // the byte where it differs.
  std::size_t agreeing(std::string_view text, std::uint64_t at) {
    constexpr std::size_t block = 256 << 10;
    std::size_t same = 0;
    while (same < text.size()) {
      const std::string_view mine = text.substr(same, block);
      const std::string_view seen =
          transcript_.view(at + same, at + same + mine.size());
      if (seen == mine) {
        same += mine.size();
        continue;
      }
      return same +
             static_cast<std::size_t>(
                 std::mismatch(seen.begin(), seen.end(), mine.begin()).first -
                 seen.begin());
    }
    return same;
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
bool keepWord(Input& /*in*/, Word& myWord) {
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
      : Kinds(t, r, r.rules, from, piece) {}
  Kinds(Transcript& t, const Runner& r, const Rules& rules, std::uint64_t from,
        Piece piece)
      : transcript_(t),
        rules_(rules),
        cursor_(r.plan),
        at_(r.at),
        from_(from),
        piece_(piece) {}

  Pieces pieces;
  Pieces dropped;  // those that the learner's own lines stand for
  std::size_t most = 0;
  // Only those dropped are wanted: the step stops past the last pick-up.
  bool droppedOnly = false;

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

  // Of a piece in parts, only the head that is kept is gathered; the rest
  // is counted.
  void sendParts(Piece piece,
                 std::span<const std::string_view> parts) override {
    const std::size_t kept = std::max(most, droppedHead);
    std::string head;
    std::uint64_t size = 0;
    const auto add = [&](std::string_view run) {
      head.append(run.substr(0, kept - std::min(kept, head.size())));
      size += run.size();
    };
    eachRun(rules_.rewrites, piece, parts, add);
    take(piece, head, size);
  }

 private:
  static constexpr std::size_t droppedHead = 4096;

  void take(Piece piece, std::string_view text, std::uint64_t size) {
    const PlanCursor::Turn turn = cursor_.next(piece, at_);
    if (turn.pickUp != nullptr) {
      at_ = turn.pickUp->to;
    }
    if (turn.dropped) {
      dropped.emplace_back(piece, text.substr(0, droppedHead));
      return;
    }
    if (droppedOnly && cursor_.done()) {
      throw Diverged{};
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

namespace {

// The rewrites that apply to a listing, in their order.
std::vector<Rewrite> listingRewrites(const Rules& rules) {
  std::vector<Rewrite> found;
  for (const Rewrite& r : rules.rewrites) {
    if (!r.piece || *r.piece == Piece::listing) {
      found.push_back(r);
    }
  }
  return found;
}

bool sameRewrites(const std::vector<Rewrite>& a, const Rules& rules) {
  std::size_t i = 0;
  for (const Rewrite& r : rules.rewrites) {
    if (r.piece && *r.piece != Piece::listing) {
      continue;
    }
    if (i == a.size() || a[i].piece != r.piece || a[i].from != r.from ||
        a[i].to != r.to || a[i].where != r.where) {
      return false;
    }
    ++i;
  }
  return i == a.size();
}

}  // namespace

std::optional<std::uint64_t> ListingsSeen::find(std::uint64_t at,
                                                const Table& keys,
                                                const Rules& rules) const {
  for (const Seen& s : seen_) {
    if (s.at == at && sameRewrites(s.rewrites, rules) &&
        sameListing(s.keys, keys)) {
      return s.size;
    }
  }
  return std::nullopt;
}

void ListingsSeen::add(std::uint64_t at, const Table& keys, const Rules& rules,
                       std::uint64_t size) {
  Seen s{at, keys, listingRewrites(rules), size};
  if (seen_.size() < kept) {
    seen_.push_back(std::move(s));
    return;
  }
  seen_[next_] = std::move(s);
  next_ = (next_ + 1) % kept;
}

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
  } else if (r.state.stored != s.stored && r.state.stored >= 0 &&
             (sharing == nullptr ||
              !sharing->unstore(r.state.keys, r.state.stored))) {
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

namespace {

// Shorter words are folded and stored again: comparing them costs as much.
constexpr std::size_t longWord = 4096;

// Two tables of the same blocks: the same slots, holding the same words.
bool sameBlocks(const Table& a, const Table& b) {
  return a.M == b.M && a.blocks == b.blocks;
}

void storeShared(Table& keys, std::int32_t slot, const Word& word) {
  sharing->store(keys, slot, word);
}

}  // namespace

SharedWork::SharedWork() : before_(sharing) {
  sharing = this;
}

SharedWork::~SharedWork() {
  sharing = before_;
}

std::int32_t SharedWork::home(Hash hash, const Word& word, std::string_view s,
                              std::int32_t n) {
  if (s.size() < longWord) {
    return hash(s, n);
  }
  if (!word_.holds(s)) {
    word_ = word.holds(s) ? word : Word(std::string(s));
    sums_ = WordSums(word_);
    homes_.clear();
  }
  for (const Home& h : homes_) {
    if (h.hash == hash && h.n == n) {
      return h.bucketId;
    }
  }
  const Reduction reduce = reductionOf(hash);
  const std::int32_t bucketId =
      reduce != nullptr ? reduce(sums_, n) : hash(s, n);
  homes_.push_back({hash, n, bucketId});
  return bucketId;
}

void SharedWork::store(Table& keys, std::int32_t slot, const Word& word) {
  if (word.size() < longWord) {
    storeInSlot(keys, slot, word);
    return;
  }
  if (stored_ && stored_->slot == slot && stored_->word.holds(word) &&
      sameBlocks(stored_->before, keys)) {
    keys = stored_->after;
    return;
  }
  // The table before is kept, and shares its blocks: the store copies the
  // block that it writes in.
  Table before = keys;
  storeInSlot(keys, slot, word);
  stored_ = Stored{std::move(before), slot, word, keys};
}

bool SharedWork::unstore(Table& keys, std::int32_t slot) const {
  if (!stored_ || stored_->slot != slot || !sameBlocks(stored_->after, keys)) {
    return false;
  }
  keys = stored_->before;
  return true;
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
  const auto* hash = rules.hash.target<SharedWork::Hash>();
  std::optional<Rules> hashing;
  if (own != r.plan.end()) {
    hashing = rules;
    hashing->hash = [home = *own->home](std::string_view /*s*/,
                                        std::int32_t /*n*/) { return home; };
  } else if (sharing != nullptr && hash != nullptr) {
    hashing = rules;
    hashing->hash = [hash = *hash, &word = r.state.myWord](std::string_view s,
                                                           std::int32_t n) {
      return sharing->home(hash, word, s, n);
    };
  }
  if (sharing != nullptr && rules.store == storeInSlot) {
    if (!hashing) {
      hashing = rules;
    }
    hashing->store = storeShared;
  }
  const Sides io{r.input, out, hashing ? *hashing : rules, onlooker};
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
  // prompts again, or skips the word, writes none of what follows. After it
  // the transcript ends, but for a prompt and a line break: a program that
  // inserted its last word again went on no further.
  if (result.diverged || again.at <= r.at ||
      (result.outcome && result.outcome->ending == Ending::inputEnded)) {
    return false;
  }
  if (result.outcome) {
    return true;
  }
  constexpr std::size_t most = 4096;
  std::string_view after = t.view(again.at, again.at + most);
  if (after.size() >= most || t.at(again.at + after.size()) >= 0) {
    return false;
  }
  const auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r'; };
  while (!after.empty() && space(after.front())) {
    after.remove_prefix(1);
  }
  while (!after.empty() && space(after.back())) {
    after.remove_suffix(1);
  }
  std::string_view prompt =
      rewritten(r.rules.rewrites, Piece::prompt, wordPrompt);
  while (!prompt.empty() && space(prompt.front())) {
    prompt.remove_prefix(1);
  }
  while (!prompt.empty() && space(prompt.back())) {
    prompt.remove_suffix(1);
  }
  return after.empty() || after == prompt;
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
  if (!out.diverged() && out.waiting()) {
    // The step ended before the piece a pick-up resumes at: what the
    // learner's lines said changed it. It parts where that pick-up began.
    result.diverged = true;
    result.at = r.plan.back().from;
    result.outcome.reset();
    return result;
  }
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

std::optional<Table> listedIn(Transcript& t, std::uint64_t from,
                              std::uint64_t to, std::int32_t M) {
  ListingReader reader(M);
  for (std::uint64_t at = from; at < to;) {
    const std::string_view run = t.view(at, std::min(to, at + (256 << 10)));
    if (run.empty() || !reader.feed(run)) {
      return std::nullopt;
    }
    at += run.size();
  }
  return reader.end();
}

void commit(Runner& r, Transcript& t) {
  r.shadow.reset();
  for (const PickUp& p : r.plan) {
    if (!p.listing) {
      continue;
    }
    const auto [from, to] = *p.listing;
    if (auto keys = listedIn(t, from, to, r.state.M)) {
      r.shadow = std::move(r.state.keys);
      r.state.keys = std::move(*keys);
      r.state.stored = -1;  // the slot of the last word was in the other
      continue;
    }
    // A word holds no space, so every ", " ends a slot; read a run at a
    // time, as a long line is.
    std::int64_t slots = 0;
    char previous = '\0';
    for (std::uint64_t at = from; at < to;) {
      const std::string_view run = t.view(at, std::min(to, at + (256 << 10)));
      if (run.empty()) {
        break;
      }
      slots += previous == ',' && run.front() == ' ';
      for (std::size_t i = run.find(", "); i != run.npos;
           i = run.find(", ", i + 2)) {
        ++slots;
      }
      previous = run.back();
      at += run.size();
    }
    if (slots > 0 && slots <= std::numeric_limits<std::int32_t>::max() &&
        r.shownHighest == slots - 1) {
      if (auto keys = listedIn(t, from, to, static_cast<std::int32_t>(slots))) {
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

Pieces droppedBy(Transcript& t, Runner& r, const Rules& rules) {
  const Snapshot before = snapshot(r);
  Kinds out(t, r, rules, std::numeric_limits<std::uint64_t>::max(), Piece::end);
  out.droppedOnly = true;
  Onlooker nobody;
  try {
    takeStepInto(r, out, rules, nobody);
  } catch (const Diverged&) {
  } catch (...) {
    restore(r, before);
    throw;
  }
  restore(r, before);
  return std::move(out.dropped);
}

std::vector<Piece> kindsFrom(Transcript& t, Runner& r, std::uint64_t from,
                             Piece piece) {
  std::vector<Piece> kinds;
  for (const auto& p : piecesFrom(t, r, from, piece, 0)) {
    kinds.push_back(p.first);
  }
  return kinds;
}

// Where the transcript, which ends at `at` in the step that began at
// `before`, stops as a program stops that ends at the probe limit without
// flushing its output: one whose output leaves its buffer, of 4096 or 8192
// bytes, only when the buffer is full, from the last point where it was
// flushed on: its start, the read of the last word, or that word's hash or
// collision report, written with endl. Such a program wrote, from there, the
// whole blocks of what the dialogue writes up to the probe limit but for
// the last, which was lost.
std::optional<LostEnd> lostEnd(Runner& runner, Transcript& t,
                               const Snapshot& before, std::uint64_t at) {
  // The pieces as they end, where the dialogue ends, a buffer past `at` at
  // most.
  class Ledger : public Output {
   public:
    Ledger(const Rules& rules, std::uint64_t from, std::uint64_t most)
        : end(from), rules_(rules), most_(most) {}

    struct Ends {
      Piece piece;
      std::uint64_t at;
    };
    std::uint64_t end;
    std::vector<Ends> ends;

   protected:
    void send(Piece piece, std::string_view bytes) override {
      ended(piece, rewrites(rules_.rewrites, piece)
                       ? rewritten(rules_.rewrites, piece, bytes).size()
                       : bytes.size());
    }
    // A piece in parts is counted as it is rewritten, not gathered.
    void sendParts(Piece piece,
                   std::span<const std::string_view> parts) override {
      std::uint64_t size = 0;
      const auto add = [&size](std::string_view run) { size += run.size(); };
      eachRun(rules_.rewrites, piece, parts, add);
      ended(piece, size);
    }

   private:
    void ended(Piece piece, std::uint64_t size) {
      end += size;
      if (end > most_) {
        throw Diverged{};
      }
      ends.push_back({piece, end});
    }

    const Rules& rules_;
    std::uint64_t most_;
  };
  constexpr std::uint64_t blocks[] = {4096, 8192};
  Ledger out(runner.rules, before.at, at + blocks[1]);
  Onlooker nobody;
  std::optional<Outcome> outcome;
  try {
    while (!outcome) {
      outcome = takeStepInto(runner, out, runner.rules, nobody);
    }
  } catch (const Diverged&) {
  }
  const Word word = runner.state.myWord;
  restore(runner, before);
  if (!outcome || outcome->ending != Ending::probeLimit) {
    return std::nullopt;
  }
  const std::uint64_t end = out.end;
  // Where the program last flushed its output, and the trace lines up to
  // where the transcript stops.
  struct Flushed {
    std::uint64_t at;
    std::string since;
  };
  // The points of the last word's step where the program may have flushed
  // its output: at the read of the word, or after its hash report or its
  // first collision report. A read after `at` would have flushed what
  // comes before it: there, only a program that never flushes stops at
  // `at`.
  std::vector<Flushed> flushed;
  std::int64_t traces = 0;
  bool inTrace = false;
  bool collided = false;
  std::uint64_t from = before.at;
  for (const auto& [piece, pieceEnd] : out.ends) {
    if (piece == Piece::header || piece == Piece::prompt) {
      flushed.clear();
      traces = 0;
      collided = false;
      if (pieceEnd <= at) {
        flushed.push_back({pieceEnd, "since it read " + quote(word)});
      }
    } else if (piece == Piece::hash && pieceEnd <= at) {
      flushed.push_back({pieceEnd, "since its hash report"});
    } else if (piece == Piece::collision && !collided) {
      collided = true;
      if (pieceEnd <= at) {
        flushed.push_back({pieceEnd, "since its collision report"});
      }
    } else if (piece == Piece::trace && from < at) {
      ++traces;
      inTrace = at < pieceEnd;
    }
    from = pieceEnd;
  }
  flushed.insert(flushed.begin(), {0, "since it began"});
  for (auto f = flushed.rbegin(); f != flushed.rend(); ++f) {
    LostEnd lost;
    for (const std::uint64_t block : blocks) {
      // A buffer that is full leaves when the next byte comes: the last
      // block, whole or not, is lost.
      if (end > f->at && at == f->at + (end - f->at - 1) / block * block) {
        lost.blocks.push_back(block);
      }
    }
    if (lost.blocks.empty()) {
      continue;
    }
    lost.since = f->since;
    lost.lost = end - at;
    const auto [line, column] = t.position(at);
    lost.stops =
        "at " + std::to_string(line) + ":" + std::to_string(column) + ", ";
    if (traces == 0) {
      lost.stops += "before the trace lines of " + quote(word);
    } else {
      lost.stops += (inTrace ? "inside trace line " : "after trace line ") +
                    std::to_string(traces) + " of the " +
                    std::to_string(probeLimit - 1) + " of " + quote(word);
    }
    return lost;
  }
  return std::nullopt;
}

}  // namespace check
