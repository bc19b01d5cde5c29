// A property of --check on random cases: the transcript of a program with a
// few known mistakes, as --mistakes writes it, is explained by the mistakes
// the check names. Either they are the very mistakes the program made, or
// the program they make writes the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using namespace harness;

using Tags = std::set<std::string>;

// The mistakes that --mistakes takes.
const std::vector<std::string> knownTags = {
    "unsigned-bytes",
    "signed-reduction",
    "unshifted-bytes",
    "wide-fold",
    "code-points",
    "abs-fold",
    "cumulative-offsets",
    "square-offsets",
    "linear-probing",
    "probe-from-zero",
    "probe-counter-kept",
    "collision-per-probe",
    "probe-limit",
    "no-probe-limit",
    "limit-message-on-stdout",
    "lost-output",
    "skipped-duplicates",
    "lower-cased",
    "line-words",
    "size-line-ignored",
    "range-size",
    "table-size",
    "hash-after-probes",
    "wrong-occupant",
    "double-load-factor",
    "integer-load-factor",
    "load-factor-format",
    "late-load-factor",
    "missing-blank-line",
    "prompt-line-break",
    "trailing-space",
    "crlf",
    "echoed-input",
    "separators",
    "byte-order-mark",
};

std::string joined(const Tags& tags) {
  std::string text;
  for (const std::string& tag : tags) {
    text += (text.empty() ? "" : ",") + tag;
  }
  return text;
}

// Bytes made readable in a failure message.
std::string shown(const std::string& bytes) {
  std::ostringstream out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out << "\\n";
    } else if (byte < 0x20 || byte >= 0x7F || c == '\\') {
      static const char digits[] = "0123456789ABCDEF";
      out << "\\x" << digits[byte >> 4] << digits[byte & 15];
    } else {
      out << c;
    }
  }
  return out.str();
}

// A random input: a size, then words from a small alphabet, so that words
// repeat and collide, with some bytes of 0x80 and above and some long
// words, separated by spaces or line breaks.
std::string randomInput(std::mt19937& random) {
  const auto pick = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const std::int32_t sizes[] = {1, 2, 3, 8, 10, 13, 16};
  const std::int32_t M = sizes[pick(std::size(sizes))];
  const std::vector<std::string> letters = {"a", "c",        "t",    "A",   "C",
                                            "z", "\xC3\xA9", "\xFF", "\x80"};
  std::vector<std::string> words;
  const std::size_t count = 1 + pick(M == 1 ? 2 : 6);
  for (std::size_t i = 0; i < count; ++i) {
    if (!words.empty() && pick(3) == 0) {
      words.push_back(words[pick(words.size())]);
      continue;
    }
    const std::size_t length = pick(5) == 0 ? 12 + pick(10) : 1 + pick(4);
    std::string word;
    while (word.size() < length) {
      // Mostly ASCII letters, now and then a byte of 0x80 or above.
      word += letters[pick(4) == 0 ? pick(letters.size()) : pick(6)];
    }
    words.push_back(word);
  }
  std::string input = std::to_string(M) + (pick(2) == 0 ? "\n" : " ");
  for (std::size_t i = 0; i < words.size(); ++i) {
    input += words[i] + (i + 1 == words.size() || pick(2) == 0 ? "\n" : " ");
  }
  return input;
}

// What --mistakes writes for the input, or nothing if it refuses the set.
struct Written {
  bool accepted = false;
  std::string out;
};

Written withMistakes(const std::string& input, const Tags& tags) {
  if (tags.empty()) {
    return {true, run(input).out};
  }
  const Result r = run(input, {"--mistakes", joined(tags)});
  if (r.status == 2) {
    return {};
  }
  return {true, r.out};
}

// The mistakes a report's summary names, finding by finding: the
// alternatives of each, one set of mistakes an alternative. The summary
// reads "N mistakes: ITEM, ITEM and ITEM; ...", each ITEM ending in
// "(from L:C)" and made of alternatives joined by " or ": a tag, or tags
// found together, in parentheses where there are alternatives. Empty when
// the transcript agrees.
struct Named {
  bool explained = false;  // every difference has a named cause
  std::vector<std::vector<Tags>> findings;
};

// The tags in a piece of the summary.
Tags tagsIn(const std::string& text) {
  static const std::regex tag(R"(\[([a-z0-9-]+)\])");
  Tags tags;
  for (auto t = std::sregex_iterator(text.begin(), text.end(), tag);
       t != std::sregex_iterator(); ++t) {
    tags.insert((*t)[1]);
  }
  return tags;
}

