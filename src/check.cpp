#include "check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <ios>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialogue.h"
#include "hashing.h"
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

constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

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

// What a flushed piece of the dialogue is, told by the text it begins with.
// No listing can begin like one of the texts: a listing's first space comes
// right after a comma.
enum class Kind {
  none,
  banner,  // the banner and the size prompt
  range,
  prompt,
  hash,
  collision,
  trace,
  listing,
  loadFactor,
  end,  // past the reference's last byte
};

Kind kindOf(std::string_view head) {
  const std::pair<std::string_view, Kind> texts[] = {
      {banner, Kind::banner},
      {rangeReport, Kind::range},
      {wordPrompt, Kind::prompt},
      {hashReport, Kind::hash},
      {collisionReport, Kind::collision},
      {traceLine, Kind::trace},
      {loadFactorReport, Kind::loadFactor},
  };
  for (const auto& [text, kind] : texts) {
    const std::size_t n = std::min(text.size(), head.size());
    if (n > 0 && head.substr(0, n) == text.substr(0, n)) {
      return kind;
    }
  }
  return head.empty() ? Kind::none : Kind::listing;
}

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
  std::uint64_t matched() const { return offset_; }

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
// What a diagnosis looks at.

// The facts of one word's step, as the dialogue tells them.
struct Step {
  std::int64_t number = 0;  // counting from the first word
  std::int64_t line = 0;    // in INPUT
  std::string word;
  std::string previousWord;
  std::int32_t M = 0;
  std::int32_t home = 0;
  std::string homeOccupant;  // empty when the home slot was free
  std::int32_t probes = 0;   // trace lines
  std::int32_t slot = -1;    // where the word was stored; -1 at the limit
  float bucketsUsed = 0;     // after it was stored
  bool hashedAfterDifference = false;
};

struct Scene {
  Kind kind = Kind::none;       // of the reference's chunk at the difference
  Kind previous = Kind::none;   // of the chunk before
  std::uint64_t into = 0;       // bytes of that chunk before the difference
  std::string_view before;      // bytes before the difference, the same in both
  std::string_view ref;         // the reference from the difference
  std::string_view yours;       // the transcript from the difference
  bool yoursEnded = false;      // the transcript ends within `yours`
  const Step* step = nullptr;   // the word in progress, if any
  const Table* keys = nullptr;  // the table after that word; null once gone
  std::uint64_t intoRegion = none;  // bytes after its collision report
};

struct Cause {
  std::string_view tag;
  std::string why;
};

