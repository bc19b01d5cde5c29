/*
 * Turns one finished run and the check's findings into a verdict, the reasons behind it and a
 * report a learner can read. The small helpers put sizes, times, signals and lines of output into
 * words, and ending() picks one phrase for how the program stopped. judge() first collects named
 * mistakes and unexplained differences, then weighs that phrase against the way the reference
 * dialogue ended, and only then decides whether the case passed. A failed case goes on to get a
 * headline and a full report, built from the same lists. Nothing is kept between calls, so each
 * result depends on the arguments alone.
 */
#include "grade/judge.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "io/text.h"

namespace grading {

namespace {

// Only a count of exactly 1 stays singular, so 0 gives "0 lines". The "s" goes on the very end,
// which lets callers pass a phrase such as "more line".
std::string plural(std::uint64_t n, std::string_view one) {
  return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

// To a tenth of a second.
std::string seconds(double s) {
  char shown[32];
  // %g drops trailing zeros after the rounding: 2.0 is shown as "2", and 1.26 becomes 13 / 10,
  // shown as "1.3".
  std::snprintf(shown, sizeof shown, "%g", std::round(s * 10) / 10);
  return shown;
}

// A whole number of bytes, in the largest unit that holds it whole.
std::string bytesText(std::uint64_t bytes) {
  constexpr std::pair<int, std::string_view> units[] = {
      {30, "GiB"}, {20, "MiB"}, {10, "KiB"}};
  // Units are tried from the largest down, so the first that divides evenly wins: 1536 MiB is no
  // whole number of GiB and stays "1536 MiB", while 1536 bytes fits none and is written in bytes.
  // The size test also keeps 0, which every unit divides, from becoming "0 GiB".
  for (const auto& [shift, unit] : units) {
    if (bytes >= (std::uint64_t{1} << shift) &&
        bytes % (std::uint64_t{1} << shift) == 0) {
      return std::to_string(bytes >> shift) + " " + std::string(unit);
    }
  }
  return plural(bytes, "byte");
}

// A count of bytes, to a whole KiB or MiB where it is large.
std::string bytesAbout(std::uint64_t bytes) {
  // A unit is used only from ten of it upwards, which bounds what the shift cuts off to under a
  // tenth of the value: 10239 stays "10239 bytes", 10240 becomes "10 KiB", and 20000 becomes "19
  // KiB".
  if (bytes >= std::uint64_t{10} << 20) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  if (bytes >= std::uint64_t{10} << 10) {
    return std::to_string(bytes >> 10) + " KiB";
  }
  return plural(bytes, "byte");
}

std::string signalText(int sig) {
  const char* name = ::strsignal(sig);
  return "signal " + std::to_string(sig) + " (" +
         (name != nullptr ? name : "unknown") + ")";
}

// What a program that was stopped at the timeout was doing.
std::string timedOut(const Run& run, double timeout) {
  // The order of these tests matters, as each later phrase assumes the earlier ones do not hold. A
  // program that closed its output would otherwise be called silent, and one held back by the
  // check could be told it waits for input.
  if (run.outClosed) {
    return "closed its standard output after line " +
           std::to_string(run.linesAtLast) +
           ", and had not ended at the timeout of " + seconds(timeout) + " s";
  }
  if (run.heldBack) {
    return "stopped at the timeout while the check was still reading its "
           "output, after writing " +
           plural(run.lines, "line");
  }
  // Silence counts only from one second, or from half the timeout where that is shorter: with a
  // timeout of 10 s the bound is 1 s, with 0.8 s it is 0.4 s. Without the second bound, a run
  // under a second could never count as silent.
  if (run.idle < std::min(1.0, timeout / 2)) {
    return "still writing after " + seconds(timeout) +
           " s; stopped after writing " + plural(run.lines, "line");
  }
  const std::string silent =
      run.bytes == 0 ? "no output at all for " + seconds(run.idle) + " s"
                     : "no output for " + seconds(run.idle) + " s after line " +
                           std::to_string(run.linesAtLast);
  if (run.writingErrors) {
    return "still writing on standard error after " + seconds(timeout) +
           " s (" + bytesAbout(run.errorBytes) + "), with " + silent;
  }
  if (run.busy) {
    return silent + ", the CPU busy all the while: is it in an endless loop?";
  }
  return silent + ": is it waiting for input?";
}

// How the program ended, in words.
std::string ending(const Run& run, const GradeOptions& options) {
  // The stop reason is looked at before the exit status or signal, since those describe the
  // program's own end only when nothing stopped it.
  const std::string lines = plural(run.lines, "line");
  switch (run.stop) {
    case Stop::timeout:
      return timedOut(run, options.timeout);
    case Stop::wroteOn:
      return "went on writing after the check had its answer; stopped after "
             "writing " +
             lines;
    case Stop::atAnswer:
      return "stopped once the check had its answer, after writing " + lines;
    case Stop::lingered:
      return std::string(run.outClosed
                             ? "closed its standard output but did not end"
                             : "did not end") +
             " within " + seconds(grace) +
             " s of the check's answer; stopped after writing " + lines;
    case Stop::memory:
      return "used more than " + bytesText(options.memory) +
             " of memory, the limit that --memory sets; stopped after "
             "writing " +
             lines;
    case Stop::stopped:
      return "stopped by " + signalText(run.stoppedBy) + " after writing " +
             lines + ", with nothing to resume it";
    case Stop::none:
      break;
  }
  if (run.exited) {
    return "exited with status " + std::to_string(run.status);
  }
  return "killed by " + signalText(run.signal) + " after writing " + lines;
}

// Bytes shown as lines of a report, each made visible and indented; a long
// line, as far as its first 4 KiB, with its size.
std::string shownLines(std::string_view bytes, std::size_t most) {
  constexpr std::size_t longest = 4096;
  std::string text;
  std::size_t count = 0;
  while (!bytes.empty() && count < most) {
    // Without a line break left, find gives npos, so the line is the whole rest and the removal
    // below empties the view. That ends the loop for output whose last line is unfinished.
    const std::size_t end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    // The cut comes before visible(), so the limit counts raw bytes, and escapes can make the
    // shown line longer.
    text += "  | " + visible(line.substr(0, longest));
    if (line.size() > longest) {
      text += "... (" + plural(line.size(), "byte") + ")";
    }
    text += "\n";
    bytes.remove_prefix(end == bytes.npos ? bytes.size() : end + 1);
    ++count;
  }
  if (!bytes.empty()) {
    // Line breaks are counted, plus one for a last line that lacks its own: "a\nb" left over gives
    // 1 + 1 = 2 more lines.
    const auto rest = static_cast<std::uint64_t>(
        std::count(bytes.begin(), bytes.end(), '\n') +
        (bytes.ends_with('\n') ? 0 : 1));
    text += "  | ... and " + plural(rest, "more line") + "\n";
  }
  return text;
}

// Each inner list holds tags that apply together, and the outer list holds alternatives, joined by
// " or ". summary() searches for that word to drop a tie once one of its tags is named alone in
// another case, so the wording is part of the contract.
std::string label(const std::vector<std::vector<std::string>>& choices) {
  std::string named;
  for (const auto& choice : choices) {
    std::vector<std::string> tags;
    tags.reserve(choice.size());
    for (const std::string& tag : choice) {
      tags.push_back("[" + tag + "]");
    }
    std::string one = listed(tags, tags.size());
    // Parentheses are needed only where a group of several tags stands beside an alternative;
    // otherwise the grouping is already clear.
    if (choices.size() > 1 && tags.size() > 1) {
      std::string wrapped(1, '(');
      wrapped += one;
      wrapped += ')';
      one = std::move(wrapped);
    }
    named += (named.empty() ? "" : " or ") + one;
  }
  return named;
}

// The kind of line of the dialogue that a difference falls in.
std::string lineKind(Piece piece) {
  switch (piece) {
    case Piece::header:
      return "the banner or the size prompt";
    case Piece::range:
      return "the range line";
    case Piece::prompt:
    case Piece::echo:
      return "the word prompt";
    case Piece::hash:
      return "the hash report";
    case Piece::collision:
      return "the collision report";
    case Piece::trace:
      return "a trace line";
    case Piece::listing:
      return "the listing";
    case Piece::loadFactor:
      return "the load factor line";
    case Piece::message:
    case Piece::working:
      return "a line of the program's own";
    case Piece::end:
      break;
  }
  return "the end of the dialogue";
}

}  // namespace

CaseResult judge(const Case& c, const Ran& ran, const GradeOptions& options,
                 double took) {
  CaseResult r;
  r.name = visible(c.name);
  r.about = c.about;
  r.inputSize = c.input.size();
  r.seconds = took;
  const Run& run = ran.run;
  const CheckResult& check = ran.check;
  // Adds a mistake once, in the order found, so a repeated one does not fill the headline.
  const auto name = [&r](const std::string& named) {
    if (std::find(r.named.begin(), r.named.end(), named) == r.named.end()) {
      r.named.push_back(named);
    }
  };
  for (const auto& e : check.explained) {
    // Mistakes found together are each a mistake of their own; those that
    // this input does not tell apart are named as one.
    if (e.choices.size() == 1) {
      for (const std::string& tag : e.choices.front()) {
        name("[" + tag + "]");
      }
    } else {
      name(label(e.choices));
    }
  }
  // The list of pieces may be shorter than the list of differences; an entry without its piece
  // gets an empty kind instead of a read past the end.
  for (std::size_t i = 0; i < check.unexplained.size(); ++i) {
    r.differences.emplace_back(check.unexplained[i],
                               i < check.unexplainedPieces.size()
                                   ? lineKind(check.unexplainedPieces[i])
                                   : "");
  }
  // The word "difference" in both texts is a marker as well: the headline below and extraData()
  // search for it to tell these entries from endings. Rewording them would change both.
  if (check.unexplained.size() == 1) {
    r.unexplained.push_back("a difference at " + check.unexplained.front());
  } else if (!check.unexplained.empty()) {
    r.unexplained.push_back(std::to_string(check.unexplained.size()) +
                            " differences, the first at " +
                            check.unexplained.front());
  }
  if (ran.outOfTime) {
    r.unexplained.push_back("the check had no answer within the --timeout of " +
                            seconds(options.timeout) + " s");
  }
  const std::string ended = ending(run, options);
  const bool normalEnd = run.stop == Stop::none;
  std::vector<std::string> problems;
  switch (ran.reference) {
    case Ending::probeLimit:
      // An end by signal or by being stopped is one problem by itself. The break skips the
      // standard error and status tests, which make sense only for a program that exited.
      if (!normalEnd || !run.exited) {
        problems.push_back(ended + " where the probe limit ends the dialogue");
        break;
      }
      if (run.errorBytes == 0) {
        problems.emplace_back(
            "its standard error was empty where the probe-limit message "
            "belongs");
      }
      if (run.status == 0) {
        problems.emplace_back(
            "exited with status 0 where the probe limit ends the dialogue "
            "with a non-zero status");
      }
      break;
    case Ending::invalidSize:
      if (normalEnd && !run.exited) {
        // A program that takes the size as it is divides by it at the
        // first word.
        r.notes.push_back("killed by " + signalText(run.signal) +
                          " after the refused size; the exercise leaves this "
                          "open, a message on standard error would be kinder");
      } else if (!normalEnd) {
        problems.push_back(ended + " where a refused size ends the dialogue");
      } else if (run.status == 0) {
        problems.emplace_back(
            "exited with status 0 where a refused size ends the dialogue "
            "with a non-zero status");
      }
      break;
    case Ending::inputEnded:
    case Ending::crashed:
    case Ending::endless:
      // What a program does past the end of its input is its own choice.
      if (run.stop == Stop::wroteOn && check.status == 0) {
        r.notes.emplace_back(
            "went on writing after its input ended; stopped after 4 KiB");
      } else if ((run.stop == Stop::timeout || run.stop == Stop::memory) &&
                 check.status == 0) {
        r.notes.push_back(ended);
      }
      break;
  }
  // Only where the transcript agrees is the ending the reason.
  if (check.status == 0) {
    // When the transcript differs, the problems stay out of the reasons but still count in the
    // report below.
    r.unexplained.insert(r.unexplained.end(), problems.begin(), problems.end());
  }
  // Notes do not count against a case; a difference or a problem does.
  r.passed = check.status == 0 && problems.empty();
  // A pass leaves before the headline and report are built, so both stay empty for it, and
  // caseOutput() writes its own text instead.
  if (r.passed) {
    return r;
  }

  // A crash or a hang explains where the transcript stops better than the
  // difference does. A program that hung to the deadline left the check no
  // time to answer, unless it was the check that held it back.
  const bool abnormal = run.stop == Stop::timeout || run.stop == Stop::memory ||
                        run.stop == Stop::stopped ||
                        (run.stop == Stop::none && !run.exited);
  // Being stopped at or after the check's answer is not abnormal here, so those differences are
  // kept.
  if (abnormal && check.status != 0 &&
      (!check.unexplained.empty() || (ran.outOfTime && !run.heldBack))) {
    // The ending replaces the unexplained entries, and the differences go with them so that
    // extraData() does not list what the headline no longer mentions. Named mistakes are kept.
    r.unexplained = {ended};
    r.differences.clear();
  }
  std::vector<std::string> reasons = r.named;
  for (const std::string& u : r.unexplained) {
    reasons.push_back(u.find("difference") != std::string::npos
                          ? "no known mistake explains " + u
                          : u);
  }
  // A failed check may name no mistake and no difference; the ending then keeps the headline from
  // being empty.
  if (reasons.empty()) {
    reasons.push_back(ended);
  }
  r.headline = listed(reasons, reasons.size());

  Styled& text = r.report;
  text += "FAIL " + r.name + (r.about.empty() ? "" : ": " + r.about) + "\n";
  text += check.report;
  text += "ending: " + ended + "\n";
  for (const std::string& p : problems) {
    // A problem that begins with the ending is already covered by the "ending:" line. With status
    // 0 at the probe limit, only the empty standard error gets a line of its own.
    if (!p.starts_with(ended)) {
      text += p + "\n";
    }
  }
  for (const std::string& note : r.notes) {
    text += "note: " + note + "\n";
  }
  if (run.errorBytes == 0) {
    text += "standard error: empty\n";
  } else {
    // errorBytes is the full count, while error holds just the part that was kept, so comparing
    // them tells whether the text was cut.
    text +=
        "standard error (" + plural(run.errorBytes, "byte") +
        (run.errorBytes > run.error.size() ? ", the first 4 KiB shown" : "") +
        "):\n" + shownLines(run.error, 20);
  }
  text += "input (" + r.name + ".in):\n" + shownLines(c.input, 20);
  return r;
}

}  // namespace grading
