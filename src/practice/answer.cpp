/*
 * Reads a typed line into an answer, or into a message saying why it holds none, and then judges
 * the answer. readAnswer comes first: it reduces slots, yes or no and reason letters to one
 * spelling each, so that isRight and same can compare them as plain text. Load factors stay as
 * typed, because isRight needs to know whether a fraction or a decimal was written and with how
 * many digits.
 */
#include "practice/answer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "io/text.h"

namespace practice {

namespace {

// Unlike std::isdigit, this ignores the locale and is defined for negative char values.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Quotes the line for a message, cut after 40 bytes so that a long one cannot swamp it.
std::string shown(std::string_view line) {
  std::string text(1, '\'');
  text += visible(line.substr(0, 40));
  text += line.size() > 40 ? "...'" : "'";
  return text;
}

// A decimal number as from_chars reads it, all of the text.
std::optional<double> decimal(std::string_view text) {
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also accepts "inf" and "nan", hence the finite check, and stops quietly at trailing
  // text such as the x of "0.3x", hence the check of the end.
  if (error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// A whole number of digits alone.
std::optional<std::int64_t> whole(std::string_view text) {
  std::int64_t value = 0;
  // from_chars would take a minus sign, so the first character must be a digit.
  if (text.empty() || !isDigit(text.front())) {
    return std::nullopt;
  }
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// A quotient a / b of whole numbers, divided in single precision.
std::optional<float> fraction(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  // Trimming each side allows "3 / 10". A zero divisor makes the text no fraction at all.
  const auto a = whole(trimmed(text.substr(0, slash)));
  const auto b = whole(trimmed(text.substr(slash + 1)));
  if (!a || !b || *b == 0) {
    return std::nullopt;
  }
  return static_cast<float>(*a) / static_cast<float>(*b);
}

// The significant digits that a decimal answer gives: from its first
// digit other than 0 to its last digit, before any exponent.
int significantDigits(std::string_view text) {
  // Zeros after the first counted digit count too: "0.0330e2" has three significant digits.
  text = text.substr(0, text.find_first_of("eE"));
  int digits = 0;
  bool started = false;
  for (const char c : text) {
    started = started || (c >= '1' && c <= '9');
    digits += started && isDigit(c) ? 1 : 0;
  }
  return digits;
}

// The value rounded to that many significant digits, and read back.
double rounded(double value, int digits) {
  char text[64];
  // The e format puts one digit before the point, so the precision is one less than the digits
  // wanted. A third at six digits prints as 3.33333e-01.
  std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
  return *decimal(text);
}

}  // namespace

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// A fraction yields a float widened to double, while a decimal keeps double precision, so 3/10 and
// 0.3 differ slightly as values. Text such as "1/0" fails both readings.
std::optional<double> loadFactorValue(std::string_view answer) {
  if (const auto quotient = fraction(answer)) {
    return *quotient;
  }
  return decimal(answer);
}

Read readAnswer(Form form, std::string_view line, std::int32_t M) {
  line = trimmed(line);
  switch (form) {
    case Form::slot: {
      const std::string range =
          "type a number from 0 to " + std::to_string(M - 1);
      if (line.empty()) {
        return {std::nullopt, "no answer: " + range};
      }
      // Only a minus followed by digits alone is called below 0; "-x" falls through to the next
      // check.
      const bool negative =
          line.front() == '-' && line.size() > 1 &&
          line.find_first_not_of("0123456789", 1) == std::string_view::npos;
      if (negative) {
        return {std::nullopt, shown(line) + " is below 0: " + range};
      }
      if (line.find_first_not_of("0123456789") != std::string_view::npos) {
        return {std::nullopt, shown(line) + " is not a number: " + range};
      }
      // Only digits are left here, so whole() can fail only on overflow, and such a number is past
      // the last slot as well.
      const auto value = whole(line);
      if (!value || *value >= M) {
        return {std::nullopt, shown(line) + " is past the last slot, " +
                                  std::to_string(M - 1) + ": " + range};
      }
      // Writing the number back turns "007" into "7", which then matches as text.
      return {std::to_string(*value), ""};
    }
    case Form::loadFactor: {
      const std::string how = "type the load factor as 0.3, .3 or 3/10";
      if (line.empty()) {
        return {std::nullopt, "no answer: " + how};
      }
      const auto value = loadFactorValue(line);
      if (!value) {
        return {std::nullopt, shown(line) + " is not a number: " + how};
      }
      if (*value < 0) {
        return {std::nullopt, shown(line) + " is below 0: " + how};
      }
      return {std::string(line), ""};
    }
    case Form::yesNo: {
      std::string lower(line);
      for (char& c : lower) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
      if (lower == "y" || lower == "yes") {
        return {"y", ""};
      }
      if (lower == "n" || lower == "no") {
        return {"n", ""};
      }
      return {std::nullopt, (line.empty() ? std::string("no answer")
                                          : shown(line) + " is no answer") +
                                ": type y or n"};
    }
    case Form::reason: {
      if (line.size() == 1 && (line == "f" || line == "u" || line == "l" ||
                               line == "F" || line == "U" || line == "L")) {
        const char letter = line == "F"   ? 'f'
                            : line == "U" ? 'u'
                            : line == "L" ? 'l'
                                          : line.front();
        return {std::string(1, letter), ""};
      }
      return {std::nullopt, (line.empty() ? std::string("no answer")
                                          : shown(line) + " is no answer") +
                                ": type f, u or l"};
    }
  }
  // Every case above returns, so this is reached only by a form value that has no case.
  return {std::nullopt, "no answer"};
}

bool isRight(const Question& q, std::string_view answer) {
  if (q.form != Form::loadFactor) {
    return answer == q.right;
  }
  const auto value = loadFactorValue(answer);
  if (!value) {
    return false;
  }
  // Narrowing to float accepts any decimal that lands on the quotient's own float, such as
  // 0.30000001 for 3/10.
  if (static_cast<float>(*value) == q.quotient) {
    return true;
  }
  // A fraction was already divided in single precision, so it gets no allowance for rounding:
  // 333333/1000000 is wrong for a third.
  if (fraction(answer)) {
    return false;
  }
  // The floor of six keeps short answers from passing. For a third, 0.33 is held against 0.333333
  // and fails, while 0.333333 matches.
  const int digits = std::max(6, significantDigits(answer));
  return *value == rounded(q.quotient, digits);
}

bool same(const Question& q, std::string_view a, std::string_view b) {
  if (q.form != Form::loadFactor) {
    return a == b;
  }
  const auto x = loadFactorValue(a);
  const auto y = loadFactorValue(b);
  // The second test joins spellings that differ in value but are both right, such as 1/3 and
  // 0.333333. Wrong load factors must be equal as numbers.
  return (x && y && *x == *y) || (isRight(q, a) && isRight(q, b));
}

}  // namespace practice
