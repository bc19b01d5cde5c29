/*
 * Puts the differences between a learner's transcript and the reference dialogue into words, and
 * gathers them into the printed report. A Finding is built in stages: describe gives its place and
 * cuts out both sides around it, then nameCauses attaches the mistakes that explain it, or
 * crashNotes adds hints where the transcript stops short. These functions keep no state between
 * calls; what they learn travels in the Finding and in the Account that collects findings. The
 * report function only reads an Account, so causes, choices, notes and the end note must be filled
 * in before it runs.
 */
#include "check/account.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "check/match.h"
#include "check/mistakes.h"
#include "check/transcript.h"
#include "dialogue.h"
#include "hashing.h"
#include "io/text.h"
#include "show/style.h"

namespace check {

namespace {

// Bytes shown either side of a difference.
constexpr std::size_t shownBytes = 100;
// Differences reported in full; the rest are counted.
constexpr std::size_t fullReports = 10;
// What is read past the end of the reference, for the note on it.
constexpr std::size_t lookPast = 4096;

std::string str(std::uint64_t value) {
  return std::to_string(value);
}

// Gives the tail of the line that leads up to the difference, with "..." in front where the line
// began earlier. The parameter `cut` says whether bytes precede `before` itself, and it decides
// only when the excerpt starts at the first byte of `before`.
Styled shownBefore(std::string_view before, bool cut) {
  std::string_view search = before;
  // A difference at the start of a line has a line break just before it. Leaving that break out of
  // the search makes the excerpt the whole previous line instead of nothing.
  if (search.ends_with('\n')) {
    search.remove_suffix(1);
  }
  const std::size_t lineBreak = search.rfind('\n');
  std::size_t start = lineBreak == search.npos ? 0 : lineBreak + 1;
  // The later of the two starts wins, the line's own or the last 100 bytes. With 300 bytes and the
  // last break at 120, that is max(121, 200) = 200, and byte 199 is no line break, so the excerpt
  // is marked as cut.
  start = std::max(start, before.size() - std::min(before.size(), shownBytes));
  cut = start > 0 ? before[start - 1] != '\n' : cut;
  Styled shown;
  shown.add(Style::mark, cut ? "..." : "");
  shown += visibleStyled(before.substr(start));
  return shown;
}

// The first `differing` bytes are those that differ from the other side.
Styled shownAfter(std::string_view bytes, bool ended, std::size_t differing) {
  const std::string_view shown = lines(bytes, 2);
  const std::string_view cut = shown.substr(0, shownBytes);
  // The count may be larger than the bytes shown, since differingBytes returns one past the size
  // when the sides never agree again. Unclamped, the second substr below would throw.
  const std::size_t marked = std::min(differing, cut.size());
  Styled text = visibleStyled(cut.substr(0, marked), Style::differ);
  text += visibleStyled(cut.substr(marked));
  // The ellipsis takes precedence over the end mark. A side that ended but has bytes beyond
  // `shown` gets neither, so "<end>" stands only directly after the side's real last byte.
  if (shown.size() > shownBytes) {
    text.add(Style::mark, "...");
  } else if (ended && shown.size() == bytes.size()) {
    // Where the side ends at the difference, its end is what differs.
    text.add(Style::mark | (bytes.empty() ? Style::differ : Style::plain),
             "<end>");
  }
  return text;
}

// How many bytes at the start of each side differ: the fewest, together,
// after which the two sides agree again for a few bytes, or end together.
std::pair<std::size_t, std::size_t> differingBytes(std::string_view ours,
                                                   std::string_view yours) {
  // Tries x bytes skipped on our side and y on yours, by growing total, so the first hit is the
  // smallest. For "Xdefg" against "defg", total 1 tries (0, 1), "Xdef" against "efg", then (1, 0),
  // "defg" against "defg", and returns {1, 0}. Requiring four equal bytes keeps a chance match of
  // one character from ending the difference too soon.
  constexpr std::size_t agreeing = 4;
  // Bounds the work: totals run to 200 at most, which is about 20,000 pairs of short comparisons
  // however long the sides are.
  const std::size_t most =
      std::min<std::size_t>(shownBytes, std::max(ours.size(), yours.size()));
  for (std::size_t total = 1; total <= 2 * most; ++total) {
    for (std::size_t x = 0; x <= total; ++x) {
      const std::size_t y = total - x;
      // substr throws for a start past the end. A start equal to the size is allowed and gives an
      // empty view, which is how one side can be skipped whole.
      if (x > ours.size() || y > yours.size()) {
        continue;
      }
      const std::string_view a = ours.substr(x, agreeing);
      const std::string_view b = yours.substr(y, agreeing);
      // Fewer than four equal bytes count only where both sides end with them: "5\n" against "7\n"
      // gives {1, 1}, since the "\n" left over closes both.
      if (a == b && (a.size() == agreeing || (x + a.size() == ours.size() &&
                                              y + b.size() == yours.size()))) {
        return {x, y};
      }
    }
  }
  // One past each size, so that shownAfter marks all that it shows.
  return {ours.size() + 1, yours.size() + 1};
}

std::string slots(std::int64_t M) {
  return std::to_string(M) + (M == 1 ? " slot" : " slots");
}

std::string words(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " word" : " words");
}

}  // namespace

