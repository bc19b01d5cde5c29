// The working of a hash, a probe and a load factor, in the words that
// --explain shows it in. --explain writes it whole; a practice session
// gives it in parts as hints, the numbers before the result.
#ifndef HASHPROBE_WORKING_H
#define HASHPROBE_WORKING_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "show/style.h"
#include "table.h"

// The rule of the fold: "fold "cat": each byte sign-extended to 32 bits,
// shifted left by 8 x (i mod 4) and added, modulo 2^32".
std::string foldRule(std::string_view word);

// The fold a byte a row, indented by two spaces, up to detailedBytes
// bytes; the rest of a longer word as one sum.
std::vector<std::string> foldRows(std::string_view word);

// "fold = 0x00746163 = 7627107; 7627107 mod 10 = ", the home bucket left
// for the caller to write.
std::string foldSum(std::string_view word, std::int32_t M);

// "offset 2 * 3 / 2 mod 10 = 3; slot (7 + 3) mod 10 = ", the slot left for
// the caller to write, with the home bucket styled.
Styled offsetSum(std::int32_t collisions, std::int32_t home, std::int32_t M);

// The line of one probe from the home bucket, as the dialogue's rules or a
// mistaken program's chose its offset and slot: "probe 2: offset 2 * 3 / 2
// mod 10 = 3; slot (7 + 3) mod 10 = 0 is free", with the home bucket and
// the slot styled.
Styled probeLine(const Table& keys, std::int32_t home, std::int32_t collisions,
                 std::int32_t offset, std::int32_t newBucketId);

// "1 / 10 = 0.1, a single-precision quotient".
std::string loadFactorSum(float bucketsUsed, std::int32_t M);

#endif  // HASHPROBE_WORKING_H
