// How a word is hashed: the fold and its reduction as learners write them.
#include <algorithm>
#include <array>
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

// The reductions of a sum to a bucket of n: unsigned, as the dialogue's.
std::int32_t reducedUnsigned(std::uint32_t sum, std::int32_t n) {
  return static_cast<std::int32_t>(sum % static_cast<std::uint32_t>(n));
}

// [signed-reduction] The sum kept in an int, and reduced with int % int.
std::int32_t reducedSigned(std::uint32_t sum, std::int32_t n) {
  return static_cast<std::int32_t>(sum) % n;
}

// [abs-fold] The sum kept in an int, and its magnitude reduced with %, as
// abs() or Math.abs() give it. The magnitude of -2^31 is -2^31 itself, as
// both give it.
std::int32_t magnitude(std::uint32_t folded) {
  const auto asSigned = static_cast<std::int32_t>(folded);
  return asSigned == std::numeric_limits<std::int32_t>::min()
             ? asSigned
             : std::abs(asSigned);
}

std::int32_t reducedMagnitude(std::uint32_t sum, std::int32_t n) {
  return magnitude(sum) % n;
}

// [wide-fold] The sum kept in 64 bits, or in Python's unbounded integers.
std::int32_t reducedWide(std::uint64_t sum, std::int32_t n) {
  return static_cast<std::int32_t>(sum % static_cast<std::uint64_t>(n));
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

// The home that a hash gives: a sum of the word, reduced.
template <auto sum, auto reduce>
std::int32_t home(WordSums& w, std::int32_t n) {
  return reduce((w.*sum)(), n);
}

// The dialogue's, and the mistaken ones, as learners write them.
constexpr Reduction dialogueHome = home<&WordSums::fold, reducedUnsigned>;
// [unsigned-bytes] Each byte widened as an unsigned char.
constexpr Reduction unsignedBytesHome =
    home<&WordSums::unsignedBytes, reducedUnsigned>;
constexpr Reduction signedReductionHome = home<&WordSums::fold, reducedSigned>;
constexpr Reduction absFoldHome = home<&WordSums::fold, reducedMagnitude>;
// [unshifted-bytes] The bytes added without their shifts.
constexpr Reduction unshiftedBytesHome =
    home<&WordSums::unshifted, reducedUnsigned>;
constexpr Reduction wideFoldHome = home<&WordSums::wide, reducedWide>;
constexpr Reduction codePointsHome =
    home<&WordSums::codePoints, reducedUnsigned>;
// Java: charAt() in an int, its magnitude reduced with %.
constexpr Reduction codePointsAbsHome =
    home<&WordSums::codePoints, reducedMagnitude>;
// Python: ord() and unbounded integers.
constexpr Reduction codePointsWideHome =
    home<&WordSums::wideCodePoints, reducedWide>;
// Java: charAt() in an int, reduced with %.
constexpr Reduction codePointsSignedHome =
    home<&WordSums::codePoints, reducedSigned>;

// The hash of a word that gives the home `home` gives.
template <Reduction home>
std::int32_t hashOf(std::string_view s, std::int32_t n) {
  WordSums sums(s);
  return home(sums, n);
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
  const std::uint32_t sum = WordSums(s.word).unsignedBytes();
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
  const std::uint32_t sum = WordSums(s.word).unshifted();
  return "the bytes were added without their shifts: the " +
         str(static_cast<std::int64_t>(s.word.size())) +
         " sign-extended bytes add up to " + hex32(sum) + " = " +
         folds(sum, s.M) + reference(s);
}

std::string wideFoldWhy(const Scene& s) {
  return "the fold was kept in more than 32 bits: the sum is " +
         folds(WordSums(s.word).wide(), s.M) +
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
  const auto hashed = [](HashRule hash) {
    return [hash](Rules& rules) { rules.hash = hash; };
  };
  all.push_back(ruled("unsigned-bytes", "hash",
                      hashed(hashOf<unsignedBytesHome>), unsignedBytesWhy));
  all.push_back(ruled("signed-reduction", "hash",
                      hashed(hashOf<signedReductionHome>), signedReductionWhy));
  all.push_back(ruled("unshifted-bytes", "hash",
                      hashed(hashOf<unshiftedBytesHome>), unshiftedBytesWhy));
  all.push_back(
      ruled("wide-fold", "hash", hashed(hashOf<wideFoldHome>), wideFoldWhy));
  all.push_back(ruled("code-points", "hash", hashed(hashOf<codePointsHome>),
                      [](const Scene& s) {
                        return codePointsWhy(
                            s, "", hashOf<codePointsHome>(s.word, s.M));
                      }));
  all.push_back({{"code-points", "wide-fold"},
                 "hash",
                 hashed(hashOf<codePointsWideHome>),
                 [](const Scene& s) {
                   return codePointsWhy(
                       s, " in a sum of more than 32 bits",
                       hashOf<codePointsWideHome>(s.word, s.M));
                 }});
  all.push_back({{"code-points", "signed-reduction"},
                 "hash",
                 hashed(hashOf<codePointsSignedHome>),
                 [](const Scene& s) {
                   return codePointsWhy(
                       s, " in an int reduced with %",
                       hashOf<codePointsSignedHome>(s.word, s.M));
                 }});

  all.push_back(
      ruled("abs-fold", "hash", hashed(hashOf<absFoldHome>), absFoldWhy));
  all.push_back({{"code-points", "abs-fold"},
                 "hash",
                 hashed(hashOf<codePointsAbsHome>),
                 [](const Scene& s) {
                   return codePointsWhy(
                       s, " in an int whose abs() was reduced with %",
                       hashOf<codePointsAbsHome>(s.word, s.M));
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

namespace {

// What signExtend and laneShift give, looked up: the sums below take a
// word of megabytes in a pass, without a call a byte.
const std::array<std::uint32_t, 256>& extendedBytes() {
  static const auto extended = [] {
    std::array<std::uint32_t, 256> byValue{};
    for (std::size_t byte = 0; byte < byValue.size(); ++byte) {
      byValue[byte] = signExtend(static_cast<char>(byte));
    }
    return byValue;
  }();
  return extended;
}

const std::array<std::uint32_t, 4>& laneShifts() {
  static const std::array<std::uint32_t, 4> shifts = {
      laneShift(0), laneShift(1), laneShift(2), laneShift(3)};
  return shifts;
}

}  // namespace

const WordSums::Bytes& WordSums::bytes() {
  if (!bytes_) {
    const auto& extended = extendedBytes();
    const auto& shifts = laneShifts();
    Bytes sums;
    const auto add = [&](char c, std::size_t lane) {
      const auto byte = static_cast<unsigned char>(c);
      sums.wide += std::uint64_t{extended[byte] << shifts[lane]};
      sums.unsignedBytes += std::uint32_t{byte} << shifts[lane];
      sums.unshifted += extended[byte];
    };
    // Four bytes at a time, each in its own lane.
    std::size_t i = 0;
    for (; i + 4 <= word_.size(); i += 4) {
      for (std::size_t lane = 0; lane < 4; ++lane) {
        add(word_[i + lane], lane);
      }
    }
    for (std::size_t lane = 0; i < word_.size(); ++i, ++lane) {
      add(word_[i], lane);
    }
    bytes_ = sums;
  }
  return *bytes_;
}

std::uint64_t WordSums::wideCodePoints() {
  if (!wideCodePoints_) {
    // The characters of each lane added up, then shifted once: shifts
    // distribute over sums modulo 2^64.
    std::array<std::uint64_t, 4> lanes{};
    std::size_t i = 0;
    eachCodePoint(
        word_, [&lanes, &i](std::uint32_t point) { lanes[i++ % 4] += point; });
    std::uint64_t sum = 0;
    for (std::size_t lane = 0; lane < 4; ++lane) {
      sum += lanes[lane] << laneShift(lane);
    }
    wideCodePoints_ = sum;
  }
  return *wideCodePoints_;
}

Reduction reductionOf(HashRule hash) {
  struct Known {
    HashRule hash;
    Reduction home;
  };
  static constexpr Known known[] = {
      {myHash, dialogueHome},
      {hashOf<unsignedBytesHome>, unsignedBytesHome},
      {hashOf<signedReductionHome>, signedReductionHome},
      {hashOf<absFoldHome>, absFoldHome},
      {hashOf<unshiftedBytesHome>, unshiftedBytesHome},
      {hashOf<wideFoldHome>, wideFoldHome},
      {hashOf<codePointsHome>, codePointsHome},
      {hashOf<codePointsAbsHome>, codePointsAbsHome},
      {hashOf<codePointsWideHome>, codePointsWideHome},
      {hashOf<codePointsSignedHome>, codePointsSignedHome},
  };
  for (const Known& k : known) {
    if (k.hash == hash) {
      return k.home;
    }
  }
  return nullptr;
}