// An item's alternatives: split at " or " outside parentheses.
std::vector<Tags> alternativesIn(const std::string& item) {
  std::vector<Tags> alternatives;
  int depth = 0;
  std::size_t from = 0;
  const std::string either = " or ";
  for (std::size_t i = 0; i < item.size(); ++i) {
    depth += item[i] == '(' ? 1 : item[i] == ')' ? -1 : 0;
    if (depth == 0 && item.compare(i, either.size(), either) == 0) {
      alternatives.push_back(tagsIn(item.substr(from, i - from)));
      from = i + either.size();
    }
  }
  alternatives.push_back(tagsIn(item.substr(from)));
  return alternatives;
}

Named namedIn(const std::string& report) {
  Named named;
  std::istringstream lines(report);
  std::string first;
  std::getline(lines, first);
  if (first.find(": agrees with the reference through the ") !=
      std::string::npos) {
    named.explained = true;
    return named;
  }
  const std::regex summary(R"(^\d+ mistakes?: )");
  const std::regex end(R"( \(from \d+:\d+\))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch head;
    if (!std::regex_search(line, head, summary)) {
      continue;
    }
    named.explained =
        line.find("no known mistake explains") == std::string::npos &&
        line.find("the reference writes your transcript byte for byte") !=
            std::string::npos;
    std::string rest = head.suffix();
    for (std::smatch item; std::regex_search(rest, item, end);
         rest = item.suffix()) {
      std::string text = item.prefix();
      for (const std::string separator : {", ", " and "}) {
        if (text.starts_with(separator)) {
          text.erase(0, separator.size());
        }
      }
      named.findings.push_back(alternativesIn(text));
    }
  }
  return named;
}

// Every set of mistakes the findings name, one choice each.
std::vector<Tags> choicesOf(const Named& named) {
  std::vector<Tags> sets = {{}};
  for (const auto& choices : named.findings) {
    std::vector<Tags> grown;
    for (const Tags& set : sets) {
      for (const Tags& choice : choices) {
        Tags more = set;
        more.insert(choice.begin(), choice.end());
        grown.push_back(more);
      }
    }
    sets = std::move(grown);
  }
  return sets;
}

TEST(Property, TheNamedMistakesWriteTheTranscript) {
  constexpr std::uint32_t firstSeed = 20261221;
  constexpr int cases = 300;
  const fs::path input =
      fs::temp_directory_path() /
      ("hashprobe-property-" + std::to_string(getpid()) + ".in");
  int exact = 0;
  int sameBytes = 0;
  int tried = 0;
  std::map<std::string, int> failedTags;
  for (int i = 0; i < cases; ++i) {
    const std::uint32_t seed = firstSeed + static_cast<std::uint32_t>(i);
    std::mt19937 random(seed);
    const std::string text = randomInput(random);
    // Up to three mistakes, drawn again until --mistakes takes them
    // together: no two may replace the same rule.
    Tags set;
    Written written;
    while (!written.accepted) {
      set.clear();
      const std::size_t count =
          1 + std::uniform_int_distribution<std::size_t>(0, 2)(random);
      while (set.size() < count) {
        set.insert(knownTags[std::uniform_int_distribution<std::size_t>(
            0, knownTags.size() - 1)(random)]);
      }
      written = withMistakes(text, set);
    }
    ++tried;
    spit(input, text);
    const Result check = run(written.out, {"--check", input.string()});
    const Named named = namedIn(check.out);
    bool found = false;
    bool same = false;
    if (named.explained && check.err.empty() &&
        check.status == (named.findings.empty() ? 0 : 1)) {
      for (const Tags& choice : choicesOf(named)) {
        if (choice == set) {
          found = true;
          break;
        }
        const Written again = withMistakes(text, choice);
        if (again.accepted && again.out == written.out) {
          same = true;
        }
      }
    }
    exact += found ? 1 : 0;
    sameBytes += !found && same ? 1 : 0;
    if (!found && !same) {
      for (const std::string& tag : set) {
        ++failedTags[tag];
      }
      ADD_FAILURE() << "seed " << seed << ", input \"" << shown(text)
                    << "\", --mistakes " << joined(set) << ": status "
                    << check.status << "\n"
                    << check.out << check.err;
    }
  }
  fs::remove(input);
  std::cout << "mistakes named exactly in " << exact << " of " << tried
            << " cases, others that write the same bytes in " << sameBytes
            << "\n";
  for (const auto& [tag, count] : failedTags) {
    std::cout << "  failing with [" << tag << "]: " << count << "\n";
  }
}

// ---------------------------------------------------------------------------
// The unknown side: programs with a mistake that no variant models, written
// here as the dialogue with one constant of its fold, its reduction, its
// offsets or its texts changed.

