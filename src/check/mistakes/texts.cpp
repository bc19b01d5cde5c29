// The texts, separators and line ends written otherwise.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/mistakes.h"
#include "check/mistakes/rooms.h"
#include "dialogue.h"
#include "hashing.h"
#include "io/text.h"
#include "show/working.h"
#include "table.h"

namespace {

using mistakes::rewriting;
using mistakes::ruled;
using mistakes::str;

// The least number of single-byte insertions, deletions and substitutions that turn `a` into `b`,
// each counted as one. Only one row of the table is kept, so memory grows with `b` alone, while
// time grows with the product of both lengths. "insert: " against "insert:" gives 1; an empty `a`
// gives the length of `b`.
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    // From an empty prefix of `a`, the first j bytes of `b` take j insertions.
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the last row's value one column to the left, which the next line begins to overwrite.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // Until this assignment row[j] is still the last row's value, a deletion from `a`; row[j -
      // 1] is already this row's, an insertion; `diagonal` costs nothing more where the two bytes
      // match.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

// Builds the list afresh on each call. One tag may come several times, since a mistake can show in
// several forms and each form needs a variant of its own. Fixed changes of text go through
// `rewriting`; those that set a rule or need the case's numbers in their sentence go through
// `ruled`.
std::vector<Variant> mistakes::texts() {
  std::vector<Variant> all;
  using W = Rewrite::Where;
  all.push_back(rewriting(
      "missing-blank-line", "text:prompt",
      {{Piece::prompt, "\nEnter", "Enter", W::first}},
      "the word prompt begins with a line break, which leaves a blank line "
      "before it: write " +
          quote(wordPrompt)));
  const std::string promptBreak =
      "a line break follows the prompt: it waits on its own line, so write it "
      "without endl or '\\n', and flush it";
  // Both prompts broken, then each alone in the two variants below, so that a learner who slipped
  // at only one of them is matched too. The size prompt stands at the end of the header piece.
  all.push_back(rewriting("prompt-line-break", "after prompt",
                          {{Piece::header, "etc.): ", "etc.): \n", W::last},
                           {Piece::prompt, "insert: ", "insert: \n", W::last}},
                          promptBreak));
  all.push_back(rewriting("prompt-line-break", "after prompt",
                          {{Piece::prompt, "insert: ", "insert: \n", W::last}},
                          promptBreak));
  all.push_back(rewriting("prompt-line-break", "after prompt",
                          {{Piece::header, "etc.): ", "etc.): \n", W::last}},
                          promptBreak));
  const auto missing = [](std::string_view text) {
    return "a space is missing at the end of " + quote(text) +
           ": the dialogue ends it in a space";
  };
  // The trace line's space stands before its line break, so the break is part of the pattern; the
  // two prompts below end in the space itself.
  all.push_back(rewriting("trailing-space", "text:trace",
                          {{Piece::trace, "... \n", "...\n", W::last}},
                          missing("probing after collision... ")));
  all.push_back(rewriting("trailing-space", "text:prompt",
                          {{Piece::prompt, "insert: ", "insert:", W::last}},
                          missing("Enter a key word to insert: ")));
  all.push_back(rewriting("trailing-space", "text:header",
                          {{Piece::header, "etc.): ", "etc.):", W::last}},
                          missing(sizePrompt)));
  // The piece's number goes into the rule's name, which keeps the three variants apart under one
  // tag.
  for (const Piece piece : {Piece::range, Piece::hash, Piece::loadFactor}) {
    all.push_back(rewriting(
        "trailing-space", "text:" + str(static_cast<int>(piece)),
        {{piece, "\n", " \n", W::last}},
        "a space too many at the end of the line: the dialogue ends it "
        "with the number"));
  }
  // No piece is named here, as the loss runs through the whole output and not one text.
  all.push_back(rewriting(
      "trailing-space", "stripped", {{std::nullopt, " \n", "\n", W::all}},
      "every line has lost the spaces at its end, as a copy from a "
      "terminal loses them: the dialogue ends the trace line and the "
      "listing in a space; send your program's output to a file instead"));
  all.push_back(rewriting("crlf", "line ends",
                          {{std::nullopt, "\n", "\r\n", W::all}},
                          "your lines end in \\r\\n; the dialogue ends them in "
                          "\\n alone"));
  all.push_back(ruled(
      "echoed-input", "echo", [](Rules& rules) { rules.echo = true; },
      [](const Scene& /*s*/) {
        return std::string(
            "the transcript holds the input after the prompt, as a terminal "
            "echoes what is typed: send your program's output to a file "
            "(./mine < INPUT > mine.txt) instead of copying the terminal");
      }));
  // Slots a and b, written "a, b, \n", become "a,b,\n": the last separator stays but loses its
  // space.
  all.push_back(rewriting(
      "separators", "separators", {{Piece::listing, ", ", ",", W::all}},
      "the listing separates the slots with \",\"; the dialogue writes \", "
      "\", a comma and a space"));
  all.push_back(rewriting(
      "separators", "separators", {{Piece::listing, ", \n", "\n", W::last}},
      "the listing lacks the separator after the last slot: every slot, the "
      "last one too, is followed by \", \""));
  // The ending is listed first: once each ", " has become ",", no ", \n" is left to find. "a, b,
  // \n" becomes "a,b\n".
  all.push_back(rewriting(
      "separators", "separators",
      {{Piece::listing, ", \n", "\n", W::last},
       {Piece::listing, ", ", ",", W::all}},
      "the listing joins the slots with \",\", as \",\".join() does: the "
      "dialogue follows every slot, the last one too, by \", \", a comma "
      "and a space"));
  // The sentence names the table's size, known only from the scene, so this can't use `rewriting`
  // with its fixed sentence. With M = 2 the line ends up with three separators.
  all.push_back(ruled(
      "separators", "separators",
      [](Rules& rules) {
        rules.rewrites.push_back({Piece::listing, "\n", ", \n", W::last});
      },
      [](const Scene& s) {
        return "the listing has a separator too many: a table of " + str(s.M) +
               " slots has " + str(s.M) + " of them";
      }));
  all.push_back(ruled(
      "lost-output", "buffer",
      [](Rules& rules) { rules.buffer = std::size_t{4096}; },
      [](const Scene& /*s*/) {
        // The check tells where the output stops itself.
        return std::string();
      }));
  all.push_back(rewriting(
      "byte-order-mark", "bom", {{Piece::header, "", "\xEF\xBB\xBF", W::first}},
      "the transcript begins with a byte-order mark, EF BB BF, which your "
      "program did not write: an editor or a shell added it; save the "
      "output as UTF-8 without a BOM"));
  return all;
}

std::optional<Variant> textVariant(Piece piece, std::string_view text,
                                   std::string_view yours) {
  // The limit is a third of the expected text, but at least 3 edits: 10 for 30 bytes, 3 for 6. The
  // length test refuses nothing that the distance would accept, since such a text is already more
  // than size + 8 edits away; it comes first to spare the costly table on a long line.
  if (yours == text || yours.size() > 2 * text.size() + 8 ||
      distance(text, yours) > std::max<std::size_t>(3, text.size() / 3)) {
    return std::nullopt;
  }
  std::string why = "the dialogue writes " + quote(text, 80) + " here";
  if (text.find("Quadratdic") != text.npos &&
      yours.find("Quadratic") != yours.npos) {
    why += " (\"Quadratdic\" is the banner's own spelling)";
  }
  // The expected text is part of the rule's name, so slips in different texts stay different rules
  // under the one tag "text".
  return rewriting(
      "text", "text:" + std::string(text),
      {{piece, std::string(text), std::string(yours), Rewrite::Where::first}},
      why);
}

// `line` comes without its line break, which is added here; the rewrite carries the line whole,
// however the sentence quotes it.
Variant pastedLine(std::string_view line) {
  return rewriting(
      "pasted-line", "pasted line",
      {{Piece::header, "", std::string(line) + "\n", Rewrite::Where::first}},
      "the transcript begins with " + quote(line, 60) +
          ", a line that no program writes: it looks like a shell prompt "
          "copied from the terminal; send the output to a file instead");
}