std::string hex32(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string str(std::int64_t value) {
  return std::to_string(value);
}

// The bytes through their n-th line break, or all of them.
std::string_view lines(std::string_view bytes, int n) {
  std::size_t end = 0;
  for (int i = 0; i < n; ++i) {
    const std::size_t lineBreak = bytes.find('\n', end);
    if (lineBreak == std::string_view::npos) {
      return bytes;
    }
    end = lineBreak + 1;
  }
  return bytes.substr(0, end);
}

// Whether the transcript, from the difference, reads `expected`, as far as
// it was read: one that ends before `expected` does not.
bool reads(const Scene& s, std::string_view expected) {
  if (s.yours.size() >= expected.size()) {
    return s.yours.substr(0, expected.size()) == expected;
  }
  return !s.yoursEnded && expected.substr(0, s.yours.size()) == s.yours;
}

bool atPromptEnd(const Scene& s) {
  return s.into == 0 &&
         (s.previous == Kind::prompt || s.previous == Kind::banner);
}

// The transcript's text in the place of the reference's `token`, which
// begins `start` bytes into the chunk: the matched part of the token and
// the transcript up to its line break, without a carriage return.
std::optional<std::string> yourToken(const Scene& s, std::size_t start,
                                     std::string_view token) {
  if (s.into < start || s.into - start > token.size()) {
    return std::nullopt;
  }
  const std::size_t lineBreak = s.yours.find('\n');
  if (lineBreak == std::string_view::npos) {
    return std::nullopt;
  }
  std::string yours(token.substr(0, s.into - start));
  yours += s.yours.substr(0, lineBreak);
  if (!yours.empty() && yours.back() == '\r') {
    yours.pop_back();
  }
  return yours;
}

std::string loadFactorText(float quotient) {
  std::ostringstream text;
  text << quotient;
  return text.str();
}

float loadFactorOf(const Step& step) {
  return step.bucketsUsed / static_cast<float>(step.M);
}

// ---------------------------------------------------------------------------
// The catalogue of known mistakes. Each check returns why, with the numbers
// of this case, when the mistake reproduces the transcript's bytes.

using Why = std::optional<std::string>;

// The learner's home bucket, when the difference lies in it.
std::optional<std::string> yourBucket(const Scene& s) {
  if (s.kind != Kind::hash || s.step == nullptr) {
    return std::nullopt;
  }
  return yourToken(s, hashReport.size(), str(s.step->home));
}

Why unsignedBytes(const Scene& s) {
  const auto yours = yourBucket(s);
  if (!yours) {
    return std::nullopt;
  }
  const Step& step = *s.step;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < step.word.size(); ++i) {
    sum += std::uint32_t{static_cast<unsigned char>(step.word[i])}
           << laneShift(i);
  }
  const std::uint32_t bucket = sum % static_cast<std::uint32_t>(step.M);
  if (*yours != str(bucket) || sum == fold(step.word)) {
    return std::nullopt;
  }
  const auto high = std::find_if(step.word.begin(), step.word.end(),
                                 [](char c) { return (c & 0x80) != 0; });
  const std::uint32_t byte = static_cast<unsigned char>(*high);
  const std::uint32_t folded = fold(step.word);
  return "byte " + hex32(byte).replace(2, 6, "") + " was taken as " +
         hex32(byte) + ", not sign-extended to " + hex32(signExtend(*high)) +
         ": that folds " + quote(step.word) + " to " + hex32(sum) + " = " +
         str(sum) + ", and " + str(sum) + " mod " + str(step.M) + " = " +
         str(bucket) + "; sign-extended it folds to " + hex32(folded) + " = " +
         str(folded) + ", which gives " + str(step.home);
}

// The bucket of a fold reduced as a signed number, as `int % int` does.
std::int32_t signedBucket(std::uint32_t folded, std::int32_t M) {
  return static_cast<std::int32_t>(folded) % M;
}

std::string signedWhy(std::uint32_t folded, std::int32_t M) {
  const auto asSigned = static_cast<std::int32_t>(folded);
  return "the fold " + hex32(folded) + " read as a signed number is " +
         str(asSigned) + ", and " + str(asSigned) + " % " + str(M) + " = " +
         str(signedBucket(folded, M));
}

Why signedReduction(const Scene& s) {
  const auto yours = yourBucket(s);
  if (!yours) {
    return std::nullopt;
  }
  const Step& step = *s.step;
  const std::uint32_t folded = fold(step.word);
  const std::int32_t bucket = signedBucket(folded, step.M);
  if (*yours != str(bucket) || bucket == step.home) {
    return std::nullopt;
  }
  return signedWhy(folded, step.M) + "; reduced unsigned, " + str(folded) +
         " mod " + str(step.M) + " = " + str(step.home);
}

Why unshiftedBytes(const Scene& s) {
  const auto yours = yourBucket(s);
  if (!yours) {
    return std::nullopt;
  }
  const Step& step = *s.step;
  std::uint32_t sum = 0;
  for (const char c : step.word) {
    sum += signExtend(c);
  }
  const std::uint32_t bucket = sum % static_cast<std::uint32_t>(step.M);
  const std::uint32_t folded = fold(step.word);
  if (*yours != str(bucket) || sum == folded) {
    return std::nullopt;
  }
  return "the bytes were added without their shifts: the sum of the " +
         str(static_cast<std::int64_t>(step.word.size())) +
         " sign-extended bytes is " + hex32(sum) + " = " + str(sum) + ", and " +
         str(sum) + " mod " + str(step.M) + " = " + str(bucket) +
         "; shifted by 8 x (i mod 4) they fold to " + hex32(folded) + " = " +
         str(folded) + ", which gives " + str(step.home);
}

