// A practice session: the dialogue taken a word at a time, each step turned
// into the questions a learner answers about it, with the right answer, the
// working that leads to it and two hints, and what every mistake of the
// catalogue answers there.
#ifndef HASHPROBE_PRACTICE_SESSION_H
#define HASHPROBE_PRACTICE_SESSION_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dialogue.h"
#include "io/io.h"
#include "show/style.h"

namespace practice {

// The kinds of question, in the order the score gives them.
enum class Kind : std::uint8_t { home, probe, loadFactor, limit };
inline constexpr int kinds = 4;

// The level from which a kind is asked: 1 the home buckets, 2 the probes
// too, 3 the load factors and the probe limit as well.
int levelOf(Kind kind);

// What an answer is: a slot from 0 to M - 1, a load factor, y or n, or one
// of the letters of the reasons at the probe limit.
enum class Form : std::uint8_t { slot, loadFactor, yesNo, reason };

struct Question {
  Kind kind = Kind::home;
  Form form = Form::slot;
  std::vector<std::string> preface;  // lines before the first prompt
  std::string prompt;                // "home bucket of "cat" (0 to 9)? "
  std::string right;                 // the right answer, as it would be typed
  float quotient = 0;                // of a load factor, the right value
  // Said after a right answer, when there is more to say than "right".
  std::string confirm;
  // The right answer and how it comes, in --explain's words: shown after a
  // wrong answer, and in place of a question that the level does not ask.
  std::vector<Styled> working;
  // The first hint gives the formula, the second the numbers filled in.
  std::vector<std::vector<std::string>> hints;
  // What each variant of the catalogue answers, by its place there; nothing
  // where it gives no answer.
  std::vector<std::optional<std::string>> mistaken;
  // Why each variant's answer is what it is, where it first differs from
  // the right one in this kind.
  std::vector<std::optional<std::string>> why;
  // Where the question is, for the account: "probe 2 of "cat"", and the
  // word as the dialogue read it.
  std::string about;
  std::string word;
};

// A question, or lines that tell what happens in between.
struct Item {
  std::optional<Question> question;
  std::vector<Styled> lines;
};

struct Step {
  std::vector<Item> items;
  bool last = false;  // the dialogue ends with this word: the probe limit
};

class Session {
 public:
  // Reads the size from the source, as the dialogue does; a failure
  // (an invalid size) is thrown as what a message says.
  explicit Session(Source& input);

  std::int32_t size() const { return d_.M; }

  // The next word's step; nothing when the words are done.
  std::optional<Step> next();

 private:
  // What each variant answers to the questions of the next word, from the
  // right state, and why, where a kind's answers first differ from the
  // right ones. The word is at home in `home` and goes in `slot`, or
  // nowhere (-1); `asked` probes of it are asked.
  void answerAsVariants(std::vector<Question>& questions, std::int32_t home,
                        std::int32_t slot, std::size_t asked);

  Source& source_;
  // The rules of each variant of the catalogue, and the same with the
  // dialogue's own reading and hash: what a learner with that mistake does
  // once told the right home bucket.
  std::vector<Rules> own_;
  std::vector<Rules> corrected_;
  std::uint64_t at_ = 0;  // where the next word's reading begins
  Dialogue d_;
  std::int64_t number_ = 0;
  bool ended_ = false;
  // Where each variant's answers first differed from the right ones, by
  // kind; a why is given there.
  std::vector<std::array<bool, kinds>> differed_;
};

}  // namespace practice

#endif  // HASHPROBE_PRACTICE_SESSION_H
