#include "check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ios>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialogue.h"
#include "mistakes.h"
#include "table.h"
#include "text.h"

// How the check works. The dialogue runs on INPUT as it always does, with
// standard output going into a Comparison instead: a stream buffer that
// compares each byte the dialogue writes with the next byte of the
// transcript, counting the transcript's lines and columns. Memory stays at
// the dialogue's own table plus fixed buffers, whatever the length of the
// transcript or of its lines.
//
// At the first byte that differs, the comparison keeps what comes after it
// on both sides, a few KiB, and the Checker, the dialogue's onlooker, lets
// the word in progress run to the end of its step. There the table is the
// one the learner's program held too, since every byte before matched,
// listings included, and each known mistake is tried: the catalogue at the
// end recomputes the line or number the mistake would have written and
// names the mistake only when that is what the transcript holds. Then the
// dialogue is stopped.

namespace {

// Transcript bytes read beyond what the comparison needs; also what is kept
// of either side after a difference.
constexpr std::size_t lookAhead = 4096;
// Matched bytes kept before the point where the transcript reads on.
constexpr std::size_t contextBytes = 256;
// Bytes shown either side of a difference.
constexpr std::size_t shownBytes = 100;
// How far past the end of a transcript that stops early the words are
// searched for one that would crash a program: a crash loses what the
// program had not flushed, up to a buffer of 8 KiB.
constexpr std::size_t crashReach = 8192 + 256;
// How much of a chunk is kept to tell its kind.
constexpr std::size_t headBytes = 32;

// Thrown to stop the dialogue once the check has its answer.
struct Stop {};

// ---------------------------------------------------------------------------
// Files.

// A file open for reading, or standard input for "-". A file that cannot be
// opened or read is a failure: "cannot open 'NAME': reason".
class Source {
 public:
  explicit Source(std::string_view name) : name_(name) {
    if (name_ == "-") {
      fd_ = STDIN_FILENO;
      return;
    }
    fd_ = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      failSystem(what());
    }
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() {
    if (fd_ != STDIN_FILENO) {
      ::close(fd_);
    }
  }

  const std::string& name() const { return name_; }

  // Reads at most `most` bytes into `into`; 0 at the end of the file.
  std::size_t read(char* into, std::size_t most) {
    for (;;) {
      const ssize_t got = ::read(fd_, into, most);
      if (got >= 0) {
        return static_cast<std::size_t>(got);
      }
      if (errno != EINTR) {
        failSystem(what());
      }
    }
  }

 private:
  std::string what() const { return "cannot open '" + name_ + "'"; }

  std::string name_;
  int fd_ = -1;
};

// INPUT, as the dialogue reads it through std::cin, counting its lines.
class InputBuffer : public std::streambuf {
 public:
  explicit InputBuffer(Source& source) : source_(source), buffer_(64 << 10) {}

  // The line of the last byte read, counting from 1.
  std::int64_t line() {
    count(gptr());
    return newlines_ + 1;
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) {
      return traits_type::to_int_type(*gptr());
    }
    count(egptr());
    const std::size_t got = source_.read(buffer_.data(), buffer_.size());
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    counted_ = buffer_.data();
    return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
  }

 private:
  void count(const char* upTo) {
    if (counted_ != nullptr && upTo > counted_) {
      newlines_ += std::count(counted_, upTo, '\n');
      counted_ = upTo;
    }
  }

  Source& source_;
  std::vector<char> buffer_;
  const char* counted_ = nullptr;
  std::int64_t newlines_ = 0;
};

// ---------------------------------------------------------------------------
// The comparison.

// Where the first difference lies.
struct Position {
  std::uint64_t offset = 0;          // bytes before it, in both
  std::uint64_t line = 1;            // in the transcript, from 1
  std::uint64_t column = 1;          // in the transcript, from 1
  std::string before;                // up to contextBytes bytes before it
  std::string head;                  // its chunk's bytes before it, at most
                                     // headBytes of them
  std::uint64_t chunkStart = 0;      // where its chunk begins
  Kind previous = Kind::none;        // the chunk before
  std::uint64_t stepStart = 0;       // where the prompt of the word in progress
                                     // began
  std::uint64_t regionStart = none;  // where its probes began
};