// How each probe of a mistaken search chooses its slot.
enum class Rule { triangular, cumulative, square, linear };

std::int64_t offsetOf(Rule rule, std::int64_t n, std::int32_t M) {
  switch (rule) {
    case Rule::triangular:
    case Rule::cumulative:
      // Probe 10000 lies past the dialogue's limit, and past probeOffset's.
      return n < probeLimit ? probeOffset(static_cast<std::int32_t>(n), M)
                            : n * (n + 1) / 2 % M;
    case Rule::square:
      return n * n % M;
    case Rule::linear:
      return n % M;
  }
  return 0;
}

// A search for the word's slot on the table it met, under a rule and a
// probe limit.
struct Search {
  std::int32_t traces = 0;
  std::int32_t slot = -1;  // -1: gave up
  // The first probe to examine another slot than the dialogue's.
  std::int32_t strayProbe = 0;
  std::int32_t strayFrom = 0;  // the slot examined before it
  std::int32_t straySlot = 0;
  std::int32_t rightSlot = 0;
};

Search search(const Table& keys, const Step& step, Rule rule,
              std::int32_t limit) {
  const std::int32_t M = keys.M;
  // The table at the word's turn: its own slot was free then.
  const auto wasFree = [&](std::int32_t slot) {
    return slot == step.slot || isFree(keys, slot);
  };
  Search found;
  std::int32_t slot = step.home;
  for (std::int32_t collisions = 1; !wasFree(slot);) {
    ++found.traces;
    const std::int64_t from = rule == Rule::cumulative ? slot : step.home;
    const auto next =
        static_cast<std::int32_t>((from + offsetOf(rule, collisions, M)) % M);
    const auto right = static_cast<std::int32_t>(
        (step.home + offsetOf(Rule::triangular, collisions, M)) % M);
    if (found.strayProbe == 0 && next != right) {
      found = {found.traces, -1, collisions, slot, next, right};
    }
    slot = next;
    if (++collisions == limit) {
      return found;
    }
  }
  found.slot = slot;
  return found;
}

// What a step writes after its collision report, under a search: the trace
// lines, then the listing with the word in the slot found and the load
// factor line, or nothing more when the search gave up. Read a byte at a
// time, from the table after the dialogue stored the word.
class Region {
 public:
  Region(const Table& keys, const Step& step, const Search& found)
      : line_(keys.line),
        word_(step.word),
        traces_(static_cast<std::uint64_t>(found.traces) * traceLine.size()) {
    if (step.slot >= 0) {
      stored_ = slotOffset(keys, step.slot);
    }
    if (found.slot >= 0) {
      const bool past = step.slot >= 0 && found.slot > step.slot;
      insertAt_ = slotOffset(keys, found.slot) - (past ? word_.size() : 0);
      listing_ = line_.size() + (stored_ == none ? word_.size() : 0);
      const float bucketsUsed = static_cast<float>(step.number);
      tail_ = std::string(loadFactorReport) +
              loadFactorText(bucketsUsed / static_cast<float>(keys.M)) + '\n';
    }
  }

  std::uint64_t size() const { return traces_ + listing_ + tail_.size(); }
  std::uint64_t traces() const { return traces_; }
  // Where the word stands in the listing; none without one.
  std::uint64_t insertAt() const { return listing_ == 0 ? none : insertAt_; }

  char at(std::uint64_t i) const {
    if (i < traces_) {
      return traceLine[i % traceLine.size()];
    }
    i -= traces_;
    if (i < listing_) {
      if (i < insertAt_) {
        return unstored(i);
      }
      if (i < insertAt_ + word_.size()) {
        return word_[i - insertAt_];
      }
      return unstored(i - word_.size());
    }
    return tail_[i - listing_];
  }

 private:
  // The listing before the dialogue stored the word.
  char unstored(std::uint64_t i) const {
    return line_[stored_ == none || i < stored_ ? i : i + word_.size()];
  }

