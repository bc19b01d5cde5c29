/*
 * Explains the first place where a learner's transcript departs from the dialogue's own output.
 * kindOf tells what sort of chunk a piece of output is from its opening bytes. diagnose passes a
 * Scene, which describes the difference, to the catalogue's checks in turn; a check works out what
 * its mistake would have written there and gives a reason only if the transcript agrees. The
 * checks on probing replay a whole search on the table and compare the bytes it would write
 * through Region. When no check matches, diagnose falls back on the fixed text around the
 * difference. signedCrash stands apart and needs only a word and a table size.
 */
#include "mistakes.h"

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <ios>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialogue.h"
#include "hashing.h"
#include "table.h"
#include "text.h"

// The fixed texts are tried in order and the first that fits wins. A listing opens with the
// table's own words, so it is what remains when no text fits.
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
    // Comparing only the shorter length lets a head that was cut off inside a text still match it.
    // An empty head would match every text, so n must be above 0.
    const std::size_t n = std::min(text.size(), head.size());
    if (n > 0 && head.substr(0, n) == text.substr(0, n)) {
      return kind;
    }
  }
  return head.empty() ? Kind::none : Kind::listing;
}

namespace {

std::string str(std::int64_t value) {
  return std::to_string(value);
}

// Whether the transcript, from the difference, reads `expected`, as far as
// it was read: one that ends before `expected` does not.
bool reads(const Scene& s, std::string_view expected) {
  // With enough bytes at hand the answer is a plain prefix test. With fewer, the bytes there must
  // agree and the transcript must go on beyond them.
  if (s.yours.size() >= expected.size()) {
    return s.yours.substr(0, expected.size()) == expected;
  }
  return !s.yoursEnded && expected.substr(0, s.yours.size()) == s.yours;
}

// The difference sits on the first byte after a prompt, so the prompt itself was written correctly
// and something was added to it or follows it wrongly.
bool atPromptEnd(const Scene& s) {
  return s.into == 0 &&
         (s.previous == Kind::prompt || s.previous == Kind::banner);
}

// The transcript's text in the place of the reference's `token`, which
// begins `start` bytes into the chunk: the matched part of the token and
// the transcript up to its line break, without a carriage return.
std::optional<std::string> yourToken(const Scene& s, std::size_t start,
                                     std::string_view token) {
  // Testing into < start first keeps the unsigned subtraction from wrapping. A difference right
  // after the token still counts: where the dialogue has 12 and the transcript 123, the bytes part
  // at offset 2 of the token, and the result is "12" + "3".
  if (s.into < start || s.into - start > token.size()) {
    return std::nullopt;
  }
  const std::size_t lineBreak = s.yours.find('\n');
  // Without a line break the end of the learner's token is unknown, and half a number could pass
  // for another one.
  if (lineBreak == std::string_view::npos) {
    return std::nullopt;
  }
  // The bytes before the difference are the same on both sides, so they can be taken from the
  // reference's token.
  std::string yours(token.substr(0, s.into - start));
  yours += s.yours.substr(0, lineBreak);
  if (!yours.empty() && yours.back() == '\r') {
    yours.pop_back();
  }
  return yours;
}

// A new stream for each call has the default format, with six significant digits: 3 / 7 gives
// 0.428571.
std::string loadFactorText(float quotient) {
  std::ostringstream text;
  text << quotient;
  return text.str();
}

// The division must stay in single precision, as in writeLoadFactor, or the text could differ in
// its last digit.
float loadFactorOf(const Step& step) {
  return step.bucketsUsed / static_cast<float>(step.M);
}

// ---------------------------------------------------------------------------
// The catalogue of known mistakes. Each check returns why, with the numbers
// of this case, when the mistake reproduces the transcript's bytes.

using Why = std::optional<std::string>;

// The learner's home bucket, when the difference lies in it.
std::optional<std::string> yourBucket(const Scene& s) {
  // A value returned from here also tells the callers that s.step is not null; they dereference it
  // without a test of their own.
  if (s.kind != Kind::hash || s.step == nullptr) {
    return std::nullopt;
  }
  return yourToken(s, hashReport.size(), str(s.step->home));
}

// Folds the word again with each byte zero-extended, so that a byte 0x80 adds 128 where the
// dialogue's fold adds -128, and compares the bucket this gives.
Why unsignedBytes(const Scene& s) {
  const auto yours = yourBucket(s);
  if (!yours) {
    return std::nullopt;
  }
  const Step& step = *s.step;
  // The sum wraps at 32 bits, as unsigned arithmetic does, which the comparison with fold relies
  // on.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < step.word.size(); ++i) {
    sum += std::uint32_t{static_cast<unsigned char>(step.word[i])}
           << laneShift(i);
  }
  const std::uint32_t bucket = sum % static_cast<std::uint32_t>(step.M);
  // Equal sums mean that sign extension made no difference to this word, so the mistake cannot be
  // what the transcript shows.
  if (*yours != str(bucket) || sum == fold(step.word)) {
    return std::nullopt;
  }
  // A word whose bytes are all below 0x80 has the same sum both ways and has returned above, so a
  // byte is found and the iterator can be dereferenced.
  const auto high = std::find_if(step.word.begin(), step.word.end(),
                                 [](char c) { return (c & 0x80) != 0; });
  const std::uint32_t byte = static_cast<unsigned char>(*high);
  const std::uint32_t folded = fold(step.word);
  // hex32 writes 0x and eight digits, so substr(8) keeps the last two: 0x00000080 leaves 80.
  return "byte 0x" + hex32(byte).substr(8) + " was taken as " + hex32(byte) +
         ", not sign-extended to " + hex32(signExtend(*high)) +
         ": that folds " + quote(step.word) + " to " + hex32(sum) + " = " +
         str(sum) + ", and " + str(sum) + " mod " + str(step.M) + " = " +
         str(bucket) + "; sign-extended it folds to " + hex32(folded) + " = " +
         str(folded) + ", which gives " + str(step.home);
}

