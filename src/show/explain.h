// --explain: the dialogue with its working shown.
#ifndef HASHPROBE_EXPLAIN_H
#define HASHPROBE_EXPLAIN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue.h"
#include "table.h"

// Runs the dialogue and shows, after each line it concerns, the working of
// every hash, probe and load factor, in lines that begin with "# ". Without
// them the output is the plain dialogue, byte for byte. With `color`, the
// home bucket, the probed slots and the free slot found are coloured, after
// the "# ".
Outcome runExplainedDialogue(Input& in, Output& out, const Rules& rules,
                             bool color = false);

// The working of the fold, a row a byte, for the first `detailedBytes`
// bytes: the byte, sign-extended, shifted into its lane, and the sum so
// far. The sum of a longer word is fold() itself.
struct FoldByte {
  std::size_t i;
  std::uint32_t value;  // the byte, sign-extended to 32 bits
  std::uint32_t shifted;
  std::uint32_t sum;
};
inline constexpr std::size_t detailedBytes = 16;
std::vector<FoldByte> foldBytes(std::string_view word);

// Why the search of a word at home in slot `bucketId` found no free slot
// before the probe limit, one sentence a line, as --explain gives them.
std::vector<std::string> limitReasons(const Table& keys, std::int32_t bucketId);

#endif  // HASHPROBE_EXPLAIN_H
