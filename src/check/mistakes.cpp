#include "check/mistakes.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialogue.h"
#include "hashing.h"
#include "io/text.h"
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
// give them, in place of its bytes. A byte that is no UTF-8 reads as U+FFFD.
std::vector<std::uint32_t> codePoints(std::string_view s) {
  std::vector<std::uint32_t> points;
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
      points.push_back(point);
      i += static_cast<std::size_t>(length);
    } else {
      points.push_back(0xFFFD);
      ++i;
    }
  }
  return points;
}

template <typename Sum>
Sum codePointFold(std::string_view s) {
  Sum sum = 0;
  const std::vector<std::uint32_t> points = codePoints(s);
  for (std::size_t i = 0; i < points.size(); ++i) {
    sum += Sum{points[i]} << laneShift(i);
  }
  return sum;
}

std::int32_t codePointsHash(std::string_view s, std::int32_t n) {
  return static_cast<std::int32_t>(codePointFold<std::uint32_t>(s) %
                                   static_cast<std::uint32_t>(n));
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
  const std::uint32_t folded = fold(s.word);
  return "; the dialogue folds " + quote(s.word) + " to " + hex32(folded) +
         " = " + str(folded) + ", which gives " + str(s.home);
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
         str(asSigned % s.M) + "; reduced unsigned, " + str(folded) + " mod " +
         str(s.M) + " = " + str(s.home);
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
         slotSum(s.home, n * (n + 1) / 2 % M, M, stray.right);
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
         slotSum(s.home, 1 % M, M, (s.home + 1) % M);
}

std::string counterKeptWhy(const Scene& s) {
  return "the probe counter was not reset for word " + str(s.number) + ", " +
         quote(s.word) +
         ": it went on from where the words before left it; the dialogue "
         "starts every word at probe 1, " +
         slotSum(s.home, 1 % s.M, s.M, (s.home + 1) % s.M);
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
         " probes, the size of the table, and went on to the next word; the "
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

// The shortest digits that read back as the value, as to_chars gives them.
template <typename Real>
std::string shortest(Real value) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value,
                                 std::chars_format::scientific)
                       .ptr;
  return std::string(text, end);
}

// A number from its shortest scientific form, in the notation of Java
// (1.0E-5 below 0.001, plain from there up to 10^7) or of Python (1e-05
// below 0.0001, plain up to 10^16).
std::string languageForm(const std::string& scientific, bool java) {
  const std::size_t e = scientific.find('e');
  std::string digits = scientific.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exponent = std::stoi(scientific.substr(e + 1));
  const bool plain =
      java ? exponent >= -3 && exponent < 7 : exponent >= -4 && exponent < 16;
  if (digits == "0") {
    return "0.0";
  }
  if (!plain) {
    std::string mantissa = digits.substr(0, 1) + ".";
    mantissa += digits.size() > 1 ? digits.substr(1) : "0";
    if (java) {
      return mantissa + "E" + str(exponent);
    }
    if (digits.size() == 1) {
      mantissa.resize(1);
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+',
                  std::abs(exponent));
    return mantissa + tail;
  }
  if (exponent < 0) {
    return "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') +
           digits;
  }
  const auto point = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= point) {
    return digits + std::string(point - digits.size(), '0') + ".0";
  }
  return digits.substr(0, point) + "." + digits.substr(point);
}

struct LoadFactorForm {
  std::string_view tag;
  std::string name;
  std::function<std::string(float bucketsUsed, std::int32_t M)> text;
};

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
  forms.push_back({"load-factor-format", "Java's float form",
                   [](float used, std::int32_t M) {
                     return languageForm(shortest(used / static_cast<float>(M)),
                                         true);
                   }});
  forms.push_back(
      {"load-factor-format", "the shortest form of a double, as Python's repr",
       [](float used, std::int32_t M) {
         return languageForm(
             shortest(static_cast<double>(used) / static_cast<double>(M)),
             false);
       }});
  forms.push_back({"load-factor-format", "Java's double form",
                   [](float used, std::int32_t M) {
                     return languageForm(shortest(static_cast<double>(used) /
                                                  static_cast<double>(M)),
                                         true);
                   }});
  struct Notation {
    const char* format;
    std::string_view name;
  };
  const Notation notations[] = {
      {"%.*f", "fixed notation"},
      {"%.*e", "scientific notation"},
      {"%.*g", "general notation"},
      {"%#.*g", "general notation with trailing zeros"},
  };
  for (const Notation& notation : notations) {
    for (int precision = 1; precision <= 9; ++precision) {
      if (std::string_view(notation.format) == "%.*g" && precision == 6) {
        continue;  // the dialogue's own form
      }
      forms.push_back(
          {"load-factor-format",
           std::string(notation.name) + " with precision " + str(precision),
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
  v.why = [text, name, tag](const Scene& s) {
    const std::string yours = text(s.before.bucketsUsed + 1, s.M);
    const std::string right = rightLoadFactor(s);
    if (tag == "double-load-factor") {
      return quotientOf(s) + " was divided in double precision, which prints " +
             yours +
             "; the dialogue divides in single precision (float), "
             "which prints " +
             right;
    }
    if (tag == "integer-load-factor") {
      return quotientOf(s) + " was divided as whole numbers, which gives " +
             yours +
             "; the dialogue divides in single precision (float), "
             "which prints " +
             right;
    }
    return "the load factor " + quotientOf(s) + " is written as " + yours +
           ", in " + name +
           "; the dialogue writes the stream's default form, " + right;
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
  for (int c = in.get(); c >= 0 && c != '\n'; c = in.get()) {
    myWord += static_cast<char>(c);
  }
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

std::string lineWordsWhy(const Scene& s) {
  std::string line;
  if (s.input != nullptr) {
    Input in(*s.input);
    in.seek(s.inputAt);
    readLine(in, line);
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
  all.push_back(ruled(
      "line-words", "read", [](Rules& rules) { rules.readWord = readLine; },
      lineWordsWhy));
  all.push_back(ruled(
      "line-words", "read",
      [](Rules& rules) { rules.readWord = readWholeLine; }, lineWordsWhy));
  all.push_back(ruled(
      "range-size", "range",
      [](Rules& rules) { rules.highestBucket = sizeAsHighest; },
      [](const Scene& s) {
        return "the range line shows the size, " + str(s.M) +
               "; the buckets run from 0 to M - 1 = " + str(s.M - 1);
      }));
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
  for (const LoadFactorForm& form : loadFactorForms()) {
    all.push_back(loadFactorVariant(form));
  }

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
    const std::size_t at = text.rfind(from);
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
