/*
 * Keeps a running tally for each kind of question and turns the tallies into a score line and a
 * closing account. Judging wrong answers is a process of elimination: a variant of the catalogue
 * counts as fitting until add() meets an answer it would not have given, and lines() reports the
 * survivors that have a reason. The catalogue, a tally's variants and a question's mistaken and
 * why lists are matched by index, so their order must agree.
 */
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

namespace practice {

namespace {

// Indexed by the number of a question's kind, as answerNames is, so the order of both must follow
// that enumeration.
constexpr std::array<std::string_view, kinds> kindNames = {
    "home buckets", "probes", "load factors", "probe limit"};
constexpr std::array<std::string_view, kinds> answerNames = {
    "home bucket", "probe", "load factor", "probe limit"};

// Wrong answers named one by one before the rest are counted.
constexpr std::size_t namedWrongs = 8;

// The result is also the key by which lines() drops variants with the same tags.
std::string tagsOf(const Variant& v) {
  std::vector<std::string> tags;
  tags.reserve(v.tags.size());
  for (const std::string_view tag : v.tags) {
    tags.push_back(std::string(1, '[').append(tag).append("]"));
  }
  return listed(tags, tags.size());
}

// How far a wrong answer is from the right one, where that is a number.
std::string offBy(const Question& q, std::string_view answer) {
  const auto say = [](double by, const std::string& amount) {
    return " (" + amount + (by > 0 ? " too high)" : " too low)");
  };
  if (q.form == Form::slot) {
    // std::stoll throws on text without a number, so the answer must be one that readAnswer
    // accepted. Answer 3 where 5 is right gives -2, shown as " (2 too low)".
    const std::int64_t by =
        std::stoll(std::string(answer)) - std::stoll(q.right);
    return say(static_cast<double>(by), std::to_string(std::llabs(by)));
  }
  if (q.form == Form::loadFactor) {
    // The value is taken unchecked, so the answer must already have been read as a load factor. An
    // answer of 0.5 to a quotient of 0.3 gives " (0.2 too high)".
    const double by =
        *loadFactorValue(answer) - static_cast<double>(q.quotient);
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.3g", by < 0 ? -by : by);
    return say(by, amount);
  }
  return "";
}

}  // namespace

Account::Account() {
  // One standing for each catalogue entry, so that add() can use the same index for all its lists.
  for (Tally& tally : kinds_) {
    tally.variants.resize(catalogue().size());
  }
}

void Account::add(const Question& q, std::string_view answer, bool right,
                  bool hinted) {
  Tally& tally = kinds_[static_cast<std::size_t>(q.kind)];
  ++tally.asked;
  tally.right += right ? 1 : 0;
  tally.hinted += hinted ? 1 : 0;
  if (!right) {
    // Later wrong answers are only counted, which bounds the memory a long session takes.
    if (tally.wrong.size() < namedWrongs) {
      tally.wrong.push_back(
          {q.about, visible(answer), q.right, offBy(q, answer)});
    }
    ++tally.wrongs;
  }
  for (std::size_t i = 0; i < tally.variants.size(); ++i) {
    Standing& standing = tally.variants[i];
    const auto& theirs = q.mistaken[i];
    if (!standing.fits) {
      continue;
    }
    // A variant with no answer to this question is struck out too, and a variant struck out once
    // never returns. Right answers count here as well as wrong ones.
    if (!theirs || !same(q, answer, *theirs)) {
      standing.fits = false;
    } else if (!standing.why && q.why[i]) {
      // Only the first reason is kept, together with its word, because its numbers belong to that
      // one question.
      standing.why = "for " + quote(q.word) + ", " + *q.why[i];
    }
  }
}

Styled Account::score() const {
  std::vector<std::string> parts;
  for (std::size_t kind = 0; kind < kinds; ++kind) {
    const Tally& tally = kinds_[kind];
    if (tally.asked == 0) {
      continue;
    }
    std::string part = std::string(kindNames[kind]) + " " +
                       std::to_string(tally.right) + " of " +
                       std::to_string(tally.asked);
    if (tally.hinted > 0) {
      part += " (" + std::to_string(tally.hinted) + " after a hint)";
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

std::vector<Styled> Account::lines() const {
  std::vector<Styled> lines;
  bool answered = false;
  for (std::size_t kind = 0; kind < kinds; ++kind) {
    const Tally& tally = kinds_[kind];
    // Tells a session without mistakes from one without answers, which yields no lines at all.
    answered = answered || tally.asked > 0;
    if (tally.wrongs == 0) {
      continue;
    }
    // The variants that gave every answer of the kind, one a tag: a why is
    // there only where one of them was wrong.
    struct Fit {
      std::string tags;
      std::string why;
    };
    std::vector<Fit> fits;
    const auto& all = catalogue();
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Standing& standing = tally.variants[i];
      if (!standing.fits || !standing.why) {
        continue;
      }
      const std::string tags = tagsOf(all[i]);
      // Of several variants with equal tags, the first in catalogue order supplies the reason.
      if (std::none_of(fits.begin(), fits.end(),
                       [&tags](const Fit& f) { return f.tags == tags; })) {
        fits.push_back({tags, *standing.why});
      }
    }
    const std::string yours =
        "your " + std::string(answerNames[kind]) + " answers follow ";
    if (fits.size() == 1) {
      lines.push_back(tagged(yours + fits[0].tags + ": " + fits[0].why));
      continue;
    }
    if (fits.size() > 1) {
      std::string either = fits[0].tags;
      for (std::size_t i = 1; i < fits.size(); ++i) {
        // Three tags read as "[a], [b] or [c]".
        either += (i + 1 == fits.size() ? " or " : ", ") + fits[i].tags;
      }
      lines.push_back(
          tagged(yours + either + "; more answers would tell them apart:"));
      for (const Fit& f : fits) {
        lines.push_back(tagged("  " + f.tags + ": " + f.why));
      }
      continue;
    }
    lines.push_back(tagged(yours + "no known mistake:"));
    for (const Wrong& w : tally.wrong) {
      lines.push_back(tagged("  " + w.about + ": " + w.answer + ", not " +
                             w.right + w.off));
    }
    // With 11 wrong answers, eight are named and this line says "and 3 more".
    if (tally.wrongs > static_cast<int>(tally.wrong.size())) {
      lines.push_back(tagged(
          "  and " +
          std::to_string(tally.wrongs - static_cast<int>(tally.wrong.size())) +
          " more"));
    }
  }
  // Each kind with a wrong answer has added at least one line above, so no lines means no
  // mistakes.
  if (lines.empty() && answered) {
    lines.push_back(tagged("every answer was right"));
  }
  return lines;
}

}  // namespace practice
