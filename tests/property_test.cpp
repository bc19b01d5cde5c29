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

}  // namespace
