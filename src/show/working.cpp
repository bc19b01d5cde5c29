/*
 * Works out a word's home bucket and its probes as plain numbers, then spells those stored numbers
 * as text, so that the result shown is the one computed, not a second calculation.
 */
#include "show/working.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "hashing.h"
#include "io/text.h"
#include "show/style.h"

HomeWorking homeWorking(std::string_view word, std::int32_t M) {
  return {fold(word), M, myHash(word, M)};
}

std::string foldShown(const HomeWorking& w) {
  return hex32(w.folded) + " = " + std::to_string(w.folded);
}

Styled reductionShown(const HomeWorking& w) {
  Styled text;
  text += std::to_string(w.folded) + " mod " + std::to_string(w.M) + " = ";
  return text.add(Style::home, std::to_string(w.home));
}

ProbeWorking probeWorking(std::int32_t n, std::int32_t home, std::int32_t M) {
  // With n = 2, home 7 and M = 10 the offset is 3 and the slot (7 + 3) % 10 = 0. The sum is 64
  // bits wide because two values just below a large M can pass the 32-bit range.
  const std::int32_t offset = probeOffset(n, M);
  return {n, home, M, offset,
          static_cast<std::int32_t>((std::int64_t{home} + offset) % M)};
}

std::string offsetShown(const ProbeWorking& p) {
  return std::to_string(p.n) + " * " + std::to_string(p.n + 1) + " / 2 mod " +
         std::to_string(p.M) + " = " + std::to_string(p.offset);
}

Styled slotShown(const ProbeWorking& p, Style slot) {
  Styled text;
  text += "(";
  text.add(Style::home, std::to_string(p.home));
  text +=
      " + " + std::to_string(p.offset) + ") mod " + std::to_string(p.M) + " = ";
  return text.add(slot, std::to_string(p.slot));
}

std::string quotientShown(float used, std::int32_t M) {
  // A count of insertions is a whole number, exact in a float up to 2^24.
  return std::to_string(static_cast<std::int64_t>(used)) + " / " +
         std::to_string(M);
}

std::string loadFactorShown(float used, std::int32_t M) {
  char digits[32];
  // The division is done in float and only then widened, which is exact, so the digits are those
  // of the single-precision quotient.
  const auto end =
      std::to_chars(digits, digits + sizeof digits,
                    static_cast<double>(used / static_cast<float>(M)),
                    std::chars_format::general, 6)
          .ptr;
  return {digits, end};
}
