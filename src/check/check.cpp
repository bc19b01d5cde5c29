#include "check/check.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/mistakes.h"
#include "dialogue.h"
#include "io/io.h"
#include "io/text.h"
#include "show/style.h"
#include "table.h"

// How the check works. The dialogue runs on INPUT under a set of rules, at
// first its own, and writes into a Matcher: an output that compares every
// piece with the transcript where it stands. That is a runner. The
// transcript is read once, through a window that keeps only what a runner
// may still need: the bytes from the start of the step it is in.
//
// When a step writes other bytes than the transcript holds, each known
// mistake is tried as a variant: the dialogue with that mistake's rule
// replaced, on from the state before the step, with the mistakes adopted
// so far. A variant that writes the learner's bytes through the end of the
// step survives, and the survivors run on side by side to their own next
// difference. The one that goes furthest explains the difference; when
// several go equally far, this input does not tell them apart and all are
// named. The first of them is adopted, and the comparison goes on from its
// own next difference, so that a second mistake is found in the same run,
// and a third.
//
// A difference that no variant explains is reported as such, and the
// comparison picks up again at the next word prompt, with the table as the
// learner's own listing shows it.

namespace {

// Reference bytes kept after a difference, to show.
constexpr std::size_t keptAfter = 256;
// Bytes shown either side of a difference.
constexpr std::size_t shownBytes = 100;
// Differences reported in full; the rest are counted.
constexpr std::size_t fullReports = 10;
// What is read past the end of the reference, for the note on it.
constexpr std::size_t lookPast = 4096;

// Thrown to stop a runner at its difference.
struct Diverged {};

std::string str(std::uint64_t value) {
  return std::to_string(value);
}

// ---------------------------------------------------------------------------
// The transcript, read once through a window.

class Transcript {
 public:
  Transcript(int fd, std::string name, int timeoutMs)
      : fd_(fd), name_(std::move(name)), timeoutMs_(timeoutMs) {
    // Room for a file whole, up to a bound, taken at once: the window would
    // otherwise move to ever larger buffers as it grows.
    struct stat file {};
    if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
      bytes_.reserve(static_cast<std::size_t>(
          std::clamp<off_t>(file.st_size, 0, 64 << 20)));
    }
  }

  const std::string& name() const { return name_; }
  bool stalled() const { return stalled_; }
  bool ended() const { return ended_; }
  // How many bytes have been read.
  std::uint64_t size() const { return base_ + bytes_.size(); }

  // The byte at `offset`, or -1 past the end.
  int at(std::uint64_t offset) {
    return reach(offset + 1) > offset
               ? static_cast<unsigned char>(bytes_[offset - base_])
               : -1;
  }

  // Reads on until the window holds the bytes up to `end`, or the
  // transcript has ended; gives how far it now reaches.
  std::uint64_t reach(std::uint64_t end) {
    while (base_ + bytes_.size() < end && !ended_) {
      readMore(end - (base_ + bytes_.size()));
    }
    return std::min(end, base_ + bytes_.size());
  }

  // The bytes from `from` to `to`, as far as there are; `from` must still
  // be in the window.
  std::string_view view(std::uint64_t from, std::uint64_t to) {
    from = std::max(from, base_);
    to = reach(to);
    if (to <= from) {
      return {};
    }
    return std::string_view(bytes_).substr(from - base_, to - from);
  }

  // Whether the window still holds `offset`.
  bool holds(std::uint64_t offset) const { return offset >= base_; }

  // Bytes before `offset` are no longer needed.
  void forget(std::uint64_t offset) {
    if (offset <= base_ + (64 << 10)) {
      return;  // not worth moving the rest for
    }
    const std::size_t n = static_cast<std::size_t>(offset - base_);
    const char* begin = bytes_.data();
    const char* last = nullptr;
    for (const char* p = begin;
         (p = static_cast<const char*>(std::memchr(p, '\n', begin + n - p))) !=
         nullptr;
         ++p) {
      ++linesBefore_;
      last = p;
    }
    if (last != nullptr) {
      lineStart_ = base_ + static_cast<std::uint64_t>(last - begin) + 1;
    }
    bytes_.erase(0, n);
    base_ = offset;
  }

  // The line and column of `offset`, from 1; the offset must be in the
  // window.
  std::pair<std::uint64_t, std::uint64_t> position(std::uint64_t offset) {
    reach(offset);
    const std::string_view seen =
        std::string_view(bytes_).substr(0, offset - base_);
    const auto lines =
        static_cast<std::uint64_t>(std::count(seen.begin(), seen.end(), '\n'));
    const std::size_t lastBreak = seen.rfind('\n');
    const std::uint64_t start =
        lastBreak == seen.npos ? lineStart_ : base_ + lastBreak + 1;
    return {linesBefore_ + lines + 1, offset - start + 1};
  }

 private:
  void readMore(std::uint64_t wanted) {
    if (timeoutMs_ > 0) {
      pollfd ready{fd_, POLLIN, 0};
      int got = 0;
      do {
        got = ::poll(&ready, 1, timeoutMs_);
      } while (got < 0 && errno == EINTR);
      if (got == 0) {
        stalled_ = ended_ = true;
        return;
      }
    }
    std::size_t chunk = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(wanted, 64 << 10, 16 << 20));
    // Into the room there is, before the window grows.
    const std::size_t room = bytes_.capacity() - bytes_.size();
    if (room >= (64 << 10)) {
      chunk = std::min(chunk, room);
    }
    ended_ = appendRead(fd_, bytes_, chunk, name_) == 0;
  }

  int fd_;
  std::string name_;
  int timeoutMs_;
  std::string bytes_;
  std::uint64_t base_ = 0;
  bool ended_ = false;
  bool stalled_ = false;
  std::uint64_t linesBefore_ = 0;
  std::uint64_t lineStart_ = 0;
};

// ---------------------------------------------------------------------------
// Runners.

// Where a piece of a step stands in the transcript.
struct PieceAt {
  Piece piece;
  std::uint64_t at;
  std::uint64_t size;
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

  explicit Runner(Source& source) : input(source) {}

  bool adopts(const Variant& v) const {
    return std::none_of(adopted.begin(), adopted.end(),
                        [&v](const Variant& a) { return a.rule == v.rule; });
  }
};

