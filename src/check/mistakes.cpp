#include "check/mistakes.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialogue.h"
#include "hashing.h"
#include "io/text.h"
#include "show/working.h"
#include "table.h"

// Each mistake below is written as the few lines that a learner with that
// mistake wrote, in place of the dialogue's own rule. The sentence beside it
// says why it fits, in the numbers of the case.

namespace {

std::string str(std::int64_t value) {
  return std::to_string(value);
}

std::string slotSum(std::int64_t from, std::int64_t offset, std::int32_t M,
                    std::int64_t slot) {
  return "(" + str(from) + " + " + str(offset) + ") mod " + str(M) + " = " +
         str(slot);
}

std::string triangular(std::int64_t n) {
  return str(n) + " x " + str(n + 1) + " / 2 = " + str(n * (n + 1) / 2);
}

// ---------------------------------------------------------------------------
// How a word is hashed.

// [unsigned-bytes] Each byte widened as an unsigned char.
std::uint32_t unsignedBytesFold(std::string_view s) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    sum += std::uint32_t{static_cast<unsigned char>(s[i])} << laneShift(i);
  }
  return sum;
}

std::int32_t unsignedBytesHash(std::string_view s, std::int32_t n) {
  return static_cast<std::int32_t>(unsignedBytesFold(s) %
                                   static_cast<std::uint32_t>(n));
}

// [signed-reduction] The fold kept in an int, and reduced with int % int.
std::int32_t signedReductionHash(std::string_view s, std::int32_t n) {
  return static_cast<std::int32_t>(fold(s)) % n;
}

// [abs-fold] The fold kept in an int, and its magnitude reduced with %, as
// abs() or Math.abs() give it. The magnitude of -2^31 is -2^31 itself, as
// both give it.
std::int32_t magnitude(std::uint32_t folded) {
  const auto asSigned = static_cast<std::int32_t>(folded);
  return asSigned == std::numeric_limits<std::int32_t>::min()
             ? asSigned
             : std::abs(asSigned);
}

std::int32_t absFoldHash(std::string_view s, std::int32_t n) {
  return magnitude(fold(s)) % n;
}

// [unshifted-bytes] The bytes added without their shifts.
std::uint32_t unshiftedFold(std::string_view s) {
  std::uint32_t sum = 0;
  for (const char c : s) {
    sum += signExtend(c);
  }
  return sum;
}

std::int32_t unshiftedBytesHash(std::string_view s, std::int32_t n) {
  return static_cast<std::int32_t>(unshiftedFold(s) %
                                   static_cast<std::uint32_t>(n));
}

// [wide-fold] The sum kept in 64 bits, or in Python's unbounded integers.
std::uint64_t wideFold(std::string_view s) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    sum += std::uint64_t{signExtend(s[i]) << laneShift(i)};
  }
  return sum;
}

std::int32_t wideFoldHash(std::string_view s, std::int32_t n) {
  return static_cast<std::int32_t>(wideFold(s) % static_cast<std::uint64_t>(n));
}

// [code-points] The word's characters, as Python's ord() or Java's charAt()
// give them, in place of its bytes, each given to `each` in turn. A byte
// that is no UTF-8 reads as U+FFFD.
template <typename Each>
void eachCodePoint(std::string_view s, Each each) {
  for (std::size_t i = 0; i < s.size();) {
    const auto byte = static_cast<unsigned char>(s[i]);
    const int length = byte < 0x80   ? 1
                       : byte < 0xC2 ? 0
                       : byte < 0xE0 ? 2
                       : byte < 0xF0 ? 3
                       : byte < 0xF5 ? 4
                                     : 0;
    std::uint32_t point = length == 1 ? byte : byte & (0x7FU >> length);
    bool valid = length > 0 && i + static_cast<std::size_t>(length) <= s.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      valid = (next & 0xC0U) == 0x80U;
      point = point << 6 | (next & 0x3FU);
    }
    if (valid) {
      each(point);
      i += static_cast<std::size_t>(length);
    } else {
      each(std::uint32_t{0xFFFD});
      ++i;
    }
  }
}

std::vector<std::uint32_t> codePoints(std::string_view s) {
  std::vector<std::uint32_t> points;
  eachCodePoint(s, [&points](std::uint32_t point) { points.push_back(point); });
  return points;
}

template <typename Sum>
Sum codePointFold(std::string_view s) {
  Sum sum = 0;
  std::size_t i = 0;
  eachCodePoint(s, [&sum, &i](std::uint32_t point) {
    sum += Sum{point} << laneShift(i++);
  });
  return sum;
}

std::int32_t codePointsHash(std::string_view s, std::int32_t n) {
  return static_cast<std::int32_t>(codePointFold<std::uint32_t>(s) %
                                   static_cast<std::uint32_t>(n));
}

// Java: charAt() in an int, its magnitude reduced with %.
std::int32_t codePointsAbsHash(std::string_view s, std::int32_t n) {
  return magnitude(codePointFold<std::uint32_t>(s)) % n;
}

// Python: ord() and unbounded integers.
std::int32_t codePointsWideHash(std::string_view s, std::int32_t n) {
  return static_cast<std::int32_t>(codePointFold<std::uint64_t>(s) %
                                   static_cast<std::uint64_t>(n));
}

// Java: charAt() in an int, reduced with %.
std::int32_t codePointsSignedHash(std::string_view s, std::int32_t n) {
  return static_cast<std::int32_t>(codePointFold<std::uint32_t>(s)) % n;
}

// The bucket a fold gives, in words: "7627107, and 7627107 mod 10 = 7".
std::string folds(std::uint64_t sum, std::int32_t M) {
  return str(static_cast<std::int64_t>(sum)) + ", and " +
         str(static_cast<std::int64_t>(sum)) + " mod " + str(M) + " = " +
         str(static_cast<std::int64_t>(sum % static_cast<std::uint64_t>(M)));
}

std::string reference(const Scene& s) {
  return "; the dialogue folds " + quote(s.word) + " to " +
         foldShown(homeWorking(s.word, s.M)) + ", which gives " + str(s.home);
}

std::string unsignedBytesWhy(const Scene& s) {
  const auto high = std::find_if(s.word.begin(), s.word.end(),
                                 [](char c) { return (c & 0x80) != 0; });
  const std::uint32_t byte = static_cast<unsigned char>(*high);
  const std::uint32_t sum = unsignedBytesFold(s.word);
  return "byte 0x" + hex32(byte).substr(8) + " was taken as " + hex32(byte) +
         ", not sign-extended to " + hex32(signExtend(*high)) +
         ": that folds the word to " + hex32(sum) + " = " + folds(sum, s.M) +
         reference(s);
}

std::string signedReductionWhy(const Scene& s) {
  const std::uint32_t folded = fold(s.word);
  const auto asSigned = static_cast<std::int32_t>(folded);
  return "the fold " + hex32(folded) + " read as a signed number is " +
         str(asSigned) + ", and " + str(asSigned) + " % " + str(s.M) + " = " +
         str(asSigned % s.M) + "; reduced unsigned, " +
         reductionShown(homeWorking(s.word, s.M)).plain();
}

std::string absFoldWhy(const Scene& s) {
  const std::uint32_t folded = fold(s.word);
  const auto asSigned = static_cast<std::int32_t>(folded);
  const std::int32_t mine = magnitude(folded) % s.M;
  const std::string unsignedly =
      "; the dialogue reduces the fold unsigned: " +
      reductionShown(homeWorking(s.word, s.M)).plain();
  if (magnitude(folded) < 0) {
    return "the fold " + hex32(folded) + " read as a signed number is " +
           str(asSigned) + ", whose abs() is " + str(asSigned) +
           " itself, and " + str(asSigned) + " % " + str(s.M) + " = " +
           str(mine) + unsignedly;
  }
  return "the fold " + hex32(folded) + " read as a signed number is " +
         str(asSigned) + ", and abs(" + str(asSigned) + ") % " + str(s.M) +
         " = " + str(mine) + unsignedly;
}

std::string unshiftedBytesWhy(const Scene& s) {
  const std::uint32_t sum = unshiftedFold(s.word);
  return "the bytes were added without their shifts: the " +
         str(static_cast<std::int64_t>(s.word.size())) +
         " sign-extended bytes add up to " + hex32(sum) + " = " +
         folds(sum, s.M) + reference(s);
}