class Comparison : public std::streambuf {
 public:
  explicit Comparison(Source& transcript)
      : transcript_(transcript), buffer_((64 << 10) + lookAhead) {}

  bool diverged() const { return diverged_; }
  const Position& at() const { return at_; }
  // The reference after the difference, as far as kept.
  std::string_view ref() const { return ref_; }
  // The transcript from the difference or from the end of the reference.
  std::string_view yours() const { return yours_; }
  bool yoursEnded() const { return yoursEnded_; }

  // The reference has no more bytes: reads what the transcript holds after
  // it, up to the look-ahead. Returns whether there is anything.
  bool lookPastEnd() {
    readYours();
    return !yours_.empty();
  }

  // The reference ended here, and the transcript goes on.
  void divergeAtEnd() {
    diverged_ = true;
    at_ = here();
  }

  // Once the diagnosis is made: stops the dialogue as soon as this many
  // bytes after the difference have been seen.
  void stopAfter(std::uint64_t bytes) {
    wanted_ = bytes;
    if (seen_ >= wanted_) {
      throw Stop{};
    }
  }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char byte = traits_type::to_char_type(c);
      compare(&byte, 1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    compare(s, static_cast<std::size_t>(n));
    return n;
  }

  // Every flush point of the dialogue ends a chunk.
  int sync() override {
    if (!diverged_ && offset_ > chunkStart_) {
      const Kind kind = kindOf(head_);
      if (kind == Kind::prompt) {
        stepStart_ = chunkStart_;
      } else if (kind == Kind::collision) {
        regionStart_ = offset_;
      }
      previous_ = kind;
      chunkStart_ = offset_;
      head_.clear();
    }
    return 0;
  }

 private:
  void compare(const char* p, std::size_t n) {
    while (n > 0 && !diverged_) {
      if (begin_ == end_ && !fill(n)) {
        break;
      }
      const std::size_t m = std::min(n, end_ - begin_);
      const char* mine = buffer_.data() + begin_;
      const std::size_t same =
          std::memcmp(p, mine, m) == 0
              ? m
              : static_cast<std::size_t>(std::mismatch(p, p + m, mine).first -
                                         p);
      accept(p, same);
      p += same;
      n -= same;
      if (same < m) {
        break;
      }
    }
    if (n > 0 && !diverged_) {
      diverged_ = true;
      at_ = here();
      readYours();
    }
    if (diverged_) {
      keep(p, n);
    }
  }

  // Reads more of the transcript for n bytes of the reference. Returns false
  // at its end.
  bool fill(std::size_t n) {
    begin_ = end_ = 0;
    if (transcriptEnded_) {
      return false;
    }
    end_ = transcript_.read(buffer_.data(),
                            std::min(buffer_.size(), n + lookAhead));
    transcriptEnded_ = end_ == 0;
    return end_ > 0;
  }

  // n bytes of the transcript matched.
  void accept(const char* p, std::size_t n) {
    if (head_.size() < headBytes) {
      head_.append(p, std::min(n, headBytes - head_.size()));
    }
    for (const char* q = p;
         (q = static_cast<const char*>(std::memchr(q, '\n', p + n - q))) !=
         nullptr;
         ++q) {
      ++line_;
      lineStart_ = offset_ + static_cast<std::uint64_t>(q - p) + 1;
    }
    if (n >= contextBytes) {
      recent_.assign(p + n - contextBytes, contextBytes);
    } else {
      recent_.append(p, n);
      if (recent_.size() > 2 * contextBytes) {
        recent_.erase(0, recent_.size() - contextBytes);
      }
    }
    offset_ += n;
    begin_ += n;
  }

  Position here() const {
    Position at;
    at.offset = offset_;
    at.line = line_;
    at.column = offset_ - lineStart_ + 1;
    at.before =
        recent_.substr(recent_.size() - std::min(recent_.size(), contextBytes));
    at.head = head_;
    at.chunkStart = chunkStart_;
    at.previous = previous_;
    at.stepStart = stepStart_;
    at.regionStart = regionStart_;
    return at;
  }