// The bucket of a fold reduced as a signed number, as `int % int` does.
std::int32_t signedBucket(std::uint32_t folded, std::int32_t M) {
  // The remainder takes the sign of the dividend. A fold of 0xffffffff with M = 7 is -1 % 7 = -1,
  // while the unsigned 4294967295 mod 7 is 3.
  return static_cast<std::int32_t>(folded) % M;
}

// The part of the explanation that signedReduction and signedCrash have in common.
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
  // A fold below 2^31 reduces to the home bucket under either reading, and then this mistake
  // explains nothing.
  if (*yours != str(bucket) || bucket == step.home) {
    return std::nullopt;
  }
  return signedWhy(folded, step.M) + "; reduced unsigned, " + str(folded) +
         " mod " + str(step.M) + " = " + str(step.home);
}

// Adds the sign-extended bytes without moving them to their lanes. For "ab" that is 97 + 98 = 195
// instead of 97 + 98 x 256 = 25185; with M = 11 the buckets are 8 and 6.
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
  // A word of one byte has no shift to lose, so both sums agree and the check stays silent.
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

// The offset of probe n, already reduced mod M. With n = 3 and M = 10 it is 6 for the first two
// rules, 9 for square and 3 for linear. The 64-bit n keeps the products from overflowing.
std::int64_t offsetOf(Rule rule, std::int64_t n, std::int32_t M) {
  switch (rule) {
    case Rule::triangular:
    // Both rules use the same offsets; search makes them differ by the slot to which it adds them.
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
  // One trace line is written for each probe, so this is also the number of probes made.
  std::int32_t traces = 0;
  std::int32_t slot = -1;  // -1: gave up
  // The first probe to examine another slot than the dialogue's.
  std::int32_t strayProbe = 0;
  // The stray fields have meaning only when strayProbe is not 0.
  std::int32_t strayFrom = 0;  // the slot examined before it
  std::int32_t straySlot = 0;
  // The slot that the dialogue's rule gives for the same probe number, for the message to set
  // against straySlot.
  std::int32_t rightSlot = 0;
};

// Replays the insertion of one word under a rule and notes where it first leaves the dialogue's
// path. It changes nothing in the table, and a home slot that was free ends it with no probe at
// all.
Search search(const Table& keys, const Step& step, Rule rule,
              std::int32_t limit) {
  const std::int32_t M = keys.M;
  // The table at the word's turn: its own slot was free then.
  const auto wasFree = [&](std::int32_t slot) {
    // The table already holds the word where the dialogue put it, so that slot must be counted as
    // free or the search would walk past it.
    return slot == step.slot || isFree(keys, slot);
  };
  Search found;
  std::int32_t slot = step.home;
  for (std::int32_t collisions = 1; !wasFree(slot);) {
    ++found.traces;
    // With home 3 and M = 10, probe 1 reaches slot 4 under either base. Probe 2 adds 3: cumulative
    // goes from 4 to 7, the dialogue from 3 to 6. The 64-bit type leaves room for a sum past 2^31
    // - 1.
    const std::int64_t from = rule == Rule::cumulative ? slot : step.home;
    const auto next =
        static_cast<std::int32_t>((from + offsetOf(rule, collisions, M)) % M);
    const auto right = static_cast<std::int32_t>(
        (step.home + offsetOf(Rule::triangular, collisions, M)) % M);
    // Only the first stray probe is kept. This must come before slot moves on, since strayFrom is
    // the slot examined just before; the trace count is carried over into the new value.
    if (found.strayProbe == 0 && next != right) {
      found = {found.traces, -1, collisions, slot, next, right};
    }
    slot = next;
    // The counter is tested after the trace is counted and before the new slot is examined, in the
    // order of probeFreeSlot. A limit of 10000 thus gives 9999 traces, and the slot stays -1.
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
    // The line contains the word only if the dialogue stored it; its place is kept so that
    // unstored can leave it out.
    if (step.slot >= 0) {
      stored_ = slotOffset(keys, step.slot);
    }
    if (found.slot >= 0) {
      // Slots behind the dialogue's are pushed back by the stored word. In ", cat, , , " slot 3
      // begins at byte 9; without "cat" it begins at 9 - 3 = 6, which is the offset wanted here.
      const bool past = step.slot >= 0 && found.slot > step.slot;
      insertAt_ = slotOffset(keys, found.slot) - (past ? word_.size() : 0);
      // The listing has the word in it exactly once. Its length is that of the line if the word is
      // already there, otherwise the word's length is added.
      listing_ = line_.size() + (stored_ == none ? word_.size() : 0);
      // The word's number stands for the used slots, which gives a load factor even where the
      // dialogue itself gave up and stored nothing.
      const float bucketsUsed = static_cast<float>(step.number);
      tail_ = std::string(loadFactorReport) +
              loadFactorText(bucketsUsed / static_cast<float>(keys.M)) + '\n';
    }
  }

  // After a search that gave up, the last two terms are 0 and only the trace lines remain.
  std::uint64_t size() const { return traces_ + listing_ + tail_.size(); }
  std::uint64_t traces() const { return traces_; }
  // Where the word stands in the listing; none without one.
  std::uint64_t insertAt() const { return listing_ == 0 ? none : insertAt_; }

  // Works each byte out on demand instead of building the text, which may hold thousands of trace
  // lines and a long listing. The index must be below size().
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
      // Bytes behind the inserted word come from the listing without it, so the index is moved
      // back by the word's length.
      return unstored(i - word_.size());
    }
    return tail_[i - listing_];
  }

 private:
  // The listing before the dialogue stored the word.
  char unstored(std::uint64_t i) const {
    // Steps over the stored word. In ", cat, , , " with "cat" at byte 2, index 1 reads byte 1 and
    // index 2 reads byte 5, the comma after the word.
    return line_[stored_ == none || i < stored_ ? i : i + word_.size()];
  }

  // A Region only views the table's line and the step's word, so both must outlive it.
  std::string_view line_;
  std::string_view word_;
  // Offset in the line of the word that the dialogue stored, or none if it stored nothing.
  std::uint64_t stored_ = none;
  std::uint64_t traces_;
  // Counted from the start of the listing, not of the region, and without meaning while listing_
  // is 0.
  std::uint64_t insertAt_ = 0;
  std::uint64_t listing_ = 0;
  std::string tail_;
};