std::string position(const Finding& f) {
  return str(f.line) + ":" + str(f.column);
}

Finding describe(Transcript& t, const Snapshot& before, std::uint64_t at,
                 const std::vector<PieceAt>& pieces, const std::string& after,
                 const StepFacts& facts, const InputSeen& input,
                 std::string_view timeout) {
  Finding f;
  f.at = at;
  std::tie(f.line, f.column) = t.position(at);
  // A negative byte means that nothing can be read there, which is so both for a finished
  // transcript and for one that stopped coming; stalled() tells them apart and so is asked first.
  const bool ends = t.at(at) < 0;
  if (ends && t.stalled()) {
    f.stalled = true;
    f.headline = "no output for " + std::string(timeout) +
                 ": the transcript stops here; is your program waiting for "
                 "input?";
  } else if (ends) {
    f.headline = "the transcript ends here";
  } else {
    f.headline = "the transcript differs from the reference";
  }

  const auto piece = pieceAt(pieces, at);
  // A place that falls in none of the step's pieces is treated as the end piece.
  const Piece kind = piece ? piece->piece : Piece::end;
  f.piece = kind;
  // `before.words` counts the words finished before this step, so the word in progress is one
  // more.
  const std::uint64_t number = static_cast<std::uint64_t>(before.words) + 1;
  if (!before.started) {
    f.where = kind == Piece::range
                  ? "in the range line, after the table size was read"
                  : "at the start, before the table size is read";
  } else if (kind == Piece::prompt || kind == Piece::echo ||
             (facts.outcome && facts.outcome->ending == Ending::inputEnded)) {
    const bool last =
        facts.outcome && facts.outcome->ending == Ending::inputEnded;
    // With no word finished yet there is no previous word to quote, so the range line serves as
    // the landmark.
    f.where = before.words == 0
                  ? "at the first word prompt, after the range "
                    "line"
                  : "at the prompt for word " + str(number) + ", after word " +
                        str(static_cast<std::uint64_t>(before.words)) + ", " +
                        quote(before.myWord);
    if (last) {
      f.where += ", where the input ends";
    }
  } else {
    const std::string_view read = input.kept.substr(
        0, std::min<std::size_t>(input.kept.size(), facts.inputEnd));
    const auto line =
        static_cast<std::uint64_t>(std::count(read.begin(), read.end(), '\n') +
                                   (read.ends_with('\n') ? 0 : 1));
    f.where = "while inserting word " + str(number) + " (line " + str(line) +
              " of " + std::string(input.name) + "), " + quote(facts.word) +
              ", into a table of " + slots(facts.M);
  }

  // Goes back at most 256 bytes and never before the step's start. The inner min keeps the
  // unsigned subtraction from wrapping: at 100 it gives 0.
  const std::uint64_t from =
      std::max(before.at, at - std::min<std::uint64_t>(at, 256));
  const std::string_view context = t.view(from, at);
  const Styled shown = shownBefore(context, from > 0);
  const std::string_view yours = t.view(at, at + keptAfter);
  // A transcript that stopped coming has not ended.
  const bool yoursEnded =
      yours.size() < keptAfter && t.at(at + yours.size()) < 0 && !t.stalled();
  // The reference ends in this step only where the dialogue does.
  const auto [ours, theirs] = differingBytes(after, yours);
  // Both sides open with the same excerpt, so the difference starts in the same column on both and
  // one caret serves them. The caret is measured on the styled text, which counts the "..." and
  // any bytes made visible, not on the raw bytes.
  f.refShown = shown;
  f.refShown += shownAfter(
      after, facts.outcome.has_value() && after.size() < keptAfter, ours);
  f.yoursShown = shown;
  f.yoursShown += shownAfter(yours, yoursEnded, theirs);
  f.caret = shown.size();
  return f;
}

