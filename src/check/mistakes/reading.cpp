// How the words and the size are read.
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

using mistakes::ruled;
using mistakes::str;

// [skipped-duplicates] A word that the table holds is skipped, before its
// hash is reported or after, with a message of the program's own or
// without.
bool skipsRepeat(const Dialogue& d, Output& /*out*/, bool hashed) {
  return !hashed && holds(d.keys, d.myWord);
}

bool skipsRepeatWithMessage(const Dialogue& d, Output& out, bool hashed) {
  if (!skipsRepeat(d, out, hashed)) {
    return false;
  }
  out.freeLine("");
  return true;
}

bool skipsHashedRepeat(const Dialogue& d, Output& out, bool hashed) {
  return skipsRepeat(d, out, !hashed);
}

bool skipsHashedRepeatWithMessage(const Dialogue& d, Output& out, bool hashed) {
  return skipsRepeatWithMessage(d, out, !hashed);
}

// [lower-cased] Each word lower-cased as it is read. A word without a
// capital is read as it is.
bool readLowerCased(Input& in, Word& myWord) {
  if (!readToken(in, myWord)) {
    return false;
  }
  const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  const std::string_view read = myWord;
  if (std::none_of(read.begin(), read.end(), capital)) {
    return true;
  }
  std::string lower(read);
  for (char& c : lower) {
    if (capital(c)) {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  myWord = Word(std::move(lower));
  return true;
}

// [line-words] Each word read as a whole line, as getline() does: the first
// one is what follows the size on its line, often nothing.
bool readLine(Input& in, Word& myWord) {
  if (in.peek() < 0) {
    return false;
  }
  myWord = in.readLine();
  return true;
}

// The same as Python's input(), after the size was read as a line of its
// own.
bool readWholeLine(Input& in, Word& myWord) {
  const std::uint64_t at = in.offset();
  if (at > 0 && in.source().at(at - 1) != '\n') {
    for (int c = in.get(); c >= 0 && c != '\n'; c = in.get()) {
    }
  }
  return readLine(in, myWord);
}

// [size-line-ignored] The rest of the size's line thrown away, as
// cin.ignore() or Scanner's nextLine() throw it away, before the first word
// is read: the word in hand is empty until then.
bool readPastSizeLine(Input& in, Word& myWord) {
  if (myWord.empty()) {
    for (int c = in.get(); c >= 0 && c != '\n'; c = in.get()) {
    }
  }
  return readToken(in, myWord);
}

std::string sizeLineIgnoredWhy(const Scene& s) {
  // The size's line, from the end of the size.
  std::string rest;
  if (s.input != nullptr) {
    Input in(*s.input);
    skipSpace(in);
    while (in.peek() >= 0 && !isSpace(in.peek())) {
      in.get();
    }
    for (int c = in.get(); c >= 0 && c != '\n'; c = in.get()) {
      rest += static_cast<char>(c);
    }
  }
  // Its first word, which the dialogue takes as word 1.
  constexpr std::string_view blanks = " \t\r\v\f";
  const std::size_t start = rest.find_first_not_of(blanks);
  const std::string first =
      start == std::string::npos
          ? std::string()
          : rest.substr(start, rest.find_first_of(blanks, start) - start);
  return "your program threw away the rest of the size's line, " + quote(rest) +
         ", with the words on it; the dialogue reads the words from where "
         "the size ends, and takes " +
         quote(first) + " as word 1";
}

std::string lineWordsWhy(const Scene& s, bool (*read)(Input& in, Word& line)) {
  Word line;
  if (s.input != nullptr) {
    Input in(*s.input);
    in.seek(s.inputAt);
    read(in, line);
  }
  const std::string what =
      line.empty() ? "an empty line" : "the line " + quote(line);
  return "your program read " + what +
         " as its word; the dialogue reads a word as a token, skipping "
         "whitespace and line breaks, and takes " +
         quote(s.word);
}

}  // namespace

std::vector<Variant> mistakes::reading() {
  std::vector<Variant> all;
  for (const auto skips : {skipsRepeat, skipsRepeatWithMessage,
                           skipsHashedRepeat, skipsHashedRepeatWithMessage}) {
    all.push_back(ruled(
        "skipped-duplicates", "repeats",
        [skips](Rules& rules) { rules.skips = skips; },
        [](const Scene& s) {
          std::int32_t copy = 0;
          while (copy < s.before.M &&
                 (isFree(s.before.keys, copy) ||
                  occupant(s.before.keys, copy) != s.word)) {
            ++copy;
          }
          return "word " + str(s.number) + ", " + quote(s.word) +
                 ", is in slot " + str(copy) +
                 " already, and your program skipped it; the dialogue does "
                 "not look for repeated words: it hashes this one, collides "
                 "with its copy and stores it again";
        }));
  }
  all.push_back(ruled(
      "lower-cased", "read",
      [](Rules& rules) { rules.readWord = readLowerCased; },
      [](const Scene& s) {
        std::string lower(s.word);
        for (char& c : lower) {
          c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return "your program lower-cased " + quote(s.word) + " to " +
               quote(lower) + "; the dialogue keeps a word as it was typed";
      }));
  for (const auto read : {readLine, readWholeLine}) {
    all.push_back(ruled(
        "line-words", "read", [read](Rules& rules) { rules.readWord = read; },
        [read](const Scene& s) { return lineWordsWhy(s, read); }));
  }
  all.push_back(ruled(
      "size-line-ignored", "read",
      [](Rules& rules) { rules.readWord = readPastSizeLine; },
      sizeLineIgnoredWhy));
  all.back().latent = true;
  return all;
}