std::string wideFoldWhy(const Scene& s) {
  return "the fold was kept in more than 32 bits: the sum is " +
         folds(wideFold(s.word), s.M) +
         "; the dialogue's fold wraps modulo 2^32 to " +
         str(std::int64_t{fold(s.word)}) + ", which gives " + str(s.home);
}

std::string pointsOf(std::string_view word) {
  std::vector<std::string> points;
  for (const std::uint32_t point : codePoints(word)) {
    if (point >= 0x80) {
      char text[16];
      std::snprintf(text, sizeof text, "U+%04X", point);
      points.emplace_back(text);
    }
  }
  return listed(points, 4);
}

std::string codePointsWhy(const Scene& s, std::string_view how,
                          std::int64_t bucket) {
  const std::string points = pointsOf(s.word);
  if (points.empty()) {
    // Only beside another mistake: in ASCII, characters are bytes.
    return "the word's characters were folded, not its bytes," +
           std::string(how) + ": it hashes to " + str(bucket) + reference(s);
  }
  return "the word's characters were folded, not its bytes: with " + points +
         " as single values" + std::string(how) + ", it hashes to " +
         str(bucket) + reference(s);
}

// ---------------------------------------------------------------------------
// How a word is probed.

// [square-offsets] Probe n adds n * n to the home bucket.
std::int32_t squareProbing(std::int32_t collisions, std::int32_t M,
                           Output& out) {
  out << traceLine;
  out.flush(Piece::trace);
  return static_cast<std::int32_t>(std::int64_t{collisions} * collisions % M);
}

// [linear-probing] Probe n adds n to the home bucket.
std::int32_t linearProbing(std::int32_t collisions, std::int32_t M,
                           Output& out) {
  out << traceLine;
  out.flush(Piece::trace);
  return collisions % M;
}

// [cumulative-offsets] Probe n adds n(n + 1) / 2 to the slot of the probe
// before it, so that its slot lies the sum of all those offsets from home:
// n(n + 1)(n + 2) / 6.
std::int32_t cumulativeProbing(std::int32_t collisions, std::int32_t M,
                               Output& out) {
  out << traceLine;
  out.flush(Piece::trace);
  const std::int64_t n = collisions;
  return static_cast<std::int32_t>(n * (n + 1) * (n + 2) / 6 % M);
}

// The first probe that a mistaken search sends to another slot than the
// dialogue's, on the table before the word.
struct Stray {
  std::int64_t n = 0;
  std::int64_t from = 0;    // the slot it adds its offset to
  std::int64_t offset = 0;  // the offset it adds
  std::int64_t slot = 0;    // the slot it examined
  std::int64_t right = 0;   // the slot the dialogue examines
};

Stray firstStray(const Scene& s, std::int64_t (*offset)(std::int64_t),
                 bool fromPrevious) {
  const std::int32_t M = s.M;
  std::int64_t slot = s.home;
  for (std::int64_t n = 1; n < probeLimit; ++n) {
    const std::int64_t from = fromPrevious ? slot : s.home;
    const std::int64_t mine = (from + offset(n) % M) % M;
    const std::int64_t right = (s.home + n * (n + 1) / 2 % M) % M;
    if (mine != right) {
      return {n, from, offset(n) % M, mine, right};
    }
    slot = mine;
  }
  return {};
}

std::string cumulativeWhy(const Scene& s) {
  const Stray stray = firstStray(
      s, [](std::int64_t n) { return n * (n + 1) / 2; }, true);
  const std::int32_t M = s.M;
  return "probe " + str(stray.n) + " examined " +
         slotSum(stray.from, stray.offset, M, stray.slot) +
         "; the offset belongs on the home bucket " + str(s.home) + ": " +
         slotSum(s.home, stray.offset, M, stray.right);
}

std::string otherOffsetWhy(const Scene& s, const Stray& stray,
                           const std::string& used) {
  const std::int32_t M = s.M;
  const std::int64_t n = stray.n;
  return "probe " + str(n) + " used the offset " + used + ": " +
         slotSum(s.home, stray.offset, M, stray.slot) + "; its offset is " +
         triangular(n) + ": " +
         slotShown(probeWorking(static_cast<std::int32_t>(n), s.home, M))
             .plain();
}

std::string squareWhy(const Scene& s) {
  const Stray stray = firstStray(
      s, [](std::int64_t n) { return n * n; }, false);
  return otherOffsetWhy(
      s, stray,
      str(stray.n) + " x " + str(stray.n) + " = " + str(stray.n * stray.n));
}

std::string linearWhy(const Scene& s) {
  const Stray stray = firstStray(
      s, [](std::int64_t n) { return n; }, false);
  return otherOffsetWhy(s, stray, str(stray.n));
}

std::string fromZeroWhy(const Scene& s) {
  const std::int32_t M = s.M;
  return "the probe counter started at 0: probe 0 examined the home slot " +
         slotSum(s.home, 0, M, s.home) +
         " again, with a trace line of its own; the dialogue starts at probe "
         "1: " +
         slotShown(probeWorking(1, s.home, M)).plain();
}

std::string counterKeptWhy(const Scene& s) {
  return "the probe counter was not reset for word " + str(s.number) + ", " +
         quote(s.word) +
         ": it went on from where the words before left it; the dialogue "
         "starts every word at probe 1, " +
         slotShown(probeWorking(1, s.home, s.M)).plain();
}

// [collision-per-probe] A collision report for every probe that finds its
// slot taken, naming the word there, or the word in the home slot again.
void reportEveryTaken(const Dialogue& d, std::int32_t /*bucketId*/,
                      std::int32_t newBucketId, Output& out) {
  if (!isFree(d.keys, newBucketId)) {
    out << collisionReport << d.myWord << collidesWith
        << occupant(d.keys, newBucketId) << '\n';
    out.flush(Piece::collision);
  }
}

void reportHomeAgain(const Dialogue& d, std::int32_t bucketId,
                     std::int32_t newBucketId, Output& out) {
  if (!isFree(d.keys, newBucketId)) {
    out << collisionReport << d.myWord << collidesWith
        << occupant(d.keys, bucketId) << '\n';
    out.flush(Piece::collision);
  }
}

// The first probe of the word that finds its slot taken, and the slot.
std::pair<std::int64_t, std::int64_t> firstTaken(const Scene& s) {
  for (std::int64_t n = 1; n < probeLimit; ++n) {
    const std::int64_t slot = (s.home + n * (n + 1) / 2 % s.M) % s.M;
    if (!isFree(s.before.keys, static_cast<std::int32_t>(slot))) {
      return {n, slot};
    }
  }
  return {0, s.home};
}

std::string collisionPerProbeWhy(const Scene& s, bool home) {
  const auto [n, slot] = firstTaken(s);
  const std::string named =
      home ? "the word in the home slot, " +
                 quote(occupant(s.before.keys, s.home))
           : quote(occupant(s.before.keys, static_cast<std::int32_t>(slot)));
  return "your program wrote a collision report again when probe " + str(n) +
         " found slot " + str(slot) + " taken, naming " + named +
         "; the dialogue reports a collision once a word, at its home slot " +
         str(s.home) + ", and then writes one trace line a probe";
}

// [probe-from-zero] The probe counter starts at 0, so that probe 0 examines
// the home slot again.
std::int32_t probeFromZero(const Dialogue& /*d*/) {
  return 0;
}

// [probe-counter-kept] The counter is declared once, before the word loop,
// and goes on from where the word before left it.
std::int32_t counterKept(const Dialogue& d) {
  return d.collisions;
}

// [probe-limit] The limit one probe early or late.
std::int32_t earlyLimit(std::int32_t /*M*/) {
  return probeLimit - 1;
}
std::int32_t lateLimit(std::int32_t /*M*/) {
  return probeLimit + 1;
}

std::string earlyLimitWhy(const Scene& /*s*/) {
  return "your program gave up after " + str(probeLimit - 2) +
         " trace lines; the dialogue writes the trace line of probe " +
         str(probeLimit - 1) + " and gives up when the probe counter reaches " +
         str(probeLimit);
}

std::string lateLimitWhy(const Scene& /*s*/) {
  return "your program wrote a trace line for probe " + str(probeLimit) +
         "; the dialogue gives up when the probe counter reaches " +
         str(probeLimit) + ", after " + str(probeLimit - 1) + " trace lines";
}

