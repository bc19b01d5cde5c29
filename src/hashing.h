// Hashing and probing for the hash table practice program.
#ifndef HASHPROBE_HASHING_H
#define HASHPROBE_HASHING_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/io.h"

// The line that quadraticProbing writes for every probe; note the space
// after the three dots.
inline constexpr std::string_view traceLine = "probing after collision... \n";

// The value that byte c adds to a fold before its shift: the byte read as a
// signed 8-bit number and widened to 32 bits, so 0x80 to 0xFF fill the upper
// 24 bits (0xC3 gives 0xFFFFFFC3).
std::uint32_t signExtend(char c);

// The shift of byte i within its 4-byte group: 0, 8, 16, 24, 0, 8, ...
std::uint32_t laneShift(std::size_t i);

// Folds the bytes of a word into 32 bits: the sum of
// signExtend(s[i]) << laneShift(i), wrapping modulo 2^32. For a word of
// bytes below 0x80 this is the sum of its 4-byte groups read little-endian.
// The empty word folds to 0.
std::uint32_t fold(std::string_view s);

// The home bucket of a word in a table of n slots: fold(s) mod n, reduced
// unsigned, so the result lies in 0 to n - 1. n must be positive.
std::int32_t myHash(std::string_view s, std::int32_t n);

// The offset from the home bucket for probe number `collisions` (1, 2, 3,
// ...) in a table of M slots: the triangular number
// collisions * (collisions + 1) / 2, reduced modulo M. It writes nothing.
// The dialogue asks for probes 1 to 9999; a mistaken program may ask for
// probe 0 or count on past the limit, up to 46340, where
// collisions * (collisions + 1) still fits in 32 bits. M must be positive.
std::int32_t probeOffset(std::int32_t collisions, std::int32_t M);

// probeOffset(collisions, M), after writing traceLine to the dialogue's
// output and flushing it: the dialogue shows one line for every probe.
std::int32_t quadraticProbing(std::int32_t collisions, std::int32_t M,
                              Output& out);

#endif  // HASHPROBE_HASHING_H