// The state before a step, to take the runner back to.
struct Snapshot {
  std::uint64_t at = 0;
  std::uint64_t inputAt = 0;
  bool started = false;
  std::int64_t words = 0;
  float bucketsUsed = 0;
  std::string myWord;
  std::string previousWord;
  std::int32_t collisions = 1;
  std::int32_t stored = -1;
};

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
        pieces_(pieces) {}

  bool diverged() const { return diverged_; }
  std::uint64_t divergedAt() const { return divergedAt_; }
  // Where the first line in a program's own words began, if one matched.
  std::optional<std::uint64_t> freeLineAt() const { return freeLineAt_; }

  void freeLine(std::string_view words) override {
    if (diverged_) {
      keep("...\n");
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

 private:
  void compare(Piece piece, std::string_view text) {
    if (diverged_) {
      keep(text);
      return;
    }
    const std::uint64_t from = runner_.at;
    // A block at a time, so that the transcript is read no further than a
    // block past the byte where it differs.
    constexpr std::size_t block = 256 << 10;
    std::size_t same = 0;
    while (same < text.size()) {
      const std::string_view mine = text.substr(same, block);
      const std::string_view seen =
          transcript_.view(from + same, from + same + mine.size());
      if (seen == mine) {
        same += mine.size();
        continue;
      }
      same += static_cast<std::size_t>(
          std::mismatch(seen.begin(), seen.end(), mine.begin()).first -
          seen.begin());
      break;
    }
    if (same == text.size()) {
      record(piece, text.size());
      return;
    }
    record(piece, same);
    divergeAt(from);
    keep(text.substr(same));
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
  bool diverged_ = false;
  std::uint64_t divergedAt_ = 0;
  std::optional<std::uint64_t> freeLineAt_;
};

// Output that goes nowhere, with what the step did seen by an onlooker.
class Discard : public Output {
 protected:
  void send(Piece /*piece*/, std::string_view /*bytes*/) override {}
};

// Where the dialogue put the word of a step.
struct Seen {
  std::int32_t home = -1;
  std::int32_t slot = -1;  // -1 where it stored none
};

// Takes the facts of the step down as the dialogue takes it.
struct Facts : Onlooker {
  Seen seen;

  void hashed(const Table& /*keys*/, std::string_view /*myWord*/,
              std::int32_t bucketId) override {
    seen.home = bucketId;
  }
  void stored(const Table& /*keys*/, std::int32_t slot,
              float /*bucketsUsed*/) override {
    seen.slot = slot;
  }
};

struct StepResult {
  bool diverged = false;
  std::uint64_t at = 0;  // where
  std::optional<Outcome> outcome;
  std::optional<std::uint64_t> freeLineAt;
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

// Takes the runner's next step under the rules, into the output: the start,
// or one word. Gives the ending, if the dialogue ends there.
std::optional<Outcome> takeStepInto(Runner& r, Output& out, const Rules& rules,
                                    Onlooker& onlooker) {
  if (rules.echo) {
    r.input.echoTo(&out);
  }
  const Sides io{r.input, out, rules, onlooker};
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

StepResult step(Runner& r, Transcript& t, std::string* after,
                std::vector<PieceAt>* pieces, Onlooker& onlooker);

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
    result.diverged = true;
    result.at = r.at;
    return result;
  }
  // The dialogue ends here: so must the transcript, unless it may go on.
  if (result.outcome && !goesOnFreely(result.outcome->ending) &&
      t.at(r.at) >= 0) {
    result.diverged = true;
    result.at = r.at;
  }
  return result;
}

// Runs the runner's next step with its output thrown away, as the dialogue
// takes it; gives the facts, and how many bytes it wrote.
class Tally : public Output {
 public:
  std::uint64_t bytes = 0;

 protected:
  void send(Piece /*piece*/, std::string_view text) override {
    bytes += text.size();
  }
};

struct StepFacts {
  Seen seen;
  std::string word;
  std::int32_t M = 0;
  std::optional<Outcome> outcome;
  std::uint64_t bytes = 0;
  std::uint64_t inputEnd = 0;  // where its reading stopped
};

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

// ---------------------------------------------------------------------------
// A difference, and what explains it.

struct Cause {
  std::string tag;
  std::string why;
};

struct Finding {
  std::uint64_t at = 0;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::string headline;
  std::string where;
  Piece piece = Piece::end;  // the kind of piece the difference falls in
  Styled refShown;
  Styled yoursShown;
  std::size_t caret = 0;
  std::vector<Cause> causes;
  // The sets of mistakes that fit equally well: one, or several when this
  // input does not tell them apart.
  std::vector<std::vector<std::string>> choices;
  bool undecided = false;
  bool stalled = false;  // the transcript stopped coming
  std::vector<std::string> notes;
};

std::string position(const Finding& f) {
  return str(f.line) + ":" + str(f.column);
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

Styled shownBefore(std::string_view before, bool cut) {
  std::string_view search = before;
  if (search.ends_with('\n')) {
    search.remove_suffix(1);
  }
  const std::size_t lineBreak = search.rfind('\n');
  std::size_t start = lineBreak == search.npos ? 0 : lineBreak + 1;
  start = std::max(start, before.size() - std::min(before.size(), shownBytes));
  cut = start > 0 ? before[start - 1] != '\n' : cut;
  Styled shown;
  shown.add(Style::mark, cut ? "..." : "");
  shown += visibleStyled(before.substr(start));
  return shown;
}

// The first `differing` bytes are those that differ from the other side.
Styled shownAfter(std::string_view bytes, bool ended, std::size_t differing) {
  const std::string_view shown = lines(bytes, 2);
  const std::string_view cut = shown.substr(0, shownBytes);
  const std::size_t marked = std::min(differing, cut.size());
  Styled text = visibleStyled(cut.substr(0, marked), Style::differ);
  text += visibleStyled(cut.substr(marked));
  if (shown.size() > shownBytes) {
    text.add(Style::mark, "...");
  } else if (ended && shown.size() == bytes.size()) {
    // Where the side ends at the difference, its end is what differs.
    text.add(Style::mark | (bytes.empty() ? Style::differ : Style::plain),
             "<end>");
  }
  return text;
}

// How many bytes at the start of each side differ: the fewest, together,
// after which the two sides agree again for a few bytes, or end together.
std::pair<std::size_t, std::size_t> differingBytes(std::string_view ours,
                                                   std::string_view yours) {
  constexpr std::size_t agreeing = 4;
  const std::size_t most =
      std::min<std::size_t>(shownBytes, std::max(ours.size(), yours.size()));
  for (std::size_t total = 1; total <= 2 * most; ++total) {
    for (std::size_t x = 0; x <= total; ++x) {
      const std::size_t y = total - x;
      if (x > ours.size() || y > yours.size()) {
        continue;
      }
      const std::string_view a = ours.substr(x, agreeing);
      const std::string_view b = yours.substr(y, agreeing);
      if (a == b && (a.size() == agreeing || (x + a.size() == ours.size() &&
                                              y + b.size() == yours.size()))) {
        return {x, y};
      }
    }
  }
  return {ours.size() + 1, yours.size() + 1};
}

std::string slots(std::int64_t M) {
  return std::to_string(M) + (M == 1 ? " slot" : " slots");
}

// The pieces of a step as some rules write them, up to a number of bytes.
class Capture : public Output {
 public:
  Capture(const Rules& rules, std::uint64_t most)
      : rules_(rules), most_(most) {}

  std::vector<std::pair<Piece, std::string>> pieces;

 protected:
  void send(Piece piece, std::string_view bytes) override {
    const std::string_view text = rewrites(rules_.rewrites, piece)
                                      ? rewritten(rules_.rewrites, piece, bytes)
                                      : bytes;
    // Of the last piece, only the bytes within `most` are kept: a listing
    // of a large table need not be copied whole to be compared in part.
    pieces.emplace_back(piece, text.substr(0, most_ - size_));
    size_ += text.size();
    if (size_ >= most_) {
      throw Diverged{};
    }
  }

 private:
  const Rules& rules_;
  std::uint64_t most_;
  std::uint64_t size_ = 0;
};

using Pieces = std::vector<std::pair<Piece, std::string>>;

Pieces capture(Runner& r, const Rules& rules, std::uint64_t most) {
  const Snapshot before = snapshot(r);
  Capture out(rules, most);
  Onlooker nobody;
  try {
    takeStepInto(r, out, rules, nobody);
  } catch (const Diverged&) {
  }
  restore(r, before);
  return std::move(out.pieces);
}

// Takes the runner's next step, with what it writes, and whether the
// dialogue ended there.
std::pair<Pieces, bool> advance(Runner& r) {
  Capture out(r.rules, std::numeric_limits<std::uint64_t>::max());
  Onlooker nobody;
  const bool ended = takeStepInto(r, out, r.rules, nobody).has_value();
  return {std::move(out.pieces), ended};
}

// Whether the transcript contradicts a runner's own rules where it parts
// from it: up to there the step is made of other pieces than under the
// rules it adds to, or the piece it writes there differs from theirs up to
// that byte. A mistake shows wherever its rule applies, so one that the
// transcript contradicts explains nothing, however far it got. So too one
// that parts from it again in a piece of the kind it was taken on for
// (`tried`), where it writes what the rules it adds to write: the
// transcript goes its own way there, and the one piece it matched, it
// matched by chance.
bool contradicted(Runner& r, std::uint64_t at, const Rules& base,
                  std::optional<Piece> tried) {
  if (at < r.at) {
    return false;
  }
  const std::uint64_t index = at - r.at;  // of the byte, in the step
  const Pieces mine = capture(r, r.rules, index + 1);
  const Pieces theirs = capture(r, base, 2 * index + (64 << 10));
  std::uint64_t offset = 0;
  for (std::size_t k = 0; k < mine.size(); ++k) {
    const auto& [piece, bytes] = mine[k];
    // Up to the difference, the step must be made of the same pieces.
    if (k >= theirs.size() || theirs[k].first != piece) {
      return true;
    }
    if (index >= offset + bytes.size()) {
      offset += bytes.size();
      continue;
    }
    const auto n = static_cast<std::size_t>(index - offset + 1);
    return piece == tried || std::string_view(theirs[k].second).substr(0, n) !=
                                 std::string_view(bytes).substr(0, n);
  }
  // It wrote no more where the transcript goes on: so did the rules it adds
  // to, or it stopped on its own.
  return theirs.size() > mine.size();
}

// One who runs on from a difference under one more mistake.
// A set of mistakes tried together: one, or a pair or triple where no one
// alone writes the step.
using Mistakes = std::vector<Variant>;

constexpr std::uint64_t whole = std::numeric_limits<std::uint64_t>::max();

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

Changes changesOf(const Mistakes& mistakes) {
  const Rules plain;
  Rules rules;
  for (const Variant& v : mistakes) {
    v.apply(rules);
  }
  using LoadFactor = void (*)(Output&, float, std::int32_t);
  const LoadFactor* loadFactor = rules.loadFactor.target<LoadFactor>();
  Changes changes;
  changes.reading =
      rules.readWord != plain.readWord || rules.echo != plain.echo;
  changes.hashing =
      rules.hash != plain.hash || rules.reportHome != plain.reportHome;
  changes.range = rules.highestBucket != plain.highestBucket ||
                  rules.tableSize != plain.tableSize;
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

struct Racer {
  Runner runner;
  Mistakes mistakes;
  bool done = false;
  bool ended = false;
  std::uint64_t reach = 0;
  std::optional<Outcome> outcome;
  // A line in the program's own words matches any such line: a step that
  // holds one counts only once the step after it matches too.
  std::optional<std::uint64_t> weakFrom;
};

// Where a runner stood in the transcript once its step had reported the
// home bucket, and the word and bucket it reported.
struct Hashed {
  std::uint64_t at = 0;
  std::string word;
  std::int32_t home = -1;
};

struct HashedAt : Onlooker {
  explicit HashedAt(const Runner& r) : runner(r) {}
  const Runner& runner;
  std::optional<Hashed> seen;

  void hashed(const Table& /*keys*/, std::string_view myWord,
              std::int32_t bucketId) override {
    seen = Hashed{runner.at, std::string(myWord), bucketId};
  }
};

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
    if (runner.at == then.at && myWord == then.word && bucketId == then.home) {
      throw AsBefore{};
    }
  }
};

class Check {
 public:
  Check(Source& input, Transcript& transcript, std::string timeout,
        std::string inputName, std::string transcriptName)
      : input_(input),
        transcript_(transcript),
        timeout_(std::move(timeout)),
        inputName_(std::move(inputName)),
        transcriptName_(std::move(transcriptName)),
        main_(input) {}

  // Compares the whole transcript; gives the report and the exit status.
  std::pair<Styled, int> run();
  // What the run found, beside its report.
  void found(CheckResult& result) const;

 private:
  Finding describe(const Snapshot& before, std::uint64_t at,
                   const std::vector<PieceAt>& pieces, const std::string& after,
                   const StepFacts& facts);
  bool explain(const Snapshot& before, Finding& finding,
               const std::vector<PieceAt>& pieces, const StepFacts& facts);
  std::vector<Variant> textVariants(const std::vector<PieceAt>& pieces,
                                    std::uint64_t at, const StepFacts& facts);
  void textVariantsOf(const PieceAt& holding, std::uint64_t at,
                      const StepFacts& facts, std::vector<Variant>& found);
  std::uint64_t progress(const Snapshot& before, const Mistakes& mistakes,
                         std::uint64_t at);
  bool fits(const Mistakes& mistakes) const;
  bool changesStep(const Snapshot& before, const Mistakes& mistakes,
                   std::uint64_t at);
  bool ruledOutEarlier(const Mistakes& mistakes, const Snapshot& before);
  std::vector<Racer> race(std::vector<Racer> racers, std::uint64_t keep,
                          const Rules& base, std::optional<Piece> tried);
  bool resync(const Snapshot& before, const Finding& finding,
              const StepFacts& facts);
  bool trimmed(const Snapshot& before, std::uint64_t at);
  void crashNotes(Finding& f, const Snapshot& before, const StepFacts& facts);
  std::string endNote();
  Styled report();

  Source& input_;
  Transcript& transcript_;
  std::string timeout_;
  std::string inputName_;
  std::string transcriptName_;
  Runner main_;
  std::vector<Finding> findings_;
  std::optional<Outcome> ended_;
  bool trimmed_ = false;
  bool unreadable_ = false;  // the transcript is no program's bytes
  // The words up to the first difference that no mistake explained: up to
  // there, the transcript is what the dialogue under the rules adopted
  // writes.
  std::int64_t replayable_ = std::numeric_limits<std::int64_t>::max();
  // That word's step as the transcript holds it, from its start to a little
  // past the difference, which is `at` bytes into it.
  struct Slip {
    std::uint64_t at;
    std::string bytes;
  };
  std::optional<Slip> slip_;
  // The step being explained, as the rules adopted so far take it, once it
  // had reported the home bucket, where the transcript still agreed with it
  // past that.
  std::optional<Hashed> hashed_;
  // How far past the last difference the check looked in vain for a word
  // prompt to pick up again at, where the transcript went on.
  std::optional<std::uint64_t> unfollowed_;
};

std::pair<Styled, int> Check::run() {
  for (;;) {
    const Snapshot before = snapshot(main_);
    std::string after;
    std::vector<PieceAt> pieces;
    HashedAt hashed(main_);
    const StepResult r = step(main_, transcript_, &after, &pieces, hashed);
    if (!r.diverged) {
      if (r.outcome) {
        ended_ = r.outcome;
        break;
      }
      transcript_.forget(main_.at);
      continue;
    }
    restore(main_, before);
    if (transcript_.at(r.at) < 0 && !transcript_.stalled() &&
        trimmed(before, r.at)) {
      trimmed_ = true;
      break;
    }
    // A copy from a terminal loses the space of the last prompt too, where
    // the program ended the line once its input ended.
    const bool copied =
        std::any_of(main_.adopted.begin(), main_.adopted.end(),
                    [](const Variant& v) { return v.rule == "stripped"; });
    if (copied && transcript_.view(r.at, r.at + 2) == "\n" &&
        transcript_.at(r.at + 1) < 0 && trimmed(before, r.at)) {
      main_.at = r.at;
      break;
    }
    const StepFacts facts = takeStep(main_);
    restore(main_, before);
    hashed_ =
        hashed.seen && hashed.seen->at < r.at ? hashed.seen : std::nullopt;
    Finding f = describe(before, r.at, pieces, after, facts);
    Slip slip{r.at - before.at,
              std::string(transcript_.view(before.at, r.at + 256))};
    if (explain(before, f, pieces, facts)) {
      findings_.push_back(std::move(f));
      if (ended_ || unreadable_) {
        break;
      }
      continue;
    }
    crashNotes(f, before, facts);
    findings_.push_back(std::move(f));
    if (!slip_ && before.started) {
      slip_ = std::move(slip);
    }
    replayable_ = std::min(replayable_, before.words);
    if (!resync(before, findings_.back(), facts)) {
      break;
    }
  }
  return {report(), findings_.empty() ? 0 : 1};
}

void Check::found(CheckResult& result) const {
  for (const Finding& f : findings_) {
    if (f.stalled) {
      result.stalled = true;
      result.stalledAfterLine = f.line - 1;
    } else if (f.causes.empty()) {
      result.unexplained.push_back(position(f));
    } else {
      result.explained.push_back({f.choices, position(f)});
    }
  }
  result.bytesRead = transcript_.size();
  result.stoppedEarly = !transcript_.ended();
}

Finding Check::describe(const Snapshot& before, std::uint64_t at,
                        const std::vector<PieceAt>& pieces,
                        const std::string& after, const StepFacts& facts) {
  Finding f;
  f.at = at;
  std::tie(f.line, f.column) = transcript_.position(at);
  const bool ends = transcript_.at(at) < 0;
  if (ends && transcript_.stalled()) {
    f.stalled = true;
    f.headline = "no output for " + timeout_ +
                 ": the transcript stops here; is your program waiting for "
                 "input?";
  } else if (ends) {
    f.headline = "the transcript ends here";
  } else {
    f.headline = "the transcript differs from the reference";
  }

  const auto piece = pieceAt(pieces, at);
  const Piece kind = piece ? piece->piece : Piece::end;
  f.piece = kind;
  const std::uint64_t number = static_cast<std::uint64_t>(before.words) + 1;
  if (!before.started) {
    f.where = kind == Piece::range
                  ? "in the range line, after the table size was read"
                  : "at the start, before the table size is read";
  } else if (kind == Piece::prompt || kind == Piece::echo ||
             (facts.outcome && facts.outcome->ending == Ending::inputEnded)) {
    const bool last =
        facts.outcome && facts.outcome->ending == Ending::inputEnded;
    f.where = before.words == 0
                  ? "at the first word prompt, after the range "
                    "line"
                  : "at the prompt for word " + str(number) + ", after word " +
                        str(static_cast<std::uint64_t>(before.words)) + ", " +
                        quote(before.myWord);
    if (last) {
      f.where += ", where the input ends";
    }
  } else {
    const std::string_view read = input_.kept().substr(
        0, std::min<std::size_t>(input_.kept().size(), facts.inputEnd));
    const auto line =
        static_cast<std::uint64_t>(std::count(read.begin(), read.end(), '\n') +
                                   (read.ends_with('\n') ? 0 : 1));
    f.where = "while inserting word " + str(number) + " (line " + str(line) +
              " of " + inputName_ + "), " + quote(facts.word) +
              ", into a table of " + slots(facts.M);
  }

  const std::uint64_t from =
      std::max(before.at, at - std::min<std::uint64_t>(at, 256));
  const std::string_view context = transcript_.view(from, at);
  const Styled shown = shownBefore(context, from > 0);
  const std::string_view yours = transcript_.view(at, at + keptAfter);
  // A transcript that stopped coming has not ended.
  const bool yoursEnded = yours.size() < keptAfter &&
                          transcript_.at(at + yours.size()) < 0 &&
                          !transcript_.stalled();
  // The reference ends in this step only where the dialogue does.
  const auto [ours, theirs] = differingBytes(after, yours);
  f.refShown = shown;
  f.refShown += shownAfter(
      after, facts.outcome.has_value() && after.size() < keptAfter, ours);
  f.yoursShown = shown;
  f.yoursShown += shownAfter(yours, yoursEnded, theirs);
  f.caret = shown.size();
  return f;
}

// How far the step gets with the mistakes adopted as well: where it
// departs from the transcript, or `whole` when it writes the whole step.
std::uint64_t Check::progress(const Snapshot& before, const Mistakes& mistakes,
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
  if (hashed_ && !changesRuleAfterHash(mistakes)) {
    rejoins.emplace(main_, *hashed_);
  }
  std::uint64_t reached = whole;
  try {
    const StepResult r =
        step(main_, transcript_, nullptr, nullptr,
             rejoins ? static_cast<Onlooker&>(*rejoins) : nobody);
    if (r.diverged) {
      reached = r.at;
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

// Whether the mistakes, had the program made them from the start, would
// have written other bytes in the first `words` words than the transcript
// holds. Up to the first unexplained difference the transcript is what the
// dialogue under the rules adopted so far writes, so the two run side by
// side from the start, a step at a time.
bool Check::ruledOutEarlier(const Mistakes& mistakes, const Snapshot& before) {
  if (!before.started) {
    return false;  // the difference is in the start itself
  }
  const std::int64_t words = std::min(before.words, replayable_);
  if (words == 0 && before.words == 0 &&
      !changesRuleFor(mistakes, {Piece::header, Piece::range, Piece::echo})) {
    return false;  // the start alone, which they write alike
  }
  Runner theirs(input_);
  theirs.rules = main_.rules;
  Runner mine(input_);
  mine.rules = main_.rules;
  for (const Variant& v : mistakes) {
    v.apply(mine.rules);
  }
  // The start, then each word before the difference's.
  while (!theirs.started || theirs.words < words) {
    const auto [written, ended] = advance(theirs);
    if (written != advance(mine).first) {
      return true;
    }
    if (ended) {
      return false;
    }
  }
  if (!slip_ || words >= before.words) {
    return false;
  }
  // The word that no mistake explained: where the mistakes change its step
  // up to the end of the piece that holds the difference, they must write
  // what the transcript holds there.
  const auto flat = [](const Pieces& pieces, std::uint64_t at) {
    std::string bytes;
    for (const auto& [piece, text] : pieces) {
      bytes += text;
      if (bytes.size() > at) {
        break;
      }
    }
    return bytes;
  };
  const std::string mistaken = flat(advance(mine).first, slip_->at);
  const std::string plain = flat(advance(theirs).first, slip_->at);
  const std::size_t n = std::min(mistaken.size(), slip_->bytes.size());
  return std::string_view(plain).substr(0, mistaken.size()) != mistaken &&
         std::string_view(slip_->bytes).substr(0, n) !=
             std::string_view(mistaken).substr(0, n);
}

// Whether the mistakes write the step otherwise than the rules adopted so
// far, up to the difference: one that stops at the difference and writes
// the same may still join another that gets past it.
bool Check::changesStep(const Snapshot& before, const Mistakes& mistakes,
                        std::uint64_t at) {
  Rules rules = main_.rules;
  for (const Variant& v : mistakes) {
    v.apply(rules);
  }
  const std::uint64_t most = at - before.at + 1;
  return capture(main_, rules, most) != capture(main_, main_.rules, most);
}

// Whether the mistakes can be adopted with those adopted so far, and with
// each other: no two replace one rule.
bool Check::fits(const Mistakes& mistakes) const {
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
// Runs the racers side by side, each to its own next difference; gives those
// that went furthest. The transcript from `keep` on stays in the window.
std::vector<Racer> Check::race(std::vector<Racer> racers, std::uint64_t keep,
                               const Rules& base, std::optional<Piece> tried) {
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
    Onlooker nobody;
    const StepResult result = step(r, transcript_, nullptr, nullptr, nobody);
    const bool credible = !result.outcome ||
                          result.outcome->ending != Ending::inputEnded ||
                          endsCredibly(r, transcript_, before.at);
    if (result.diverged || !credible) {
      next->done = true;
      next->reach = next->weakFrom    ? *next->weakFrom
                    : result.diverged ? result.at
                                      : r.at;
      restore(r, before);
      if (contradicted(r, next->reach, base, tried)) {
        next->reach = 0;
      }
    } else if (result.outcome) {
      next->done = next->ended = true;
      next->reach = std::numeric_limits<std::uint64_t>::max();
      next->outcome = result.outcome;
    } else {
      next->weakFrom = result.freeLineAt;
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
std::vector<Variant> Check::textVariants(const std::vector<PieceAt>& pieces,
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

void Check::textVariantsOf(const PieceAt& holding, std::uint64_t at,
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

bool Check::explain(const Snapshot& before, Finding& finding,
                    const std::vector<PieceAt>& pieces,
                    const StepFacts& facts) {
  const std::uint64_t at = finding.at;
  // What is no learner's text at all.
  if (at == 0) {
    const std::string_view head = transcript_.view(0, 4);
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF") ||
        (head.size() >= 2 && head[1] == '\0' && head[0] != '\0')) {
      finding.causes.push_back(
          {"utf-16",
           "the transcript is written in UTF-16, as PowerShell's > writes "
           "it, not in the bytes your program wrote: run it as "
           "./mine < INPUT | Out-File -Encoding utf8 mine.txt, or from cmd "
           "or a POSIX shell"});
      finding.choices = {{"utf-16"}};
      unreadable_ = true;
      return true;
    }
  }
  Mistakes singles;
  for (const Variant& v : catalogue()) {
    singles.push_back(v);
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
  std::vector<std::pair<std::uint64_t, Mistakes>> tried;
  std::vector<Mistakes> passed;
  std::vector<Mistakes> stopped;  // at the difference itself
  // The kinds of piece that the step wrote up to the difference.
  std::vector<Piece> kinds;
  kinds.reserve(pieces.size());
  for (const PieceAt& p : pieces) {
    kinds.push_back(p.piece);
  }
  const auto attempt = [&](const Mistakes& mistakes) {
    // One that changes nothing up to the difference parts from the
    // transcript there, as the rules adopted so far do.
    if (!fits(mistakes) || !changesRuleFor(mistakes, kinds)) {
      return;
    }
    const std::uint64_t reached = progress(before, mistakes, at);
    if (reached == whole) {
      passed.push_back(mistakes);
    } else if (reached > at) {
      tried.emplace_back(reached, mistakes);
    } else if (reached == at && mistakes.size() == 1) {
      stopped.push_back(mistakes);
    }
  };
  for (const Variant& v : singles) {
    attempt({v});
  }
  if (passed.empty()) {
    for (const Variant& v : textVariants(pieces, at, facts)) {
      singles.push_back(v);
      attempt({v});
    }
  }
  // Each sentence is told the state before the step, which the racers
  // then take on from.
  const Scene scene{main_.state,
                    facts.M,
                    before.words + 1,
                    facts.word,
                    facts.seen.home,
                    facts.seen.slot,
                    transcript_.view(at, at + 256),
                    before.inputAt,
                    &input_};
  // The sets of mistakes that write the step run on side by side; those
  // that go furthest, past the difference, explain it.
  const auto raced = [&](const std::vector<Mistakes>& sets) {
    std::vector<Racer> racers;
    for (std::size_t i = 0; i < sets.size(); ++i) {
      Mistakes mistakes = sets[i];
      Runner r(input_);
      r.rules = main_.rules;
      r.adopted = main_.adopted;
      for (Variant& v : mistakes) {
        v.apply(r.rules);
        r.adopted.push_back(v);
      }
      // The copy's table gets the room of the original to grow in: a string
      // copied has none, and the next word stored would move the whole
      // listing into a larger one.
      r.state.keys.line.reserve(main_.state.keys.line.capacity());
      r.state = main_.state;
      r.input.seek(before.inputAt);
      r.at = before.at;
      r.started = before.started;
      r.words = before.words;
      racers.push_back(
          {std::move(r), std::move(mistakes), false, false, 0, {}, {}});
    }

    const std::optional<PieceAt> holding = pieceAt(pieces, at);
    std::vector<Racer> won =
        race(std::move(racers), at, main_.rules,
             holding ? std::optional(holding->piece) : std::nullopt);
    if (!won.empty() && won[0].reach <= at) {
      won.clear();  // each went its own way before the difference
    }
    return won;
  };
  constexpr std::size_t grown = 6;
  std::vector<Racer> winners;
  for (std::size_t size = 1;; ++size) {
    if (!passed.empty()) {
      winners = raced(passed);
      if (!winners.empty()) {
        break;
      }
      // Each one alone wrote the step but is contradicted further on:
      // another mistake may show beside it.
      for (const Mistakes& p : passed) {
        tried.emplace_back(whole, p);
      }
      passed.clear();
    }
    if (size == 1 && tried.empty()) {
      // None got past the difference: those that write the step otherwise
      // up to it may still get past it together.
      for (const Mistakes& m : stopped) {
        if (changesStep(before, m, at)) {
          tried.emplace_back(at, m);
        }
      }
    }
    if (size >= 3 || tried.empty()) {
      return false;
    }
    std::stable_sort(
        tried.begin(), tried.end(),
        [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::pair<std::uint64_t, Mistakes>> bases;
    for (const auto& t : tried) {
      if (t.second.size() == size && bases.size() < grown) {
        bases.push_back(t);
      }
    }
    tried.clear();
    for (const auto& [reached, base] : bases) {
      for (const Variant& v : singles) {
        Mistakes more = base;
        more.push_back(v);
        attempt(more);
      }
    }
  }
  // A mistake is there from the start: one that would have shown in an
  // earlier word is ruled out.
  std::erase_if(winners, [&](const Racer& w) {
    return ruledOutEarlier(w.mistakes, before);
  });
  if (winners.empty()) {
    return false;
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
  for (const Racer& w : fewest) {
    std::vector<std::string> choice;
    for (const Variant& v : w.mistakes) {
      const std::string why = v.why(scene);
      for (const std::string_view tag : v.tags) {
        if (std::find(choice.begin(), choice.end(), tag) == choice.end()) {
          choice.emplace_back(tag);
        }
        const bool named =
            std::any_of(finding.causes.begin(), finding.causes.end(),
                        [tag](const Cause& c) { return c.tag == tag; });
        if (!named) {
          finding.causes.push_back({std::string(tag), why});
        }
      }
    }
    if (std::find(finding.choices.begin(), finding.choices.end(), choice) ==
        finding.choices.end()) {
      finding.choices.push_back(std::move(choice));
    }
  }
  finding.undecided = finding.choices.size() > 1;
  main_ = std::move(fewest[0].runner);
  ended_ = fewest[0].outcome;
  return true;
}
bool Check::resync(const Snapshot& before, const Finding& finding,
                   const StepFacts& facts) {
  // The step as the dialogue takes it; the table after it is the learner's
  // own, as its listing shows it.
  const StepFacts taken = takeStep(main_);
  if (taken.outcome) {
    return false;
  }
  const std::string prompt(
      rewritten(main_.rules.rewrites, Piece::prompt, wordPrompt));
  const std::uint64_t bound =
      finding.at + std::max<std::uint64_t>(4 * taken.bytes, 1 << 20);
  std::uint64_t found = 0;
  // A prompt where the difference is belongs to the next step, unless the
  // difference is in this step's own prompt.
  for (std::uint64_t from =
           finding.at + (finding.piece == Piece::prompt ? 1 : 0);
       found == 0;) {
    const std::string_view seen = transcript_.view(from, from + (1 << 20));
    const std::size_t at = seen.find(prompt);
    if (at != seen.npos) {
      found = from + at;
    } else if (seen.size() < prompt.size()) {
      return false;
    } else if (from + seen.size() >= bound) {
      unfollowed_ = bound - finding.at;
      return false;
    } else {
      from += seen.size() - prompt.size() + 1;
    }
  }
  const std::uint64_t start =
      transcript_.holds(before.at) ? before.at : finding.at;
  const std::string_view step = transcript_.view(start, found);
  std::size_t end = step.size();
  while (end > 0) {
    const std::size_t lineStart = step.rfind('\n', end - 2 < end ? end - 2 : 0);
    const std::size_t begin =
        lineStart == step.npos || end < 2 ? 0 : lineStart + 1;
    if (auto keys = tableOf(step.substr(begin, end - begin), main_.state.M)) {
      main_.state.keys = std::move(*keys);
      break;
    }
    if (begin == 0) {
      break;
    }
    end = begin;
  }
  (void)facts;
  main_.at = found;
  return true;
}

// Whether the transcript, which ends at `at`, agrees but for whitespace
// that the reference writes at its very end.
bool Check::trimmed(const Snapshot& before, std::uint64_t at) {
  class Tail : public Output {
   public:
    Tail(const Rules& rules, std::uint64_t skip) : rules_(rules), skip_(skip) {}

   protected:
    void send(Piece piece, std::string_view bytes) override {
      for (const char c : rewritten(rules_.rewrites, piece, bytes)) {
        if (skip_ > 0) {
          --skip_;
        } else if (!isSpace(c) || ++spaces_ > 4096) {
          throw Diverged{};
        }
      }
    }

   private:
    const Rules& rules_;
    std::uint64_t skip_;
    std::uint64_t spaces_ = 0;
  };
  Tail out(main_.rules, at - before.at);
  Onlooker nobody;
  bool ends = false;
  try {
    std::optional<Outcome> outcome;
    for (int steps = 0; !outcome && steps < 64; ++steps) {
      outcome = takeStepInto(main_, out, main_.rules, nobody);
    }
    ends = outcome && (outcome->ending == Ending::inputEnded ||
                       outcome->ending == Ending::probeLimit);
    if (ends) {
      ended_ = outcome;
    }
  } catch (const Diverged&) {
  }
  if (!ends) {
    restore(main_, before);
  }
  return ends;
}

// Where a transcript stops early, what may have crashed the program.
void Check::crashNotes(Finding& f, const Snapshot& before,
                       const StepFacts& facts) {
  if (transcript_.at(f.at) >= 0 || transcript_.stalled()) {
    return;
  }
  if (!before.started || facts.M <= 0) {
    return;
  }
  if (const auto crash = signedCrash(before.words + 1, facts.word, facts.M)) {
    f.notes.push_back("if your program crashed: " + *crash);
  } else if (before.words == 0 && f.at == before.at) {
    f.notes.push_back(
        "if your program crashed, it stopped after the range "
        "line, while it created its table of " +
        slots(facts.M));
  }
}

std::string Check::endNote() {
  const std::string_view after =
      transcript_.view(main_.at, main_.at + lookPast);
  const bool ended = transcript_.at(main_.at + after.size()) < 0;
  std::string did;
  if (after.empty()) {
    did = "wrote nothing more";
  } else if (after == "\n" && ended) {
    did = "wrote a line break, as this program does";
  } else if (after == "\r\n" && ended) {
    did = "wrote a line break";
  } else if (main_.words > 0 &&
             after.starts_with(
                 std::string(hashReport) +
                 std::to_string(myHash(main_.state.myWord, main_.state.M)) +
                 "\n")) {
    did =
        "inserted the last word again (a read that fails leaves the "
        "previous word)";
  } else {
    did = (ended ? "wrote " : "wrote at least ") + str(after.size()) +
          " more bytes";
  }
  return "note [end-of-input]: after its input ended, your program " + did +
         "; what a program does then is its own choice\n";
}

std::string words(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " word" : " words");
}

Styled Check::report() {
  const std::string& name = transcriptName_;
  Styled text;
  for (std::size_t i = 0; i < findings_.size() && i < fullReports; ++i) {
    const Finding& f = findings_[i];
    text += name + ":" + position(f) + ": " + f.headline + "\n";
    text += "  " + f.where + "\n";
    text += "  reference: ";
    text += f.refShown;
    text += "\n  yours:     ";
    text += f.yoursShown;
    text += "\n" + std::string(13 + f.caret, ' ');
    text.add(Style::marker, "^");
    text += "\n";
    for (const Cause& c : f.causes) {
      text += "likely cause ";
      text.add(Style::tag, "[" + c.tag + "]");
      text += ": " + c.why + "\n";
    }
    if (f.undecided) {
      text += "  this input does not tell these mistakes apart\n";
    }
    if (f.causes.empty() && !f.stalled) {
      text += "no known mistake explains this difference\n";
    }
    for (const std::string& note : f.notes) {
      text += tagged(note + "\n");
    }
  }
  if (findings_.size() > fullReports) {
    std::map<std::string, std::pair<std::size_t, std::string>> rest;
    std::vector<std::string> order;
    for (std::size_t i = fullReports; i < findings_.size(); ++i) {
      const Finding& f = findings_[i];
      const std::string key =
          f.causes.empty() ? "no known mistake" : "[" + f.causes[0].tag + "]";
      auto [it, fresh] = rest.try_emplace(key, 0, position(f));
      if (fresh) {
        order.push_back(key);
      }
      ++it->second.first;
    }
    std::vector<std::string> counted;
    counted.reserve(order.size());
    for (const std::string& key : order) {
      counted.push_back(key + " " + str(rest[key].first) + " (first at " +
                        rest[key].second + ")");
    }
    text += tagged("... and " + str(findings_.size() - fullReports) +
                   " more differences: " + listed(counted, 20) + "\n");
  }

  if (findings_.empty()) {
    if (!ended_) {
      return text;
    }
    const std::int64_t compared = main_.words;
    text += name + ": agrees with the reference through the ";
    switch (ended_->ending) {
      case Ending::inputEnded:
        text += "last prompt, " + words(compared) + " compared";
        if (trimmed_) {
          text += ", but for whitespace at its very end\n";
          text += tagged(
              "note [trimmed]: the transcript lacks the whitespace that ends "
              "the reference; some autograders strip it from an output\n");
        } else {
          text += tagged("\n" + endNote());
        }
        break;
      case Ending::invalidSize:
        text += "size prompt, " + words(0) + " compared\n";
        text +=
            tagged("note [invalid-size]: the size '" + shownSize(ended_->text) +
                   "' is refused (enter a whole number from 1 to "
                   "2147483647), so nothing after the size prompt is "
                   "compared\n");
        break;
      case Ending::probeLimit:
        text += "probe limit, " + words(compared) + " compared";
        text += tagged(trimmed_ ? ", but for whitespace at its very end\n"
                                  "note [trimmed]: the transcript lacks the "
                                  "whitespace that ends the reference; some "
                                  "autograders strip it from an output\n"
                                : "\n");
        break;
      case Ending::crashed:
      case Ending::endless:
        text += "end\n";
        break;
    }
    return text;
  }

  // The summary.
  std::vector<std::string> mistakes;
  std::size_t count = 0;
  std::vector<std::string> unexplained;
  std::string stall;
  for (const Finding& f : findings_) {
    if (f.stalled) {
      stall = "the transcript stops coming at " + position(f) +
              ": no output for " + timeout_ + ".\n";
      continue;
    }
    if (f.causes.empty()) {
      unexplained.push_back(position(f));
      continue;
    }
    std::string named;
    for (const auto& choice : f.choices) {
      std::vector<std::string> tags;
      tags.reserve(choice.size());
      for (const std::string& tag : choice) {
        tags.push_back("[" + tag + "]");
      }
      named += (named.empty() ? "" : " or ") +
               (f.choices.size() > 1 && tags.size() > 1
                    ? "(" + listed(tags, tags.size()) + ")"
                    : listed(tags, tags.size()));
    }
    count += f.choices.empty() ? 1 : f.choices[0].size();
    mistakes.push_back(named + " (from " + position(f) + ")");
  }
  if (!mistakes.empty()) {
    text += tagged(str(count) + (count == 1 ? " mistake: " : " mistakes: ") +
                   listed(mistakes, 50));
    if (unexplained.empty()) {
      text += ended_ ? std::string("; with ") + (count == 1 ? "it" : "them") +
                           " the reference writes your transcript byte for "
                           "byte.\n"
                     : ".\n";
    } else {
      text += "; ";
    }
  }
  if (!unexplained.empty()) {
    text += (mistakes.empty() ? "" : "and ") + str(unexplained.size()) +
            (unexplained.size() == 1 ? " difference" : " differences") +
            " that no known mistake explains (at " + listed(unexplained, 5) +
            ").\n";
  }
  text += stall;
  if (unfollowed_) {
    text += "note [not-compared]: no word prompt follows within " +
            str(*unfollowed_) + " bytes of the difference at " +
            position(findings_.back()) +
            ", so the check stops there; the rest of your transcript is not "
            "compared\n";
  }
  if (ended_ && ended_->ending == Ending::inputEnded) {
    text += tagged(endNote());
  }
  return text;
}

}  // namespace

bool parseSeconds(std::string_view text, double& seconds) {
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() ||
      !(value >= 0.1 && value <= 86400)) {
    return false;
  }
  seconds = value;
  return true;
}

namespace {

CheckResult checkSource(Source& source, int transcriptFd,
                        std::string transcriptLabel, double timeout,
                        std::string inputName, std::string transcriptName) {
  char shown[32];
  std::snprintf(shown, sizeof shown, "%g s", timeout);
  Transcript t(transcriptFd, std::move(transcriptLabel),
               static_cast<int>(std::lround(timeout * 1000)));
  Check check(source, t, shown, std::move(inputName),
              std::move(transcriptName));
  CheckResult result;
  std::tie(result.report, result.status) = check.run();
  check.found(result);
  return result;
}

}  // namespace

int memoryFile(std::string_view bytes) {
  const int fd = ::memfd_create("hashprobe-input", MFD_CLOEXEC);
  if (fd < 0) {
    failSystem("cannot hold the input");
  }
  try {
    writeAll(fd, bytes, "cannot hold the input");
    if (::lseek(fd, 0, SEEK_SET) < 0) {
      failSystem("cannot hold the input");
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

CheckResult checkInput(std::string_view input, std::string_view inputName,
                       int transcriptFd, std::string_view transcriptName,
                       double timeout) {
  const int fd = memoryFile(input);
  struct Closer {
    int fd;
    explicit Closer(int fd_) : fd(fd_) {}
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    ~Closer() { ::close(fd); }
  } closer(fd);
  Source source(fd, std::string(inputName), true);
  return checkSource(source, transcriptFd, std::string(transcriptName), timeout,
                     std::string(inputName), std::string(transcriptName));
}

CheckResult checkReport(std::string_view input, std::string_view transcript,
                        double timeout) {
  // Standard input is checked before anything is opened: a file opened
  // while it is closed would take its place.
  if ((input == "-" || transcript == "-") &&
      ::fcntl(STDIN_FILENO, F_GETFD) < 0) {
    failSystem("cannot read standard input");
  }
  const auto open = [](std::string_view name) {
    if (name == "-") {
      return STDIN_FILENO;
    }
    const int fd = ::open(std::string(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      failSystem("cannot open '" + visible(name) + "'");
    }
    return fd;
  };
  const auto label = [](std::string_view name) {
    return name == "-" ? std::string("standard input")
                       : "'" + visible(name) + "'";
  };
  // The files opened here are closed again, so that one run may check many
  // transcripts.
  struct Closing {
    std::vector<int> fds;
    Closing() = default;
    Closing(const Closing&) = delete;
    Closing& operator=(const Closing&) = delete;
    ~Closing() {
      for (const int fd : fds) {
        ::close(fd);
      }
    }
  } opened;
  const auto keep = [&opened](int fd) {
    if (fd != STDIN_FILENO) {
      opened.fds.push_back(fd);
    }
    return fd;
  };
  const int inputFd = keep(open(input));
  const int transcriptFd = keep(open(transcript));
  Source source(inputFd, label(input), true);
  if (source.at(0) >= 0) {
    std::string head;
    for (std::uint64_t i = 0; i < 10 && source.at(i) >= 0; ++i) {
      head += static_cast<char>(source.at(i));
    }
    if (head == banner.substr(0, 10)) {
      fail(label(input) + " holds a transcript, not input",
           "give INPUT first: hashprobe --check INPUT TRANSCRIPT");
    }
  }
  CheckResult result =
      checkSource(source, transcriptFd, label(transcript), timeout,
                  std::string(input), std::string(transcript));
  result.report +=
      "your program's standard error and exit status are not checked\n";
  return result;
}

int checkTranscript(std::string_view input, std::string_view transcript,
                    double timeout, Color color) {
  try {
    const CheckResult checked = checkReport(input, transcript, timeout);
    FileOutput out(STDOUT_FILENO);
    out << rendered(checked.report, colorFor(color, STDOUT_FILENO));
    out.flush(Piece::message);
    return checked.status;
  } catch (const Failure& failure) {
    report(failure);
  } catch (const std::bad_alloc&) {
    report({"cannot check the transcript", "out of memory"});
  }
  return 2;
}
