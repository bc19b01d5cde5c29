// The questions of a word's step, each with its right answer, its working
// in the words of --explain and its hints, and the lines said between them.
#ifndef HASHPROBE_PRACTICE_QUESTIONS_H
#define HASHPROBE_PRACTICE_QUESTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "practice/session.h"
#include "show/style.h"
#include "table.h"

namespace practice {

// Plain text, as a line.
Styled line(std::string_view text);

// The table as one row: each slot's number and word, a run of three or
// more free slots as one range, and the word in slot `marked` in brackets.
Styled tableRow(const Table& keys, std::int32_t marked);

// "slot 7 is free", or "slot 7 holds "cat": a collision".
Styled homeSlot(const Table& keys, std::int32_t home);

Question homeQuestion(std::string_view word, std::int32_t M, std::int32_t home);

// Probe k of the word, which the dialogue makes with the counter at
// `collisions` and which chose the offset and the slot.
Question probeQuestion(const Table& keys, std::string_view word,
                       std::int32_t home, std::size_t k,
                       std::int32_t collisions, std::int32_t offset,
                       std::int32_t slot);

// The load factor after the word, `written` as the dialogue writes it.
Question loadFactorQuestion(std::string_view word, std::string_view written,
                            float bucketsUsed, std::int32_t M);

// What is said where the probe limit comes, after the probes asked.
Styled probesLeft(std::string_view word, std::size_t asked);

// Where the probe limit comes: whether any probe, however late, could
// reach a free slot, with the slots that the probes asked examined; and
// why none is found.
Question reachQuestion(const Table& keys, std::string_view word,
                       std::int32_t home, std::vector<std::int32_t> examined);
Question reasonQuestion(const Table& keys, std::string_view word,
                        std::int32_t home);

}  // namespace practice

#endif  // HASHPROBE_PRACTICE_QUESTIONS_H