  // The transcript from here, up to the look-ahead.
  void readYours() {
    yours_.assign(buffer_.data() + begin_, end_ - begin_);
    begin_ = end_;
    while (yours_.size() < lookAhead && !transcriptEnded_) {
      char more[lookAhead];
      const std::size_t got = transcript_.read(more, lookAhead - yours_.size());
      transcriptEnded_ = got == 0;
      yours_.append(more, got);
    }
    yoursEnded_ = transcriptEnded_ && yours_.size() < lookAhead;
    yours_.resize(std::min(yours_.size(), lookAhead));
  }

  // The reference after the difference.
  void keep(const char* p, std::size_t n) {
    if (ref_.size() < lookAhead) {
      ref_.append(p, std::min(n, lookAhead - ref_.size()));
    }
    seen_ += n;
    if (seen_ >= wanted_) {
      throw Stop{};
    }
  }

  Source& transcript_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool transcriptEnded_ = false;

  std::uint64_t offset_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t lineStart_ = 0;
  std::string recent_;

  std::uint64_t chunkStart_ = 0;
  std::string head_;
  Kind previous_ = Kind::none;
  std::uint64_t stepStart_ = 0;
  std::uint64_t regionStart_ = none;

  bool diverged_ = false;
  Position at_;
  std::string ref_;
  std::uint64_t seen_ = 0;
  std::uint64_t wanted_ = none;
  std::string yours_;
  bool yoursEnded_ = false;
};

// ---------------------------------------------------------------------------
// The onlooker that keeps the facts of each step.

class Checker : public Onlooker {
 public:
  Checker(Comparison& comparison, InputBuffer& input)
      : comparison_(comparison), input_(input) {}

  void hashed(const Table& keys, std::string_view myWord,
              std::int32_t bucketId) override {
    step_.previousWord = std::move(step_.word);
    step_.number += 1;
    step_.line = input_.line();
    step_.word.assign(myWord);
    step_.M = keys.M;
    step_.home = bucketId;
    step_.homeOccupant.assign(occupant(keys, bucketId));
    step_.probes = 0;
    step_.slot = -1;
    step_.hashedAfterDifference = comparison_.diverged();
    if (step_.hashedAfterDifference && endsAtDifference() && !crash_) {
      crash_ = signedCrash(step_.number, myWord, keys.M);
    }
  }

  void probed(const Table& /*keys*/, std::int32_t /*collisions*/,
              std::int32_t /*offset*/, std::int32_t /*newBucketId*/) override {
    ++step_.probes;
  }

  void stored(const Table& keys, std::int32_t slot,
              float bucketsUsed) override {
    step_.slot = slot;
    step_.bucketsUsed = bucketsUsed;
    endOfStep(&keys);
  }

  void gaveUp(const Table& keys, std::int32_t /*bucketId*/) override {
    step_.slot = -1;
    // The reference ends here, and the transcript must end here too.
    if (!comparison_.diverged() && comparison_.lookPastEnd()) {
      comparison_.divergeAtEnd();
    }
    endOfStep(&keys);
  }

  // The dialogue has ended or been stopped; the table is gone.
  void ended() {
    if (comparison_.diverged() && !causes_) {
      diagnoseHere(nullptr);
    }
  }

  const Step& step() const { return step_; }
  const std::vector<Cause>& causes() const { return *causes_; }
  const std::optional<Cause>& crash() const { return crash_; }

  // The word that was in progress at the difference, if any.
  const Step* stepAtDifference() const {
    return atDifference_ ? &*atDifference_ : nullptr;
  }

  Kind kindAtDifference() const {
    const Position& at = comparison_.at();
    std::string head = at.head;
    head += comparison_.ref().substr(0, headBytes);
    return head.empty() ? Kind::end : kindOf(head);
  }

  bool endsAtDifference() const {
    return comparison_.yoursEnded() && comparison_.yours().empty();
  }

 private:
  void endOfStep(const Table* keys) {
    if (!comparison_.diverged()) {
      return;
    }
    if (!causes_) {
      diagnoseHere(keys);
    }
    comparison_.stopAfter(endsAtDifference() ? crashReach : shownBytes);
  }

  // The step kept is the word in progress at the difference while that
  // word's step lasts: the dialogue goes on to the next word after it.
  const Step* inProgress() const {
    const Kind kind = kindAtDifference();
    if (kind == Kind::banner || kind == Kind::range || step_.number == 0) {
      return nullptr;
    }
    const bool readAfter = kind == Kind::prompt || kind == Kind::hash;
    return readAfter == step_.hashedAfterDifference ? &step_ : nullptr;
  }