std::optional<Cause> utf16(std::string_view head) {
  // Recognizes a byte-order mark of either order, or a zero second byte after a nonzero first, as
  // ASCII text has in little-endian UTF-16 without a mark: "A" is 41 00.
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF") ||
      (head.size() >= 2 && head[1] == '\0' && head[0] != '\0')) {
    return Cause{
        "utf-16",
        "the transcript is written in UTF-16, as PowerShell's > writes "
        "it, not in the bytes your program wrote: run it as "
        "./mine < INPUT | Out-File -Encoding utf8 mine.txt, or from cmd "
        "or a POSIX shell"};
  }
  return std::nullopt;
}

void nameCauses(Finding& f, const std::vector<std::vector<Variant>>& sets,
                const Scene& scene) {
  // Two lists are built at once: `causes` holds a tag once across all sets, with the reason of the
  // variant that brought it first, and `choices` holds each distinct list of tags once. Sets {a},
  // {a, b} and {a} give causes a and b and choices {a} and {a, b}.
  for (const std::vector<Variant>& set : sets) {
    std::vector<std::string> choice;
    for (const Variant& v : set) {
      const std::string why = v.why(scene);
      for (const std::string_view tag : v.tags) {
        if (std::find(choice.begin(), choice.end(), tag) == choice.end()) {
          choice.emplace_back(tag);
        }
        const bool named =
            std::any_of(f.causes.begin(), f.causes.end(),
                        [tag](const Cause& c) { return c.tag == tag; });
        if (!named) {
          f.causes.push_back({std::string(tag), why});
        }
      }
    }
    if (std::find(f.choices.begin(), f.choices.end(), choice) ==
        f.choices.end()) {
      f.choices.push_back(std::move(choice));
    }
  }
  // Counted on the distinct choices, not on `sets`: several variants that carry the same tags
  // leave the learner nothing to decide.
  f.undecided = f.choices.size() > 1;
}