  std::string_view line_;
  std::string_view word_;
  std::uint64_t stored_ = none;
  std::uint64_t traces_;
  std::uint64_t insertAt_ = 0;
  std::uint64_t listing_ = 0;
  std::string tail_;
};

// Whether a search writes what the transcript holds: the same bytes as the
// dialogue up to the difference, and the transcript's from there.
bool reproduces(const Scene& s, const Search& found) {
  const Step& step = *s.step;
  const Region mine(*s.keys, step, found);
  const Search right{step.probes, step.slot, 0, 0, 0, 0};
  const Region dialogue(*s.keys, step, right);
  // Both write the same trace lines up to the fewer of them, and the same
  // listing up to where either places the word.
  std::uint64_t i = std::min(mine.traces(), dialogue.traces());
  if (mine.traces() == dialogue.traces() && mine.insertAt() != none &&
      dialogue.insertAt() != none) {
    i += std::min(mine.insertAt(), dialogue.insertAt());
  }
  const std::uint64_t shorter = std::min(mine.size(), dialogue.size());
  while (i < shorter && i < s.intoRegion && mine.at(i) == dialogue.at(i)) {
    ++i;
  }
  if (i != s.intoRegion || (i == mine.size() && i == dialogue.size())) {
    return false;
  }
  const std::uint64_t left = mine.size() - i;
  if (s.yours.size() < left && s.yoursEnded) {
    return false;
  }
  const std::uint64_t n = std::min<std::uint64_t>(left, s.yours.size());
  for (std::uint64_t k = 0; k < n; ++k) {
    if (mine.at(i + k) != s.yours[k]) {
      return false;
    }
  }
  // A search that gave up has written its last trace line.
  return found.slot >= 0 || !s.yours.substr(n).starts_with(traceLine);
}

std::optional<Search> searchReproduces(const Scene& s, Rule rule,
                                       std::int32_t limit) {
  if (s.step == nullptr || s.keys == nullptr || s.intoRegion == none ||
      s.step->homeOccupant.empty()) {
    return std::nullopt;
  }
  const Search found = search(*s.keys, *s.step, rule, limit);
  if (!reproduces(s, found)) {
    return std::nullopt;
  }
  return found;
}

std::string slotSum(std::int64_t from, std::int64_t offset, std::int32_t M,
                    std::int32_t slot) {
  return "(" + str(from) + " + " + str(offset) + ") mod " + str(M) + " = " +
         str(slot);
}

std::string triangular(std::int32_t n) {
  return str(n) + " x " + str(n + 1) +
         " / 2 = " + str(std::int64_t{n} * (n + 1) / 2);
}

Why cumulativeOffsets(const Scene& s) {
  const auto found = searchReproduces(s, Rule::cumulative, probeLimit);
  if (!found) {
    return std::nullopt;
  }
  const std::int32_t M = s.step->M;
  const std::int64_t offset = offsetOf(Rule::cumulative, found->strayProbe, M);
  return "probe " + str(found->strayProbe) + " examined " +
         slotSum(found->strayFrom, offset, M, found->straySlot) +
         "; the offset belongs on the home bucket " + str(s.step->home) + ": " +
         slotSum(s.step->home, offset, M, found->rightSlot);
}

Why squareOffsets(const Scene& s) {
  const auto found = searchReproduces(s, Rule::square, probeLimit);
  if (!found) {
    return std::nullopt;
  }
  const std::int32_t M = s.step->M;
  const std::int32_t n = found->strayProbe;
  const std::int32_t home = s.step->home;
  return "probe " + str(n) + " used the offset " + str(n) + " x " + str(n) +
         " = " + str(std::int64_t{n} * n) + ": " +
         slotSum(home, offsetOf(Rule::square, n, M), M, found->straySlot) +
         "; its offset is " + triangular(n) + ": " +
         slotSum(home, offsetOf(Rule::triangular, n, M), M, found->rightSlot);
}

