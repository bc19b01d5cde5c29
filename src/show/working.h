// The working of the dialogue's arithmetic, in the words that --explain
// shows it and that the check quotes it: one piece for both.
#ifndef HASHPROBE_WORKING_H
#define HASHPROBE_WORKING_H

#include <cstdint>
#include <string>
#include <string_view>

#include "show/style.h"

// The home bucket of a word: its fold, reduced modulo M.
struct HomeWorking {
  std::uint32_t folded = 0;
  std::int32_t M = 0;
  std::int32_t home = 0;
};
HomeWorking homeWorking(std::string_view word, std::int32_t M);

// "0x00746163 = 7627107"
std::string foldShown(const HomeWorking& w);
// "7627107 mod 10 = 7", the home bucket styled as such.
Styled reductionShown(const HomeWorking& w);

// Probe n of a word at home in slot `home`: the offset n(n + 1) / 2 mod M,
// added to the home bucket.
struct ProbeWorking {
  std::int32_t n = 0;
  std::int32_t home = 0;
  std::int32_t M = 0;
  std::int32_t offset = 0;
  std::int32_t slot = 0;
};
ProbeWorking probeWorking(std::int32_t n, std::int32_t home, std::int32_t M);

// "2 * 3 / 2 mod 10 = 3"
std::string offsetShown(const ProbeWorking& p);
// "(7 + 3) mod 10 = 0", the home bucket styled as such and the slot in
// `slot`.
Styled slotShown(const ProbeWorking& p, Style slot = Style::plain);

// The load factor after `used` insertions into M slots, a single-precision
// quotient: "1 / 3", and "0.333333" as the dialogue writes it.
std::string quotientShown(float used, std::int32_t M);
std::string loadFactorShown(float used, std::int32_t M);

#endif  // HASHPROBE_WORKING_H
