// --explain: the dialogue with its working shown.
#ifndef HASHPROBE_EXPLAIN_H
#define HASHPROBE_EXPLAIN_H

#include <cstdint>
#include <string>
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

// Why the search of a word at home in slot `bucketId` found no free slot
// before the probe limit, one sentence a line, as --explain gives them.
std::vector<std::string> limitReasons(const Table& keys, std::int32_t bucketId);

#endif  // HASHPROBE_EXPLAIN_H