// Where a transcript stops early, what may have crashed the program.
void crashNotes(Finding& f, Transcript& t, const Snapshot& before,
                const StepFacts& facts, const Runner& main) {
  // The transcript ends here, or at the end of this line.
  const std::string_view rest = t.view(f.at, f.at + 4096);
  const std::size_t lineBreak = rest.find('\n');
  // Fewer than 4096 bytes shows that the view was not cut by its own limit. A line break is
  // accepted only as the last byte, because a further line would mean that the program went on
  // running.
  const bool ends = rest.size() < 4096 && t.at(f.at + rest.size()) < 0 &&
                    (lineBreak == rest.npos || lineBreak + 1 == rest.size());
  // A stalled program is waiting, not crashed, and without a started dialogue and a positive table
  // size there is no index to judge.
  if (!ends || t.stalled() || !before.started || facts.M <= 0) {
    return;
  }
  // The learner's own hash report of the word, outside the table.
  const std::string report(
      rewritten(main.rules.rewrites, Piece::hash, hashReport));
  const std::string_view step = t.view(before.at, f.at + rest.size());
  // The last one, looked for from the end in jumps: the step may hold a
  // listing of megabytes, where rfind compares at every byte.
  const auto last = std::search(
      step.rbegin(), step.rend(),
      std::boyer_moore_horspool_searcher(report.rbegin(), report.rend()));
  if (last != step.rend()) {
    // The search ran backwards, so base() of the match is the forward position just after the
    // report's text, where the bucket number begins.
    std::string_view line =
        step.substr(static_cast<std::size_t>(last.base() - step.begin()));
    line = line.substr(0, line.find('\n'));
    std::int64_t bucket = 0;
    const auto [end, error] =
        std::from_chars(line.data(), line.data() + line.size(), bucket);
    // The number must fill the whole line: "12abc" or a value too large for 64 bits is not taken
    // as a bucket. A minus sign is read, so -3 counts as outside the table. A bucket within 0 to M
    // - 1 falls through to the other explanations.
    if (error == std::errc{} && end == line.data() + line.size() &&
        (bucket < 0 || bucket >= facts.M)) {
      f.notes.push_back("if your program crashed: your hash report says " +
                        std::to_string(bucket) +
                        ", an index outside the table of " + slots(facts.M) +
                        ", where a program that indexes with it stops");
      return;
    }
  }
  // A signed reduction that the transcript showed before.
  const bool signedReduction = std::any_of(
      main.adopted.begin(), main.adopted.end(), [](const Variant& v) {
        return std::find(v.tags.begin(), v.tags.end(), "signed-reduction") !=
               v.tags.end();
      });
  if (signedReduction) {
    // No value means that the numbers of this word show no crash, and the table's size is
    // considered next.
    if (const auto crash = signedCrash(before.words + 1, facts.word, facts.M)) {
      f.notes.push_back("if your program crashed: " + *crash);
      return;
    }
  }
  // A table too large to make as strings, one a slot.
  constexpr std::int64_t large = std::int64_t{1} << 27;
  // Applies only to the first word, and only if the transcript stops at the very start of the
  // step, before anything after the range line was written. At 32 bytes a string, as in 64-bit
  // libstdc++, 2^27 slots take 4 GiB before any word is stored.
  if (before.words == 0 && f.at == before.at && facts.M >= large) {
    f.notes.push_back(
        "if your program crashed, it stopped after the range "
        "line, while it created its table of " +
        slots(facts.M));
  }
}

std::string endNote(Transcript& t, const Runner& main) {
  // At most 4096 bytes are read, so longer output is reported as "at least" that many.
  const std::string_view after = t.view(main.at, main.at + lookPast);
  const bool ended = t.at(main.at + after.size()) < 0;
  std::string did;
  if (after.empty()) {
    did = "wrote nothing more";
  } else if (after == "\n" && ended) {
    did = "wrote a line break, as this program does";
  } else if (after == "\r\n" && ended) {
    did = "wrote a line break";
  } else if (main.words > 0 &&
             after.starts_with(
                 std::string(hashReport) +
                 std::to_string(myHash(main.state.myWord, main.state.M)) +
                 "\n")) {
    did =
        "inserted the last word again (a read that fails leaves the "
        "previous word)";
  } else {
    did = (ended ? "wrote " : "wrote at least ") + str(after.size()) +
          " more bytes";
  }
  return "note [end-of-input]: after its input ended, your program " + did +
         "; what a program does then is its own choice\n";
}

