#include "grade/grade.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/check.h"
#include "check/deadline.h"
#include "dialogue.h"
#include "grade/judge.h"
#include "grade/reaper.h"
#include "grade/runner.h"
#include "grade/spawn.h"
#include "io/io.h"
#include "io/text.h"

namespace {

using grading::Clock;
using grading::Fd;
using grading::Ran;

class Discard : public Output {
 protected:
  void send(Piece /*piece*/, std::string_view /*bytes*/) override {}
  void sendParts(Piece /*piece*/,
                 std::span<const std::string_view> /*parts*/) override {}
};

// How the dialogue itself ends on the input.
Ending referenceEnding(const std::string& input) {
  const Fd fd(memoryFile(input));
  Source source(fd.get(), "the input", false);
  Input in(source);
  Discard out;
  const Rules rules;
  Onlooker nobody;
  return runDialogue({in, out, rules, nobody}).ending;
}

Ran runCase(const Case& c, const GradeOptions& options) {
  Ran ran;
  ran.reference = referenceEnding(c.input);
  const Fd input(memoryFile(c.input));
  auto [feedRead, feedWrite] = grading::makePipe();
  // The case's time, the check's included, runs from the program's start.
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(options.timeout));
  grading::Running running(options, input.get(), std::move(feedWrite),
                           ran.reference == Ending::inputEnded, deadline);
  try {
    // The program is stopped at the deadline; the check has a moment more
    // to judge what it wrote by then.
    const CheckDeadline by(deadline + std::chrono::milliseconds(250));
    ran.check =
        checkInput(c.input, c.name + ".in", feedRead.get(), c.name + ".out", 0);
  } catch (const CheckOutOfTime&) {
    ran.outOfTime = true;
    ran.check.status = 1;
  } catch (...) {
    feedRead.close();
    running.finish();
    throw;
  }
  feedRead.close();
  // A check that ran out of time read what it read: the program's own
  // time has run out as well.
  running.answered(ran.outOfTime ? grading::Answer{UINT64_MAX, false, false}
                                 : grading::Answer{ran.check.bytesRead,
                                                   ran.check.stoppedEarly,
                                                   ran.check.status == 0});
  ran.run = running.finish();
  return ran;
}

}  // namespace

bool parseFormat(std::string_view text, Format& format) {
  constexpr std::pair<std::string_view, Format> names[] = {
      {"text", Format::text},
      {"json", Format::json},
      {"junit", Format::junit},
      {"tap", Format::tap},
      {"html", Format::html}};
  for (const auto& [name, value] : names) {
    if (text == name) {
      format = value;
      return true;
    }
  }
  return false;
}

bool parseBytes(std::string_view text, std::uint64_t& bytes) {
  std::uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) {
    return false;
  }
  const std::string_view unit(end, text.data() + text.size() - end);
  int shift = 0;
  if (unit == "K") {
    shift = 10;
  } else if (unit == "M") {
    shift = 20;
  } else if (unit == "G") {
    shift = 30;
  } else if (!unit.empty()) {
    return false;
  }
  if (value > (std::uint64_t{1} << 50) >> shift) {
    return false;
  }
  bytes = value << shift;
  return true;
}

namespace {

// What the program writes on `input`, up to `most` bytes.
std::string outputOn(const std::string& input, const GradeOptions& options,
                     std::size_t most) {
  const Fd in(memoryFile(input));
  auto [feedRead, feedWrite] = grading::makePipe();
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(options.timeout));
  grading::Running running(options, in.get(), std::move(feedWrite),
                           referenceEnding(input) == Ending::inputEnded,
                           deadline);
  std::string output;
  bool ended = false;
  char chunk[4096];
  while (!ended && output.size() < most) {
    const ssize_t got = ::read(feedRead.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    ended = got <= 0;
    output.append(chunk, ended ? 0 : static_cast<std::size_t>(got));
  }
  feedRead.close();
  running.answered({output.size(), !ended, false});
  running.finish();
  return output;
}

}  // namespace

// Runs the program on each input that the check suggests to tell apart
// mistakes that the case does not, and notes which of them it has: the
// choice whose output its own is.
static void settleTies(const CheckResult& check, const GradeOptions& options,
                       CaseResult& result) {
  for (const TellingInput& q : check.questions) {
    std::size_t most = 0;
    for (const std::string& output : q.outputs) {
      most = std::max(most, output.size());
    }
    std::string note = "the input " + q.shown;
    if (const auto found = settle(q, outputOn(q.input, options, most + 1))) {
      const char* joint = " settles the tie: [";
      for (const std::string& tag : q.choices[*found]) {
        note += joint + tag + "]";
        joint = " and [";
      }
    } else {
      note += " does not settle the tie";
    }
    result.notes.push_back(note);
  }
}

int grade(const GradeOptions& given) {
  // Each case runs in a scratch folder of its own.
  GradeOptions options = given;
  options.program = grading::inScratch(given.program);
  // A closed standard descriptor would be taken by a pipe or an input, and
  // the program would read or write the wrong one: each is held by
  // /dev/null, read-only, so that writing a closed standard output still
  // fails.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) < 0) {
      ::open("/dev/null", O_RDONLY);
    }
  }
  std::vector<CaseResult> results;
  try {
    const std::vector<Case> cases =
        options.cases ? readCases(*options.cases) : builtInCases();
    grading::installHandlers();
    for (const Case& c : cases) {
      const auto began = Clock::now();
      const Ran ran = runCase(c, options);
      const double took =
          std::chrono::duration<double>(Clock::now() - began).count();
      results.push_back(grading::judge(c, ran, options, took));
      settleTies(ran.check, options, results.back());
    }
  } catch (const grading::Trouble& trouble) {
    report(trouble.failure);
    return 2;
  } catch (const Failure& failure) {
    report(failure);
    return 2;
  } catch (const std::bad_alloc&) {
    report({"cannot grade", "out of memory"});
    return 2;
  }
  // The report goes out as the dialogue's output does: a reader that goes
  // away ends the program by SIGPIPE.
  ::signal(SIGPIPE, SIG_DFL);
  std::string text;
  switch (options.format) {
    case Format::text:
      text =
          rendered(textReport(results), colorFor(options.color, STDOUT_FILENO));
      break;
    case Format::json:
      text = jsonReport(results);
      break;
    case Format::junit:
      text = junitReport(results);
      break;
    case Format::tap:
      text = tapReport(results);
      break;
    case Format::html:
      text = htmlReport(results);
      break;
  }
  try {
    FileOutput out(STDOUT_FILENO);
    out << text;
    out.flush(Piece::message);
  } catch (const Failure& failure) {
    report(failure);
    return 2;
  }
  const bool all = std::all_of(results.begin(), results.end(),
                               [](const CaseResult& r) { return r.passed; });
  return all ? 0 : 1;
}