// [no-probe-limit] No limit at all, or one at the size of the table.
std::int32_t noLimit(std::int32_t /*M*/) {
  return 0;
}
std::int32_t limitAtSize(std::int32_t M) {
  return M == probeLimit ? 0 : M + 1;
}
std::int32_t limitBelowSize(std::int32_t M) {
  return M;
}

// What a program without the dialogue's limit does once it gives up: goes
// on to the next word, with a message or without.
std::optional<Outcome> goOnWithMessage(const Dialogue& /*d*/, Output& out) {
  out.freeLine("");
  return std::nullopt;
}

std::optional<Outcome> goOnQuietly(const Dialogue& /*d*/, Output& /*out*/) {
  return std::nullopt;
}

// [limit-message-on-stdout] The message written with cout.
std::optional<Outcome> stopOnStdout(const Dialogue& d, Output& out) {
  out.freeLine(limitWords);
  return Outcome{Ending::probeLimit, d.myWord};
}

std::string noLimitWhy(const Scene& s) {
  return "your program went on probing past probe " + str(probeLimit - 1) +
         " for " + quote(s.word) +
         ", which finds no free slot; the dialogue gives up when the probe "
         "counter reaches " +
         str(probeLimit) + ", with its message on standard error";
}

std::string givesUpAtSizeWhy(const Scene& s, std::int64_t probes) {
  return "your program gave up on " + quote(s.word) + " after " + str(probes) +
         (probes == 1 ? " probe" : " probes") +
         ", the size of the table, and went on to the next word; the "
         "dialogue probes until its counter reaches " +
         str(probeLimit) + ", then stops with its message on standard error";
}

// ---------------------------------------------------------------------------
// How the load factor is written.

std::string printed(const char* format, int precision, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, precision, value);
  return text;
}

// The shortest digits that read back as the value, in scientific form, as
// to_chars gives them: of two as short and as near, the even one. Rust takes
// the upper one: 65 / 512 as an f32 is 0.126953125 exactly, which to_chars
// writes 0.12695312 and Rust 0.12695313.
template <typename Real>
std::string shortest(Real value, bool tiesUp = false) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value,
                                 std::chars_format::scientific)
                       .ptr;
  std::string form(text, end);
  if (!tiesUp) {
    return form;
  }
  const std::size_t e = form.find('e');
  std::string digits = form.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  // Every binary fraction ends in decimal: 800 digits hold any float's or
  // double's exact value.
  char exact[1024];
  const auto exactEnd = std::to_chars(exact, exact + sizeof exact, value,
                                      std::chars_format::scientific, 800)
                            .ptr;
  std::string exactDigits(exact, std::find(exact, exactEnd, 'e'));
  exactDigits.erase(std::remove(exactDigits.begin(), exactDigits.end(), '.'),
                    exactDigits.end());
  exactDigits.erase(exactDigits.find_last_not_of('0') + 1);
  // A tie: the exact value lies halfway between the digits and the next
  // ones up, one digit further on.
  if (exactDigits.size() != digits.size() + 1 || exactDigits.back() != '5' ||
      exactDigits.compare(0, digits.size(), digits) != 0) {
    return form;
  }
  int exponent = std::stoi(form.substr(e + 1));
  std::size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') {
    digits[--i] = '0';
  }
  if (i == 0) {
    digits.insert(digits.begin(), '1');
    ++exponent;
  } else {
    ++digits[i - 1];
  }
  digits.erase(std::max<std::size_t>(1, digits.find_last_not_of('0') + 1));
  std::string up = digits.substr(0, 1);
  if (digits.size() > 1) {
    up += "." + digits.substr(1);
  }
  return up + "e" + (exponent < 0 ? "-" : "+") + str(std::abs(exponent));
}

// How a language writes a number by default, from its shortest digits:
// plain from 10^low up to 10^high, with the exponent written otherwise as
// Java writes it (1.0E-5), as Python and Go do (1e-05), as C# does (1E-05)
// or as JavaScript does (1e-7); integral values with ".0" or without.
struct Notation {
  int low;
  int high;
  bool pointZero;      // 1.0, not 1
  char e;              // 'e' or 'E'
  bool padded;         // a sign and at least two exponent digits: e-05
  bool mantissaPoint;  // 1.0E-5, not 1E-5
};

constexpr Notation javaNotation{-3, 7, true, 'E', false, true};
constexpr Notation pythonNotation{-4, 16, true, 'e', true, false};
constexpr Notation javaScriptNotation{-6, 21, false, 'e', false, false};
constexpr Notation goNotation{-4, 21, false, 'e', true, false};
constexpr Notation cSharpNotation{-4, 15, false, 'E', true, false};
// Rust's Display never writes an exponent.
constexpr Notation rustNotation{std::numeric_limits<int>::min(),
                                std::numeric_limits<int>::max(),
                                false,
                                'e',
                                false,
                                false};

// A number from its shortest scientific form, in a language's notation.
std::string languageForm(const std::string& scientific, const Notation& n) {
  const std::size_t e = scientific.find('e');
  std::string digits = scientific.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exponent = std::stoi(scientific.substr(e + 1));
  const std::string integral = n.pointZero ? ".0" : "";
  if (digits == "0") {
    return "0" + integral;
  }
  if (exponent < n.low || exponent >= n.high) {
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) {
      mantissa += "." + digits.substr(1);
    } else if (n.mantissaPoint) {
      mantissa += ".0";
    }
    const std::string sign = exponent < 0 ? "-" : n.padded ? "+" : "";
    const std::string power = str(std::abs(exponent));
    return mantissa + n.e + sign + (n.padded && power.size() < 2 ? "0" : "") +
           power;
  }
  if (exponent < 0) {
    return "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') +
           digits;
  }
  const auto point = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= point) {
    return digits + std::string(point - digits.size(), '0') + integral;
  }
  return digits.substr(0, point) + "." + digits.substr(point);
}

// The default form of a language's number, single or double precision.
struct Language {
  std::string_view name;
  bool single;
  Notation notation;
  bool tiesUp = false;

  std::string text(float used, std::int32_t M) const {
    return languageForm(
        single ? shortest(used / static_cast<float>(M), tiesUp)
               : shortest(static_cast<double>(used) / static_cast<double>(M),
                          tiesUp),
        notation);
  }
};

// In the order they are named where several write the same.
const std::vector<Language>& languages() {
  static const std::vector<Language> all = {
      {"Java's float", true, javaNotation},
      {"Python's float", false, pythonNotation},
      {"Java's double", false, javaNotation},
      {"a JavaScript number", false, javaScriptNotation},
      {"C#'s double", false, cSharpNotation},
      {"C#'s float", true, cSharpNotation},
      {"Go's float64", false, goNotation},
      {"Go's float32", true, goNotation},
      {"Rust's f64", false, rustNotation, true},
      {"Rust's f32", true, rustNotation, true},
  };
  return all;
}

struct LoadFactorForm {
  std::string_view tag;
  std::string name;
  std::function<std::string(float bucketsUsed, std::int32_t M)> text;
  const Language* language = nullptr;  // a language's default form
};

// The languages other than `language` whose default form writes the value
// as it does: "C#'s float, Go's float32 and Rust's f32".
std::string alike(const Language& language, float used, std::int32_t M) {
  const std::string text = language.text(used, M);
  std::vector<std::string> names;
  for (const Language& other : languages()) {
    if (&other != &language && other.text(used, M) == text) {
      names.emplace_back(other.name);
    }
  }
  return listed(names, names.size());
}

std::vector<LoadFactorForm> loadFactorForms() {
  std::vector<LoadFactorForm> forms;
  forms.push_back({"double-load-factor", "", [](float used, std::int32_t M) {
                     return printed(
                         "%.*g", 6,
                         static_cast<double>(used) / static_cast<double>(M));
                   }});
  forms.push_back({"integer-load-factor", "", [](float used, std::int32_t M) {
                     return str(static_cast<std::int64_t>(used) / M);
                   }});
  for (const Language& language : languages()) {
    forms.push_back({"load-factor-format", std::string(language.name),
                     [&language](float used, std::int32_t M) {
                       return language.text(used, M);
                     },
                     &language});
  }
  struct Printf {
    const char* format;
    std::string_view name;
  };
  const Printf notations[] = {
      {"%.*f", "fixed notation"},
      {"%.*e", "scientific notation"},
      {"%.*g", "general notation"},
      {"%#.*g", "general notation with trailing zeros"},
  };
  for (const Printf& notation : notations) {
    for (int precision = 1; precision <= 9; ++precision) {
      if (std::string_view(notation.format) == "%.*g" && precision == 6) {
        continue;  // the dialogue's own form
      }
      // printf's %f and std::to_string() write 6 decimals.
      const bool byDefault =
          std::string_view(notation.format) == "%.*f" && precision == 6;
      forms.push_back(
          {"load-factor-format",
           std::string(notation.name) + " with precision " + str(precision) +
               (byDefault ? ", as printf's %f and std::to_string() write it"
                          : ""),
           [format = notation.format, precision](float used, std::int32_t M) {
             return printed(format, precision,
                            static_cast<double>(used / static_cast<float>(M)));
           }});
    }
  }
  return forms;
}

