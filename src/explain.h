// --explain: the dialogue with its working shown.
#ifndef HASHPROBE_EXPLAIN_H
#define HASHPROBE_EXPLAIN_H

#include "dialogue.h"

// Runs the dialogue and shows, after each line it concerns, the working of
// every hash, probe and load factor, in lines that begin with "# ". Without
// them the output is the plain dialogue, byte for byte.
Outcome runExplainedDialogue(Input& in, Output& out, const Rules& rules);

#endif  // HASHPROBE_EXPLAIN_H