// Whether a search writes what the transcript holds: the same bytes as the
// dialogue up to the difference, and the transcript's from there.
bool reproduces(const Scene& s, const Search& found) {
  // The step and the table are dereferenced here untested; searchReproduces has already refused a
  // Scene that lacks either.
  const Step& step = *s.step;
  const Region mine(*s.keys, step, found);
  // The dialogue's own search, put together from what the step recorded, so that both sides are
  // produced by the same Region code.
  const Search right{step.probes, step.slot, 0, 0, 0, 0};
  const Region dialogue(*s.keys, step, right);
  // Both write the same trace lines up to the fewer of them, and the same
  // listing up to where either places the word.
  std::uint64_t i = std::min(mine.traces(), dialogue.traces());
  // The listings line up only when the trace lines are equally many. Otherwise one side still
  // writes traces where the other begins its listing, and the loop below has to find the
  // difference.
  if (mine.traces() == dialogue.traces() && mine.insertAt() != none &&
      dialogue.insertAt() != none) {
    i += std::min(mine.insertAt(), dialogue.insertAt());
  }
  const std::uint64_t shorter = std::min(mine.size(), dialogue.size());
  while (i < shorter && i < s.intoRegion && mine.at(i) == dialogue.at(i)) {
    ++i;
  }
  // The search must leave the dialogue at exactly the byte where the transcript does, neither
  // earlier nor later. One that writes the same as the dialogue to the end explains no difference.
  if (i != s.intoRegion || (i == mine.size() && i == dialogue.size())) {
    return false;
  }
  const std::uint64_t left = mine.size() - i;
  // A transcript that ended before the search would have finished writing was not made by this
  // search.
  if (s.yours.size() < left && s.yoursEnded) {
    return false;
  }
  // The transcript at hand may be shorter than the rest of the region while more of it follows, so
  // only the bytes present are compared.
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
  // The home slot must have been taken, since otherwise nothing was probed, and the difference
  // must lie in the region that a search writes.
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

// Spells out one step of a probe, such as "(4 + 3) mod 10 = 7".
std::string slotSum(std::int64_t from, std::int64_t offset, std::int32_t M,
                    std::int32_t slot) {
  std::string sum = "(";
  sum +=
      str(from) + " + " + str(offset) + ") mod " + str(M) + " = " + str(slot);
  return sum;
}

// Spells out the dialogue's offset before reduction; 3 gives "3 x 4 / 2 = 6".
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
  // strayProbe is at least 1 here: a search that never strayed would write the dialogue's bytes,
  // which reproduces rejects.
  const std::int64_t offset = offsetOf(Rule::cumulative, found->strayProbe, M);
  return "probe " + str(found->strayProbe) + " examined " +
         slotSum(found->strayFrom, offset, M, found->straySlot) +
         "; the offset belongs on the home bucket " + str(s.step->home) + ": " +
         slotSum(s.step->home, offset, M, found->rightSlot);
}