std::string quotientOf(const Scene& s) {
  return str(static_cast<std::int64_t>(s.before.bucketsUsed) + 1) + " / " +
         str(s.M);
}

std::string rightLoadFactor(const Scene& s) {
  return printed("%.*g", 6,
                 static_cast<double>((s.before.bucketsUsed + 1) /
                                     static_cast<float>(s.M)));
}

// [late-load-factor] The load factor written before the word is counted,
// one insertion behind.
float countedAfter(const Dialogue& d) {
  return d.bucketsUsed - 1;
}

std::string lateLoadFactorWhy(const Scene& s) {
  const auto before = static_cast<std::int64_t>(s.before.bucketsUsed);
  return "the load factor was written before word " + str(s.number) + ", " +
         quote(s.word) + ", was counted: it shows " + str(before) + " / " +
         str(s.M) + "; the dialogue counts the insertion first and writes " +
         quotientOf(s) + " = " + rightLoadFactor(s);
}

Variant loadFactorVariant(const LoadFactorForm& form) {
  Variant v;
  v.tags = {form.tag};
  v.rule = "load factor";
  const auto text = form.text;
  v.apply = [text](Rules& rules) {
    rules.loadFactor = [text](Output& out, float bucketsUsed, std::int32_t M) {
      out << loadFactorReport << text(bucketsUsed, M) << '\n';
      out.flush(Piece::loadFactor);
    };
  };
  const std::string name = form.name;
  const std::string_view tag = form.tag;
  const Language* language = form.language;
  v.why = [text, name, tag, language](const Scene& s) {
    const std::string yours = text(s.counted, s.M);
    const std::string right = rightLoadFactor(s);
    // Where the count is the dialogue's own, the quotient is the same.
    const std::string written =
        str(static_cast<std::int64_t>(s.counted)) + " / " + str(s.M);
    if (tag == "double-load-factor" || tag == "integer-load-factor") {
      return written +
             (tag == "double-load-factor"
                  ? " was divided in double precision, which prints "
                  : " was divided as whole numbers, which gives ") +
             yours + "; the dialogue divides " +
             (written == quotientOf(s) ? "" : quotientOf(s) + " ") +
             "in single precision (float), which prints " + right;
    }
    const std::string dialogue =
        written == quotientOf(s)
            ? "; the dialogue writes it in the stream's default form, " + right
            : "; the dialogue writes " + quotientOf(s) +
                  " in the stream's default form, " + right;
    if (language != nullptr) {
      const std::string others = alike(*language, s.counted, s.M);
      return "the load factor " + written + " is written as " + yours +
             ", the default form of " + name +
             (others.empty() ? ""
              : others.find(" and ") == std::string::npos
                  ? " (so does " + others + ", for this value)"
                  : " (so do " + others + ", for this value)") +
             dialogue;
    }
    return "the load factor " + written + " is written as " + yours + ", in " +
           name + dialogue;
  };
  return v;
}

// ---------------------------------------------------------------------------
// How a word is read.

// [skipped-duplicates] A word that the table holds is skipped, before its
// hash is reported or after, with a message of the program's own or
// without.
bool skipsRepeat(const Dialogue& d, Output& /*out*/, bool hashed) {
  return !hashed && holds(d.keys, d.myWord);
}

bool skipsRepeatWithMessage(const Dialogue& d, Output& out, bool hashed) {
  if (!skipsRepeat(d, out, hashed)) {
    return false;
  }
  out.freeLine("");
  return true;
}

bool skipsHashedRepeat(const Dialogue& d, Output& out, bool hashed) {
  return skipsRepeat(d, out, !hashed);
}

bool skipsHashedRepeatWithMessage(const Dialogue& d, Output& out, bool hashed) {
  return skipsRepeatWithMessage(d, out, !hashed);
}

// [lower-cased] Each word lower-cased as it is read.
bool readLowerCased(Input& in, std::string& myWord) {
  if (!readToken(in, myWord)) {
    return false;
  }
  for (char& c : myWord) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return true;
}

// [line-words] Each word read as a whole line, as getline() does: the first
// one is what follows the size on its line, often nothing.
bool readLine(Input& in, std::string& myWord) {
  if (in.peek() < 0) {
    return false;
  }
  myWord.clear();
  in.readLine(myWord);
  return true;
}

// The same as Python's input(), after the size was read as a line of its
// own.
bool readWholeLine(Input& in, std::string& myWord) {
  const std::uint64_t at = in.offset();
  if (at > 0 && in.source().at(at - 1) != '\n') {
    for (int c = in.get(); c >= 0 && c != '\n'; c = in.get()) {
    }
  }
  return readLine(in, myWord);
}

// [size-line-ignored] The rest of the size's line thrown away, as
// cin.ignore() or Scanner's nextLine() throw it away, before the first word
// is read: the word in hand is empty until then.
bool readPastSizeLine(Input& in, std::string& myWord) {
  if (myWord.empty()) {
    for (int c = in.get(); c >= 0 && c != '\n'; c = in.get()) {
    }
  }
  return readToken(in, myWord);
}

std::string sizeLineIgnoredWhy(const Scene& s) {
  // The size's line, from the end of the size.
  std::string rest;
  if (s.input != nullptr) {
    Input in(*s.input);
    skipSpace(in);
    while (in.peek() >= 0 && !isSpace(in.peek())) {
      in.get();
    }
    for (int c = in.get(); c >= 0 && c != '\n'; c = in.get()) {
      rest += static_cast<char>(c);
    }
  }
  // Its first word, which the dialogue takes as word 1.
  constexpr std::string_view blanks = " \t\r\v\f";
  const std::size_t start = rest.find_first_not_of(blanks);
  const std::string first =
      start == std::string::npos
          ? std::string()
          : rest.substr(start, rest.find_first_of(blanks, start) - start);
  return "your program threw away the rest of the size's line, " + quote(rest) +
         ", with the words on it; the dialogue reads the words from where "
         "the size ends, and takes " +
         quote(first) + " as word 1";
}

std::string lineWordsWhy(const Scene& s,
                         bool (*read)(Input& in, std::string& line)) {
  std::string line;
  if (s.input != nullptr) {
    Input in(*s.input);
    in.seek(s.inputAt);
    read(in, line);
  }
  const std::string what =
      line.empty() ? "an empty line" : "the line " + quote(line);
  return "your program read " + what +
         " as its word; the dialogue reads a word as a token, skipping "
         "whitespace and line breaks, and takes " +
         quote(s.word);
}

// ---------------------------------------------------------------------------
// What the reports say.

// [wrong-occupant] The collision report names another word.
std::string_view newWordNamed(const Dialogue& d, std::int32_t /*bucketId*/) {
  return d.myWord;
}
std::string_view previousWordNamed(const Dialogue& d,
                                   std::int32_t /*bucketId*/) {
  return d.previousWord;
}

std::string wrongOccupantWhy(const Scene& s, std::string_view named,
                             std::string_view which) {
  return "the collision report names " + quote(named) + ", " +
         std::string(which) + "; the word in the home slot " + str(s.home) +
         " is " + quote(occupant(s.before.keys, s.home));
}

// [table-size] A table of another size than the one read: rounded up to a
// power of two, or to a prime.
std::int32_t powerOfTwoAtLeast(std::int32_t M) {
  std::int64_t size = 1;
  while (size < M) {
    size *= 2;
  }
  return size > std::numeric_limits<std::int32_t>::max()
             ? M
             : static_cast<std::int32_t>(size);
}

