#include "practice/account.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check/mistakes.h"
#include "io/text.h"
#include "practice/answer.h"

namespace {

constexpr std::array<std::string_view, kinds> kindNames = {
    "home buckets", "probes", "load factors", "probe limit"};
constexpr std::array<std::string_view, kinds> answerNames = {
    "home bucket", "probe", "load factor", "probe limit"};

// Wrong answers named one by one before the rest are counted.
constexpr std::size_t namedWrongs = 8;

std::string tagsOf(const Variant& v) {
  std::vector<std::string> tags;
  tags.reserve(v.tags.size());
  for (const std::string_view tag : v.tags) {
    tags.push_back(std::string(1, '[').append(tag).append("]"));
  }
  return listed(tags, tags.size());
}

// How far a wrong answer is from the right one, where that is a number.
std::string offBy(const Answered& a) {
  const Question& q = a.question;
  const auto say = [](double by, const std::string& amount) {
    return " (" + amount + (by > 0 ? " too high)" : " too low)");
  };
  if (q.form == Form::slot) {
    const std::int64_t by = std::stoll(a.answer) - std::stoll(q.right);
    return say(static_cast<double>(by), std::to_string(std::llabs(by)));
  }
  if (q.form == Form::loadFactor) {
    const double by =
        *loadFactorValue(a.answer) - static_cast<double>(q.quotient);
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.3g", by < 0 ? -by : by);
    return say(by, amount);
  }
  return "";
}

struct Fit {
  std::string tags;
  std::string why;
};

// The variants that give every answer of the kind as the learner did, and
// some of them otherwise than the dialogue, one a tag.
std::vector<Fit> fitting(const std::vector<const Answered*>& answers) {
  std::vector<Fit> fits;
  const auto& all = catalogue();
  for (std::size_t i = 0; i < all.size(); ++i) {
    bool fitsAll = true;
    const std::string* why = nullptr;
    const Answered* where = nullptr;
    for (const Answered* a : answers) {
      const Question& q = a->question;
      const auto& theirs = q.mistaken[i];
      if (!theirs || !same(q, a->answer, *theirs)) {
        fitsAll = false;
        break;
      }
      if (why == nullptr && q.why[i]) {
        why = &*q.why[i];
        where = a;
      }
    }
    if (!fitsAll || why == nullptr) {
      continue;
    }
    const std::string tags = tagsOf(all[i]);
    if (std::none_of(fits.begin(), fits.end(),
                     [&tags](const Fit& f) { return f.tags == tags; })) {
      fits.push_back(
          {tags, "for " + quote(where->question.word) + ", " + *why});
    }
  }
  return fits;
}

}  // namespace

Styled score(const std::vector<Answered>& answers) {
  std::array<int, kinds> asked{};
  std::array<int, kinds> right{};
  std::array<int, kinds> hinted{};
  for (const Answered& a : answers) {
    const auto kind = static_cast<std::size_t>(a.question.kind);
    ++asked[kind];
    right[kind] += a.right ? 1 : 0;
    hinted[kind] += a.hinted ? 1 : 0;
  }
  std::vector<std::string> parts;
  for (std::size_t kind = 0; kind < kinds; ++kind) {
    if (asked[kind] == 0) {
      continue;
    }
    std::string part = std::string(kindNames[kind]) + " " +
                       std::to_string(right[kind]) + " of " +
                       std::to_string(asked[kind]);
    if (hinted[kind] > 0) {
      part += " (" + std::to_string(hinted[kind]) + " after a hint)";
    }
    parts.push_back(part);
  }
  Styled line;
  line += "score: ";
  if (parts.empty()) {
    line += "no question answered";
    return line;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    line += (i == 0 ? "" : ", ") + parts[i];
  }
  return line;
}

std::vector<Styled> account(const std::vector<Answered>& answers) {
  std::vector<Styled> lines;
  for (std::size_t kind = 0; kind < kinds; ++kind) {
    std::vector<const Answered*> of;
    std::vector<const Answered*> wrong;
    for (const Answered& a : answers) {
      if (static_cast<std::size_t>(a.question.kind) == kind) {
        of.push_back(&a);
        if (!a.right) {
          wrong.push_back(&a);
        }
      }
    }
    if (wrong.empty()) {
      continue;
    }
    const std::string yours =
        "your " + std::string(answerNames[kind]) + " answers follow ";
    const std::vector<Fit> fits = fitting(of);
    if (fits.size() == 1) {
      lines.push_back(tagged(yours + fits[0].tags + ": " + fits[0].why));
      continue;
    }
    if (fits.size() > 1) {
      std::vector<std::string> tags;
      tags.reserve(fits.size());
      for (const Fit& f : fits) {
        tags.push_back(f.tags);
      }
      std::string either = tags[0];
      for (std::size_t i = 1; i < tags.size(); ++i) {
        either += (i + 1 == tags.size() ? " or " : ", ") + tags[i];
      }
      lines.push_back(
          tagged(yours + either + "; more answers would tell them apart:"));
      for (const Fit& f : fits) {
        lines.push_back(tagged("  " + f.tags + ": " + f.why));
      }
      continue;
    }
    lines.push_back(tagged(yours + "no known mistake:"));
    for (std::size_t i = 0; i < wrong.size() && i < namedWrongs; ++i) {
      const Answered& a = *wrong[i];
      lines.push_back(tagged("  " + a.question.about + ": " +
                             visible(a.answer) + ", not " + a.question.right +
                             offBy(a)));
    }
    if (wrong.size() > namedWrongs) {
      lines.push_back(tagged(
          "  and " + std::to_string(wrong.size() - namedWrongs) + " more"));
    }
  }
  if (lines.empty() && !answers.empty()) {
    lines.push_back(tagged("every answer was right"));
  }
  return lines;
}