Styled report(const Account& account, std::string_view transcriptName,
              std::string_view timeout) {
  const std::string name(transcriptName);
  Styled text;
  // Findings are written in full in the order found; those past the limit are only counted after
  // the loop.
  for (std::size_t i = 0; i < account.findings.size() && i < fullReports; ++i) {
    const Finding& f = account.findings[i];
    text += name + ":" + position(f) + ": " + f.headline + "\n";
    text += "  " + f.where + "\n";
    text += "  reference: ";
    text += f.refShown;
    text += "\n  yours:     ";
    text += f.yoursShown;
    // 13 is the width of both "  reference: " and "  yours:     ". With a caret of 5, 18 spaces
    // put the mark under the first byte after the shared excerpt.
    text += "\n" + std::string(13 + f.caret, ' ');
    text.add(Style::marker, "^");
    text += "\n";
    if (!f.sentence.empty()) {
      text += "  " + f.sentence + "\n";
    }
    for (const Cause& c : f.causes) {
      text += "likely cause ";
      text.add(Style::tag, "[" + c.tag + "]");
      text += ": " + c.why + "\n";
    }
    if (f.undecided) {
      text += "  this input does not tell these mistakes apart\n";
      if (f.question) {
        // Distinct outputs tell how many groups the question separates. Outputs x, x, y for three
        // choices make two groups, so it parts only some of them.
        const std::size_t parts =
            std::set<std::string>(f.question->outputs.begin(),
                                  f.question->outputs.end())
                .size();
        text += std::string(parts == f.question->outputs.size()
                                ? "  to tell them apart"
                                : "  to tell some of them apart") +
                ", run your program on: " + f.question->shown + "\n";
      }
    }
    // A stall is no difference in the text, so it is not called unexplained.
    if (f.causes.empty() && !f.stalled) {
      text += "no known mistake explains this difference\n";
    }
    for (const std::string& note : f.notes) {
      text += tagged(note + "\n");
    }
  }
  if (account.findings.size() > fullReports) {
    // The map counts by the first cause, while `order` keeps the keys as first met, since the map
    // itself would sort them.
    std::map<std::string, std::pair<std::size_t, std::string>> rest;
    std::vector<std::string> order;
    for (std::size_t i = fullReports; i < account.findings.size(); ++i) {
      const Finding& f = account.findings[i];
      const std::string key =
          f.causes.empty() ? "no known mistake" : "[" + f.causes[0].tag + "]";
      // try_emplace leaves an existing entry alone, so the position stays that of the group's
      // first finding while the count grows.
      auto [it, fresh] = rest.try_emplace(key, 0, position(f));
      if (fresh) {
        order.push_back(key);
      }
      ++it->second.first;
    }
    std::vector<std::string> counted;
    counted.reserve(order.size());
    for (const std::string& key : order) {
      counted.push_back(key + " " + str(rest[key].first) + " (first at " +
                        rest[key].second + ")");
    }
    text += tagged("... and " + str(account.findings.size() - fullReports) +
                   " more differences: " + listed(counted, 20) + "\n");
  }

  if (account.findings.empty()) {
    // No difference and no end reached: there is no agreement to claim, and the text is still
    // empty.
    if (!account.ended) {
      return text;
    }
    const std::int64_t compared = account.words;
    text += name + ": agrees with the reference through the ";
    switch (account.ended->ending) {
      case Ending::inputEnded:
        text += "last prompt, " + words(compared) + " compared";
        if (account.trimmed) {
          text += ", but for whitespace at its very end\n";
          text += tagged(
              "note [trimmed]: the transcript lacks the whitespace that ends "
              "the reference; some autograders strip it from an output\n");
        } else {
          // The line break closes the "compared" line. The end note is given only here, since in a
          // trimmed transcript the missing whitespace is the thing to tell.
          text += tagged("\n" + account.endNote);
        }
        break;
      case Ending::invalidSize:
        text += "size prompt, " + words(0) + " compared\n";
        text += tagged("note [invalid-size]: the size '" +
                       shownSize(account.ended->text) +
                       "' is refused (enter a whole number from 1 to "
                       "2147483647), so nothing after the size prompt is "
                       "compared\n");
        break;
      case Ending::probeLimit:
        text += "probe limit, " + words(compared) + " compared";
        text +=
            tagged(account.trimmed ? ", but for whitespace at its very end\n"
                                     "note [trimmed]: the transcript lacks the "
                                     "whitespace that ends the reference; some "
                                     "autograders strip it from an output\n"
                                   : "\n");
        break;
      case Ending::crashed:
      case Ending::endless:
        text += "end\n";
        break;
    }
    return text;
  }

  // The summary.
  std::vector<std::string> mistakes;
  std::size_t count = 0;
  std::vector<std::string> unexplained;
  std::string stall;
  // Sorts the findings into three kinds: a stall, which gets its own sentence, places without a
  // cause, and explained ones. A stall must be taken out first, or its lack of causes could put it
  // among the unexplained.
  for (const Finding& f : account.findings) {
    if (f.stalled) {
      stall = "the transcript stops coming at " + position(f) +
              ": no output for " + std::string(timeout) + ".\n";
      continue;
    }
    if (f.causes.empty()) {
      unexplained.push_back(position(f));
      continue;
    }
    std::string named;
    // Alternatives are joined by "or", and one of several tags gets parentheses, so that {a, b} or
    // {c} does not read as three separate alternatives.
    for (const auto& choice : f.choices) {
      std::vector<std::string> tags;
      tags.reserve(choice.size());
      for (const std::string& tag : choice) {
        tags.push_back("[" + tag + "]");
      }
      named += (named.empty() ? "" : " or ") +
               (f.choices.size() > 1 && tags.size() > 1
                    ? "(" + listed(tags, tags.size()) + ")"
                    : listed(tags, tags.size()));
    }
    // Alternatives stand for the same difference, so only the first is counted: {a, b} or {c} adds
    // 2, not 3.
    count += f.choices.empty() ? 1 : f.choices[0].size();
    mistakes.push_back(named + " (from " + position(f) + ")");
  }
  if (!mistakes.empty()) {
    text += tagged(str(count) + (count == 1 ? " mistake: " : " mistakes: ") +
                   listed(mistakes, 50));
    // The byte-for-byte claim needs both that no difference is left unexplained and that the
    // dialogue reached an end. Otherwise the sentence just closes, or goes on with the "and"
    // below.
    if (unexplained.empty()) {
      text += account.ended
                  ? std::string("; with ") + (count == 1 ? "it" : "them") +
                        " the reference writes your transcript byte for "
                        "byte.\n"
                  : ".\n";
    } else {
      text += "; ";
    }
  }
  if (!unexplained.empty()) {
    text += (mistakes.empty() ? "" : "and ") + str(unexplained.size()) +
            (unexplained.size() == 1 ? " difference" : " differences") +
            " that no known mistake explains (at " + listed(unexplained, 5) +
            ").\n";
  }
  text += stall;
  // back() is valid here, as an empty list of findings has already returned above.
  if (account.unfollowed) {
    text += "note [not-compared]: no word prompt follows within " +
            str(*account.unfollowed) + " bytes of the difference at " +
            position(account.findings.back()) +
            ", so the check stops there; the rest of your transcript is not "
            "compared\n";
  }
  // These are indexes into `findings`, so they must still match that list when the report is made.
  for (const std::size_t i : account.leftSteps) {
    text += "note [not-compared]: " + str(linesFollowed) +
            " lines of one step differ where no known mistake explains "
            "them, the last at " +
            position(account.findings[i]) +
            "; the rest of that step is not compared, and the check goes on "
            "at the next prompt\n";
  }
  if (account.ended && account.ended->ending == Ending::inputEnded) {
    text += tagged(account.endNote);
  }
  return text;
}

}  // namespace check
