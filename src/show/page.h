// --explain=html: the dialogue drawn, a word a step, on one HTML page, and
// the pieces that any report of this program written as a page shares.
#ifndef HASHPROBE_PAGE_H
#define HASHPROBE_PAGE_H

#include <string>
#include <string_view>

#include "dialogue.h"

// Runs the dialogue on standard input under the rules, and writes on
// standard output, instead of the dialogue, one self-contained HTML page:
// a step a word, with the dialogue's own lines beside a picture of the
// table, the home bucket and the probes. Gives the dialogue's exit status;
// its messages go to standard error as usual.
int explainPage(const Rules& rules);

// The start of a page, up to and with <body>: the document type, the title
// and the style sheet, which colours the spans of html() (style.h) too.
std::string pageHead(std::string_view title);

// The end of a page, from </body>.
std::string_view pageFoot();

#endif  // HASHPROBE_PAGE_H