// Whether n, at least 2, is a prime.
bool isPrime(std::int64_t n) {
  for (std::int64_t d = 2; d * d <= n; ++d) {
    if (n % d == 0) {
      return false;
    }
  }
  return true;
}

std::int32_t primeAtLeast(std::int32_t M) {
  std::int64_t size = std::max<std::int64_t>(M, 2);
  while (!isPrime(size)) {
    ++size;
  }
  return size > std::numeric_limits<std::int32_t>::max()
             ? M
             : static_cast<std::int32_t>(size);
}

// How a table size stands to the size read.
std::string sizeFrom(std::int64_t size, std::int32_t M) {
  if (size == powerOfTwoAtLeast(M)) {
    return "the next power of two from the size read, " + str(M);
  }
  if (size == primeAtLeast(M)) {
    return "the next prime from the size read, " + str(M);
  }
  if (size == 2 * std::int64_t{M}) {
    return "twice the size read, " + str(M);
  }
  return "not of the size read, " + str(M);
}

std::string tableSizeWhy(const Scene& s, std::int64_t size) {
  return "your program made its table of " + str(size) + " slots, " +
         sizeFrom(size, s.M) + ": its range line ends in " + str(size - 1) +
         " and its listing has " + str(size) +
         " slots; the dialogue's table has the size read, with buckets 0 to " +
         str(s.M - 1);
}

Variant tableSize(std::int32_t size) {
  Variant v;
  v.tags = {"table-size"};
  v.rule = "size";
  v.apply = [size](Rules& rules) {
    rules.tableSize = [size](std::int32_t /*M*/) { return size; };
  };
  v.why = [size](const Scene& s) { return tableSizeWhy(s, size); };
  return v;
}

// [range-size] The range line shows M.
std::int32_t sizeAsHighest(std::int32_t M) {
  return M;
}

// ---------------------------------------------------------------------------
// Rewritten texts.

Variant rewriting(std::string_view tag, std::string rule,
                  const std::vector<Rewrite>& rewrites,
                  const std::string& why) {
  Variant v;
  v.tags = {tag};
  v.rule = std::move(rule);
  v.apply = [rewrites](Rules& rules) {
    rules.rewrites.insert(rules.rewrites.end(), rewrites.begin(),
                          rewrites.end());
  };
  v.why = [why](const Scene& /*s*/) { return why; };
  return v;
}

Variant ruled(std::string_view tag, std::string rule,
              std::function<void(Rules&)> apply,
              std::function<std::string(const Scene&)> why) {
  return {{tag}, std::move(rule), std::move(apply), std::move(why)};
}

