// --explain: the dialogue with its working shown.
#ifndef HASHPROBE_EXPLAIN_H
#define HASHPROBE_EXPLAIN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue.h"
#include "show/style.h"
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

// The lines of the working of a fold: its rule, "fold "cat": each byte
// sign-extended ...", and its rows, a byte a row indented by two spaces,
// with the sum of the bytes past detailedBytes on a row of its own.
std::string foldRule(std::string_view word);
std::vector<std::string> foldRows(std::string_view word);

// The line of probe `collisions` of a word at home in slot `home`, which
// chose the offset and the slot: "probe 2: offset 2 * 3 / 2 mod 10 = 3;
// slot (7 + 3) mod 10 = 0 is free". Under a mistaken rule it says where the
// dialogue's offset leads instead.
Styled probeLine(const Table& keys, std::int32_t home, std::int32_t collisions,
                 std::int32_t offset, std::int32_t newBucketId);

// Why the search of a word at home in slot `bucketId` found no free slot
// before the probe limit, one sentence a line, as --explain gives them.
std::vector<std::string> limitReasons(const Table& keys, std::int32_t bucketId);

#endif  // HASHPROBE_EXPLAIN_H
