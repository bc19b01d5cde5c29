// Telling apart mistakes that write the same bytes on the learner's input:
// a search for a short input on which the dialogues with them part.
#ifndef HASHPROBE_CHECK_TELL_H
#define HASHPROBE_CHECK_TELL_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "dialogue.h"

namespace check {

// What the dialogue under the rules writes for the input, its last line
// break included, up to `most` bytes.
std::string written(const Rules& rules, std::string_view input,
                    std::size_t most);

// The question for the choices, each run as the dialogue under its rules:
// a size and a few words of a few bytes, the shortest first, from the table
// size `M` and the word `word` of the difference on. Where no input in the
// search parts them all, the one that parts the most; nothing where none
// parts any.
std::optional<TellingInput> tellApart(
    const std::vector<Rules>& rules,
    const std::vector<std::vector<std::string>>& choices, std::int32_t M,
    std::string_view word);

}  // namespace check

#endif  // HASHPROBE_CHECK_TELL_H
