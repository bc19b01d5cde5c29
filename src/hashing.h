// Hashing and probing for the hash table practice program.
#ifndef HASHPROBE_HASHING_H
#define HASHPROBE_HASHING_H

#include <cstdint>
#include <string_view>

// Folds the bytes of a word into 32 bits: byte i is sign-extended to 32
// bits, shifted left by 8 * (i mod 4) and added, wrapping modulo 2^32.
// For a word of bytes below 0x80 this is the sum of its 4-byte groups read
// little-endian. The empty word folds to 0.
std::uint32_t fold(std::string_view s);

// The home bucket of a word in a table of n slots: fold(s) mod n, reduced
// unsigned, so the result lies in 0 to n - 1. n must be positive.
std::int32_t myHash(std::string_view s, std::int32_t n);

// The offset from the home bucket for probe number `collisions` (1, 2, 3,
// ...) in a table of M slots: the triangular number
// collisions * (collisions + 1) / 2, reduced modulo M. Writes the trace line
// "probing after collision... " to standard output and flushes it.
// collisions must lie in 1 to 9999 and M must be positive.
std::int32_t quadraticProbing(std::int32_t collisions, std::int32_t M);

#endif  // HASHPROBE_HASHING_H
