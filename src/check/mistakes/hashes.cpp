// How a word is hashed: the fold and its reduction as learners write them.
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

#include "check/mistakes.h"
#include "check/mistakes/rooms.h"
#include "dialogue.h"
#include "hashing.h"
#include "io/text.h"
#include "show/working.h"
#include "table.h"

namespace {

using mistakes::ruled;
using mistakes::str;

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

}  // namespace

std::vector<Variant> mistakes::hashes() {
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
  return all;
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
