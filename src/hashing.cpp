#include "hashing.h"

#include <cassert>

std::uint32_t signExtend(char c) {
  // Done by hand, so that the result does not depend on whether plain char
  // is signed.
  std::uint32_t val = static_cast<unsigned char>(c);
  if (val >= 0x80U) {
    val |= 0xFFFFFF00U;
  }
  return val;
}

std::uint32_t laneShift(std::size_t i) {
  return static_cast<std::uint32_t>(8U * (i % 4U));
}

std::uint32_t fold(std::string_view s) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    sum += signExtend(s[i]) << laneShift(i);
  }
  return sum;
}

std::int32_t myHash(std::string_view s, std::int32_t n) {
  assert(n > 0);
  const std::uint32_t sum = fold(s);
  return static_cast<std::int32_t>(sum % static_cast<std::uint32_t>(n));
}

// Probe n of a word whose home bucket is h examines slot (h + T(n)) mod M,
// where T(n) = n(n + 1) / 2 is the n-th triangular number: the offsets run
// 1, 3, 6, 10, 15, ... and are always added to h, never to the previous
// probe. With M = 8 the offsets for n = 1 to 7 are 1, 3, 6, 2, 7, 5, 4, so
// a word at home in slot 5 tries 5, 6, 0, 3, 7, 4, 2, 1: every slot once.
//
// That holds for every M that is a power of two, 2^k: T(0), ..., T(M - 1)
// are distinct modulo M. If T(i) = T(j) mod 2^k with 0 <= j < i < M, then
// 2^(k+1) divides (i - j)(i + j + 1). The two factors add up to the odd
// number 2i + 1, so one of them is odd and the other must be a multiple of
// 2^(k+1); but 0 < i - j < 2^k and 0 < i + j + 1 < 2^(k+1). So the home slot
// and the next M - 1 probes visit the whole table. Other sizes give no such
// promise: M = 10 only ever yields the offsets 0, 1, 3, 5, 6 and 8.
//
// The dialogue's collisions is at most 9999, so collisions^2 + collisions
// <= 99990000 fits comfortably in 32 signed bits and the remainder is never
// negative.
std::int32_t probeOffset(std::int32_t collisions, std::int32_t M) {
  assert(collisions >= 0 && collisions <= 46340);
  assert(M > 0);
  return (collisions * collisions + collisions) / 2 % M;
}

std::int32_t quadraticProbing(std::int32_t collisions, std::int32_t M,
                              Output& out) {
  out << traceLine;
  out.flush(Piece::trace);
  return probeOffset(collisions, M);
}