Why linearProbing(const Scene& s) {
  const auto found = searchReproduces(s, Rule::linear, probeLimit);
  if (!found) {
    return std::nullopt;
  }
  const std::int32_t M = s.step->M;
  const std::int32_t n = found->strayProbe;
  const std::int32_t home = s.step->home;
  return "probe " + str(n) + " used the offset " + str(n) + ": " +
         slotSum(home, offsetOf(Rule::linear, n, M), M, found->straySlot) +
         "; its offset is " + triangular(n) + ": " +
         slotSum(home, offsetOf(Rule::triangular, n, M), M, found->rightSlot);
}

Why probeLimitOffByOne(const Scene& s) {
  const std::string limit = str(probeLimit);
  if (const auto late = searchReproduces(s, Rule::triangular, probeLimit + 1)) {
    if (late->slot >= 0) {
      return "your program examined the slot of probe " + str(probeLimit - 1) +
             ", " + str(late->slot) +
             ", and stored the word there; the dialogue gives up when the "
             "probe counter reaches " +
             limit +
             ", after that probe's trace line, and never examines "
             "its slot";
    }
    return "your program wrote a trace line for probe " + limit +
           "; the dialogue gives up when the probe counter reaches " + limit +
           ", after " + str(probeLimit - 1) + " trace lines";
  }
  if (searchReproduces(s, Rule::triangular, probeLimit - 1)) {
    return "your program gave up after " + str(probeLimit - 2) +
           " trace lines; the dialogue writes the trace line of probe " +
           str(probeLimit - 1) +
           " and gives up when the probe counter "
           "reaches " +
           limit;
  }
  return std::nullopt;
}

// Finds the slot of a word in the table, by walking the listing.
std::optional<std::int32_t> slotHolding(const Table& keys,
                                        std::string_view word) {
  const std::string_view line = keys.line;
  std::size_t at = 0;
  for (std::int32_t slot = 0; slot < keys.M; ++slot) {
    const std::size_t space = line.find(' ', at);
    if (line.substr(at, space - 1 - at) == word) {
      return slot;
    }
    at = space + 1;
  }
  return std::nullopt;
}

Why wrongOccupant(const Scene& s) {
  if (s.kind != Kind::collision || s.step == nullptr) {
    return std::nullopt;
  }
  const Step& step = *s.step;
  const std::size_t start =
      collisionReport.size() + step.word.size() + collidesWith.size();
  const auto yours = yourToken(s, start, step.homeOccupant);
  if (!yours || *yours == step.homeOccupant) {
    return std::nullopt;
  }
  std::string which = "which no slot holds";
  if (*yours == step.word) {
    which = "the new word itself";
  } else if (*yours == step.previousWord) {
    which = "the word inserted before it";
  } else if (s.keys != nullptr) {
    if (const auto slot = slotHolding(*s.keys, *yours)) {
      which = "the word in slot " + str(*slot);
    }
  }
  return "the report names " + quote(*yours) + ", " + which +
         "; the word in the home slot " + str(step.home) + " is " +
         quote(step.homeOccupant);
}

std::optional<std::string> yourLoadFactor(const Scene& s) {
  if (s.kind != Kind::loadFactor || s.step == nullptr) {
    return std::nullopt;
  }
  return yourToken(s, loadFactorReport.size(),
                   loadFactorText(loadFactorOf(*s.step)));
}

std::string quotient(const Step& step) {
  return str(static_cast<std::int64_t>(step.bucketsUsed)) + " / " + str(step.M);
}

Why doubleLoadFactor(const Scene& s) {
  const auto yours = yourLoadFactor(s);
  if (!yours) {
    return std::nullopt;
  }
  const Step& step = *s.step;
  std::ostringstream asDouble;
  asDouble << static_cast<double>(step.bucketsUsed) /
                  static_cast<double>(step.M);
  const std::string right = loadFactorText(loadFactorOf(step));
  if (*yours != asDouble.str() || *yours == right) {
    return std::nullopt;
  }
  return quotient(step) + " was divided in double precision, which prints " +
         asDouble.str() +
         "; the dialogue divides in single precision (float), which prints " +
         right;
}