std::vector<Variant> makeCatalogue() {
  using W = Rewrite::Where;
  std::vector<Variant> all;
  const auto hashed = [](std::int32_t (*hash)(std::string_view, std::int32_t)) {
    return [hash](Rules& rules) { rules.hash = hash; };
  };
  all.push_back(ruled("unsigned-bytes", "hash", hashed(unsignedBytesHash),
                      unsignedBytesWhy));
  all.push_back(ruled("signed-reduction", "hash", hashed(signedReductionHash),
                      signedReductionWhy));
  all.push_back(ruled("unshifted-bytes", "hash", hashed(unshiftedBytesHash),
                      unshiftedBytesWhy));
  all.push_back(ruled("wide-fold", "hash", hashed(wideFoldHash), wideFoldWhy));
  all.push_back(
      ruled("code-points", "hash", hashed(codePointsHash), [](const Scene& s) {
        return codePointsWhy(s, "", codePointsHash(s.word, s.M));
      }));
  all.push_back({{"code-points", "wide-fold"},
                 "hash",
                 hashed(codePointsWideHash),
                 [](const Scene& s) {
                   return codePointsWhy(s, " in a sum of more than 32 bits",
                                        codePointsWideHash(s.word, s.M));
                 }});
  all.push_back({{"code-points", "signed-reduction"},
                 "hash",
                 hashed(codePointsSignedHash),
                 [](const Scene& s) {
                   return codePointsWhy(s, " in an int reduced with %",
                                        codePointsSignedHash(s.word, s.M));
                 }});

  all.push_back(ruled("abs-fold", "hash", hashed(absFoldHash), absFoldWhy));
  all.push_back({{"code-points", "abs-fold"},
                 "hash",
                 hashed(codePointsAbsHash),
                 [](const Scene& s) {
                   return codePointsWhy(
                       s, " in an int whose abs() was reduced with %",
                       codePointsAbsHash(s.word, s.M));
                 }});

  const auto probed =
      [](std::int32_t (*probe)(std::int32_t, std::int32_t, Output&)) {
        return [probe](Rules& rules) { rules.probe = probe; };
      };
  all.push_back(ruled("cumulative-offsets", "probe", probed(cumulativeProbing),
                      cumulativeWhy));
  all.push_back(
      ruled("square-offsets", "probe", probed(squareProbing), squareWhy));
  all.push_back(
      ruled("linear-probing", "probe", probed(linearProbing), linearWhy));
  all.push_back(ruled(
      "probe-from-zero", "counter",
      [](Rules& rules) { rules.startCounter = probeFromZero; }, fromZeroWhy));
  all.push_back(ruled(
      "probe-counter-kept", "counter",
      [](Rules& rules) { rules.startCounter = counterKept; }, counterKeptWhy));
  all.push_back(ruled(
      "probe-limit", "limit", [](Rules& rules) { rules.limit = earlyLimit; },
      earlyLimitWhy));
  all.push_back(ruled(
      "probe-limit", "limit", [](Rules& rules) { rules.limit = lateLimit; },
      lateLimitWhy));
  all.push_back(ruled(
      "no-probe-limit", "limit", [](Rules& rules) { rules.limit = noLimit; },
      noLimitWhy));
  for (const bool quietly : {false, true}) {
    for (const bool below : {false, true}) {
      all.push_back(ruled(
          "no-probe-limit", "limit",
          [quietly, below](Rules& rules) {
            rules.limit = below ? limitBelowSize : limitAtSize;
            rules.giveUp = quietly ? goOnQuietly : goOnWithMessage;
          },
          [below](const Scene& s) {
            return givesUpAtSizeWhy(s, below ? s.M - 1 : s.M);
          }));
    }
  }
  all.push_back(ruled(
      "limit-message-on-stdout", "at limit",
      [](Rules& rules) { rules.giveUp = stopOnStdout; },
      [](const Scene& s) {
        return "your program wrote its message for " + quote(s.word) +
               " on standard output; the dialogue writes it on standard "
               "error, so that the transcript ends with the last trace line";
      }));
  for (const auto skips : {skipsRepeat, skipsRepeatWithMessage,
                           skipsHashedRepeat, skipsHashedRepeatWithMessage}) {
    all.push_back(ruled(
        "skipped-duplicates", "repeats",
        [skips](Rules& rules) { rules.skips = skips; },
        [](const Scene& s) {
          std::int32_t copy = 0;
          while (copy < s.before.M &&
                 (isFree(s.before.keys, copy) ||
                  occupant(s.before.keys, copy) != s.word)) {
            ++copy;
          }
          return "word " + str(s.number) + ", " + quote(s.word) +
                 ", is in slot " + str(copy) +
                 " already, and your program skipped it; the dialogue does "
                 "not look for repeated words: it hashes this one, collides "
                 "with its copy and stores it again";
        }));
  }
  all.push_back(ruled(
      "lower-cased", "read",
      [](Rules& rules) { rules.readWord = readLowerCased; },
      [](const Scene& s) {
        std::string lower(s.word);
        for (char& c : lower) {
          c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return "your program lower-cased " + quote(s.word) + " to " +
               quote(lower) + "; the dialogue keeps a word as it was typed";
      }));
  for (const auto read : {readLine, readWholeLine}) {
    all.push_back(ruled(
        "line-words", "read", [read](Rules& rules) { rules.readWord = read; },
        [read](const Scene& s) { return lineWordsWhy(s, read); }));
  }
  all.push_back(ruled(
      "size-line-ignored", "read",
      [](Rules& rules) { rules.readWord = readPastSizeLine; },
      sizeLineIgnoredWhy));
  all.back().latent = true;
  all.push_back(ruled(
      "range-size", "range",
      [](Rules& rules) { rules.highestBucket = sizeAsHighest; },
      [](const Scene& s) {
        return "the range line shows the size, " + str(s.M) +
               "; the buckets run from 0 to M - 1 = " + str(s.M - 1);
      }));
  // The check takes the size from the transcript.
  all.push_back(ruled(
      "table-size", "size",
      [](Rules& rules) { rules.tableSize = powerOfTwoAtLeast; },
      [](const Scene& s) { return tableSizeWhy(s, powerOfTwoAtLeast(s.M)); }));
  all.back().searched = false;
  all.push_back(ruled(
      "hash-after-probes", "order",
      [](Rules& rules) {
        rules.reportHome = reportNothing;
        rules.reportSlot = reportHash;
      },
      [](const Scene& s) {
        const std::string dialogue =
            "; the dialogue reports the home bucket, " + str(s.home) +
            ", before the collision report";
        if (s.slot < 0) {
          return "your program reports the hash after the probes, with the "
                 "slot where the word went, so it wrote none for " +
                 quote(s.word) + ", which found no free slot" + dialogue;
        }
        return "your program reported the hash after the probes, with the "
               "slot where the word went, " +
               str(s.slot) + dialogue;
      }));
  all.push_back(ruled(
      "wrong-occupant", "named",
      [](Rules& rules) { rules.named = newWordNamed; },
      [](const Scene& s) {
        return wrongOccupantWhy(s, s.word, "the new word itself");
      }));
  all.push_back(ruled(
      "wrong-occupant", "named",
      [](Rules& rules) { rules.named = previousWordNamed; },
      [](const Scene& s) {
        return wrongOccupantWhy(s, s.before.myWord, "the word read before it");
      }));
  all.push_back(ruled(
      "collision-per-probe", "every probe",
      [](Rules& rules) { rules.reportProbed = reportEveryTaken; },
      [](const Scene& s) { return collisionPerProbeWhy(s, false); }));
  all.push_back(ruled(
      "collision-per-probe", "every probe",
      [](Rules& rules) { rules.reportProbed = reportHomeAgain; },
      [](const Scene& s) { return collisionPerProbeWhy(s, true); }));
  for (const LoadFactorForm& form : loadFactorForms()) {
    all.push_back(loadFactorVariant(form));
  }
  all.push_back(ruled(
      "late-load-factor", "count",
      [](Rules& rules) { rules.counted = countedAfter; }, lateLoadFactorWhy));

  all.push_back(rewriting(
      "missing-blank-line", "text:prompt",
      {{Piece::prompt, "\nEnter", "Enter", W::first}},
      "the word prompt begins with a line break, which leaves a blank line "
      "before it: write " +
          quote(wordPrompt)));
  const std::string promptBreak =
      "a line break follows the prompt: it waits on its own line, so write it "
      "without endl or '\\n', and flush it";
  all.push_back(rewriting("prompt-line-break", "after prompt",
                          {{Piece::header, "etc.): ", "etc.): \n", W::last},
                           {Piece::prompt, "insert: ", "insert: \n", W::last}},
                          promptBreak));
  all.push_back(rewriting("prompt-line-break", "after prompt",
                          {{Piece::prompt, "insert: ", "insert: \n", W::last}},
                          promptBreak));
  all.push_back(rewriting("prompt-line-break", "after prompt",
                          {{Piece::header, "etc.): ", "etc.): \n", W::last}},
                          promptBreak));
  const auto missing = [](std::string_view text) {
    return "a space is missing at the end of " + quote(text) +
           ": the dialogue ends it in a space";
  };
  all.push_back(rewriting("trailing-space", "text:trace",
                          {{Piece::trace, "... \n", "...\n", W::last}},
                          missing("probing after collision... ")));
  all.push_back(rewriting("trailing-space", "text:prompt",
                          {{Piece::prompt, "insert: ", "insert:", W::last}},
                          missing("Enter a key word to insert: ")));
  all.push_back(rewriting("trailing-space", "text:header",
                          {{Piece::header, "etc.): ", "etc.):", W::last}},
                          missing(sizePrompt)));
  for (const Piece piece : {Piece::range, Piece::hash, Piece::loadFactor}) {
    all.push_back(rewriting(
        "trailing-space", "text:" + str(static_cast<int>(piece)),
        {{piece, "\n", " \n", W::last}},
        "a space too many at the end of the line: the dialogue ends it "
        "with the number"));
  }
  all.push_back(rewriting(
      "trailing-space", "stripped", {{std::nullopt, " \n", "\n", W::all}},
      "every line has lost the spaces at its end, as a copy from a "
      "terminal loses them: the dialogue ends the trace line and the "
      "listing in a space; send your program's output to a file instead"));
  all.push_back(rewriting("crlf", "line ends",
                          {{std::nullopt, "\n", "\r\n", W::all}},
                          "your lines end in \\r\\n; the dialogue ends them in "
                          "\\n alone"));
  all.push_back(ruled(
      "echoed-input", "echo", [](Rules& rules) { rules.echo = true; },
      [](const Scene& /*s*/) {
        return std::string(
            "the transcript holds the input after the prompt, as a terminal "
            "echoes what is typed: send your program's output to a file "
            "(./mine < INPUT > mine.txt) instead of copying the terminal");
      }));
  all.push_back(rewriting(
      "separators", "separators", {{Piece::listing, ", ", ",", W::all}},
      "the listing separates the slots with \",\"; the dialogue writes \", "
      "\", a comma and a space"));
  all.push_back(rewriting(
      "separators", "separators", {{Piece::listing, ", \n", "\n", W::last}},
      "the listing lacks the separator after the last slot: every slot, the "
      "last one too, is followed by \", \""));
  all.push_back(rewriting(
      "separators", "separators",
      {{Piece::listing, ", \n", "\n", W::last},
       {Piece::listing, ", ", ",", W::all}},
      "the listing joins the slots with \",\", as \",\".join() does: the "
      "dialogue follows every slot, the last one too, by \", \", a comma "
      "and a space"));
  all.push_back(ruled(
      "separators", "separators",
      [](Rules& rules) {
        rules.rewrites.push_back({Piece::listing, "\n", ", \n", W::last});
      },
      [](const Scene& s) {
        return "the listing has a separator too many: a table of " + str(s.M) +
               " slots has " + str(s.M) + " of them";
      }));
  all.push_back(ruled(
      "lost-output", "buffer",
      [](Rules& rules) { rules.buffer = std::size_t{4096}; },
      [](const Scene& /*s*/) {
        // The check tells where the output stops itself.
        return std::string();
      }));
  all.push_back(rewriting(
      "byte-order-mark", "bom", {{Piece::header, "", "\xEF\xBB\xBF", W::first}},
      "the transcript begins with a byte-order mark, EF BB BF, which your "
      "program did not write: an editor or a shell added it; save the "
      "output as UTF-8 without a BOM"));
  return all;
}

std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const std::vector<Variant>& catalogue() {
  static const std::vector<Variant> all = makeCatalogue();
  return all;
}

std::optional<Variant> textVariant(Piece piece, std::string_view text,
                                   std::string_view yours) {
  if (yours == text || yours.size() > 2 * text.size() + 8 ||
      distance(text, yours) > std::max<std::size_t>(3, text.size() / 3)) {
    return std::nullopt;
  }
  std::string why = "the dialogue writes " + quote(text, 80) + " here";
  if (text.find("Quadratdic") != text.npos &&
      yours.find("Quadratic") != yours.npos) {
    why += " (\"Quadratdic\" is the banner's own spelling)";
  }
  return rewriting(
      "text", "text:" + std::string(text),
      {{piece, std::string(text), std::string(yours), Rewrite::Where::first}},
      why);
}

std::vector<Variant> tableSizes(std::string_view start, std::int32_t M) {
  std::vector<Variant> found;
  const std::size_t range = start.find(rangeReport);
  if (range == start.npos || M <= 0) {
    return found;
  }
  std::size_t at = range + rangeReport.size();
  std::int64_t highest = 0;
  const std::size_t digits = at;
  while (at < start.size() && start[at] >= '0' && start[at] <= '9' &&
         highest <= 2 * std::int64_t{M}) {
    highest = highest * 10 + (start[at++] - '0');
  }
  if (at == digits) {
    return found;
  }
  // The first listing: the first line after the range line that ends in a
  // separator. It has a comma for every slot, or one too many.
  std::optional<std::int64_t> commas;
  for (std::size_t line = start.find('\n', at); line != start.npos;) {
    const std::size_t next = start.find('\n', line + 1);
    if (next == start.npos) {
      break;
    }
    std::string_view text = start.substr(line + 1, next - line - 1);
    if (text.ends_with('\r')) {
      text.remove_suffix(1);
    }
    if (text.ends_with(',') || text.ends_with(", ")) {
      commas = std::count(text.begin(), text.end(), ',');
      break;
    }
    line = next;
  }
  for (const std::int64_t size : {highest + 1, highest}) {
    const bool listed = !commas || *commas == size || *commas == size + 1;
    if (size >= 1 && size != M && size <= 2 * std::int64_t{M} && listed) {
      found.push_back(tableSize(static_cast<std::int32_t>(size)));
    }
  }
  return found;
}

Variant pastedLine(std::string_view line) {
  return rewriting(
      "pasted-line", "pasted line",
      {{Piece::header, "", std::string(line) + "\n", Rewrite::Where::first}},
      "the transcript begins with " + quote(line, 60) +
          ", a line that no program writes: it looks like a shell prompt "
          "copied from the terminal; send the output to a file instead");
}

std::optional<std::string> withMistakes(std::string_view tags, Rules& rules) {
  std::vector<std::string> taken;
  while (!tags.empty()) {
    const std::size_t comma = tags.find(',');
    const std::string_view tag = tags.substr(0, comma);
    tags.remove_prefix(comma == tags.npos ? tags.size() : comma + 1);
    const auto& all = catalogue();
    const auto found =
        std::find_if(all.begin(), all.end(), [tag](const Variant& v) {
          return v.tags.size() == 1 && v.tags[0] == tag;
        });
    if (found == all.end()) {
      return "unknown mistake '" + visible(tag) +
             "': the manual page lists the known ones";
    }
    if (std::find(taken.begin(), taken.end(), found->rule) != taken.end()) {
      return "mistake '" + std::string(tag) +
             "' replaces a rule that another one named replaces too";
    }
    taken.push_back(found->rule);
    found->apply(rules);
  }
  return std::nullopt;
}

std::optional<std::string> signedCrash(std::int64_t number,
                                       std::string_view word, std::int32_t M) {
  const std::uint32_t folded = fold(word);
  const auto asSigned = static_cast<std::int32_t>(folded);
  if (asSigned % M >= 0) {
    return std::nullopt;
  }
  return "word " + str(number) + ", " + quote(word) +
         ", would crash a program that reduces its fold as a signed number: "
         "the fold " +
         hex32(folded) + " read as a signed number is " + str(asSigned) +
         ", and " + str(asSigned) + " % " + str(M) + " = " + str(asSigned % M) +
         ", an index outside the table";
}

bool rewrites(const std::vector<Rewrite>& rewrites, Piece piece) {
  return std::any_of(
      rewrites.begin(), rewrites.end(),
      [piece](const Rewrite& r) { return !r.piece || *r.piece == piece; });
}

namespace {

// The rewrites that apply to a kind of piece, in the order they are made:
// those of that kind first, then those of every piece, such as the line
// ends.
std::vector<const Rewrite*> applying(const std::vector<Rewrite>& rewrites,
                                     Piece piece) {
  std::vector<const Rewrite*> ordered;
  for (const Rewrite& r : rewrites) {
    if (r.piece == piece) {
      ordered.push_back(&r);
    }
  }
  for (const Rewrite& r : rewrites) {
    if (!r.piece) {
      ordered.push_back(&r);
    }
  }
  return ordered;
}

// Whether the rewrite drops the second byte of every pair, as ", " becomes
// ",".
bool dropsPairs(const Rewrite& r) {
  return r.where == Rewrite::Where::all && r.from.size() == 2 &&
         r.to.size() == 1 && r.to[0] == r.from[0];
}

// Where the last match of `from` (not empty) in `text` begins, or npos: a
// long piece is looked through for the first byte of a match, not compared
// at every offset.
std::size_t lastMatch(std::string_view text, std::string_view from) {
  std::size_t end = text.size();
  while (end >= from.size()) {
    const void* first =
        memrchr(text.data(), from.front(), end - from.size() + 1);
    if (first == nullptr) {
      break;
    }
    const auto at =
        static_cast<std::size_t>(static_cast<const char*>(first) - text.data());
    if (text.substr(at).starts_with(from)) {
      return at;
    }
    end = at + from.size() - 1;
  }
  return text.npos;
}

// Writes `in` with the second byte of each pair `first second` dropped, a
// byte at a time: a listing holds a separator every two bytes, too many to
// look for one by one. Every byte is written, and the pointer moves on past
// those kept. Runs of empty slots, eight or four pairs at a time, give as
// many bytes. `previous` carries the last byte from one part of a text to
// the next; gives where the writing stopped.
char* dropPairs(std::string_view in, char first, char second, char& previous,
                char* to) {
  const char pairs[8] = {first, second, first, second,
                         first, second, first, second};
  const char firsts[8] = {first, first, first, first,
                          first, first, first, first};
  std::uint64_t run = 0;
  std::memcpy(&run, pairs, sizeof run);
  const auto pairsAt = [run](const char* at) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes == run;
  };
  const bool runs = first != second;
  const char* p = in.data();
  const char* const end = p + in.size();
  while (p < end) {
    if (runs && end - p >= 8 && pairsAt(p)) {
      for (; end - p >= 16 && pairsAt(p) && pairsAt(p + 8); p += 16) {
        to = std::copy_n(firsts, 8, to);
      }
      for (; end - p >= 8 && pairsAt(p); p += 8) {
        to = std::copy_n(firsts, 4, to);
      }
      previous = '\0';
      continue;
    }
    const bool dropped = *p == second && previous == first;
    *to = *p;
    to += dropped ? 0 : 1;
    previous = dropped ? '\0' : *p;
    ++p;
  }
  return to;
}

std::string_view applied(const std::vector<const Rewrite*>& ordered,
                         std::string_view bytes) {
  // Each rewrite reads the text as it stands and writes it anew into the
  // other of two buffers, kept from call to call: a listing is rewritten
  // after every insertion, and fresh buffers of its size would be fresh
  // pages each time. A buffer that must grow is made anew, a quarter larger
  // than asked, with nothing copied or cleared that is then written over.
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  static Buffer buffers[2];
  std::size_t next = 0;
  std::string_view text = bytes;
  const auto room = [&next](std::size_t size) {
    Buffer& out = buffers[next];
    if (out.size < size) {
      out.size = size + size / 4;
      out.bytes.reset();
      out.bytes = std::make_unique_for_overwrite<char[]>(out.size);
    }
    return out.bytes.get();
  };
  const auto done = [&](const char* end) {
    const char* begin = buffers[next].bytes.get();
    text = std::string_view(begin, static_cast<std::size_t>(end - begin));
    next ^= 1U;
  };
  for (std::size_t k = 0; k < ordered.size(); ++k) {
    const Rewrite& r = *ordered[k];
    const std::string_view from = r.from;
    if (from.empty() || r.where != Rewrite::Where::all) {
      const std::size_t at = from.empty() ? 0
                             : r.where == Rewrite::Where::last
                                 ? text.rfind(from)
                                 : text.find(from);
      if (at == text.npos) {
        continue;
      }
      const std::string_view parts[] = {text.substr(0, at), r.to,
                                        text.substr(at + from.size())};
      char* to = room(text.size() - from.size() + r.to.size());
      if (k + 1 < ordered.size() && dropsPairs(*ordered[k + 1])) {
        // The pairs dropped next, as when the slots are joined, are dropped
        // from the three parts where they lie.
        const std::string_view pair = ordered[++k]->from;
        char previous = '\0';
        for (const std::string_view part : parts) {
          to = dropPairs(part, pair[0], pair[1], previous, to);
        }
      } else {
        for (const std::string_view part : parts) {
          to = std::copy(part.begin(), part.end(), to);
        }
      }
      done(to);
      continue;
    }
    if (dropsPairs(r)) {
      char previous = '\0';
      done(dropPairs(text, from[0], from[1], previous, room(text.size())));
      continue;
    }
    // Every match. A text that grows is measured first, to take no more
    // room than it needs.
    std::size_t size = text.size();
    if (r.to.size() > from.size()) {
      for (std::size_t at = text.find(from); at != text.npos;
           at = text.find(from, at + from.size())) {
        size += r.to.size() - from.size();
      }
    }
    char* to = room(size);
    const char* p = text.data();
    const char* const end = p + text.size();
    // The runs between matches are copied whole.
    while (p < end) {
      const auto* match = static_cast<const char*>(
          std::memchr(p, from[0], static_cast<std::size_t>(end - p)));
      const char* const stop = match == nullptr ? end : match;
      to = std::copy(p, stop, to);
      p = stop;
      if (p == end) {
        break;
      }
      if (static_cast<std::size_t>(end - p) >= from.size() &&
          std::string_view(p, from.size()) == from) {
        to = std::copy(r.to.begin(), r.to.end(), to);
        p += from.size();
      } else {
        *to++ = *p++;
      }
    }
    done(to);
  }
  return text;
}

}  // namespace

