// The end of a practice session: a score for each kind of question, and
// what the wrong answers have in common.
#ifndef HASHPROBE_PRACTICE_ACCOUNT_H
#define HASHPROBE_PRACTICE_ACCOUNT_H

#include <string>
#include <vector>

#include "practice/session.h"
#include "show/style.h"

struct Answered {
  Question question;
  std::string answer;
  bool right = false;
  bool hinted = false;  // a hint was asked for first
};

// "score: home buckets 5 of 6, probes 3 of 4 (1 after a hint)".
Styled score(const std::vector<Answered>& answers);

// For each kind with wrong answers, the mistake of the catalogue that gives
// all of its answers, the wrong ones and the right ones, with its tag and
// why; or, where none does, which questions went wrong and how far off.
std::vector<Styled> account(const std::vector<Answered>& answers);

#endif  // HASHPROBE_PRACTICE_ACCOUNT_H