Why integerLoadFactor(const Scene& s) {
  const auto yours = yourLoadFactor(s);
  if (!yours) {
    return std::nullopt;
  }
  const Step& step = *s.step;
  const std::string whole =
      str(static_cast<std::int64_t>(step.bucketsUsed) / step.M);
  const std::string right = loadFactorText(loadFactorOf(step));
  if (*yours != whole || *yours == right) {
    return std::nullopt;
  }
  return quotient(step) + " was divided as whole numbers, which gives " +
         whole +
         "; the dialogue divides in single precision (float), which prints " +
         right;
}

Why loadFactorFormat(const Scene& s) {
  const auto yours = yourLoadFactor(s);
  if (!yours) {
    return std::nullopt;
  }
  const float q = loadFactorOf(*s.step);
  const std::string right = loadFactorText(q);
  struct Form {
    std::ios_base::fmtflags flags;
    std::string_view name;
  };
  const Form forms[] = {
      {std::ios_base::fixed, "fixed notation"},
      {std::ios_base::scientific, "scientific notation"},
      {std::ios_base::fmtflags{}, "general notation"},
      {std::ios_base::showpoint, "general notation with trailing zeros"},
  };
  for (const Form& form : forms) {
    for (int precision = 1; precision <= 9; ++precision) {
      std::ostringstream text;
      text.setf(form.flags, std::ios_base::floatfield);
      if ((form.flags & std::ios_base::showpoint) != 0) {
        text.setf(std::ios_base::showpoint);
      }
      text << std::setprecision(precision) << q;
      if (text.str() == *yours && *yours != right) {
        return "the load factor is written as " + *yours + ", in " +
               std::string(form.name) + " with precision " + str(precision) +
               "; the dialogue writes the stream's default form, " + right;
      }
    }
  }
  return std::nullopt;
}

Why missingBlankLine(const Scene& s) {
  if (s.kind != Kind::prompt || s.into != 0 ||
      !reads(s, lines(s.ref.substr(1), 2))) {
    return std::nullopt;
  }
  return "the word prompt begins with a line break, which leaves a blank "
         "line before it: write " +
         quote(wordPrompt);
}

// The dialogue's line around the difference, as far as kept.
std::string lineAround(const Scene& s) {
  const std::size_t start = s.before.rfind('\n');
  std::string line(s.before.substr(start == s.before.npos ? 0 : start + 1));
  line += lines(s.ref, 1);
  if (line.ends_with('\n')) {
    line.pop_back();
  }
  return line;
}

Why trailingSpace(const Scene& s) {
  const bool lineEnd = s.ref.starts_with('\n');
  const bool promptEnd =
      (s.kind == Kind::banner &&
       s.into + 1 == banner.size() + sizePrompt.size()) ||
      (s.kind == Kind::prompt && s.into + 1 == wordPrompt.size());
  const std::string line = lineAround(s);
  if (s.ref.starts_with(' ') &&
      (s.ref.substr(1).starts_with('\n') || promptEnd) &&
      reads(s, lines(s.ref.substr(1), 1))) {
    return "a space is missing at the end of " + quote(line, 60) +
           ": the dialogue ends it in a space";
  }
  if (s.yours.starts_with(' ') && (lineEnd || atPromptEnd(s)) &&
      reads(s, " " + std::string(lines(s.ref, 1)))) {
    return "a space too many at the end of " +
           quote(std::string(s.before.substr(s.before.rfind('\n') + 1)), 60);
  }
  return std::nullopt;
}

Why promptLineBreak(const Scene& s) {
  if (!atPromptEnd(s) || !s.yours.starts_with('\n') ||
      !reads(s, "\n" + std::string(lines(s.ref, 1)))) {
    return std::nullopt;
  }
  return "a line break follows the prompt: it waits on its own line, so write "
         "it without endl or '\\n', and flush it";
}