struct Unknown {
  std::string name;
  std::uint32_t (*fold)(const std::string& word);
  std::int64_t (*reduce)(std::uint32_t folded, std::int64_t M);
  std::int64_t (*offset)(std::int64_t n, std::int64_t M);
  // A fixed text replaced: which, and by what.
  std::string text;
  std::string by;
};

std::uint32_t foldBy(const std::string& word, std::uint32_t shift,
                     std::size_t lanes, std::uint32_t start,
                     std::uint32_t step) {
  std::uint32_t sum = start;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto value = static_cast<std::uint32_t>(
        static_cast<std::int32_t>(static_cast<signed char>(word[i])));
    sum += (value << (shift * (i % lanes))) + step;
  }
  return sum;
}

std::uint32_t plainFold(const std::string& w) {
  return foldBy(w, 8, 4, 0, 0);
}
std::int64_t plainReduce(std::uint32_t f, std::int64_t M) {
  return f % M;
}
std::int64_t plainOffset(std::int64_t n, std::int64_t M) {
  return n * (n + 1) / 2 % M;
}

const std::vector<Unknown>& unknowns() {
  static const std::vector<Unknown> all = {
      {"a shift of 7",
       [](const std::string& w) { return foldBy(w, 7, 4, 0, 0); }, plainReduce,
       plainOffset, "", ""},
      {"3 lanes", [](const std::string& w) { return foldBy(w, 8, 3, 0, 0); },
       plainReduce, plainOffset, "", ""},
      {"a fold from 1",
       [](const std::string& w) { return foldBy(w, 8, 4, 1, 0); }, plainReduce,
       plainOffset, "", ""},
      {"1 added a byte",
       [](const std::string& w) { return foldBy(w, 8, 4, 0, 1); }, plainReduce,
       plainOffset, "", ""},
      {"mod M + 1", plainFold,
       [](std::uint32_t f, std::int64_t M) { return f % (M + 1) % M; },
       plainOffset, "", ""},
      {"the high half", plainFold,
       [](std::uint32_t f, std::int64_t M) { return (f >> 16) % M; },
       plainOffset, "", ""},
      {"offsets one more", plainFold, plainReduce,
       [](std::int64_t n, std::int64_t M) { return (n * (n + 1) / 2 + 1) % M; },
       "", ""},
      {"offsets n(n + 1)", plainFold, plainReduce,
       [](std::int64_t n, std::int64_t M) { return n * (n + 1) % M; }, "", ""},
      {"offsets 2n", plainFold, plainReduce,
       [](std::int64_t n, std::int64_t M) { return 2 * n % M; }, "", ""},
      {"another hash report", plainFold, plainReduce, plainOffset,
       "Your key word hashed to ", "Your word hashed to "},
      {"another load factor line", plainFold, plainReduce, plainOffset,
       "Table load factor = ", "Load factor: "},
      {"another trace line", plainFold, plainReduce, plainOffset,
       "probing after collision... \n", "probing...\n"},
  };
  return all;
}

// What a program with the unknown mistake writes for the input.
std::string unknownDialogue(const std::string& input, const Unknown& u) {
  const auto text = [&u](const std::string& t) {
    return t == u.text ? u.by : t;
  };
  std::istringstream in(input);
  std::int64_t M = 0;
  in >> M;
  std::string out =
      "Hash Table - Quadratdic (Practice - solved)\n"
      "Enter an INTEGER SIZE for your hash table (ex: M=10, then "
      "8, 16, 32, etc.): " +
      text("Your hash function will create values from zero to ") +
      std::to_string(M - 1) + "\n";
  std::vector<std::string> keys(static_cast<std::size_t>(M));
  float used = 0;
  for (std::string word; in >> word;) {
    out += "\nEnter a key word to insert: " + text("Your key word hashed to ");
    const std::int64_t home = u.reduce(u.fold(word), M);
    out += std::to_string(home) + "\n";
    std::int64_t slot = home;
    if (!keys[static_cast<std::size_t>(home)].empty()) {
      out += "COLLISION - " + word + " collides with " +
             keys[static_cast<std::size_t>(home)] + "\n";
      for (std::int64_t n = 1; !keys[static_cast<std::size_t>(slot)].empty();
           ++n) {
        out += text("probing after collision... \n");
        slot = (home + u.offset(n, M)) % M;
        if (n + 1 == 10000) {
          return out;  // the probe limit: its message goes to stderr
        }
      }
    }
    keys[static_cast<std::size_t>(slot)] = word;
    used += 1;
    for (const std::string& k : keys) {
      out += k + ", ";
    }
    char quotient[32];
    std::snprintf(quotient, sizeof quotient, "%g",
                  static_cast<double>(used / static_cast<float>(M)));
    out += '\n';
    out += text("Table load factor = ");
    out += quotient;
    out += '\n';
  }
  return out + "\nEnter a key word to insert: \n";
}