  void diagnoseHere(const Table* keys) {
    const Scene s = scene(keys);
    causes_ = diagnose(s);
    if (s.step != nullptr) {
      atDifference_ = *s.step;
    }
  }

  Scene scene(const Table* keys) const {
    const Position& at = comparison_.at();
    Scene s;
    s.kind = kindAtDifference();
    s.previous = at.previous;
    s.into = at.offset - at.chunkStart;
    s.before = at.before;
    s.ref = comparison_.ref();
    s.yours = comparison_.yours();
    s.yoursEnded = comparison_.yoursEnded();
    s.step = inProgress();
    s.keys = s.step != nullptr ? keys : nullptr;
    const bool probing = s.kind == Kind::trace || s.kind == Kind::listing ||
                         s.kind == Kind::loadFactor || s.kind == Kind::end;
    if (probing && at.regionStart != none && at.regionStart > at.stepStart &&
        at.offset >= at.regionStart) {
      s.intoRegion = at.offset - at.regionStart;
    }
    return s;
  }

  Comparison& comparison_;
  InputBuffer& input_;
  Step step_;
  std::optional<std::vector<Cause>> causes_;
  std::optional<Step> atDifference_;
  std::optional<Cause> crash_;
};

// ---------------------------------------------------------------------------
// The report.

// Standard input and output go to the check's own buffers while the
// dialogue runs, with their exceptions let through.
class Redirect {
 public:
  Redirect(std::streambuf& in, std::streambuf& out)
      : in_(std::cin.rdbuf(&in)), out_(std::cout.rdbuf(&out)) {
    std::cin.exceptions(std::ios_base::badbit);
    std::cout.exceptions(std::ios_base::badbit);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;
  ~Redirect() {
    std::cin.exceptions(std::ios_base::goodbit);
    std::cout.exceptions(std::ios_base::goodbit);
    std::cin.rdbuf(in_);
    std::cout.rdbuf(out_);
  }

 private:
  std::streambuf* in_;
  std::streambuf* out_;
};

constexpr std::string_view refLabel = "  reference: ";
constexpr std::string_view yourLabel = "  yours:     ";

// What is shown before a difference: its line, or the line before too when
// it begins one, and no more than shownBytes.
std::string shownBefore(const Position& at) {
  std::string_view before = at.before;
  std::string_view search = before;
  if (search.ends_with('\n')) {
    search.remove_suffix(1);
  }
  const std::size_t lineBreak = search.rfind('\n');
  std::size_t start = lineBreak == search.npos ? 0 : lineBreak + 1;
  start = std::max(start, before.size() - std::min(before.size(), shownBytes));
  const bool cut =
      start > 0 ? before[start - 1] != '\n' : at.offset > before.size();
  return (cut ? "..." : "") + visible(before.substr(start));
}

// What is shown from a difference on: up to the second line break, and no
// more than shownBytes.
std::string shownAfter(std::string_view bytes, bool ended) {
  std::string_view shown = lines(bytes, 2);
  if (shown.size() > shownBytes) {
    return visible(shown.substr(0, shownBytes)) + "...";
  }
  return visible(shown) +
         (ended && shown.size() == bytes.size() ? "<end>" : "");
}

std::string words(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " word" : " words");
}

std::string where(const Step* step, std::string_view input) {
  if (step == nullptr) {
    return "before the first word";
  }
  return "while inserting word " + std::to_string(step->number) + " (line " +
         std::to_string(step->line) + " of " + std::string(input) + "), " +
         quote(step->word) + ", into a table of " + std::to_string(step->M) +
         " slots";
}