// A search that adds another offset than n(n + 1) / 2 to the home bucket.
Why otherOffsets(const Scene& s, Rule rule) {
  const auto found = searchReproduces(s, rule, probeLimit);
  if (!found) {
    return std::nullopt;
  }
  const std::int32_t M = s.step->M;
  const std::int32_t n = found->strayProbe;
  const std::int32_t home = s.step->home;
  // This names the offset in full, while slotSum shows it reduced. For probe 4 of the square rule
  // with M = 10 and home 3 the message says 4 x 4 = 16, then (3 + 6) mod 10 = 9.
  const std::string used =
      rule == Rule::square
          ? str(n) + " x " + str(n) + " = " + str(std::int64_t{n} * n)
          : str(n);
  return "probe " + str(n) + " used the offset " + used + ": " +
         slotSum(home, offsetOf(rule, n, M), M, found->straySlot) +
         "; its offset is " + triangular(n) + ": " +
         slotSum(home, offsetOf(Rule::triangular, n, M), M, found->rightSlot);
}

// Probe 1 adds 1 under this rule and under the dialogue's, so the paths part at probe 2 at the
// earliest, with 4 against 3.
Why squareOffsets(const Scene& s) {
  return otherOffsets(s, Rule::square);
}

// Here too probe 1 agrees; probe 2 adds 2 where the dialogue adds 3.
Why linearProbing(const Scene& s) {
  return otherOffsets(s, Rule::linear);
}