Why crlf(const Scene& s) {
  if (!s.ref.starts_with('\n') || !s.yours.starts_with("\r\n")) {
    return std::nullopt;
  }
  std::string withCr;
  for (const char c : lines(s.ref, 2)) {
    if (c == '\n') {
      withCr += '\r';
    }
    withCr += c;
  }
  if (!reads(s, withCr)) {
    return std::nullopt;
  }
  return "your lines end in \\r\\n; the dialogue ends them in \\n alone";
}

// The word that the read after the prompt took, as it was echoed.
Why echoedInput(const Scene& s) {
  if (!atPromptEnd(s)) {
    return std::nullopt;
  }
  const std::size_t lineBreak = s.yours.find('\n');
  if (lineBreak == 0 || lineBreak == std::string_view::npos) {
    return std::nullopt;
  }
  std::string echo(s.yours.substr(0, lineBreak));
  if (!reads(s, echo + "\n" + std::string(lines(s.ref, 1)))) {
    return std::nullopt;
  }
  std::istringstream typed(echo);
  if (s.previous == Kind::banner) {
    // The range line that follows gives the size.
    std::int64_t size = 0;
    std::int64_t top = -1;
    std::istringstream(std::string(s.ref.substr(rangeReport.size()))) >> top;
    if (!(typed >> size) || size != top + 1) {
      return std::nullopt;
    }
  } else {
    std::string word;
    if (s.step == nullptr || !(typed >> word) || word != s.step->word) {
      return std::nullopt;
    }
  }
  if (!echo.empty() && echo.back() == '\r') {
    echo.pop_back();
  }
  return "the transcript holds the input " + quote(echo) +
         " after the prompt, as a terminal echoes what is typed: send your "
         "program's output to a file (./mine < INPUT > mine.txt) instead of "
         "copying the terminal";
}

Why separators(const Scene& s) {
  if (s.kind != Kind::listing) {
    return std::nullopt;
  }
  if (s.ref.starts_with(", \n") && s.yours.starts_with('\n') &&
      reads(s, "\n" + std::string(lines(s.ref.substr(3), 1)))) {
    return std::string(
        "the listing lacks the separator after the last slot: every slot, "
        "the last one too, is followed by \", \"");
  }
  if (s.ref.starts_with('\n') && s.yours.starts_with(", \n") &&
      reads(s, ", " + std::string(lines(s.ref, 2)))) {
    return "the listing has a separator too many: a table of " +
           str(s.keys != nullptr ? s.keys->M : 0) + " slots has " +
           str(s.keys != nullptr ? s.keys->M : 0) + " of them";
  }
  if (s.before.ends_with(',') && s.ref.starts_with(' ')) {
    std::string tight;
    const std::string_view line = lines(s.ref, 1);
    for (std::size_t i = 0; i < line.size(); ++i) {
      const bool separator = line[i] == ' ' && (i == 0 || line[i - 1] == ',');
      if (!separator) {
        tight += line[i];
      }
    }
    if (reads(s, tight)) {
      return std::string(
          "the listing separates the slots with \",\"; the dialogue writes "
          "\", \", a comma and a space");
    }
  }
  return std::nullopt;
}

struct Mistake {
  std::string_view tag;
  Why (*check)(const Scene&);
};

constexpr Mistake catalogue[] = {
    {"unsigned-bytes", unsignedBytes},
    {"signed-reduction", signedReduction},
    {"unshifted-bytes", unshiftedBytes},
    {"cumulative-offsets", cumulativeOffsets},
    {"square-offsets", squareOffsets},
    {"linear-probing", linearProbing},
    {"probe-limit", probeLimitOffByOne},
    {"wrong-occupant", wrongOccupant},
    {"double-load-factor", doubleLoadFactor},
    {"integer-load-factor", integerLoadFactor},
    {"load-factor-format", loadFactorFormat},
    {"missing-blank-line", missingBlankLine},
    {"trailing-space", trailingSpace},
    {"prompt-line-break", promptLineBreak},
    {"crlf", crlf},
    {"echoed-input", echoedInput},
    {"separators", separators},
};