std::string differenceReport(const Comparison& comparison,
                             const Checker& checker, bool referenceEnded,
                             std::string_view input,
                             std::string_view transcript) {
  const Position& at = comparison.at();
  const bool ends = checker.endsAtDifference();
  std::string report = std::string(transcript) + ":" + std::to_string(at.line) +
                       ":" + std::to_string(at.column) + ": ";
  report += ends ? "the transcript ends here: did your program crash?\n"
                 : "the transcript differs from the reference\n";
  report += "  " + where(checker.stepAtDifference(), input) + "\n";
  if (checker.kindAtDifference() == Kind::end) {
    report +=
        "  the dialogue ends here, at the probe limit; its message goes to "
        "standard error\n";
  }
  const std::string before = shownBefore(at);
  report += std::string(refLabel) + before +
            shownAfter(comparison.ref(), referenceEnded) + "\n";
  report += std::string(yourLabel) + before +
            shownAfter(comparison.yours(), comparison.yoursEnded()) + "\n";
  report += std::string(refLabel.size() + before.size(), ' ') + "^\n";

  std::vector<Cause> causes = checker.causes();
  const auto named = [&causes](std::string_view tag) {
    return std::any_of(causes.begin(), causes.end(),
                       [tag](const Cause& c) { return c.tag == tag; });
  };
  if (ends && checker.crash() && !named(checker.crash()->tag)) {
    causes.push_back(*checker.crash());
  }
  for (const Cause& cause : causes) {
    report +=
        "likely cause [" + std::string(cause.tag) + "]: " + cause.why + "\n";
  }
  if (causes.empty()) {
    report += ends ? "no known mistake explains why it ends here\n"
                   : "no known mistake explains this difference\n";
  }
  return report;
}

// What the transcript holds after the last prompt, once the input ended.
std::string endOfInputNote(const Comparison& comparison, const Step& last) {
  const std::string_view after = comparison.yours();
  const bool ended = comparison.yoursEnded();
  std::string did;
  if (after.empty()) {
    did = "wrote nothing more";
  } else if (after == "\n" && ended) {
    did = "wrote a line break, as this program does";
  } else if (last.number > 0 &&
             after.starts_with(std::string(hashReport) +
                               std::to_string(last.home) + "\n")) {
    did =
        "inserted the last word again (a read that fails leaves the "
        "previous word)";
  } else {
    did = (ended ? "wrote " : "wrote at least ") +
          std::to_string(static_cast<std::int64_t>(after.size())) +
          " more bytes";
  }
  return "note [end-of-input]: after its input ended, your program " + did +
         "; what a program does then is its own choice\n";
}

std::string agreementReport(const Comparison& comparison,
                            const Checker& checker, const Outcome& outcome,
                            std::string_view transcript) {
  const std::int64_t compared = checker.step().number;
  std::string report =
      std::string(transcript) + ": agrees with the reference through the ";
  switch (outcome.ending) {
    case Ending::inputEnded:
      report += "last prompt, " + words(compared) + " compared\n";
      report += endOfInputNote(comparison, checker.step());
      break;
    case Ending::invalidSize:
      report += "size prompt, " + words(0) + " compared\n";
      report += "note [invalid-size]: the size '" + outcome.text +
                "' is refused (enter a whole number from 1 to 2147483647), "
                "so nothing after the size prompt is compared\n";
      break;
    case Ending::probeLimit:
      report += "probe limit, " + words(compared) + " compared\n";
      break;
  }
  return report;
}

}  // namespace

int checkTranscript(std::string_view input, std::string_view transcript) {
  try {
    Source inputFile(input);
    Source transcriptFile(transcript);
    InputBuffer inputBuffer(inputFile);
    Comparison comparison(transcriptFile);
    Checker checker(comparison, inputBuffer);
    Outcome outcome;
    bool stopped = false;
    {
      const Redirect redirect(inputBuffer, comparison);
      try {
        outcome = runDialogue(checker);
      } catch (const Stop&) {
        stopped = true;
      }
    }
    if (!comparison.diverged() && outcome.ending == Ending::inputEnded) {
      comparison.lookPastEnd();
    }
    checker.ended();
    const std::string report =
        comparison.diverged() ? differenceReport(comparison, checker, !stopped,
                                                 input, transcriptFile.name())
                              : agreementReport(comparison, checker, outcome,
                                                transcriptFile.name());
    std::cout << report
              << "your program's standard error and exit status are not "
                 "checked\n";
    flushOutput();
    return comparison.diverged() ? 1 : 0;
  } catch (const Failure& failure) {
    report(failure);
  } catch (const std::bad_alloc&) {
    report({"cannot check the transcript", "out of memory"});
  }
  return 2;
}
