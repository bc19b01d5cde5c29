// What a learner types in answer to a question, read and compared.
#ifndef HASHPROBE_PRACTICE_ANSWER_H
#define HASHPROBE_PRACTICE_ANSWER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "practice/session.h"

namespace practice {

// The text without the spaces and tabs around it.
std::string_view trimmed(std::string_view text);

// An answer read from a line, or why the line holds none.
struct Read {
  std::optional<std::string> answer;  // in a form that compares as text
  std::string problem;
};

// A line as an answer of the form, for a table of M slots: a slot from 0
// to M - 1 (written back without leading zeros), a load factor (as
// typed), y or n, or one of the letters f, u and l.
Read readAnswer(Form form, std::string_view line, std::int32_t M);

// Whether two answers to the question say the same. Load factors are the
// same when they are the same number, or when both are the right quotient.
bool same(const Question& q, std::string_view a, std::string_view b);

// Whether the answer is right. A load factor is right when it is written
// as the single-precision quotient q.quotient in any way that reads back as
// that float, as 3/10 or 0.30000001, or as the quotient rounded to its own
// number of significant digits, six or more, as the dialogue writes it
// (0.333333) or more closely (0.3333333).
bool isRight(const Question& q, std::string_view answer);

// The value of a load factor answer.
std::optional<double> loadFactorValue(std::string_view answer);

}  // namespace practice

#endif  // HASHPROBE_PRACTICE_ANSWER_H
