#include "check/tell.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "check/deadline.h"
#include "check/mistakes.h"
#include "dialogue.h"
#include "io/io.h"
#include "io/text.h"

namespace check {

namespace {

// Thrown once enough is written.
struct Enough {};

class Collect : public Output {
 public:
  Collect(const Rules& rules, std::size_t most) : rules_(rules), most_(most) {}
  std::string bytes;

 protected:
  void send(Piece piece, std::string_view text) override {
    bytes += rewrites(rules_.rewrites, piece)
                 ? rewritten(rules_.rewrites, piece, text)
                 : text;
    if (bytes.size() >= most_) {
      bytes.resize(most_);
      throw Enough{};
    }
  }

 private:
  const Rules& rules_;
  std::size_t most_;
};

// The words an input is made of: the word of the difference, letters and
// pairs of letters in both orders, a capital, a byte of 0x80 and above,
// and words of five bytes, which fill more than one lane of the fold.
std::vector<std::string> wordsTried(std::string_view word) {
  std::vector<std::string> words;
  if (!word.empty() && word.size() <= 8) {
    words.emplace_back(word);
  }
  for (const char* w : {"a", "b", "c", "ab", "ba", "A", "\xC3\xA9", "cat",
                        "act", "abcde", "d", "e", "f", "g", "h", "B"}) {
    if (std::find(words.begin(), words.end(), w) == words.end()) {
      words.emplace_back(w);
    }
  }
  return words;
}

}  // namespace

std::string written(const Rules& rules, std::string_view input,
                    std::size_t most) {
  const int fd = memoryFile(input);
  Source source(fd, "the question", true);
  Input in(source);
  Collect out(rules, most);
  if (rules.echo) {
    in.echoTo(&out);
  }
  Onlooker nobody;
  try {
    const Outcome outcome = runDialogue({in, out, rules, nobody});
    if (outcome.ending == Ending::inputEnded) {
      out << '\n';
      out.flush(Piece::end);
    }
  } catch (const Enough&) {
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return std::move(out.bytes);
}

std::optional<TellingInput> tellApart(
    const std::vector<Rules>& rules,
    const std::vector<std::vector<std::string>>& choices, std::int32_t M,
    std::string_view word) {
  if (rules.size() < 2) {
    return std::nullopt;
  }
  // Enough of a dialogue to part in: a few words, and the first trace lines
  // of a search that reaches the probe limit.
  constexpr std::size_t most = 8 << 10;
  constexpr std::size_t tries = 6000;
  std::vector<std::int32_t> sizes;
  for (const std::int32_t size : {M, 10, 8, 3, 16, 5, 7, 2}) {
    if (size > 0 && size <= 64 &&
        std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
      sizes.push_back(size);
    }
  }
  const std::vector<std::string> words = wordsTried(word);
  std::optional<TellingInput> best;
  std::size_t bestParts = 1;
  std::size_t tried = 0;
  // Up to four words, fewer of them to choose from the more there are.
  for (std::size_t count = 1; count <= 4; ++count) {
    const std::size_t from = std::min(words.size(), count <= 2   ? words.size()
                                                    : count == 3 ? 10
                                                                 : 6);
    std::vector<std::size_t> pick(count, 0);
    for (;;) {
      for (const std::int32_t size : sizes) {
        if (++tried > tries) {
          return best;
        }
        checkTimeLeft();
        std::string input = std::to_string(size) + "\n";
        std::string shown = std::to_string(size);
        for (const std::size_t i : pick) {
          input += words[i] + "\n";
          shown += " / " + visible(words[i]);
        }
        std::vector<std::string> outputs;
        outputs.reserve(rules.size());
        for (const Rules& r : rules) {
          outputs.push_back(written(r, input, most));
        }
        const std::size_t parts =
            std::set<std::string>(outputs.begin(), outputs.end()).size();
        if (parts > bestParts) {
          bestParts = parts;
          best = TellingInput{input, shown, choices, std::move(outputs)};
          if (parts == rules.size()) {
            return best;
          }
        }
      }
      // The next choice of words, as a number in base `from`.
      std::size_t k = 0;
      while (k < count && ++pick[k] == from) {
        pick[k++] = 0;
      }
      if (k == count) {
        break;
      }
    }
  }
  return best;
}

}  // namespace check

std::optional<std::size_t> settle(const TellingInput& question,
                                  std::string_view output) {
  const auto agreeing = [](std::string_view a, std::string_view b) {
    return static_cast<std::size_t>(
        std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
        a.begin());
  };
  // Where the choices part from each other.
  std::size_t parting = std::string_view::npos;
  for (std::size_t i = 1; i < question.outputs.size(); ++i) {
    parting =
        std::min(parting, agreeing(question.outputs[0], question.outputs[i]));
  }
  std::optional<std::size_t> found;
  std::size_t furthest = 0;
  bool tie = false;
  for (std::size_t i = 0; i < question.outputs.size(); ++i) {
    const std::size_t n = agreeing(output, question.outputs[i]);
    if (n > furthest) {
      furthest = n;
      found = i;
      tie = false;
    } else if (n == furthest) {
      tie = true;
    }
  }
  if (!found || tie || furthest <= parting) {
    return std::nullopt;
  }
  return found;
}