// The findings of a report shown in full, in order: where each is, whether
// a known mistake explains it, the tags of its first choice, and whether it
// has a sentence in the dialogue's terms, more than both lines quoted.
struct Shown {
  std::size_t line = 0;
  bool explained = false;
  Tags tags;
  bool told = false;
};

std::vector<Shown> shownIn(const std::string& report) {
  static const std::regex headline(
      R"(^\S+:(\d+):\d+: (the transcript|no output))");
  static const std::regex cause(R"(^likely cause \[([a-z0-9-]+)\])");
  // Both lines quoted, and nothing said of what they mean.
  static const std::regex quoted(
      R"(^  your [a-zA-Z0-9 ]+ reads ".*"; the dialogue's reads ")");
  std::vector<Shown> findings;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, headline)) {
      findings.push_back({std::stoul(m[1]), false, {}, false});
    } else if (findings.empty()) {
      continue;
    } else if (std::regex_search(line, m, cause)) {
      findings.back().explained = true;
      if (findings.back().tags.empty() ||
          line.find("this input does not tell") == std::string::npos) {
        findings.back().tags.insert(m[1]);
      }
    } else if (line.starts_with("  your ") &&
               !std::regex_search(line, quoted)) {
      findings.back().told = true;
    }
  }
  return findings;
}

// Mistakes that no variant models: the check names no cause that does not
// write the transcript, up to its first difference that no known mistake
// explains, and tells every difference in the dialogue's terms.
TEST(Property, AnUnknownMistakeGetsNoCauseThatDoesNotWriteItsBytes) {
  constexpr std::uint32_t firstSeed = 20270101;
  constexpr int cases = 200;
  const fs::path input =
      fs::temp_directory_path() /
      ("hashprobe-unknown-" + std::to_string(getpid()) + ".in");
  int differing = 0;
  int named = 0;
  for (int i = 0; i < cases; ++i) {
    const std::uint32_t seed = firstSeed + static_cast<std::uint32_t>(i);
    std::mt19937 random(seed);
    const std::string text = randomInput(random);
    const Unknown& u = unknowns()[std::uniform_int_distribution<std::size_t>(
        0, unknowns().size() - 1)(random)];
    const std::string transcript = unknownDialogue(text, u);
    if (transcript == run(text).out) {
      continue;  // the mistake does not show on this input
    }
    ++differing;
    spit(input, text);
    const Result check = run(transcript, {"--check", input.string()});
    const std::vector<Shown> findings = shownIn(check.out);
    // The causes named before the first difference that none explains, and
    // the line of the last of them.
    Tags tags;
    std::size_t through = 0;
    for (const Shown& f : findings) {
      EXPECT_TRUE(f.told) << "seed " << seed << ", " << u.name
                          << ": a difference at line " << f.line
                          << " has no sentence\n"
                          << check.out;
      if (!f.explained) {
        break;
      }
      tags.insert(f.tags.begin(), f.tags.end());
      through = f.line;
    }
    // A near miss of a text, or a line before the banner, is no rule that
    // --mistakes takes.
    if (tags.empty() || tags.contains("text") || tags.contains("pasted-line")) {
      continue;
    }
    const Written written = withMistakes(text, tags);
    if (!written.accepted) {
      continue;  // a pair that one variant writes, which --mistakes does not
                 // take
    }
    ++named;
    std::size_t agree = 0;
    for (std::size_t lines = 0; agree < transcript.size() && lines < through;
         ++agree) {
      if (agree >= written.out.size() ||
          written.out[agree] != transcript[agree]) {
        break;
      }
      lines += transcript[agree] == '\n' ? 1 : 0;
    }
    const auto linesAgreed = static_cast<std::size_t>(std::count(
        transcript.begin(),
        transcript.begin() + static_cast<std::ptrdiff_t>(agree), '\n'));
    EXPECT_GE(linesAgreed, through)
        << "seed " << seed << ", input \"" << shown(text) << "\", " << u.name
        << ": --mistakes " << joined(tags) << " agrees with the transcript "
        << "for " << linesAgreed << " lines, not through line " << through
        << "\n"
        << check.out;
  }
  fs::remove(input);
  std::cout << differing << " transcripts differ, " << named
            << " with causes named before a difference none explains\n";
}

}  // namespace
