#include "show/working.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue.h"
#include "hashing.h"
#include "io/text.h"
#include "show/explain.h"
#include "show/style.h"
#include "table.h"

namespace {

// A number in the stream's default form, as the dialogue writes its load
// factor: general notation, 6 significant digits.
std::string defaultForm(double value) {
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value,
                                 std::chars_format::general, 6)
                       .ptr;
  return {digits, end};
}

}  // namespace

std::string foldRule(std::string_view word) {
  return "fold " + quote(word) +
         ": each byte sign-extended to 32 bits, shifted left by 8 x (i mod 4) "
         "and added, modulo 2^32";
}

std::vector<std::string> foldRows(std::string_view word) {
  std::vector<std::string> rows;
  for (const FoldByte& row : foldBytes(word)) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "  byte %2zu: 0x%02X -> 0x%08X << %2u = 0x%08X, sum 0x%08X",
                  row.i, static_cast<unsigned>(row.value & 0xFFU), row.value,
                  laneShift(row.i), row.shifted, row.sum);
    rows.emplace_back(line);
  }
  if (word.size() > detailedBytes) {
    rows.push_back("  bytes " + std::to_string(detailedBytes) + " to " +
                   std::to_string(word.size() - 1) + ": sum " +
                   hex32(fold(word)));
  }
  return rows;
}

std::string foldSum(std::string_view word, std::int32_t M) {
  const std::string folded = std::to_string(fold(word));
  return "fold = " + hex32(fold(word)) + " = " + folded + "; " + folded +
         " mod " + std::to_string(M) + " = ";
}

Styled offsetSum(std::int32_t collisions, std::int32_t home, std::int32_t M) {
  const std::int64_t offset = std::int64_t{collisions} * (collisions + 1) / 2;
  Styled text;
  text += "offset " + std::to_string(collisions) + " * " +
          std::to_string(collisions + 1) + " / 2 mod " + std::to_string(M) +
          " = " + std::to_string(offset % M) + "; slot (";
  text.add(Style::home, std::to_string(home));
  text +=
      " + " + std::to_string(offset % M) + ") mod " + std::to_string(M) + " = ";
  return text;
}

Styled probeLine(const Table& keys, std::int32_t home, std::int32_t collisions,
                 std::int32_t offset, std::int32_t newBucketId) {
  const std::string M = std::to_string(keys.M);
  // Under a mistaken rule (--mistakes) the probe lands elsewhere: the
  // working says so, and where the dialogue's offset leads.
  const std::int64_t ownOffset =
      std::int64_t{collisions} * (collisions + 1) / 2 % keys.M;
  const std::int64_t ownSlot = (home + ownOffset) % keys.M;
  const bool own = offset == ownOffset && newBucketId == ownSlot;
  Styled text;
  text += "probe " + std::to_string(collisions) + ": ";
  if (own) {
    text += offsetSum(collisions, home, keys.M);
  } else {
    text += "slot ";
  }
  const std::string slot = std::to_string(newBucketId);
  if (collisions + 1 == probeLimit) {
    text += slot + " is never examined: the probe counter has reached " +
            std::to_string(probeLimit);
  } else if (isFree(keys, newBucketId)) {
    text.add(Style::free, slot);
    text += " is free";
  } else {
    text.add(Style::probe, slot);
    text += " holds " + quote(occupant(keys, newBucketId));
  }
  if (!own) {
    text += "; the dialogue's offset " + std::to_string(collisions) + " * " +
            std::to_string(collisions + 1) + " / 2 mod " + M + " = " +
            std::to_string(ownOffset) + " leads to (" + std::to_string(home) +
            " + " + std::to_string(ownOffset) + ") mod " + M + " = " +
            std::to_string(ownSlot) + " instead";
  }
  return text;
}

std::string loadFactorSum(float bucketsUsed, std::int32_t M) {
  return defaultForm(bucketsUsed) + " / " + std::to_string(M) + " = " +
         defaultForm(bucketsUsed / static_cast<float>(M)) +
         ", a single-precision quotient";
}