std::string_view rewritten(const std::vector<Rewrite>& rewrites, Piece piece,
                           std::string_view bytes) {
  return applied(applying(rewrites, piece), bytes);
}

std::optional<std::string_view> rewrittenHead(
    const std::vector<Rewrite>& rewrites, Piece piece, std::string_view bytes,
    std::size_t head) {
  std::vector<const Rewrite*> ordered = applying(rewrites, piece);
  const auto ofLast = [](const Rewrite* r) {
    return r->where == Rewrite::Where::last && !r->from.empty();
  };
  // A rewrite of the last match that is made first finds it in the piece as
  // written: where that lies past the head, or nowhere, the head is as it
  // was.
  if (!ordered.empty() && ofLast(ordered.front())) {
    const std::size_t at = bytes.rfind(ordered.front()->from);
    if (at != bytes.npos && at < head) {
      return std::nullopt;
    }
    ordered.erase(ordered.begin());
  }
  // Any later one may find a match in the head where the whole piece has
  // one further on.
  if (std::any_of(ordered.begin(), ordered.end(), ofLast)) {
    return std::nullopt;
  }
  return applied(ordered, bytes.substr(0, head));
}

void BufferedOutput::release() {
  if (!held_.empty()) {
    to_.flush(Piece::message, held_);
    held_.clear();
  }
}

