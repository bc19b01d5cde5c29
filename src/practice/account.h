// The end of a practice session: a score for each kind of question, and
// what the wrong answers have in common.
#ifndef HASHPROBE_PRACTICE_ACCOUNT_H
#define HASHPROBE_PRACTICE_ACCOUNT_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "practice/session.h"
#include "show/style.h"

namespace practice {

// The answers of a session, taken down as they come: what the score and the
// account need of them, and no more, however long the session.
class Account {
 public:
  Account();

  void add(const Question& q, std::string_view answer, bool right, bool hinted);

  // "score: home buckets 5 of 6, probes 3 of 4 (1 after a hint)".
  Styled score() const;

  // For each kind with wrong answers, the mistake of the catalogue that
  // gives all of its answers, the wrong ones and the right ones, with its
  // tag and why; or, where none does, which questions went wrong and how
  // far off.
  std::vector<Styled> lines() const;

 private:
  // A wrong answer, as the account names it.
  struct Wrong {
    std::string about;
    std::string answer;
    std::string right;
    std::string off;  // " (2 too low)", where the answers are numbers
  };
  // How each variant stands with the answers of one kind: whether it gave
  // them all, and why it fits, from where it first gave a wrong one.
  struct Standing {
    bool fits = true;
    std::optional<std::string> why;
  };
  struct Tally {
    int asked = 0;
    int right = 0;
    int hinted = 0;
    std::vector<Wrong> wrong;  // the first few
    int wrongs = 0;
    std::vector<Standing> variants;
  };
  std::array<Tally, kinds> kinds_;
};

}  // namespace practice

#endif  // HASHPROBE_PRACTICE_ACCOUNT_H
