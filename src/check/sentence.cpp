/*
 * Puts into one English sentence why the learner's transcript parts from the dialogue, given a
 * Moment that holds both sides at the first differing byte. sentence() is the way in: it settles
 * the cases where one side has ended, then asks the anchors what kind of line the learner wrote,
 * and hands over to the function for a missing or extra line or to the one for the dialogue's
 * piece. Those functions look for a wrong value first and fall back on otherText, which compares
 * wording byte by byte. The functions share no state beyond the Moment they read, and nearly all
 * of them read m.ours[0], so sentence() must rule out an empty m.ours before calling them.
 */
#include "check/sentence.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "check/match.h"
#include "check/mistakes.h"
#include "check/pickup.h"
#include "dialogue.h"
#include "hashing.h"
#include "io/io.h"
#include "io/text.h"
#include "show/working.h"
#include "table.h"

namespace check {

namespace {

std::string str(std::int64_t value) {
  return std::to_string(value);
}

// The line that begins the bytes, through its line break.
std::string_view firstLine(std::string_view bytes) {
  // Bytes without a line break come back whole, so callers can't count on a '\n' at the end; empty
  // bytes give an empty line.
  const std::size_t lineBreak = bytes.find('\n');
  return lineBreak == bytes.npos ? bytes : bytes.substr(0, lineBreak + 1);
}

// A line as a sentence quotes it: without its line break, and from a little
// before the byte `from` where that is far into it.
std::string shown(std::string_view line, std::size_t from = 0) {
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  constexpr std::size_t before = 20;
  constexpr std::size_t most = 60;
  // The cut starts 20 bytes before `from`, and only once `from` is past byte 30: from 50, the
  // quotation starts at byte 30. A `from` beyond the line falls through to quoting the line from
  // its start, which keeps substr within range.
  if (from > before + 10 && from <= line.size()) {
    // The literal already opens the quotation, so the first character of quote's result is
    // dropped.
    return "\"..." + quote(line.substr(from - before), most).substr(1);
  }
  return quote(line, most);
}

std::string lines(std::size_t n, std::string_view what) {
  return str(static_cast<std::int64_t>(n)) + " " + std::string(what) +
         (n == 1 ? " line" : " lines");
}

// A whole number, with its sign, that ends a line.
std::optional<std::int64_t> lastNumber(std::string_view line) {
  // Both '\r' and '\n' go, so a line that ends in "\r\n" still ends with its digits here.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  std::size_t start = line.size();
  while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') {
    --start;
  }
  // One minus sign directly before the digits belongs to the number: "is -3" gives -3.
  if (start > 0 && line[start - 1] == '-') {
    --start;
  }
  std::int64_t value = 0;
  const auto [end, error] =
      std::from_chars(line.data() + start, line.data() + line.size(), value);
  // A line that ends in no digit leaves `start` at its end, and a number too large for 64 bits
  // makes from_chars report an error; both give nothing, not 0.
  if (start == line.size() || error != std::errc{} ||
      end != line.data() + line.size()) {
    return std::nullopt;
  }
  return value;
}

// "the fold of "cat" is 0x00746163 = 7627107, and 7627107 mod 10 = 7"
std::string homeText(const Moment& m) {
  // Works out the home bucket anew from the word and M by the dialogue's own fold, so callers that
  // may hold a mistaken hash rule test m.rules.hash before they use it.
  const HomeWorking w = homeWorking(m.word, m.M);
  return "the fold of " + quote(m.word) + " is " + foldShown(w) + ", and " +
         reductionShown(w).plain();
}

// What slot `slot` of the table before the step holds.
std::string holding(const Moment& m, std::int32_t slot) {
  // An empty occupant is how a free slot reads here.
  const std::string_view word = occupant(m.before.keys, slot);
  return word.empty() ? "is free" : "holds " + quote(word);
}

// "probe 2 examines (7 + 3) mod 10 = 0, which holds "x"", or under a
// mistaken rule of probing, the slot it examines.
std::string probeText(const Moment& m, std::int32_t n) {
  // With n one below the limit, the trace line is written but the counter then reaches the limit,
  // so naming a slot as examined would be untrue.
  if (n + 1 == probeLimit) {
    return "probe " + str(n) +
           " writes its trace line, but its slot is never examined: the "
           "probe counter has reached " +
           str(probeLimit);
  }
  const ProbeWorking p = probeWorking(n, m.home, m.M);
  // Probes count from 1 and m.probes from 0, so n must be at least 1: for 0 the index would wrap
  // round.
  const auto k = static_cast<std::size_t>(n - 1);
  // The slot recorded for this probe is not the one the dialogue's formula gives, so a mistaken
  // probing rule is in force. The recorded slot is named without the formula, which would not lead
  // to it.
  if (k < m.probes.size() && m.probes[k] != p.slot) {
    return "probe " + str(n) + " examines slot " + str(m.probes[k]) +
           ", which " + holding(m, m.probes[k]);
  }
  return "probe " + str(n) + " examines " + slotShown(p).plain() + ", which " +
         holding(m, p.slot);
}

float usedAfter(const Moment& m) {
  // m.before is the table before the step, so the word being stored is added by hand: a table with
  // 2 used slots gives 3.
  return m.before.bucketsUsed + 1;
}

// "1 / 3 in single precision with 6 significant digits: 0.333333"
std::string loadFactorText(const Moment& m) {
  return quotientShown(usedAfter(m), m.M) +
         " in single precision with 6 significant digits: " +
         loadFactorShown(usedAfter(m), m.M);
}

std::string nameOf(Piece piece, const Moment& m) {
  switch (piece) {
    case Piece::header:
      // The header piece holds the banner and after it the size prompt, so the offset of the
      // difference decides which of the two is named.
      return m.into < banner.size() ? "banner" : "size prompt";
    case Piece::range:
      return "range line";
    case Piece::prompt:
      return "prompt for word " + str(m.number);
    case Piece::hash:
      return "hash report";
    case Piece::collision:
      return "COLLISION line";
    case Piece::trace:
      return "trace line";
    case Piece::listing:
      return "listing";
    case Piece::loadFactor:
      return "load factor line";
    case Piece::end:
      return "last line break";
    // These kinds have no name of their own and leave the switch for the plain "line".
    case Piece::message:
    case Piece::echo:
    case Piece::working:
      break;
  }
  return "line";
}

// A line without its line break.
std::string_view bare(std::string_view line) {
  // Strips line break bytes only: the trailing space of a listing stays, and otherText relies on
  // that to show it.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// Where the learner's line gives the value that the dialogue's gives, after
// a text of its own: the home bucket of a hash report, the highest bucket
// of a range line, a load factor.
std::optional<std::string> sameValue(const Moment& m, Piece kind,
                                     std::string_view yours,
                                     std::string_view ours) {
  yours = bare(yours);
  ours = bare(ours);
  const std::size_t mine = yours.rfind(' ');
  const std::size_t theirs = ours.rfind(' ');
  // Both lines are cut at their last space. "home is 7" against "bucket: 7" has equal ends " 7"
  // and unequal beginnings, so the value is right and only the words differ. Equal beginnings as
  // well would mean the same line, and unequal ends a wrong value; neither is reported here.
  if (mine == yours.npos || theirs == ours.npos ||
      yours.substr(mine) != ours.substr(theirs) ||
      yours.substr(0, mine) == ours.substr(0, theirs)) {
    return std::nullopt;
  }
  const std::string value(ours.substr(theirs + 1));
  std::string gives;
  switch (kind) {
    case Piece::hash:
      // target() gives a null pointer unless the rule holds a plain function of exactly this
      // signature. Only with such a rule is the working added; under any other, homeText could
      // arrive at a bucket other than the one reported.
      gives = "the home bucket " + value + ", as the dialogue's does" +
              (m.rules.hash.target<std::int32_t (*)(std::string_view,
                                                    std::int32_t)>() != nullptr
                   ? ": " + homeText(m)
                   : std::string());
      break;
    case Piece::range:
      gives = "the highest bucket " + value +
              ", as the dialogue's does: " + str(m.M) +
              " - 1 = " + str(m.M - 1);
      break;
    case Piece::loadFactor: {
      using LoadFactor = void (*)(Output&, float, std::int32_t);
      // The signature alone is not enough here: the pointer must also be writeLoadFactor itself,
      // since loadFactorText describes what that function writes.
      const LoadFactor* rule = m.rules.loadFactor.target<LoadFactor>();
      gives = "the load factor " + value + ", as the dialogue's does" +
              (rule != nullptr && *rule == writeLoadFactor
                   ? ": " + loadFactorText(m)
                   : std::string());
      break;
    }
    default:
      return std::nullopt;
  }
  // The + 1 keeps the space before the value inside each quotation, so the quoted text shows where
  // the value would follow.
  return "your " + nameOf(kind, m) + " has words of its own, " +
         shown(yours.substr(0, mine + 1)) + " where the dialogue writes " +
         shown(ours.substr(0, theirs + 1)) + ", and gives " + gives;
}

// Where the learner's line of the same kind says other words than the
// dialogue's.
// Where the learner's line is the dialogue's with its line break left out,
// so that the dialogue's next line follows on it, or is the dialogue's next
// line, the one that differs left out, or is the dialogue's but for its
// first byte.
std::optional<std::string> lineJoinedOrLeftOut(const Moment& m) {
  const std::string_view ours = m.ours[0].second;
  const auto into = static_cast<std::size_t>(m.into);
  // The difference must lie within both texts, since each is cut by offsets taken from `into`
  // below.
  if (into > ours.size() || into > m.yours.size()) {
    return std::nullopt;
  }
  // Finds the start of the line that holds the difference, as a piece may span several lines.
  // Searching from into - 1 leaves out a line break at `into` itself. Where none is found, npos +
  // 1 wraps to 0, the start of the piece.
  const std::size_t start =
      into == 0 ? 0 : ours.find_last_of('\n', into - 1) + 1;
  const std::string_view line = firstLine(ours.substr(start));
  // The same offset serves for the learner's bytes because both texts agree up to `into`.
  const std::string_view theirs = firstLine(m.yours.substr(start));
  std::string_view next = ours.substr(start + line.size());
  // When the line is the last of its piece, the one that follows it is the start of the next
  // piece, if the Moment has one.
  if (next.empty() && m.ours.size() > 1) {
    next = m.ours[1].second;
  }
  const std::string_view nextLine = bare(firstLine(next));
  const std::string name = nameOf(m.ours[0].first, m);
  // The difference falls exactly on the line break: for "abc\n" at the start of the piece, `into`
  // is 3 and the line's size 4. The next line must have at least 4 bytes, so that a very short one
  // doesn't match by chance, and its first 20 bytes are enough to recognise it.
  if (line.ends_with('\n') && into + 1 == start + line.size() &&
      nextLine.size() >= 4 &&
      theirs.substr(into - start).starts_with(nextLine.substr(0, 20))) {
    return "your " + name +
           " has no line break at its end: the dialogue's next line, " +
           shown(nextLine) + ", follows on the same line";
  }
  // The remaining cases concern a line that differs from its very first byte. The minimum of 4
  // bytes also makes the substr(1) calls below valid.
  if (into != start || bare(line).size() < 4 || theirs.size() < 4) {
    return std::nullopt;
  }
  // A whole line left out is claimed only where the next one is at least 8 bytes long and the
  // learner's line begins with all of it; otherwise a chance likeness could pass for a missing
  // line.
  if (nextLine.size() >= 8 && theirs.starts_with(nextLine)) {
    return "your transcript has no " + name + ", " + shown(line) +
           ": it goes on with the line that the dialogue writes after it, " +
           shown(nextLine);
  }
  // A dropped first byte shifts the rest: "anner" against "banner" matches once the dialogue's
  // first byte is removed.
  if (bare(theirs) == bare(line).substr(1)) {
    return "your " + name + " lacks the first byte of the dialogue's, " +
           quote(line.substr(0, 1)) + ": the dialogue writes " + shown(line);
  }
  // Here the first byte was replaced, not dropped, so the lengths are equal and the rest agrees,
  // line break included.
  if (bare(theirs).size() == bare(line).size() &&
      theirs.substr(1) == line.substr(1)) {
    return "your " + name + " begins with " + quote(theirs.substr(0, 1)) +
           " where the dialogue's begins with " + quote(line.substr(0, 1)) +
           ", and agrees with it after that byte";
  }
  return std::nullopt;
}

std::string otherText(const Moment& m) {
  const Piece kind = m.ours[0].first;
  const std::string_view ours = m.ours[0].second;
  // The dialogue's prompt may open with a line break. Without it the two differ at byte 0, though
  // the learner's text matches from the dialogue's second byte on.
  if (kind == Piece::prompt && m.into == 0 && ours.starts_with('\n') &&
      m.yours.starts_with(ours.substr(1))) {
    return "your prompt for word " + str(m.number) +
           " has no blank line before it; the dialogue writes a line break, "
           "then " +
           shown(ours.substr(1));
  }
  // A prompt can begin with a line break, and firstLine would then return that break alone. So as
  // many bytes are taken as the dialogue's prompt has.
  const std::string_view yours = kind == Piece::prompt
                                     ? m.yours.substr(0, ours.size())
                                     : firstLine(m.yours);
  // std::min keeps substr from throwing where the offset is past the end; the rest is then empty.
  const std::string_view rest = m.yours.substr(
      std::min(m.yours.size(), static_cast<std::size_t>(m.into)));
  const std::string_view tail =
      ours.substr(std::min(ours.size(), static_cast<std::size_t>(m.into)));
  // Must come before the test for a line that ends early: "\r\n" is also a line break there, and
  // the sentence would then blame missing text.
  if (rest.starts_with("\r\n") && tail.starts_with('\n')) {
    return "your " + nameOf(kind, m) +
           " ends its line with \"\\r\\n\", where the dialogue's ends with "
           "\"\\n\"";
  }
  // The learner's line ends at the difference while the dialogue's does not end in the same way.
  // Taking `rest` through its '\n' compares the whole break, be it "\n" or "\r\n".
  if ((rest.starts_with('\n') || rest.starts_with("\r\n")) &&
      !ours.substr(std::min(ours.size(), static_cast<std::size_t>(m.into)))
           .starts_with(rest.substr(0, rest.find('\n') + 1))) {
    // At offset 0 nothing of the piece has been written yet, so the break stands before the piece
    // and does not cut it short.
    if (m.into == 0) {
      return "your transcript breaks the line before the " + nameOf(kind, m) +
             ", which the dialogue writes on the same line: " +
             shown(firstLine(ours));
    }
    std::string_view left = firstLine(tail);
    while (!left.empty() && (left.back() == '\n' || left.back() == '\r')) {
      left.remove_suffix(1);
    }
    // Only spaces are left of the dialogue's line, as when a listing drops the last space of ", ".
    // This gets its own sentence, since a quoted remainder of blanks would tell the reader little.
    if (left.find_first_not_of(' ') == left.npos) {
      return "your " + nameOf(kind, m) +
             " ends its line without the trailing space that the dialogue "
             "writes before the line break: " +
             shown(bare(firstLine(ours)));
    }
    return "your " + nameOf(kind, m) + " ends its line after " +
           shown(yours.substr(0, static_cast<std::size_t>(m.into))) +
           ", where the dialogue's goes on with " + shown(left);
  }
  // Tried before the byte comparisons, so that a learner with the right value is told so and not
  // just shown where the wording parts.
  if (auto same = sameValue(m, kind, yours, firstLine(ours))) {
    return *same;
  }
  if (auto joined = lineJoinedOrLeftOut(m)) {
    return *joined;
  }
  if (kind != Piece::listing && kind != Piece::end && m.into > 0) {
    // A fixed text of the dialogue's, written otherwise from that byte on.
    const std::string which = kind == Piece::trace
                                  ? nameOf(kind, m) + " of probe " +
                                        str(static_cast<std::int64_t>(m.nth)) +
                                        " for " + quote(m.word)
                                  : nameOf(kind, m);
    // `into` counts from 0 and the sentence from 1: a difference at offset 4 is reported as byte
    // 5.
    return "your " + which + " parts from the dialogue's at its byte " +
           str(static_cast<std::int64_t>(m.into) + 1) + ": yours has " +
           shown(yours, static_cast<std::size_t>(m.into)) +
           ", the dialogue's " +
           shown(firstLine(ours), static_cast<std::size_t>(m.into));
  }
  return "your " + nameOf(kind, m) + " reads " +
         shown(yours, static_cast<std::size_t>(m.into)) +
         "; the dialogue's reads " +
         shown(firstLine(ours), static_cast<std::size_t>(m.into));
}

std::string hashSentence(const Moment& m, std::string_view line,
                         bool reported) {
  // As in sameValue, the fold is worked through only for a plain function as the hash rule.
  // Otherwise the bucket m.home is given without a derivation.
  const std::string working =
      m.rules.hash.target<std::int32_t (*)(std::string_view, std::int32_t)>() !=
              nullptr
          ? homeText(m)
          : "with the mistakes named so far, the "
            "dialogue reports " +
                str(m.home);
  if (reported) {
    // A different number at the end of the line is the mistake to name. With the same number, or
    // none that can be read, the difference lies in the wording and otherText describes it.
    if (const auto n = lastNumber(line); n && *n != m.home) {
      return "your hash report says " + str(*n) + "; " + working;
    }
    return otherText(m);
  }
  return "your transcript has no hash report for " + quote(m.word) +
         " where the dialogue reports its home bucket: " + working;
}

std::string collisionSentence(const Moment& m, std::string_view line,
                              bool reported) {
  // The word that held the home slot before the step; it is what the word of the step collides
  // with.
  const std::string_view occupier = occupant(m.before.keys, m.home);
  if (!reported) {
    return "your transcript has no COLLISION line where " + quote(m.word) +
           " collides with " + quote(occupier) + " in slot " + str(m.home);
  }
  const std::string_view ours = m.ours[0].second;
  const std::size_t named = ours.find(collisionReport);
  const std::size_t with = line.find(collidesWith);
  // The two names can be cut out only where the dialogue's line begins with collisionReport and
  // the learner's holds collidesWith. Any other wording, such as one that a rewrite made, is
  // compared as text.
  if (named != 0 || with == line.npos) {
    return otherText(m);
  }
  std::string_view theirs = line.substr(with + collidesWith.size());
  if (theirs.ends_with('\n')) {
    theirs.remove_suffix(1);
  }
  // The learner's first name stands between the two fixed texts, and the second runs from
  // collidesWith to the end of the line.
  return "your COLLISION line names " +
         quote(line.substr(collisionReport.size(),
                           with - collisionReport.size())) +
         " and " + quote(theirs) + "; the dialogue's names " + quote(m.word) +
         ", colliding with " + quote(occupier) + ", which holds slot " +
         str(m.home);
}

// Probe `nth`, from 1, differs: the learner wrote fewer trace lines, or
// another one.
std::string traceSentence(const Moment& m, std::size_t nth, bool traced,
                          const Anchors& anchors) {
  if (traced) {
    return otherText(m);
  }
  const auto made = static_cast<std::int32_t>(nth - 1);
  std::string text = "your transcript has " + lines(nth - 1, "trace") +
                     " for " + quote(m.word) + " where the dialogue has " +
                     str(static_cast<std::int64_t>(m.probes.size()));
  // Where the learner's listing stored the word, after their last probe.
  for (std::size_t i = 0; i < m.yours.size();) {
    const std::string_view line = firstLine(m.yours.substr(i));
    if (anchors.kindAt(m.yours, i, true) == Piece::listing) {
      if (const auto keys = tableOf(line, m.M)) {
        for (std::int32_t s = 0; s < m.M; ++s) {
          // The slot must hold the word now and have been free before the step. That makes it the
          // slot the learner filled in this step, and not one that held the same word already.
          if (occupant(*keys, s) == m.word && isFree(m.before.keys, s)) {
            text += made == 0 ? ": your listing stores it in slot " + str(s)
                              : ": your probe " + str(made) + " went to slot " +
                                    str(s);
            break;
          }
        }
      }
      // Only the first listing after the difference belongs to this step; later ones would show
      // later words. The search ends here even where the listing could not be read as a table.
      break;
    }
    // `line` holds at least one byte while i is within the text, so the loop moves on each time.
    i += line.size();
  }
  // probeText counts from 1, so a learner who made no probe is shown the dialogue's first one.
  if (made == 0) {
    return text + "; the dialogue's " + probeText(m, 1);
  }
  // The last probe that both made is shown: the slot it finds taken is the reason the dialogue
  // goes on where the learner stopped.
  return text + "; the dialogue's " + probeText(m, made) +
         ", so it probes again";
}

// What the learner's listing holds in the slot where it first parts from
// the dialogue's table after the step.
std::string slotSentence(const Moment& m, std::int32_t slot,
                         std::string_view theirs) {
  // m.before lacks the word of the step, so the expected word of a slot comes from m.word for
  // m.slot and from the old table for the others.
  const std::string_view ours =
      slot == m.slot ? m.word : occupant(m.before.keys, slot);
  // The dialogue went on from the learner's own hash report.
  const std::string from =
      m.ownHome ? ", from your hash report " + str(m.home) + "," : "";
  // Slots are compared from the left. With the learner's word in slot 2 and the dialogue's in slot
  // 5, slot 2 differs first and this sentence names both. The other way round, slot 2 is found
  // free in the learner's listing and the next test answers.
  if (theirs == m.word && m.slot >= 0 && m.slot != slot) {
    return "your listing holds " + quote(m.word) + " in slot " + str(slot) +
           ", where the dialogue" + from + " stored it in slot " + str(m.slot);
  }
  if (theirs.empty() && slot == m.slot) {
    return "your listing has slot " + str(slot) + " free, where the dialogue" +
           from + " stored " + quote(m.word);
  }
  // Here a slot that the step did not fill has lost its word.
  if (theirs.empty()) {
    return "your listing has slot " + str(slot) +
           " free, where the dialogue's table holds " + quote(ours);
  }
  return "your listing holds " + quote(theirs) + " in slot " + str(slot) +
         ", where the dialogue's table " +
         (ours.empty() ? std::string("has it free") : "holds " + quote(ours));
}

// The words of a listing whose slots end with a comma, whatever spaces
// stand around it; nothing where it holds no comma.
std::optional<std::vector<std::string_view>> commaSlots(std::string_view line) {
  line = bare(line);
  // The line must end as a listing does, with a comma after its last slot; otherwise the last word
  // could not be told from stray text.
  if (!line.ends_with(',') && !line.ends_with(", ")) {
    return std::nullopt;
  }
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t comma = line.find(',', at);
    if (comma == line.npos) {
      if (line.substr(at).find_first_not_of(' ') != line.npos) {
        return std::nullopt;
      }
      break;
    }
    // "cat, , dog," gives "cat", "" and "dog": a free slot becomes an empty word, so the count of
    // words stays the count of slots. Spaces before a word are dropped, those between it and its
    // comma are kept.
    std::string_view word = line.substr(at, comma - at);
    while (word.starts_with(' ')) {
      word.remove_prefix(1);
    }
    words.push_back(word);
    at = comma + 1;
  }
  return words;
}

// A listing read as the rules write one: the separator between two slots
// and the text after the last, as the rules' rewrites make them of a
// listing of two, and the words between them; nothing where the line does
// not end with that text or holds no such separator.
struct Listed {
  // Views into the line that was read, which must outlive them.
  std::vector<std::string_view> words;
  // A copy, because the sample it is cut from ends with the function that makes it.
  std::string separator;
};

// Whether the word of the step, or a word of the table before it, holds
// `text`: then a line cut at it does not show the slots.
bool heldByAWord(const Moment& m, std::string_view text) {
  // With the separator "-", a word such as "x-y" would be cut in two and every later slot would
  // shift by one.
  if (m.word.find(text) != m.word.npos) {
    return true;
  }
  for (std::int32_t s = 0; s < m.M; ++s) {
    if (occupant(m.before.keys, s).find(text) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::optional<Listed> listedAsWritten(const Rules& rules,
                                      std::string_view line) {
  // A sample listing of two slots goes through the rewrites, with bytes 1 and 2 as marks for the
  // words. What stands between the marks is the separator and what follows the second is the
  // ending. An unchanged sample gives ", " and ", \n".
  const std::string two(
      rewritten(rules.rewrites, Piece::listing, "\x01, \x02, \n"));
  const std::size_t second = two.find('\x02');
  // The first mark must open the sample and at least one byte must stand between the two. With an
  // empty separator the loop below would find it at the same place again and never end.
  if (!two.starts_with('\x01') || second == two.npos || second < 2) {
    return std::nullopt;
  }
  const std::string_view separator =
      std::string_view(two).substr(1, second - 1);
  const std::string_view end = std::string_view(two).substr(second + 1);
  // A line with another ending was not written by these rules, and cutting it would give false
  // words.
  if (!line.ends_with(end)) {
    return std::nullopt;
  }
  line.remove_suffix(end.size());
  Listed listed;
  listed.separator = separator;
  for (std::size_t at = 0;;) {
    const std::size_t next = line.find(separator, at);
    // After the last separator `next` is npos, and the count then reaches to the end of the line,
    // so the last word is taken before the loop stops. A line that is empty by now gives one empty
    // word, a single free slot.
    listed.words.push_back(line.substr(at, next - at));
    if (next == line.npos) {
      break;
    }
    at = next + separator.size();
  }
  return listed;
}

std::string listingSentence(const Moment& m, std::string_view line) {
  if (rewrites(m.rules.rewrites, Piece::listing)) {
    // The slots are not written as the dialogue does: where the words are
    // the dialogue's, in its slots, only the separators differ.
    const auto slots = static_cast<std::size_t>(m.M);
    std::optional<Listed> listed = listedAsWritten(m.rules, line);
    // A cut at a separator that also occurs inside a word would show slots that aren't there, so
    // this reading is given up and only the commas are tried.
    if (listed && heldByAWord(m, listed->separator)) {
      listed.reset();
    }
    std::vector<std::string_view> words;
    // The rules' own separator is preferred; commas are tried only if it doesn't give M slots. If
    // neither does, the first reading still supplies a count to report.
    if (listed && listed->words.size() == slots) {
      words = std::move(listed->words);
    } else if (auto comma = commaSlots(line); comma && comma->size() == slots) {
      words = std::move(*comma);
    } else if (listed) {
      return "your listing has " +
             str(static_cast<std::int64_t>(listed->words.size())) +
             (listed->words.size() == 1 ? " slot" : " slots") +
             "; the table read has " + str(m.M);
    }
    if (words.size() == slots) {
      for (std::int32_t s = 0; s < m.M; ++s) {
        const std::string_view theirs = words[static_cast<std::size_t>(s)];
        // Builds the table after the step slot by slot: m.word at m.slot, the old occupant
        // elsewhere. The first mismatch from the left is the one described.
        if (theirs != (s == m.slot ? m.word : occupant(m.before.keys, s))) {
          return slotSentence(m, s, theirs);
        }
      }
      // Each slot has proved right by now, so a difference that is more than the line break can
      // only lie in the separators.
      if (bare(line) != bare(firstLine(m.ours[0].second))) {
        return "your listing holds the dialogue's table, each of its " +
               str(m.M) +
               " slots in its place, with separators of its own: yours is " +
               shown(bare(line)) + ", the dialogue's " +
               shown(bare(firstLine(m.ours[0].second)));
      }
    }
    return otherText(m);
  }
  // Each slot is followed by ", ", free ones too, so separators count slots: "cat, , dog, \n" has
  // three. m.slotsBefore adds the slots of a long listing that come before the bytes kept here.
  auto slots = static_cast<std::size_t>(m.slotsBefore);
  for (std::size_t at = line.find(", "); at != line.npos;
       at = line.find(", ", at + 2)) {
    ++slots;
  }
  // A wrong count is claimed only for a line that ends as a listing does; a line that was cut or
  // written otherwise would give a meaningless number.
  if (line.ends_with(", \n") && slots != static_cast<std::size_t>(m.M)) {
    return "your listing has " + str(static_cast<std::int64_t>(slots)) +
           (slots == 1 ? " slot" : " slots") + "; the table read has " +
           str(m.M);
  }
  // The slot where the difference is: both lines agree up to it.
  const auto into = static_cast<std::size_t>(m.into);
  const std::string_view agreed = line.substr(0, into);
  std::int32_t slot = m.slotsBefore;
  std::size_t start = 0;
  for (std::size_t at = agreed.find(", "); at != agreed.npos;
       at = agreed.find(", ", at + 2)) {
    // Each separator passed moves on one slot, and `start` follows to the first byte of its word:
    // for "cat, d" that is slot 1 and byte 5. A difference within a separator counts for the slot
    // before it, as the separator isn't complete in `agreed`.
    ++slot;
    start = at + 2;
  }
  // The difference comes after the last slot of the table, so there is no slot to compare.
  if (slot >= m.M) {
    return otherText(m);
  }
  const std::size_t end = line.find(", ", start);
  if (end == line.npos) {
    // Up to what stands for its separator.
    const std::string_view rest = line.substr(start);
    // Shows the slot through its comma, or 20 bytes of it where there is none, so the reader sees
    // what was written in place of ", ".
    const std::size_t comma = rest.find(',');
    return "your listing writes slot " + str(slot) + " as " +
           shown(rest.substr(0, comma == rest.npos ? 20 : comma + 1)) +
           "; the dialogue writes each slot's word followed by \", \"";
  }
  return slotSentence(m, slot, line.substr(start, end - start));
}

// The significant digits that read back as the value: 1 for 0.1, 3 for
// 0.125.
int shortestDigits(double x) {
  // Each precision from 1 to 16 is printed and read back until the same double returns: 0.125
  // gives 0.1, then 0.12, then 0.125, so 3.
  for (int p = 1; p < 17; ++p) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", p, x);
    double back = 0;
    std::from_chars(text, text + std::string_view(text).size(), back);
    if (back == x) {
      return p;
    }
  }
  // 17 significant digits are enough to bring back any finite double, so this needs no test.
  return 17;
}

// How a learner's load factor is written, if it is a quotient near the
// dialogue's: "1 / 3 in double precision, written with 16 significant
// digits", or "4 / 40" where it is the quotient itself.
std::optional<std::string> formOf(const Moment& m, std::string_view value) {
  double written = 0;
  // The value must be a number from its first byte to its last; "0.3x" or an empty value is not
  // given a form.
  const auto [end, error] =
      std::from_chars(value.data(), value.data() + value.size(), written);
  if (value.empty() || error != std::errc{} ||
      end != value.data() + value.size()) {
    return std::nullopt;
  }
  struct Form {
    const char* format;
    int precision;
    std::string name;
  };
  // The forms a value may take: the general form with 1 to 17 significant
  // digits, the default 6 first; a fixed form with its decimals; an
  // exponent form.
  std::vector<Form> forms;
  // The order decides which name wins where several forms print the same text: "0.5" fits the
  // general form at any precision, and 6 digits is tried first because the dialogue writes that
  // way.
  forms.push_back({"%.*g", 6, "with 6 significant digits"});
  for (int p = 1; p <= 17; ++p) {
    if (p != 6) {
      forms.push_back(
          {"%.*g", p,
           "written with " + str(p) +
               (p == 1 ? " significant digit" : " significant digits")});
    }
  }
  const std::size_t point = value.find('.');
  const std::size_t exponent = value.find_first_of("eE");
  if (point != value.npos && exponent == value.npos) {
    // The learner's own text sets the precision: "0.333" has its point at 1 and 5 bytes in all, so
    // 5 - 1 - 1 = 3 decimals.
    const auto decimals = static_cast<int>(value.size() - point - 1);
    forms.push_back({"%.*f", decimals,
                     "written with " + str(decimals) +
                         (decimals == 1 ? " decimal" : " decimals")});
  }
  if (point != value.npos && exponent != value.npos) {
    // The decimals stand between the point and the exponent: "3.33e-01" gives 4 - 1 - 1 = 2.
    const auto decimals = static_cast<int>(exponent - point - 1);
    forms.push_back({"%.*e", decimals,
                     "written in exponent form with " + str(decimals) +
                         (decimals == 1 ? " decimal" : " decimals")});
  }
  // The fewest digits that read back as the value, as Java, JavaScript and
  // Python write a number.
  forms.push_back({"", 0, "written with the fewest digits that read back"});
  const auto print = [](const Form& f, double x) {
    // The empty format marks the form with the fewest digits, which snprintf can't print. The
    // empty text returned matches no value, and the loop below compares that form by number.
    if (*f.format == '\0') {
      return std::string();
    }
    char text[64];
    std::snprintf(text, sizeof text, f.format, f.precision, x);
    return std::string(text);
  };
  // The dialogue's count, whose value the learner wrote whole, comes first;
  // then it divided as whole numbers; then one insertion behind or ahead;
  // then a value rounded; last, where the learner counted otherwise, the
  // count nearest their quotient, if it is written as a fraction is.
  const float dialogue = usedAfter(m);
  // Turns the quotient back into a count: 0.4 in a table of 10 gives 4, so a learner who counted 4
  // words is told so whatever the dialogue's count is. A value without point or exponent, or a
  // count outside 0 to M, becomes -1, which the loop skips.
  const double theirs = std::round(written * m.M);
  const float nearest =
      value.find_first_of(".eE") != value.npos && theirs >= 0 && theirs <= m.M
          ? static_cast<float>(theirs)
          : -1;
  // One guess at what the learner divided: `used` is the count, `exact` says whether this pass
  // takes only values that are the quotient itself or only rounded ones, and `whole` asks for a
  // division of integers. The first guess that fits is returned, so the order of the list is the
  // order of preference.
  struct Try {
    float used;
    bool exact;
    bool whole;
  };
  for (const Try t :
       {Try{dialogue, true, false}, Try{dialogue, false, true},
        Try{dialogue - 1, true, false}, Try{dialogue + 1, true, false},
        Try{dialogue, false, false}, Try{dialogue - 1, false, false},
        Try{dialogue + 1, false, false}, Try{nearest, true, false},
        Try{nearest, false, false}}) {
    const float used = t.used;
    if (used < 0) {
      continue;
    }
    const std::string quotient = quotientShown(used, m.M);
    if (t.whole) {
      // A count below M divides to 0 as whole numbers, so "0" for 3 of 10 slots is explained here.
      if (str(static_cast<std::int64_t>(used) / m.M) == value) {
        return quotient + " divided as whole numbers";
      }
      continue;
    }
    // One division is done in float and then widened, the other in double. For 1 / 3 the two print
    // alike up to 7 significant digits; at 8 they give 0.33333334 and 0.33333333, which tells the
    // types apart.
    const double single = static_cast<double>(used / static_cast<float>(m.M));
    const double twice = static_cast<double>(used) / m.M;
    for (const Form& f : forms) {
      bool inSingle = print(f, single) == value;
      bool inDouble = print(f, twice) == value;
      if (*f.format == '\0') {
        // The text is read in each type and compared with the quotient in that type. "0.33333334"
        // reads as the same float as 1 / 3 but as another double, so it counts as single
        // precision.
        float asFloat = 0;
        const auto read =
            std::from_chars(value.data(), value.data() + value.size(), asFloat);
        inSingle =
            read.ec == std::errc{} && asFloat == used / static_cast<float>(m.M);
        inDouble = written == twice;
      }
      if (!inSingle && !inDouble) {
        continue;
      }
      // The value itself, as the dialogue would show it too.
      const int digits = shortestDigits(inSingle ? single : twice);
      const bool exact = *f.format != '\0' && f.format[3] == 'g' &&
                         f.precision >= digits && digits <= 6;
      if (exact != t.exact) {
        continue;
      }
      if (exact) {
        return quotient;
      }
      // Where both types print the learner's text, the digits can't tell which was used, so no
      // precision is claimed.
      const std::string precision = inSingle && inDouble ? ""
                                    : inSingle ? " in single precision"
                                               : " in double precision";
      // The default form's name begins with "with" and joins on by a space; the others begin with
      // "written" and take a comma.
      const bool byDefault =
          *f.format != '\0' && f.format[3] == 'g' && f.precision == 6;
      return quotient + precision + (byDefault ? " " : ", ") + f.name;
    }
  }
  return std::nullopt;
}

// The value of a load factor line, after its text.
std::string_view valueOf(std::string_view line, std::string_view text) {
  // Skips the text by its length and doesn't check that it is there, so the result means something
  // only for a line that starts with `text`. std::min lets a shorter line give an empty value.
  std::string_view value = line.substr(std::min(line.size(), text.size()));
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
    value.remove_suffix(1);
  }
  return value;
}

std::string loadFactorSentence(const Moment& m, std::string_view line) {
  // The text comes from the rules in force: where an adopted mistake rewrites this line, the value
  // starts after the rewritten text.
  const std::string text(
      rewritten(m.rules.rewrites, Piece::loadFactor, loadFactorReport));
  const std::string_view value = valueOf(line, text);
  using LoadFactor = void (*)(Output&, float, std::int32_t);
  const LoadFactor* rule = m.rules.loadFactor.target<LoadFactor>();
  // Only writeLoadFactor's output can be explained by loadFactorText. Under another rule the
  // dialogue's own value is quoted from its line.
  const std::string ours =
      rule != nullptr && *rule == writeLoadFactor
          ? "; the dialogue writes " + loadFactorText(m)
          : "; with the mistakes named so far, the dialogue writes " +
                std::string(valueOf(firstLine(m.ours[0].second), text));
  if (!line.starts_with(text)) {
    return otherText(m);
  }
  if (const auto form = formOf(m, value)) {
    return "your load factor " + std::string(value) + " is " + *form + ours;
  }
  return "your load factor says " + shown(value) + ours;
}

std::string rangeSentence(const Moment& m, std::string_view line) {
  const std::string text(
      rewritten(m.rules.rewrites, Piece::range, rangeReport));
  const auto n = lastNumber(line);
  std::int64_t typed = 0;
  // The first field of the line, up to a space or tab. Without either, find_first_of gives npos
  // and std::min takes the whole line.
  const std::string_view first = bare(line).substr(
      0, std::min(bare(line).size(), bare(line).find_first_of(" \t")));
  // A transcript copied from a terminal can hold the typed input. For a table of 10, a line whose
  // first field is exactly "10" is taken for that echo, and this must be tested before the
  // wording, as such a line also lacks the range text.
  if (const auto [end, error] =
          std::from_chars(first.data(), first.data() + first.size(), typed);
      !first.empty() && error == std::errc{} &&
      end == first.data() + first.size() && typed == m.M) {
    return "your transcript has " + shown(line) +
           ", the line that the size was typed on, where the dialogue writes "
           "its range line: it echoes no input, and its highest bucket is " +
           str(m.M) + " - 1 = " + str(m.M - 1);
  }
  // Where the highest bucket is right, or the text before it is not the dialogue's, the number is
  // not what differs. M is widened so that the subtraction is done in 64 bits.
  if (!line.starts_with(text) || !n || *n == std::int64_t{m.M} - 1) {
    return otherText(m);
  }
  return "your range line says " + str(*n) + "; the table read has " +
         str(m.M) + (m.M == 1 ? " slot" : " slots") +
         ", so its highest bucket is " + str(m.M) + " - 1 = " + str(m.M - 1);
}

// What the dialogue writes next, after the transcript stops.
std::string goesOn(const Moment& m, std::size_t nth) {
  const Piece kind = m.ours[0].first;
  switch (kind) {
    case Piece::hash:
      return "its hash report: " + homeText(m);
    case Piece::collision:
      return "its COLLISION line: " + quote(m.word) + " collides with " +
             quote(occupant(m.before.keys, m.home)) + " in slot " + str(m.home);
    case Piece::trace:
      // The last trace line before the limit has no slot to describe, the same case that probeText
      // sets apart.
      if (nth + 1 == probeLimit) {
        return "the trace line of probe " + str(probeLimit - 1) +
               ", whose slot it never examines: the probe counter reaches " +
               str(probeLimit);
      }
      return "trace line " + str(static_cast<std::int64_t>(nth)) + ": its " +
             probeText(m, static_cast<std::int32_t>(nth));
    case Piece::listing:
      return m.slot >= 0 ? "its listing, with " + quote(m.word) +
                               " stored in slot " + str(m.slot)
                         : "its listing";
    case Piece::loadFactor:
      return "its load factor, " + loadFactorText(m);
    case Piece::range:
      return "its range line: the table read has " + str(m.M) +
             (m.M == 1 ? " slot" : " slots") + ", so its highest bucket is " +
             str(m.M - 1);
    default:
      break;
  }
  std::string_view ours = m.ours[0].second;
  // Without the leading line break firstLine returns the prompt's words; with it, the quotation
  // would be empty.
  if (kind == Piece::prompt && ours.starts_with('\n')) {
    ours.remove_prefix(1);
  }
  return "its " + nameOf(kind, m) + ", " + shown(firstLine(ours));
}

std::string stops(const Moment& m, std::size_t nth) {
  const Piece kind = m.ours[0].first;
  // An offset above 0 means the learner had begun this piece, so the sentence says "inside" and
  // not "before".
  const bool inside = m.into > 0;
  if (!m.started && kind == Piece::header && !inside && m.yours.empty()) {
    return std::string(m.stalled ? "your transcript stops coming at its "
                                   "start"
                                 : "your transcript is empty") +
           "; the dialogue begins with its banner, " +
           shown(firstLine(m.ours[0].second));
  }
  std::string where;
  switch (kind) {
    // The trace lines of a word are spoken of as one group: from the second on, the transcript has
    // stopped inside the group even if this line itself was not begun.
    case Piece::trace:
      where = (inside || nth > 1 ? "inside the trace lines of "
                                 : "before the trace lines of ") +
              quote(m.word) + " (line " + str(static_cast<std::int64_t>(nth)) +
              " of " + str(static_cast<std::int64_t>(m.probes.size())) + ")";
      break;
    case Piece::hash:
    case Piece::collision:
      where = std::string(inside ? "inside" : "before") + " the " +
              nameOf(kind, m) + " of " + quote(m.word);
      break;
    case Piece::listing:
      where = std::string(inside ? "inside" : "before") + " the listing of " +
              quote(m.word);
      break;
    case Piece::loadFactor:
      where = std::string(inside ? "inside" : "before") +
              " the load factor line of word " + str(m.number);
      break;
    default:
      where =
          std::string(inside ? "inside" : "before") + " the " + nameOf(kind, m);
      break;
  }
  const std::string stopped =
      m.stalled ? "your transcript stops coming " : "your transcript stops ";
  // These kinds carry a value or a word, so even a piece that was cut is completed with its
  // content from goesOn.
  if (inside && (kind == Piece::hash || kind == Piece::collision ||
                 kind == Piece::listing || kind == Piece::loadFactor ||
                 kind == Piece::range)) {
    return stopped + where + "; the dialogue writes " + goesOn(m, nth);
  }
  // What remains is fixed text, quoted whole. A trace line is left for the last return, where
  // goesOn describes its probe.
  if (inside && kind != Piece::trace) {
    std::string_view ours = m.ours[0].second;
    if (kind == Piece::prompt && ours.starts_with('\n')) {
      ours.remove_prefix(1);
    }
    return stopped + where +
           "; the dialogue writes it whole: " + shown(firstLine(ours));
  }
  return stopped + where + "; the dialogue goes on with " + goesOn(m, nth);
}

// Why the dialogue, under a mistake named, writes a line of the program's
// own where the step stands: it stops at the probe limit, gives up on the
// word, or skips a word that its table holds.
std::string ownLineCause(const Moment& m) {
  if (m.outcome && m.outcome->ending == Ending::probeLimit) {
    return "stops at the probe limit for " + quote(m.word);
  }
  // Probes were made and yet the dialogue writes a line of its own, so it gave up on finding a
  // slot after that many.
  if (!m.probes.empty()) {
    return "gives up on " + quote(m.word) + " after " +
           str(static_cast<std::int64_t>(m.probes.size())) +
           (m.probes.size() == 1 ? " probe" : " probes");
  }
  for (std::int32_t slot = 0; slot < m.before.M; ++slot) {
    // isFree is asked first, so that an empty word isn't taken to be held by a free slot, whose
    // occupant reads as empty too.
    if (!isFree(m.before.keys, slot) &&
        occupant(m.before.keys, slot) == m.word) {
      return "skips " + quote(m.word) + ", which its table holds in slot " +
             str(slot);
    }
  }
  return "skips " + quote(m.word);
}

// The learner's line, at the start of the dialogue's piece, is one of
// another kind.
std::optional<std::string> otherLine(const Moment& m, Piece theirs) {
  const Piece kind = m.ours[0].first;
  const auto made = static_cast<std::int64_t>(m.probes.size());
  if (kind == Piece::message) {
    return "your transcript has a " + nameOf(theirs, m) +
           " where the dialogue, with the mistakes named so far, writes a "
           "line in the program's own words, as it " +
           ownLineCause(m);
  }
  // sentence() has dealt with the hash, collision and trace pieces before it calls this, so a
  // collision line here means the dialogue saw none for the word.
  if (theirs == Piece::collision && kind != Piece::trace) {
    return "your transcript has a COLLISION line for " + quote(m.word) +
           ", but its home slot " + str(m.home) +
           " is free in the dialogue's table";
  }
  // Past its last trace line the dialogue has moved on. After 2 probes the sentence says "more
  // than 2 trace lines" and shows probe 2 as the one it ended with; with no probe, the home slot
  // itself was free.
  if (theirs == Piece::trace && kind != Piece::collision) {
    return "your transcript has more than " + lines(m.probes.size(), "trace") +
           " for " + quote(m.word) + "; the dialogue's " +
           (made == 0 ? std::string("home slot ") + str(m.home) + " is free"
                      : probeText(m, static_cast<std::int32_t>(made)));
  }
  if (kind == Piece::listing) {
    return "your transcript has no listing after " + quote(m.word) +
           (m.slot >= 0 ? " is stored in slot " + str(m.slot) : " is stored");
  }
  if (kind == Piece::loadFactor) {
    return "your transcript has no load factor line for word " + str(m.number) +
           "; the dialogue writes " + loadFactorText(m);
  }
  if (kind == Piece::prompt) {
    return "your transcript has a " + nameOf(theirs, m) +
           " where the dialogue writes the " + nameOf(kind, m);
  }
  // No sentence fits this pair of kinds, and the caller goes on by the kind of the dialogue's
  // piece.
  return std::nullopt;
}

// The kind of the learner's line where the dialogue's piece begins. A long
// listing seen from a later slot begins as the dialogue's does, has the
// separator ", " before that slot, and ends as `yours` does.
std::optional<Piece> kindOfYours(const Moment& m, const Anchors& anchors) {
  if (m.slotsBefore == 0) {
    return anchors.kindAt(m.yours, 0, true);
  }
  // The learner's bytes start in the middle of a line here, and kindAt is asked about a line from
  // its beginning. The line put together serves only to recognise the kind and is not quoted to
  // the learner.
  std::string line = m.ours[0].second;
  line.append(", ").append(m.yours);
  return anchors.kindAt(line, 0, true);
}

}  // namespace

std::string sentence(const Moment& m) {
  // The dialogue has nothing more to write. This has to come first, as m.ours[0] is read from here
  // on.
  if (m.ours.empty()) {
    if (m.outcome && m.outcome->ending == Ending::probeLimit) {
      return "your transcript goes on where the dialogue stops at the probe "
             "limit: " +
             quote(m.word) + " finds no free slot in " + str(probeLimit - 1) +
             " probes, and the dialogue writes its message on standard error";
    }
    return "your transcript goes on where the dialogue ends";
  }
  const Piece kind = m.ours[0].first;
  const std::size_t nth = m.nth;
  // The transcript has ended without a differing byte: all it has agrees with the dialogue. If it
  // ended but holds bytes beyond `into`, there is a real difference and the kinds below describe
  // it.
  if (m.yoursEnded && m.yours.size() <= m.into) {
    return stops(m, nth);
  }
  const Anchors anchors(m.rules);
  const std::optional<Piece> theirs = kindOfYours(m, anchors);
  const std::string_view line = firstLine(m.yours);
  // A line of no known kind does not enter here: it goes to the switch, where for most kinds it is
  // compared as the dialogue's line in other words.
  if (theirs && *theirs != kind) {
    if (kind == Piece::hash) {
      return hashSentence(m, line, false);
    }
    if (kind == Piece::collision) {
      return collisionSentence(m, line, false);
    }
    // Must stand before the general trace case, which would count trace lines as missing and not
    // mention the repeated COLLISION line.
    if (kind == Piece::trace && *theirs == Piece::collision) {
      const std::string reported =
          "; the dialogue reports the collision once, at its home slot " +
          str(m.home) + ", and then writes a trace line a probe";
      if (nth == 1) {
        return "your transcript has another COLLISION line for " +
               quote(m.word) + " before its first trace line" + reported;
      }
      // nth is not 1 here, so nth - 1 is a probe the learner did trace, and probeText gets a
      // number of at least 1.
      return "your transcript has another COLLISION line for " + quote(m.word) +
             " after " + lines(nth - 1, "trace") + reported + ": its " +
             probeText(m, static_cast<std::int32_t>(nth - 1)) +
             ", so it probes again";
    }
    if (kind == Piece::trace) {
      return traceSentence(m, nth, false, anchors);
    }
    if (auto text = otherLine(m, *theirs)) {
      return *text;
    }
  }
  switch (kind) {
    case Piece::hash:
      return hashSentence(m, line, true);
    case Piece::collision:
      return collisionSentence(m, line, true);
    case Piece::trace:
      // A line that isn't recognised as a trace line counts as not traced, so the sentence speaks
      // of too few trace lines and looks for the slot in the learner's listing.
      return traceSentence(m, nth, theirs == Piece::trace, anchors);
    case Piece::listing:
      return listingSentence(m, line);
    case Piece::loadFactor:
      return loadFactorSentence(m, line);
    case Piece::range:
      return rangeSentence(m, line);
    default:
      break;
  }
  // Reached by the kinds without a value to check, such as the header, the prompt and the last
  // line break.
  return otherText(m);
}

}  // namespace check