void BufferedOutput::send(Piece piece, std::string_view bytes) {
  held_.append(bytes);
  // A read flushes the buffer, and so does the end of the dialogue.
  if (piece == Piece::header || piece == Piece::prompt || piece == Piece::end) {
    release();
    return;
  }
  // A full buffer leaves when the next byte comes.
  std::size_t sent = 0;
  while (held_.size() - sent > size_) {
    to_.flush(piece, std::string_view(held_).substr(sent, size_));
    sent += size_;
  }
  held_.erase(0, sent);
}

// Sizes in a sentence: "4096", "4096 or 8192".
std::string sizes(const std::vector<std::uint64_t>& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += (i == 0                   ? ""
             : i + 1 == values.size() ? " or "
                                      : ", ") +
            str(static_cast<std::int64_t>(values[i]));
  }
  return text;
}

std::string lostOutputWhy(const LostEnd& end) {
  return "your transcript stops " + end.stops + ", " +
         std::to_string(end.lost) +
         " bytes before the probe limit, where the dialogue stops; a "
         "program stops there whose output " +
         end.since + " waits in a buffer of " + sizes(end.blocks) +
         " bytes and that ends with abort() or a failed assert(): what its "
         "buffer holds is lost. Flush the output before stopping "
         "(std::flush, fflush(stdout)), or stop with exit(1), which flushes "
         "it";
}

void RewritingOutput::send(Piece piece, std::string_view bytes) {
  if (!rewrites(rewrites_, piece)) {
    to_.flush(piece, bytes);
    return;
  }
  to_.flush(piece, rewritten(rewrites_, piece, bytes));
}

void RewritingOutput::sendParts(Piece piece,
                                std::span<const std::string_view> parts) {
  if (!rewrites(rewrites_, piece)) {
    to_.flush(piece, parts);
    return;
  }
  Output::sendParts(piece, parts);
}

struct RewriteStream::Stage {
  const Rewrite* rule;
  std::string held;         // bytes not passed on yet
  std::string work;         // the held bytes and the next ones together
  std::string out;          // what is passed on
  bool done = false;        // of a rewrite of the first match: it is made
  bool holdsMatch = false;  // of one of the last: `held` begins with it
  char previous = '\0';     // of one that drops pairs
};

RewriteStream::RewriteStream(const std::vector<Rewrite>& rewrites, Piece piece,
                             std::function<void(std::string_view)> out)
    : out_(std::move(out)) {
  for (const Rewrite* r : applying(rewrites, piece)) {
    stages_.push_back(Stage{r, {}, {}, {}, false, false, '\0'});
  }
}

RewriteStream::~RewriteStream() = default;

void RewriteStream::feed(std::string_view part) {
  // A large part goes on in slices, so that no stage holds much of it.
  constexpr std::size_t slice = 64 << 10;
  for (std::size_t at = 0; at < part.size(); at += slice) {
    pass(0, part.substr(at, slice), false);
  }
}

void RewriteStream::end() {
  pass(0, {}, true);
}

// Each stage makes its rewrite of the text as it stands after the stages
// before, as rewritten() makes them one after the other on the whole.
void RewriteStream::pass(std::size_t stage, std::string_view bytes, bool last) {
  if (stage == stages_.size()) {
    if (!bytes.empty()) {
      out_(bytes);
    }
    return;
  }
  Stage& s = stages_[stage];
  const Rewrite& r = *s.rule;
  const std::string_view from = r.from;
  const auto next = [&](std::string_view text) {
    pass(stage + 1, text, false);
  };
  // At the end of the piece, the stages after it end too.
  const auto ending = [&] {
    if (last) {
      pass(stage + 1, {}, true);
    }
  };
  if (from.empty() || (r.where == Rewrite::Where::first && s.done)) {
    // An insertion at the start, or a first match already made.
    if (!s.done) {
      s.done = true;
      next(r.to);
    }
    next(bytes);
    ending();
    return;
  }
  if (dropsPairs(r)) {
    s.out.resize(bytes.size());
    char* end = dropPairs(bytes, from[0], from[1], s.previous, s.out.data());
    next(std::string_view(s.out.data(),
                          static_cast<std::size_t>(end - s.out.data())));
    ending();
    return;
  }
  s.work.assign(s.held);
  s.work.append(bytes);
  s.held.clear();
  const std::string_view text = s.work;
  if (r.where == Rewrite::Where::last) {
    // What follows the last match so far is held; with no match, only what
    // may begin one.
    const std::size_t at = lastMatch(text, from);
    if (at != text.npos) {
      s.holdsMatch = true;
    }
    const std::size_t keep = at != text.npos
                                 ? text.size() - at
                                 : std::min(text.size(), from.size() - 1);
    if (last) {
      if (s.holdsMatch) {
        next(text.substr(0, text.size() - keep));
        next(r.to);
        next(text.substr(text.size() - keep + from.size()));
      } else {
        next(text);
      }
      ending();
      return;
    }
    next(text.substr(0, text.size() - keep));
    s.held.assign(text.substr(text.size() - keep));
    return;
  }
  // Every match, or the first: the runs between matches go on whole, and
  // the end is held where it may begin a match.
  s.out.clear();
  std::size_t p = 0;
  while (p < text.size()) {
    if (s.done) {
      s.out.append(text.substr(p));
      break;
    }
    const std::size_t match = text.find(from[0], p);
    const std::size_t stop = match == text.npos ? text.size() : match;
    s.out.append(text.substr(p, stop - p));
    p = stop;
    if (p == text.size()) {
      break;
    }
    const std::string_view rest = text.substr(p);
    if (rest.starts_with(from)) {
      s.out.append(r.to);
      p += from.size();
      s.done = r.where == Rewrite::Where::first;
    } else if (!last && rest.size() < from.size() && from.starts_with(rest)) {
      s.held.assign(rest);
      break;
    } else {
      s.out += text[p++];
    }
  }
  next(s.out);
  ending();
}

void eachRun(const std::vector<Rewrite>& rewrites, Piece piece,
             std::span<const std::string_view> parts,
             const std::function<void(std::string_view)>& run) {
  if (!::rewrites(rewrites, piece)) {
    for (const std::string_view part : parts) {
      run(part);
    }
    return;
  }
  RewriteStream stream(rewrites, piece, run);
  for (const std::string_view part : parts) {
    stream.feed(part);
  }
  stream.end();
}