// Keeps the dialogue's rule and moves only the limit, first one up and then one down.
Why probeLimitOffByOne(const Scene& s) {
  const std::string limit = str(probeLimit);
  // One probe more shows in two ways. The slot of probe 9999 is now examined, and if it is free
  // the word goes there after 9999 trace lines; if it is taken, a trace line for probe 10000
  // follows before the search gives up.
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
    // A slot is its word followed by a comma and a space, so the next space ends it; this relies
    // on words that contain no space.
    const std::size_t space = line.find(' ', at);
    // The length leaves out the comma. In "cat, , dog, " the spaces at 4, 6 and 11 give "cat", an
    // empty word for the free slot, and "dog".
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
  // The occupant's name is the last part of the report, after the new word and the text between
  // the two.
  const std::size_t start =
      collisionReport.size() + step.word.size() + collidesWith.size();
  const auto yours = yourToken(s, start, step.homeOccupant);
  if (!yours || *yours == step.homeOccupant) {
    return std::nullopt;
  }
  std::string which = "which no slot holds";
  // The more telling answers come first. The new word and the one before it may both stand in the
  // table by now, and the walk would then name just a slot.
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

// The counterpart of yourBucket for the load factor line; a value again implies that s.step is
// set.
std::optional<std::string> yourLoadFactor(const Scene& s) {
  if (s.kind != Kind::loadFactor || s.step == nullptr) {
    return std::nullopt;
  }
  return yourToken(s, loadFactorReport.size(),
                   loadFactorText(loadFactorOf(*s.step)));
}

std::string quotient(const Step& step) {
  // The cast makes the count print as a whole number; a float in a stream's default form would
  // show 1000000 as 1e+06.
  return str(static_cast<std::int64_t>(step.bucketsUsed)) + " / " + str(step.M);
}

// A load factor taken as another quotient than the dialogue's float one:
// `theirs` gives its text, `how` says how it was divided and what it gives.
Why otherQuotient(const Scene& s, std::string (*theirs)(const Step&),
                  std::string_view how) {
  const auto yours = yourLoadFactor(s);
  if (!yours) {
    return std::nullopt;
  }
  const Step& step = *s.step;
  const std::string text = theirs(step);
  const std::string right = loadFactorText(loadFactorOf(step));
  // Where both divisions print the same text, the transcript is no evidence for the other one.
  if (*yours != text || *yours == right) {
    return std::nullopt;
  }
  return quotient(step) + " was divided " + std::string(how) + text +
         "; the dialogue divides in single precision (float), which prints " +
         right;
}

Why doubleLoadFactor(const Scene& s) {
  // The lambda captures nothing, which is what lets it convert to the plain function pointer that
  // otherQuotient takes.
  return otherQuotient(
      s,
      [](const Step& step) {
        std::ostringstream asDouble;
        asDouble << static_cast<double>(step.bucketsUsed) /
                        static_cast<double>(step.M);
        return asDouble.str();
      },
      "in double precision, which prints ");
}

// Whole-number division gives 0 until the table is full: 3 / 7 prints 0 instead of 0.428571.
Why integerLoadFactor(const Scene& s) {
  return otherQuotient(
      s,
      [](const Step& step) {
        return str(static_cast<std::int64_t>(step.bucketsUsed) / step.M);
      },
      "as whole numbers, which gives ");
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
      // The mask lets only the fixed and scientific bits through, so showpoint has to be set by a
      // call of its own.
      text.setf(form.flags, std::ios_base::floatfield);
      if ((form.flags & std::ios_base::showpoint) != 0) {
        text.setf(std::ios_base::showpoint);
      }
      text << std::setprecision(precision) << q;
      // General notation with precision 6 is the default form itself; the second test keeps it
      // from being reported as a mistake.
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
  // An offset of 0 puts the difference on the line break that opens the prompt. With that one byte
  // dropped, the reference must match the transcript through two line breaks.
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
  // If the kept text has no line break, the whole of it is taken as the start of the line.
  const std::size_t start = s.before.rfind('\n');
  std::string line(s.before.substr(start == s.before.npos ? 0 : start + 1));
  line += lines(s.ref, 1);
  if (line.ends_with('\n')) {
    line.pop_back();
  }
  return line;
}

// Looks both ways, for a space left out and for one added. In either case the text must go on as
// in the reference once the space is accounted for.
Why trailingSpace(const Scene& s) {
  const bool lineEnd = s.ref.starts_with('\n');
  // The prompts end in a space with no line break after it, so their last byte is recognised by
  // its offset in the chunk.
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
    // When rfind finds nothing it returns npos, and npos + 1 wraps to 0, so all the kept text is
    // quoted.
    return "a space too many at the end of " +
           quote(std::string(s.before.substr(s.before.rfind('\n') + 1)), 60);
  }
  return std::nullopt;
}