// The fixed text of the dialogue that the difference falls in, if any.
std::optional<std::string_view> fixedText(const Scene& s) {
  const std::size_t word = s.step != nullptr ? s.step->word.size() : 0;
  const std::size_t occupantStart =
      collisionReport.size() + word + collidesWith.size();
  switch (s.kind) {
    case Kind::banner:
      return s.into < banner.size() ? banner : sizePrompt;
    case Kind::range:
      return rangeReport;
    case Kind::prompt:
      return wordPrompt;
    case Kind::trace:
      return traceLine;
    case Kind::hash:
      return s.into < hashReport.size() ? std::optional(hashReport)
                                        : std::nullopt;
    case Kind::loadFactor:
      return s.into < loadFactorReport.size() ? std::optional(loadFactorReport)
                                              : std::nullopt;
    case Kind::collision:
      if (s.into < collisionReport.size()) {
        return collisionReport;
      }
      if (s.step != nullptr && s.into >= occupantStart - collidesWith.size() &&
          s.into < occupantStart) {
        return collidesWith;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::vector<Cause> diagnose(const Scene& s) {
  std::vector<Cause> causes;
  for (const Mistake& mistake : catalogue) {
    if (auto why = mistake.check(s)) {
      causes.push_back({mistake.tag, std::move(*why)});
    }
  }
  if (causes.empty() && !(s.yoursEnded && s.yours.empty())) {
    if (const auto text = fixedText(s)) {
      std::string why = "the dialogue writes " + quote(*text, 80) + " here";
      if (*text == banner) {
        why += " (\"Quadratdic\" is the banner's own spelling)";
      }
      causes.push_back({"text", why});
    }
  }
  return causes;
}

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
      const std::uint32_t folded = fold(myWord);
      if (signedBucket(folded, keys.M) < 0) {
        crash_ = Cause{"signed-reduction",
                       "word " + str(step_.number) + ", " + quote(myWord) +
                           ", crashes a program that reduces its fold as a "
                           "signed number: " +
                           signedWhy(folded, keys.M) +
                           ", an index outside the table"};
      }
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
      causes_ = diagnose(scene(nullptr));
    }
  }

  const Step& step() const { return step_; }
  const std::vector<Cause>& causes() const { return *causes_; }
  const std::optional<Cause>& crash() const { return crash_; }

  // The word in progress at the difference, if any.
  const Step* stepAtDifference() const {
    const Kind kind = kindAtDifference();
    if (kind == Kind::banner || kind == Kind::range || step_.number == 0) {
      return nullptr;
    }
    const bool readAfter = kind == Kind::prompt || kind == Kind::hash;
    return readAfter == step_.hashedAfterDifference ? &step_ : nullptr;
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
      causes_ = diagnose(scene(keys));
    }
    comparison_.stopAfter(endsAtDifference() ? crashReach : shownBytes);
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
    s.step = stepAtDifference();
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
  return str(count) + (count == 1 ? " word" : " words");
}

std::string where(const Step* step, std::string_view input) {
  if (step == nullptr) {
    return "before the first word";
  }
  return "while inserting word " + str(step->number) + " (line " +
         str(step->line) + " of " + std::string(input) + "), " +
         quote(step->word) + ", into a table of " + str(step->M) + " slots";
}

std::string differenceReport(const Comparison& comparison,
                             const Checker& checker, bool referenceEnded,
                             std::string_view input,
                             std::string_view transcript) {
  const Position& at = comparison.at();
  const bool ends = checker.endsAtDifference();
  std::string report = std::string(transcript) + ":" + str(at.line) + ":" +
                       str(at.column) + ": ";
  report += ends ? "the transcript ends here: did your program crash?\n"
                 : "the transcript differs from the reference\n";
  report += "  " + where(checker.stepAtDifference(), input) + "\n";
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
  } else if (last.number > 0 && after.starts_with(std::string(hashReport) +
                                                  str(last.home) + "\n")) {
    did =
        "inserted the last word again (a read that fails leaves the "
        "previous word)";
  } else {
    did = (ended ? "wrote " : "wrote at least ") +
          str(static_cast<std::int64_t>(after.size())) + " more bytes";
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
