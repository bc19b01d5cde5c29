// A practice session drawn from a seed: a size that shows collisions and
// wrap-around, and a few words from a small list, one of them repeated.
#ifndef HASHPROBE_PRACTICE_DRAW_H
#define HASHPROBE_PRACTICE_DRAW_H

#include <cstdint>
#include <string>

namespace practice {

// The dialogue's input for the session of the seed: the size on a line,
// then a word a line. The same seed gives the same session everywhere.
std::string drawSession(std::uint64_t seed);

}  // namespace practice

#endif  // HASHPROBE_PRACTICE_DRAW_H