Why promptLineBreak(const Scene& s) {
  // The transcript must be the reference with one line break put in front; any other change after
  // the prompt is left to other checks.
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
  // The reference is rewritten with a carriage return before each line break and compared over up
  // to two lines, so that one stray \r at a single line end is not enough when a second line is
  // there to compare.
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
  // A line break at once means nothing was echoed, which is promptLineBreak's case.
  if (lineBreak == 0 || lineBreak == std::string_view::npos) {
    return std::nullopt;
  }
  std::string echo(s.yours.substr(0, lineBreak));
  if (!reads(s, echo + "\n" + std::string(lines(s.ref, 1)))) {
    return std::nullopt;
  }
  // Reading with >> skips leading blanks and ignores what follows the first item, so an echo typed
  // with extra spaces is still recognised.
  std::istringstream typed(echo);
  if (s.previous == Kind::banner) {
    // The range line that follows gives the size.
    std::int64_t size = 0;
    std::int64_t top = -1;
    std::istringstream(std::string(s.ref.substr(rangeReport.size()))) >> top;
    // The range line names the highest bucket, one below the size: an echoed 10 goes with a 9
    // there.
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
  // Cutting the three bytes ", \n" from the reference leaves the line after the listing, which the
  // transcript must also have.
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
  // A difference on the space behind a comma suggests separators without spaces. The rest of the
  // line is rebuilt that way: " cat, , \n" becomes "cat,,\n".
  if (s.before.ends_with(',') && s.ref.starts_with(' ')) {
    std::string tight;
    const std::string_view line = lines(s.ref, 1);
    for (std::size_t i = 0; i < line.size(); ++i) {
      // At i = 0 the comma lies in s.before, which the condition above has checked, so line[i - 1]
      // is not read there.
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

// One row of the catalogue: the tag that names the mistake in a Cause, and the check that returns
// nothing when the mistake does not fit.
struct Mistake {
  std::string_view tag;
  Why (*check)(const Scene&);
};

// The order of the rows is the order in which diagnose lists the causes.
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
  // Without a step the word's length is unknown and occupantStart is too small; the collision case
  // tests s.step before it uses that offset.
  const std::size_t word = s.step != nullptr ? s.step->word.size() : 0;
  const std::size_t occupantStart =
      collisionReport.size() + word + collidesWith.size();
  switch (s.kind) {
    case Kind::banner:
      // The banner chunk holds two texts in a row, and the offset tells in which of them the
      // difference lies.
      return s.into < banner.size() ? banner : sizePrompt;
    case Kind::range:
      return rangeReport;
    case Kind::prompt:
      return wordPrompt;
    case Kind::trace:
      return traceLine;
    case Kind::hash:
      // After the fixed text comes a number, which differs from case to case, so there is nothing
      // fixed to quote.
      return s.into < hashReport.size() ? std::optional(hashReport)
                                        : std::nullopt;
    case Kind::loadFactor:
      return s.into < loadFactorReport.size() ? std::optional(loadFactorReport)
                                              : std::nullopt;
    case Kind::collision:
      if (s.into < collisionReport.size()) {
        return collisionReport;
      }
      // The span between the two fixed parts is the new word itself, and a difference there falls
      // through to no text.
      if (s.step != nullptr && s.into >= occupantStart - collidesWith.size() &&
          s.into < occupantStart) {
        return collidesWith;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Every check runs, so one difference may get several causes when more than one mistake writes the
// same bytes.
std::vector<Cause> diagnose(const Scene& s) {
  std::vector<Cause> causes;
  for (const Mistake& mistake : catalogue) {
    if (auto why = mistake.check(s)) {
      causes.push_back({mistake.tag, std::move(*why)});
    }
  }
  // A transcript that simply stops here has no wrong text to correct, so the fallback is skipped
  // and the result is empty.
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

// Predicts the crash from the word alone, without a Scene: it asks whether the signed remainder is
// negative, since such an index lies before the first slot.
std::optional<Cause> signedCrash(std::int64_t number, std::string_view word,
                                 std::int32_t M) {
  const std::uint32_t folded = fold(word);
  // A remainder of 0 or more is below M and stays inside the table, even where it is the wrong
  // bucket. With M = 7 a fold of 0xfffffff9 is -7, and -7 % 7 = 0, although the home bucket is 4.
  if (signedBucket(folded, M) >= 0) {
    return std::nullopt;
  }
  return Cause{"signed-reduction",
               "word " + str(number) + ", " + quote(word) +
                   ", crashes a program that reduces its fold as a signed "
                   "number: " +
                   signedWhy(folded, M) + ", an index outside the table"};
}
