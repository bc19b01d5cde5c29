// End-to-end tests of --check: learners' transcripts and learners' programs,
// each compared with the whole report the check must give on it, and the
// edges of reading a transcript.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using namespace harness;

const fs::path checks = fs::path(FIXTURES) / "check";
const fs::path learners = fs::path(FIXTURES) / "learners";
const fs::path transcripts = fs::path(FIXTURES) / "transcripts";

// The report with the folder's path left out of every file name in it, so
// that it reads as if the check had been run in that folder.
std::string inFolder(std::string text, const fs::path& folder) {
  const std::string prefix = folder.string() + "/";
  for (std::size_t at = text.find(prefix); at != std::string::npos;
       at = text.find(prefix, at)) {
    text.erase(at, prefix.size());
  }
  return text;
}

// Runs `hashprobe ARGS` with its standard input on a pipe that `writer`
// fills in a process of its own, as a shell pipeline runs it. The check must
// end within `deadline`; the writer is ended once it has. `tmpdir`, where
// given, is the check's TMPDIR.
Result pipedInto(const std::function<void(int)>& writer,
                 std::vector<std::string> args,
                 std::chrono::seconds deadline = std::chrono::seconds(60),
                 const char* tmpdir = nullptr) {
  const Scratch scratch;
  const fs::path out = scratch.dir() / "out", err = scratch.dir() / "err";
  int ends[2];
  if (pipe(ends) != 0) {
    ADD_FAILURE() << "cannot make a pipe";
    return {};
  }
  const pid_t writing = fork();
  if (writing == 0) {
    close(ends[0]);
    signal(SIGPIPE, SIG_DFL);
    writer(ends[1]);
    _exit(0);
  }
  args.insert(args.begin(), HASHPROBE_BINARY);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  const pid_t checking = fork();
  if (checking == 0) {
    close(ends[1]);
    dup2(ends[0], 0);
    close(ends[0]);
    if (tmpdir != nullptr) {
      setenv("TMPDIR", tmpdir, 1);
    }
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(ends[0]);
  close(ends[1]);
  Result result;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + deadline;
  pid_t ended = 0;
  while ((ended = waitpid(checking, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    ADD_FAILURE() << "the check did not end within " << deadline.count()
                  << " s";
    kill(checking, SIGKILL);
    waitpid(checking, &status, 0);
  }
  result.status =
      WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  kill(writing, SIGKILL);
  waitpid(writing, nullptr, 0);
  result.out = slurp(out);
  result.err = slurp(err);
  return result;
}

// How a learner's program runs: the binary built from its C++ or Rust, or
// its source under Java, Python or Node.js. Empty where the tool that runs
// it was not found.
std::vector<std::string> commandOf(const std::string& name) {
  std::string stem = name;
  std::replace(stem.begin(), stem.end(), '-', '_');
  const fs::path binary = fs::path(LEARNERS) / ("learner_" + stem);
  if (fs::exists(binary)) {
    return {binary.string()};
  }
  const fs::path source = fs::path(FIXTURES) / "learners" / name;
  const std::pair<std::string, std::string> tools[] = {
      {".java", LEARNER_JAVA}, {".py", LEARNER_PYTHON}, {".js", LEARNER_NODE}};
  for (const auto& [extension, tool] : tools) {
    if (fs::exists(source.string() + extension)) {
      if (tool.empty() || tool.ends_with("-NOTFOUND")) {
        return {};
      }
      return {tool, source.string() + extension};
    }
  }
  return {};
}

// A writer that runs a learner's program on an input file.
std::function<void(int)> learner(const std::string& name,
                                 const std::string& input) {
  return [command = commandOf(name), input](int fd) {
    dup2(open(input.c_str(), O_RDONLY), 0);
    dup2(fd, 1);
    close(fd);
    dup2(open("/dev/null", O_WRONLY), 2);
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& word : command) {
      argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    if (!command.empty()) {
      execv(argv[0], argv.data());
    }
    _exit(127);
  };
}

// A writer that writes the bytes, then holds the pipe open without writing
// more, as a program does that waits for input it is not given.
std::function<void(int)> stalling(const std::string& bytes) {
  return [bytes](int fd) {
    if (write(fd, bytes.data(), bytes.size()) !=
        static_cast<ssize_t>(bytes.size())) {
      _exit(1);
    }
    sleep(30);
  };
}

std::vector<std::string> namesIn(const fs::path& folder,
                                 const std::string& extension) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == extension) {
      names.push_back(entry.path().stem().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// ---------------------------------------------------------------------------
// Learners' transcripts: each NAME.mine in the check folder is what a
// learner's program wrote for NAME.in. The check's whole report on it, run
// in that folder, is NAME.report.

class LearnersTranscript : public ::testing::TestWithParam<std::string> {};

TEST_P(LearnersTranscript, GetsTheWholeReport) {
  const std::string name = GetParam();
  const Result r =
      run("", {"--check", checks / (name + ".in"), checks / (name + ".mine")});
  EXPECT_EQ(inFolder(r.out, checks), slurp(checks / (name + ".report")));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Check, LearnersTranscript,
                         ::testing::ValuesIn(namesIn(checks, ".in")), testName);

// The same transcripts read through a pipe give the same reports, whether
// the pipe is kept in a temporary file or, where none can be made, in the
// window alone.
TEST(Check, APipedTranscriptGetsTheReportOfItsFile) {
  const std::string missing = (checks / "no-such-folder").string();
  for (const char* tmpdir :
       {static_cast<const char*>(nullptr), missing.c_str()}) {
    for (const std::string& name : namesIn(checks, ".in")) {
      const fs::path input = checks / (name + ".in");
      const fs::path mine = checks / (name + ".mine");
      const Result file = run("", {"--check", input, mine});
      std::string expected = file.out;
      const std::string label = mine.string() + ":";
      for (std::size_t at = expected.find(label); at != std::string::npos;
           at = expected.find(label, at + 2)) {
        expected.replace(at, label.size(), "-:");
      }
      const Result piped = pipedInto(
          [bytes = slurp(mine)](int fd) {
            if (write(fd, bytes.data(), bytes.size()) !=
                static_cast<ssize_t>(bytes.size())) {
              _exit(1);
            }
          },
          {"--check", input, "-"}, std::chrono::seconds(60), tmpdir);
      EXPECT_EQ(piped.out, expected) << name << (tmpdir ? ", no file" : "");
      EXPECT_EQ(piped.status, file.status) << name;
    }
  }
}

// ---------------------------------------------------------------------------
// Learners' programs: each one runs on its NAME.in with its output piped
// into the check, which must give the whole report in NAME.report. The
// programs whose mistakes the check does not know get no named cause.

class LearnersProgram : public ::testing::TestWithParam<std::string> {};

TEST_P(LearnersProgram, GetsTheWholeReport) {
  const std::string name = GetParam();
  if (commandOf(name).empty()) {
    GTEST_SKIP() << "nothing here runs the learner's program " << name;
  }
  const std::string input = learners / (name + ".in");
  const Result r = pipedInto(learner(name, input), {"--check", input});
  const std::string report = inFolder(r.out, learners);
  EXPECT_EQ(report, slurp(learners / (name + ".report")));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, name == "correct" ? 0 : 1);
  if (name.starts_with("unknown-")) {
    EXPECT_EQ(report.find("likely cause"), std::string::npos) << report;
    EXPECT_NE(report.find("\nno known mistake explains this difference\n"),
              std::string::npos)
        << report;
  }
}

std::vector<std::string> learnersPrograms() {
  std::vector<std::string> names;
  for (const std::string extension : {".cpp", ".rs", ".java", ".py", ".js"}) {
    const std::vector<std::string> more = namesIn(learners, extension);
    names.insert(names.end(), more.begin(), more.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Check, LearnersProgram,
                         ::testing::ValuesIn(learnersPrograms()), testName);

// ---------------------------------------------------------------------------
// The edges of reading a transcript.

// A program that waits for input it is never given stops writing without
// ending its output: the check waits --timeout seconds, then reports where
// the transcript stopped.
TEST(Check, ATranscriptThatStopsComingIsReportedAfterTheTimeout) {
  const std::string reference = slurp(transcripts / "collisions.out");
  const std::string input = transcripts / "collisions.in";
  const std::string stops =
      ": no output for 1 s: the transcript stops here; is your program "
      "waiting for input?\n";
  const std::string tail =
      "your program's standard error and exit status are not checked\n";
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {300,
       "-:8:24" + stops +
           "  at the prompt for word 2, after word 1, \"cat\"\n"
           "  reference: Enter a key word to insert: Your key word hashed to "
           "7\\nCOLLISION - act collides with cat\\n\n"
           "  yours:     Enter a key word to ins\n" +
           std::string(36, ' ') +
           "^\n"
           "  your transcript stops coming inside the prompt for word 2; the "
           "dialogue writes it whole: \"Enter a key word to insert: \"\n"
           "the transcript stops coming at 8:24: no output for 1 s.\n" +
           tail},
      {0, "-:1:1" + stops +
              "  at the start, before the table size is read\n"
              "  reference: Hash Table - Quadratdic (Practice - "
              "solved)\\nEnter an INTEGER SIZE for your hash table (ex: "
              "M=10, the...\n"
              "  yours:     \n" +
              std::string(13, ' ') +
              "^\n"
              "  your transcript stops coming at its start; the dialogue "
              "begins with its banner, \"Hash Table - Quadratdic (Practice - "
              "solved)\"\n"
              "the transcript stops coming at 1:1: no output for 1 s.\n" +
              tail},
  };
  for (const auto& [bytes, report] : cases) {
    const Result r = pipedInto(stalling(reference.substr(0, bytes)),
                               {"--check", "--timeout", "1", input},
                               std::chrono::seconds(8));
    EXPECT_EQ(r.out, report) << bytes << " bytes";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

// The timeout's bounds are its own.
TEST(Check, TakesATimeoutFromATenthOfASecondToADay) {
  const std::string input = transcripts / "collisions.in";
  const std::string mine = transcripts / "collisions.out";
  for (const std::string seconds : {"0.1", "86400"}) {
    const Result r = run("", {"--check", "--timeout", seconds, input, mine});
    EXPECT_EQ(r.err, "") << seconds;
    EXPECT_EQ(r.status, 0) << seconds;
  }
  // One word is counted as one.
  const Scratch scratch;
  const Result one =
      run(run("10 cat\n").out, {"--check", scratch.file("in.txt", "10 cat\n")});
  EXPECT_EQ(linesOf(one.out).at(0),
            "-: agrees with the reference through the last prompt, 1 word "
            "compared");
}

// Some autograders strip the whitespace at the end of an output: without
// it, a transcript still agrees, with a note that says so.
TEST(Check, ATranscriptTrimmedAtItsVeryEndAgreesWithANote) {
  const std::string trimmed =
      ", but for whitespace at its very end\n"
      "note [trimmed]: the transcript lacks the whitespace that ends the "
      "reference; some autograders strip it from an output\n"
      "your program's standard error and exit status are not checked\n";
  struct Case {
    std::string name;
    std::string agrees;
  };
  const std::vector<Case> cases = {
      {"collisions", "last prompt, 3 words compared"},
      {"limit3", "probe limit, 3 words compared"},
  };
  const Scratch scratch;
  for (const Case& c : cases) {
    std::string transcript = slurp(transcripts / (c.name + ".out"));
    transcript.erase(transcript.find_last_not_of(" \n") + 1);
    const std::string mine = scratch.file(c.name + ".txt", transcript);
    const Result r = run("", {"--check", transcripts / (c.name + ".in"), mine});
    EXPECT_EQ(inFolder(r.out, scratch.dir()),
              c.name + ".txt: agrees with the reference through the " +
                  c.agrees + trimmed)
        << c.name;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0) << c.name;
  }
}

// A line of the dialogue's joined to the next one, left out, or written
// but for its first byte is told as such, not by quoting both lines.
TEST(Check, TellsALineJoinedLeftOutOrOffByItsFirstByte) {
  struct Case {
    std::string from;
    std::string to;
    std::string told;
  };
  const std::vector<Case> cases = {
      {", , , , , , , cat, , , \nTable", ", , , , , , , cat, , , Table",
       "your listing has no line break at its end: the dialogue's next line, "
       "\"Table load factor = 0.1\", follows on the same line"},
      {"Hash Table - Quadratdic (Practice - solved)\n", "",
       "your transcript has no banner, \"Hash Table - Quadratdic (Practice - "
       "solved)\": it goes on with the line that the dialogue writes after "
       "it, \"Enter an INTEGER SIZE for your hash table (ex: M=10, then 8,"},
      {"Hash Table", "ash Table",
       "your banner lacks the first byte of the dialogue's, \"H\": the "
       "dialogue writes \"Hash Table - Quadratdic (Practice - solved)\""},
      {"Hash Table", "Mash Table",
       "your banner begins with \"M\" where the dialogue's begins with "
       "\"H\", and agrees with it after that byte"},
  };
  const Scratch scratch;
  const std::string input = scratch.file("cat.in", "10\ncat\n");
  for (const Case& c : cases) {
    std::string transcript = run("10\ncat\n").out;
    transcript.replace(transcript.find(c.from), c.from.size(), c.to);
    const std::string mine = scratch.file("mine.txt", transcript);
    const Result r = run("", {"--check", input, mine});
    EXPECT_NE(r.out.find("\n  " + c.told), std::string::npos) << c.to << "\n"
                                                              << r.out;
  }
}

// A listing written with the separators of a mistake already named is read
// slot by slot as that mistake writes it: in the second step, after a hash
// report of the learner's own, the listing lacks "cat", or a slot. Where a
// word holds the separator, the slots are not counted by it.
TEST(Check, ReadsAListingAsTheNamedSeparatorsWriteIt) {
  struct Case {
    std::string name;
    std::string (*listed)(const std::string& slots);  // of "w, ..., w, "
    std::string second;                               // the second listing, so
    std::string told;
    std::string word = "cat";  // hashed to 5
  };
  const auto joined = [](const std::string& slots) {
    return slots.substr(0, slots.size() - 2);
  };
  const auto joinedByCommas = [](const std::string& slots) {
    std::string line = slots.substr(0, slots.size() - 2);
    std::erase(line, ' ');
    return line;
  };
  const auto oneTooMany = [](const std::string& slots) { return slots + ", "; };
  const std::string free =
      "your listing has slot 5 free, where the dialogue stored \"cat\"";
  const std::vector<Case> cases = {
      {"\", \".join", joined, ", , , ba, , , ", free},
      {"\",\".join", joinedByCommas, ",,,ba,,,", free},
      {"a separator too many", oneTooMany, ", , , ba, , , , , ", free},
      {"a slot too few", joined, ", , , ba, cat, ",
       "your listing has 6 slots; the table read has 7"},
      {"a slot too few, by commas", joinedByCommas, ",,,ba,cat,",
       "your listing has 6 slots; the table read has 7"},
      {"a slot too few, by commas, of a word with a comma", joinedByCommas,
       ",,,ba,ca,t,",
       "your listing reads \",,,ba,ca,t,\"; the dialogue's reads "
       "\",,,ba,,ca,t,\"",
       "ca,t"},
  };
  const Scratch scratch;
  for (const Case& c : cases) {
    const std::string typed = "7\nba\n" + c.word + "\n";
    const std::string input = scratch.file("in.txt", typed);
    std::string transcript = run(typed).out;
    for (const std::string& slots : {std::string(", , , ba, , , , \n"),
                                     ", , , ba, , " + c.word + ", , \n"}) {
      const std::string line = slots.substr(0, slots.size() - 1);
      transcript.replace(transcript.find(slots), line.size(), c.listed(line));
    }
    const std::string second = c.listed(", , , ba, , " + c.word + ", , ");
    transcript.replace(transcript.find(second), second.size(), c.second);
    transcript.replace(transcript.find("hashed to 5"), 11, "hashed to 9");
    const std::string mine = scratch.file("mine.txt", transcript);
    const Result r = run("", {"--check", input, mine});
    // Told of the second listing, after the hash report of "cat".
    const std::size_t hash = r.out.find("your hash report says 9");
    EXPECT_NE(r.out.find("\n  " + c.told + "\n", hash), std::string::npos)
        << c.name << "\n"
        << r.out;
  }
}

// The probe limit belongs to the dialogue: the reference ends after its
// 9999th trace line, and so must the transcript. In "3 a c c" only the last
// word collides, so a probe counter that starts at 0 writes what a limit one
// probe late writes; in "3 c c c" the second word collides too, and its one
// trace line rules that counter out, while a counter that goes on from the
// word before still writes one trace line too few.
TEST(Check, TheProbeLimitIsPartOfTheDialogue) {
  const std::string trace = "probing after collision... \\n";
  const std::string late =
      "likely cause [probe-limit]: your program wrote a trace line for probe "
      "10000; the dialogue gives up when the probe counter reaches 10000, "
      "after 9999 trace lines\n";
  const std::string early =
      "likely cause [probe-limit]: your program gave up after 9998 trace "
      "lines; the dialogue writes the trace line of probe 9999 and gives up "
      "when the probe counter reaches 10000\n";
  const std::string tie = "  this input does not tell these mistakes apart\n";
  // The report on a transcript that differs at the start of a line, in the
  // trace lines of word 3, "c".
  const auto differs = [&](const std::string& at, const std::string& words,
                           const std::string& reference,
                           const std::string& yours, const std::string& causes,
                           const std::string& named) {
    return "mine.txt:" + at + ": the transcript " + words +
           "\n"
           "  while inserting word 3 (line 1 of in.txt), \"c\", into a table "
           "of 3 slots\n"
           "  reference: " +
           trace + reference +
           "<end>\n"
           "  yours:     " +
           trace + yours + "<end>\n" + std::string(13 + trace.size(), ' ') +
           "^\n" +
           (words == "ends here"
                ? "  your transcript stops inside the trace lines of \"c\" "
                  "(line 9999 of 9999); the dialogue goes on with the trace "
                  "line of probe 9999, whose slot it never examines: the "
                  "probe counter reaches 10000\n"
                : "  your transcript goes on where the dialogue stops at the "
                  "probe limit: \"c\" finds no free slot in 9999 probes, and "
                  "the dialogue writes its message on standard error\n") +
           causes + "1 mistake: " + named + " (from " + at +
           "); with it the reference writes your transcript byte for "
           "byte.\n";
  };
  struct Case {
    std::string input;
    int traces;  // trace lines added to the reference's, or taken away
    std::string report;
  };
  const std::vector<Case> cases = {
      {"3 a c c\n", 0,
       "mine.txt: agrees with the reference through the probe limit, 3 words "
       "compared\n"},
      {"3 a c c\n", 1,
       differs("10013:1", "differs from the reference", "", trace,
               "likely cause [probe-from-zero]: the probe counter started at "
               "0: probe 0 examined the home slot (0 + 0) mod 3 = 0 again, "
               "with a trace line of its own; the dialogue starts at probe 1: "
               "(0 + 1) mod 3 = 1\n" +
                   late + tie +
                   "  to tell them apart, run your program on: 3 / c / c\n",
               "[probe-from-zero] or [probe-limit]")},
      {"3 a c c\n", -1,
       differs("10012:1", "ends here", trace, "", early, "[probe-limit]")},
      {"3 c c c\n", 1,
       differs("10015:1", "differs from the reference", "", trace, late,
               "[probe-limit]")},
      {"3 c c c\n", -1,
       differs("10014:1", "ends here", trace, "",
               "likely cause [probe-counter-kept]: the probe counter was not "
               "reset for word 3, \"c\": it went on from where the words "
               "before left it; the dialogue starts every word at probe 1, "
               "(0 + 1) mod 3 = 1\n" +
                   early + tie +
                   "  to tell them apart, run your program on: 10 / c / c / "
                   "c\n",
               "[probe-counter-kept] or [probe-limit]")},
  };
  const Scratch scratch;
  for (const Case& c : cases) {
    std::string transcript = run(c.input).out;
    if (c.traces > 0) {
      transcript += harness::trace;
    } else if (c.traces < 0) {
      transcript.erase(transcript.size() - harness::trace.size());
    }
    const std::string in = scratch.file("in.txt", c.input);
    const std::string mine = scratch.file("mine.txt", transcript);
    const Result r = run("", {"--check", in, mine});
    EXPECT_EQ(inFolder(r.out, scratch.dir()),
              c.report +
                  "your program's standard error and exit status are "
                  "not checked\n")
        << c.input << " with " << c.traces << " trace lines";
    EXPECT_EQ(r.status, c.traces == 0 ? 0 : 1);
  }
}

// A transcript that stops within a step, where no buffer lost it, holds no
// byte that could contradict the mistake shown before: the mistake is
// named, and the stop is the one difference left.
TEST(Check, ATranscriptCutShortStillNamesTheMistakeShownBeforeTheCut) {
  struct Case {
    std::string input;
    std::string mistake;
    int line;            // the cut is in it,
    std::size_t column;  // before this byte of it, from 0
    std::string named;   // where it first showed
    std::string at;      // the difference at the cut
  };
  const std::string probing = "4\ncat act bat rat dog\n";
  const std::string oneLine = "16\nAb\xC3\xA9 x y z zz zzz w\n";
  std::string sixtyFour = "64\n";
  for (int i = 0; i < 63; ++i) {
    sixtyFour += 'w';
    sixtyFour += std::to_string(i);
    sixtyFour += i < 62 ? ' ' : '\n';
  }
  const std::vector<Case> cases = {
      // Within the step the mistake showed in; after its last trace line,
      // where a mistake that gives up on the word would end the step, and
      // explain no more; in the next step's trace lines, deep in them; and
      // inside a trace line.
      {probing, "trailing-space", 20, 0, "18:27", "20:1"},
      {probing, "trailing-space", 21, 0, "18:27", "21:1"},
      {probing, "trailing-space", 27, 0, "18:27", "27:1"},
      {probing, "trailing-space", 400, 0, "18:27", "400:1"},
      {probing, "trailing-space", 30, 13, "18:27", "30:14"},
      // Where the next step's rule would show: the line left out is not
      // there, and neither is the one that the dialogue writes instead.
      {oneLine, "missing-blank-line", 6, 0, "3:1", "6:1"},
      // Inside a listing, which differs from its start: no mistake that
      // takes the input otherwise, replayed from the start, is named for
      // what the cut leaves of it.
      {sixtyFour, "linear-probing", 221, 91, "18:119", "221:1"},
  };
  const Scratch scratch;
  for (const Case& c : cases) {
    const std::string mistaken = run(c.input, {"--mistakes", c.mistake}).out;
    std::size_t stop = 0;
    for (int n = 1; n < c.line; ++n) {
      stop = mistaken.find('\n', stop) + 1;
    }
    stop += c.column;
    const std::string cut = mistaken.substr(0, stop);
    const Result r = run("", {"--check", scratch.file("in.txt", c.input),
                              scratch.file("mine.txt", cut)});
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 2U) << r.out;
    EXPECT_EQ(lines[lines.size() - 2],
              "1 mistake: [" + c.mistake + "] (from " + c.named +
                  "); and 1 difference that no known mistake explains (at " +
                  c.at + ").")
        << c.mistake << " cut at " << c.line << ":" << c.column + 1;
    EXPECT_EQ(r.status, 1);
  }
}

// A step whose every trace line differs, where no mistake explains one, is
// followed a line at a time only for so many lines; the check goes on at the
// next prompt, and finds the difference of a later step.
TEST(Check, LeavesAStepThatDiffersInLineAfterLine) {
  std::string input = "64\n";
  for (int i = 0; i < 63; ++i) {
    input += 'w';
    input += std::to_string(i);
    input += i < 62 ? ' ' : '\n';
  }
  const std::string reference = run(input).out;
  const std::string prompt = "Enter a key word to insert: ";
  // Word 61's step, which probes 60 times, numbers its trace lines; the
  // last step writes its load factor otherwise.
  std::size_t at = 0;
  for (int n = 0; n < 61; ++n) {
    at = reference.find(prompt, at) + prompt.size();
  }
  const std::size_t end = reference.find(prompt, at);
  std::string mine = reference.substr(0, at);
  int numbered = 0;
  for (std::size_t line = at; line < end;) {
    const std::size_t next = reference.find('\n', line) + 1;
    const std::string text = reference.substr(line, next - line);
    mine += text == harness::trace ? text.substr(0, text.size() - 1) +
                                         std::to_string(++numbered) + "\n"
                                   : text;
    line = next;
  }
  ASSERT_GT(numbered, 40);
  std::string rest = reference.substr(end);
  const std::size_t factor = rest.rfind("load factor");
  rest.replace(factor, 4, "load Factor");
  mine += rest;
  const auto lineOf = [&mine](std::size_t offset) {
    return std::count(mine.begin(),
                      mine.begin() + static_cast<std::ptrdiff_t>(offset),
                      '\n') +
           1;
  };
  const std::string firstTrace = "probing after collision... 1\n";
  const long last = lineOf(mine.find(firstTrace)) + 31;
  const Scratch scratch;
  const Result r = run("", {"--check", scratch.file("in.txt", input),
                            scratch.file("mine.txt", mine)});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nnote [not-compared]: 32 lines of one step differ "
                       "where no known mistake explains them, the last at " +
                       std::to_string(last) +
                       ":28; the rest of that step is not compared, and the "
                       "check goes on at the next prompt\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n33 differences that no known mistake explains"),
            std::string::npos)
      << r.out;
}

// A program that stops at the probe limit without flushing its output loses
// what its buffer holds: the transcript stops where that buffer, of 4096 or
// 8192 bytes, last left, counted from where the program last flushed. A
// transcript that stops anywhere else, or a buffer or more short of the
// limit, or where the dialogue goes on, is not that.
TEST(Check, OutputLostAtTheProbeLimitStopsWhereItsBufferLastLeft) {
  const std::string input = "1\ncat dog\n";
  const std::string reference = run(input).out;
  const std::string prompt = "Enter a key word to insert: ";
  const std::size_t read = reference.rfind(prompt) + prompt.size();
  const std::size_t hash = reference.find('\n', read) + 1;
  const std::size_t collision = reference.find('\n', hash) + 1;
  const std::size_t end = reference.size();
  // Where a buffer of `block` bytes last left, counted from `from`.
  const auto left = [end](std::size_t from, std::size_t block) {
    return from + (end - from - 1) / block * block;
  };
  struct Case {
    std::size_t stop;
    std::string since;  // empty where the check names no lost output
  };
  const std::string read4096 =
      left(read, 4096) == left(read, 8192) ? "4096 or 8192" : "4096";
  const std::vector<Case> cases = {
      {left(read, 4096),
       "since it read \"dog\" waits in a buffer of " + read4096 + " bytes"},
      {left(collision, 4096),
       "since its collision report waits in a buffer of 4096"},
      {left(hash, 4096), "since its hash report waits in a buffer of 4096"},
      {left(0, 8192), "since it began waits in a buffer of 4096 or 8192"},
      {left(read, 4096) - 1, ""},
      {left(read, 4096) - 4096, ""},
      {end - 3 * harness::trace.size(), ""},
  };
  const Scratch scratch;
  const std::string in = scratch.file("in.txt", input);
  for (const Case& c : cases) {
    const std::string mine =
        scratch.file("mine.txt", reference.substr(0, c.stop));
    const Result r = run("", {"--check", in, mine});
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 3U) << r.out;
    const std::string& summary = lines[lines.size() - 2];
    if (c.since.empty()) {
      EXPECT_EQ(r.out.find("[lost-output]"), std::string::npos)
          << c.stop << ":\n"
          << r.out;
      EXPECT_TRUE(
          summary.starts_with("1 difference that no known mistake explains"))
          << c.stop << ": " << summary;
    } else {
      EXPECT_NE(r.out.find(c.since), std::string::npos) << c.stop << ":\n"
                                                        << r.out;
      EXPECT_TRUE(summary.starts_with("1 mistake: [lost-output] (from "))
          << c.stop << ": " << summary;
    }
    EXPECT_EQ(r.status, 1);
  }
  // Beside a mistake of the probes, the output lost is still the end of
  // the step, not a sign of some other mistake that ends it sooner.
  const std::string probes = "2\tc\nextraordinarily\tCat\n";
  const Result both = run(
      "",
      {"--check", scratch.file("in.txt", probes),
       scratch.file("mine.txt", run(probes, {"--mistakes",
                                             "collision-per-probe,lost-output"})
                                    .out)});
  const std::vector<std::string> bothLines = linesOf(both.out);
  ASSERT_GE(bothLines.size(), 2U) << both.out;
  EXPECT_EQ(bothLines[bothLines.size() - 2],
            "2 mistakes: [collision-per-probe] (from 15:1) and [lost-output] "
            "(from 19942:3); with them the reference writes your transcript "
            "byte for byte.");
  // A buffer that is exactly full when the program stops is lost whole:
  // a full buffer leaves only when the next byte comes. The two words'
  // lengths make the last step 70 blocks of 4096 bytes long.
  const std::string full = "1\nv\n" + std::string(2597, 'w') + "\n";
  const std::string fullStep = run(full).out;
  ASSERT_EQ((fullStep.size() - (fullStep.rfind(prompt) + prompt.size())) % 4096,
            0U);
  const Result whole = run(
      "",
      {"--check", scratch.file("in.txt", full),
       scratch.file("mine.txt", run(full, {"--mistakes", "lost-output"}).out)});
  EXPECT_NE(whole.out.find(", 4096 bytes before the probe limit"),
            std::string::npos)
      << whole.out;
  // Where the dialogue goes on after the word, no program stopped there.
  const std::string more = "2\ncat dog\n";
  const std::string going = run(more).out;
  const Result r = run("", {"--check", scratch.file("in.txt", more),
                            scratch.file("mine.txt", going.substr(0, 4096))});
  EXPECT_EQ(r.out.find("[lost-output]"), std::string::npos) << r.out;
}

// A program that reports the hash with the slot the word went to writes no
// report for a word that found no free slot.
TEST(Check, AHashReportedAfterTheProbesIsMissingAtTheProbeLimit) {
  const Scratch scratch;
  const std::string input = "1\na b\n";
  const std::string mine = scratch.file(
      "mine.txt", run(input, {"--mistakes", "hash-after-probes"}).out);
  const Result r = run("", {"--check", scratch.file("in.txt", input), mine});
  const std::vector<std::string> lines = linesOf(r.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "likely cause [hash-after-probes]: your program reports "
                      "the hash after the probes, with the slot where the "
                      "word went, so it wrote none for \"b\", which found no "
                      "free slot; the dialogue reports the home bucket, 0, "
                      "before the collision report"),
            lines.end())
      << r.out;
  EXPECT_EQ(r.status, 1);
}

// What a program writes once its input has ended is its own choice: the
// check agrees, and says what it was.
TEST(Check, AgreesThroughTheLastPromptWhateverFollows) {
  const std::string reference = slurp(transcripts / "collisions.out");
  const std::string lastPrompt = reference.substr(0, reference.size() - 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {reference, "wrote a line break, as this program does"},
      {lastPrompt, "wrote nothing more"},
      {lastPrompt + "Your key word hashed to 7\nCOLLISION - cat collides",
       "inserted the last word again (a read that fails leaves the previous "
       "word)"},
      {lastPrompt + "\nbye\n", "wrote 5 more bytes"},
  };
  const Scratch scratch;
  for (const auto& [transcript, did] : cases) {
    const std::string mine = scratch.file("mine.txt", transcript);
    const Result r = run("", {"--check", transcripts / "collisions.in", mine});
    EXPECT_EQ(inFolder(r.out, scratch.dir()),
              "mine.txt: agrees with the reference through the last prompt, 3 "
              "words compared\n"
              "note [end-of-input]: after its input ended, your program " +
                  did +
                  "; what a program does then is its own choice\n"
                  "your program's standard error and exit status are not "
                  "checked\n");
    EXPECT_EQ(r.status, 0) << did;
  }
}

// A table far wider than what the check reads and compares at a time,
// whose listing lines are 400,001 bytes, from a file and through a pipe.
TEST(Check, ALargeTableThatAgreesIsNotCalledACrash) {
  const Scratch scratch;
  const std::string input = scratch.file("in.txt", "200000\ncat act cat\n");
  const std::string mine =
      scratch.file("mine.txt", run("200000\ncat act cat\n").out);
  const std::string agrees =
      ": agrees with the reference through the last prompt, 3 words "
      "compared\n"
      "note [end-of-input]: after its input ended, your program wrote a line "
      "break, as this program does; what a program does then is its own "
      "choice\n"
      "your program's standard error and exit status are not checked\n";
  const Result file = run("", {"--check", input, mine});
  EXPECT_EQ(inFolder(file.out, scratch.dir()), "mine.txt" + agrees);
  EXPECT_EQ(file.status, 0);
  const Result piped = pipedInto(learner("correct", input), {"--check", input});
  EXPECT_EQ(piped.out, "-" + agrees);
  EXPECT_EQ(piped.status, 0);
}

// A difference far into a long listing, in a later block than words
// stored before it, is told at its own slot: the slot is counted from the
// table, and the learner's line is read only near the difference.
TEST(Check, TellsADifferenceFarIntoALongListingAtItsSlot) {
  const std::string input =
      "100000\nthe quick brown fox jumps over a lazy dog while seven pale "
      "ghosts hum by an old mill\n";
  const std::string reference = run(input).out;
  const std::size_t lineEnd = reference.rfind(", \n") + 2;
  const std::size_t start = reference.rfind('\n', lineEnd - 1) + 1;
  const std::string_view listing(reference.data() + start, lineEnd - start);
  // The slot and place of the last word on the line.
  std::size_t wordAt = listing.find_last_not_of(", ");
  wordAt = listing.rfind(' ', wordAt) + 1;
  const std::size_t wordEnd = listing.find(',', wordAt);
  const std::string word(listing.substr(wordAt, wordEnd - wordAt));
  std::size_t slot = 0;
  for (std::size_t at = listing.find(", "); at < wordAt;
       at = listing.find(", ", at + 2)) {
    ++slot;
  }
  ASSERT_GT(2 * slot, std::size_t{128} << 10) << "the fixture's last word";
  const auto edited = [&](std::size_t from, std::size_t to,
                          const std::string& with) {
    return std::string(reference).replace(start + from, to - from, with);
  };
  const std::string at = std::to_string(slot);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {edited(wordAt, wordAt + 1, "#"),
       "your listing holds \"#" + word.substr(1) + "\" in slot " + at +
           ", where the dialogue's table holds \"" + word + "\""},
      {edited(wordAt, wordEnd, ""), "your listing has slot " + at +
                                        " free, where the dialogue's table "
                                        "holds \"" +
                                        word + "\""},
      {edited(wordAt, lineEnd - start, "\n"),
       "your listing has " + at + " slots; the table read has 100000"},
  };
  const Scratch scratch;
  const std::string in = scratch.file("in.txt", input);
  for (const auto& [mine, sentence] : cases) {
    const Result r = run(mine, {"--check", in});
    EXPECT_NE(r.out.find("\n  " + sentence + "\n"), std::string::npos)
        << sentence << "\n"
        << r.out.substr(0, 2000);
  }
}

// A listing longer than 64 KiB is judged by its head first under a
// rewriting mistake; the mistakes that write it are still found.
TEST(Check, FindsRewritingMistakesInALongListing) {
  const std::string input = "40000\ncat act cat\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"separators",
       "1 mistake: [separators] (from 5:2); with it the reference writes your "
       "transcript byte for byte."},
      {"crlf",
       "1 mistake: [crlf] (from 1:44); with it the reference writes your "
       "transcript byte for byte."},
      {"separators,crlf",
       "2 mistakes: [crlf] (from 1:44) and [separators] (from 5:2); with them "
       "the reference writes your transcript byte for byte."},
  };
  const Scratch scratch;
  const std::string in = scratch.file("in.txt", input);
  for (const auto& [tags, summary] : cases) {
    const Result r = run(run(input, {"--mistakes", tags}).out, {"--check", in});
    EXPECT_NE(r.out.find("\n" + summary + "\n"), std::string::npos)
        << tags << ": " << r.out.substr(r.out.size() - 300);
    EXPECT_EQ(r.status, 1);
  }
}

// The variants of a step share the home buckets of a long word, each by its
// own hash: every mistaken fold of it is still found.
TEST(Check, FindsEachMistakenFoldOfALongWord) {
  const std::string word = repeat("caf\xC3\xA9", 1250);
  const std::string input = "10\n" + word + " x" + word.substr(0, 4097) + "\n";
  const Scratch scratch;
  const std::string in = scratch.file("in.txt", input);
  for (const std::string tag :
       {"unsigned-bytes", "code-points", "wide-fold", "signed-reduction"}) {
    const Result r = run(run(input, {"--mistakes", tag}).out, {"--check", in});
    const std::string summary = "\n1 mistake: [" + tag +
                                "] (from 4:53); with it the reference writes "
                                "your transcript byte for byte.\n";
    EXPECT_NE(r.out.find(summary), std::string::npos)
        << tag << ": " << r.out.substr(r.out.size() - 300);
  }
}

// The folds of a long word's characters, in 64 bits or in an int reduced
// with % or abs(), share the word's sums with the other hashes tried on it,
// and each still gives its own home. No --mistakes writes such a
// transcript, so it is the plain one with the word moved to that home.
// "café" is the characters 0x63 0x61 0x66 0xE9, and n of them fold to
// n * 0xE9666163: 820 to 3210956763420, whose 64 bits give 10 in a table
// of 11, and whose int, -1678773988, gives abs() 1; 831 to an int of
// -1554636707, which % 13 and abs() both give 0.
TEST(Check, FindsEachMistakenFoldOfTheCharactersOfALongWord) {
  struct Case {
    int M;
    std::size_t cafes;
    int home;
    std::string named;
  };
  const Case cases[] = {
      {11, 820, 10, "[code-points] and [wide-fold]"},
      {11, 820, 1, "[code-points] and [abs-fold]"},
      {13, 831, 0,
       "([code-points] and [signed-reduction]) or ([code-points] and "
       "[abs-fold])"},
  };
  const Scratch scratch;
  for (const Case& c : cases) {
    const std::string word = repeat("caf\xC3\xA9", c.cafes);
    const std::string input = std::to_string(c.M) + "\n" + word + "\n";
    const auto listing = [&](int slot) {
      std::string line;
      for (int i = 0; i < c.M; ++i) {
        line += (i == slot ? word : "") + ", ";
      }
      return line + "\n";
    };
    std::string transcript = run(input).out;
    const std::string hashed = "hashed to ";
    const std::size_t at = transcript.find(hashed) + hashed.size();
    const std::size_t end = transcript.find('\n', at);
    const int plain = std::stoi(transcript.substr(at, end - at));
    ASSERT_NE(plain, c.home);
    const std::size_t row = transcript.find(listing(plain));
    ASSERT_NE(row, std::string::npos);
    transcript.replace(row, listing(plain).size(), listing(c.home));
    transcript.replace(at, end - at, std::to_string(c.home));
    const Result r = run(transcript, {"--check", scratch.file("in", input)});
    const std::string summary =
        "\n2 mistakes: " + c.named +
        " (from 4:53); with them the reference writes your transcript byte "
        "for byte.\n";
    EXPECT_NE(r.out.find(summary), std::string::npos)
        << c.named << ": " << r.out.substr(r.out.size() - 300);
  }
}

// The variants of a step share the long word that its reading made: those
// that read it otherwise, as a line, lower-cased, or echoed, still read it
// their own way.
TEST(Check, FindsEachMistakenReadingOfALongWord) {
  const std::string word = repeat("Ab", 3000);
  const std::string input = "10\n" + word + " x" + word.substr(0, 4097) + "\n";
  const Scratch scratch;
  const std::string in = scratch.file("in.txt", input);
  const std::pair<std::string, std::string> cases[] = {
      {"lower-cased", "4:53"}, {"line-words", "5:1"}, {"echoed-input", "2:77"}};
  for (const auto& [tag, from] : cases) {
    const Result r = run(run(input, {"--mistakes", tag}).out, {"--check", in});
    std::string summary = "\n1 mistake: [";
    summary += tag;
    summary += "] (from ";
    summary += from;
    summary +=
        "); with it the reference writes your transcript byte for byte.\n";
    EXPECT_NE(r.out.find(summary), std::string::npos)
        << tag << ": " << r.out.substr(r.out.size() - 300);
  }
}

// Where a mistake that is withdrawn is told at the start, before any word
// was read, its reason reads the empty word as the dialogue held it. The
// transcript echoes every line typed but the last word's.
TEST(Check, TellsAMistakeAtTheStartBesideLongLines) {
  const std::string letters = "Ab\xC3\x83\xC2\xA9";
  const std::string last = repeat(letters, 1025);
  const std::string input = "10\n" + repeat(letters, 2000) + " x " +
                            repeat(letters, 1250) + "\n" + last + "\n";
  const Scratch scratch;
  const std::string in = scratch.file("in.txt", input);
  std::string echoed = run(input, {"--mistakes", "echoed-input"}).out;
  echoed.erase(echoed.rfind(last + "\n"), last.size() + 1);
  const Result r = run(echoed, {"--check", in});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nnote [withdrawn]: [echoed-input] wrote this line"),
            std::string::npos)
      << r.out.substr(0, 300);
  EXPECT_NE(r.out.find("\n2 differences that no known mistake explains (at "
                       "2:77 and 5:29).\n"),
            std::string::npos)
      << r.out.substr(0, 300);
}

// The forms of the listing's separators that change its last one: the
// head of a long listing is as the dialogue writes it, and only its end
// tells them apart.
TEST(Check, FindsTheLastSeparatorOfALongListing) {
  const std::string input = "40000\ncat act cat\n";
  const std::string reference = run(input).out;
  // Each listing line of the reference, rewritten.
  const auto listings =
      [&reference](
          const std::function<std::string(const std::string&)>& rewrite) {
        std::string out;
        for (std::size_t start = 0; start < reference.size();) {
          const std::size_t end =
              std::min(reference.find('\n', start), reference.size() - 1) + 1;
          const std::string line = reference.substr(start, end - start);
          out += line.ends_with(", \n") ? rewrite(line) : line;
          start = end;
        }
        return out;
      };
  const auto joined = [](std::string line) {
    line.erase(line.size() - 3, 2);  // the last separator
    for (std::size_t at = line.find(", "); at != std::string::npos;
         at = line.find(", ", at + 1)) {
      line.erase(at + 1, 1);
    }
    return line;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {listings(
           [](std::string line) { return line.erase(line.size() - 3, 2); }),
       "the listing lacks the separator after the last slot"},
      {listings(joined), "the listing joins the slots with \",\""},
      {listings(
           [](std::string line) { return line.insert(line.size() - 1, ", "); }),
       "the listing has a separator too many: a table of 40000 slots has "
       "40000 of them"},
  };
  const Scratch scratch;
  const std::string in = scratch.file("in.txt", input);
  for (const auto& [transcript, cause] : cases) {
    const Result r = run(transcript, {"--check", in});
    EXPECT_NE(r.out.find("likely cause [separators]: " + cause),
              std::string::npos)
        << cause << ": " << r.out.substr(0, 600);
    EXPECT_NE(r.out.find("\n1 mistake: [separators] (from 5:"),
              std::string::npos)
        << cause << ": " << r.out.substr(r.out.size() - 300);
    EXPECT_EQ(r.status, 1);
  }
}

// A listing wider than the shared run of blank separators leaves in many
// parts, and a rewriting mistake is compared as the parts come: matches
// that straddle two parts, the last separator and the line break in a part
// of their own, and a rewrite of every line's end.
TEST(Check, RewritesAListingOfManyPartsAsItComes) {
  const std::string input = "1100000\ncat act cat\n";
  const std::string reference = run(input).out;
  const auto replaced = [](const std::string& text, const std::string& from,
                           const std::string& to, bool listings) {
    std::string out;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end =
          std::min(text.find('\n', start), text.size() - 1) + 1;
      const std::string_view line =
          std::string_view(text).substr(start, end - start);
      if (listings && !line.ends_with(", \n")) {
        out += line;
      } else {
        std::size_t at = 0;
        for (std::size_t match = line.find(from); match != line.npos;
             match = line.find(from, at)) {
          out.append(line.substr(at, match - at)).append(to);
          at = match + from.size();
        }
        out += line.substr(at);
      }
      start = end;
    }
    return out;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {replaced(reference, ", ", ",", true), "[separators]"},
      {replaced(reference, ", \n", "\n", true), "[separators]"},
      {replaced(reference, "\n", "\r\n", false), "[crlf]"},
      {replaced(reference, " \n", "\n", false), "[trailing-space]"},
      {replaced(replaced(reference, ", ", ",", true), "\n", "\r\n", false),
       "[crlf] (from 1:44) and [separators]"},
  };
  const Scratch scratch;
  const std::string in = scratch.file("in.txt", input);
  for (const auto& [transcript, named] : cases) {
    ASSERT_NE(transcript, reference);
    const Result r = run(transcript, {"--check", in});
    EXPECT_NE(r.out.find(named), std::string::npos)
        << named << ": " << r.out.substr(0, 600);
    EXPECT_NE(r.out.find("the reference writes your transcript byte for byte"),
              std::string::npos)
        << named << ": " << r.out.substr(r.out.size() - 300);
    EXPECT_EQ(r.status, 1);
  }
}

// Through a pipe the transcript is read once, through a window: where the
// racers of a difference have let go of it, a later round of pairs must not
// read below it. A large table, mistakes at its first word and a slot
// changed in its last listing.
TEST(Check, APipedTranscriptIsNotReadBelowItsWindow) {
  const Scratch scratch;
  const std::string input = "600000\ncat\n\xC3\xA9t\xC3\xA9\nact\n";
  const std::string in = scratch.file("in.txt", input);
  std::string mine =
      run(input, {"--mistakes",
                  "load-factor-format,probe-counter-kept,unshifted-bytes"})
          .out;
  ASSERT_GT(mine.size(), 100000U);
  const std::size_t slot = mine.size() - 96061;
  ASSERT_EQ(mine.substr(slot - 1, 3), ", ,");
  mine[slot] = 'b';
  const Result r = pipedInto(
      [&mine](int fd) {
        if (write(fd, mine.data(), mine.size()) !=
            static_cast<ssize_t>(mine.size())) {
          _exit(1);
        }
      },
      {"--check", in});
  EXPECT_NE(r.out.find("-:4:53: the transcript differs from the reference"),
            std::string::npos)
      << r.out.substr(0, 400);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// After a difference that nothing explains, the table is the learner's own
// listing, even when the difference lies deep in a listing longer than the
// window of the transcript that the check keeps.
TEST(Check, ResyncTakesTheLearnersTableFromALongListing) {
  const std::int32_t M = 40000;
  const std::string in = "40000\ndog\ncat\nact\n";
  const auto listing = [M](const std::vector<std::pair<int, std::string>>& at) {
    std::vector<std::string> slots(static_cast<std::size_t>(M));
    for (const auto& [slot, word] : at) {
      slots[static_cast<std::size_t>(slot)] = word;
    }
    std::string line;
    for (const std::string& word : slots) {
      line += word + ", ";
    }
    return line + "\n";
  };
  std::string reference = run(in).out;
  // "cat" is at 27107 in the reference's table; the learner's program put it
  // at 27617, where "act" then collides with it.
  const std::string cat = listing({{18724, "dog"}, {27107, "cat"}});
  const std::string act =
      "Your key word hashed to 27617\n" +
      listing({{18724, "dog"}, {27107, "cat"}, {27617, "act"}});
  ASSERT_NE(reference.find(cat), std::string::npos);
  ASSERT_NE(reference.find(act), std::string::npos);
  std::string mine = reference;
  mine.replace(mine.find(cat), cat.size(),
               listing({{18724, "dog"}, {27617, "cat"}}));
  mine.replace(mine.find(act), act.size(),
               "Your key word hashed to 27617\nCOLLISION - act collides with "
               "cat\nprobing after collision... \n" +
                   listing({{18724, "dog"}, {27617, "cat"}, {27618, "act"}}));
  const Scratch scratch;
  const Result r = run(mine, {"--check", scratch.file("in.txt", in)});
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines[lines.size() - 3],
            "1 difference that no known mistake explains (at 9:54218).");
  EXPECT_EQ(r.status, 1);
}

// After a difference, the check looks for the next word prompt no further
// than a mebibyte, or four times what the step writes: a transcript that
// goes on without one is not compared any further, and the report says so.
TEST(Check, ResyncLooksForTheNextPromptOnlySoFar) {
  const std::string input = "10\ncat\nact\ndog\n";
  const std::string reference = run(input).out;
  const std::string load = "Table load factor = 0.1\n";
  const std::size_t at = reference.find(load);
  ASSERT_NE(at, std::string::npos);
  struct Case {
    std::size_t junk;  // bytes of a line in place of word 1's load factor
    std::string summary;
  };
  const std::vector<Case> cases = {
      {(1 << 20) - 64,
       "2 differences that no known mistake explains (at 6:1 and 13:23)."},
      {2 << 20,
       "1 difference that no known mistake explains (at 6:1).\n"
       "note [not-compared]: no word prompt follows within 1048576 bytes of "
       "the difference at 6:1, so the check stops there; the rest of your "
       "transcript is not compared"},
  };
  const Scratch scratch;
  const std::string in = scratch.file("in.txt", input);
  for (const Case& c : cases) {
    std::string rest = reference.substr(at);
    rest.replace(rest.find("0.2"), 3, "0.7");
    const std::string mine =
        reference.substr(0, at) + std::string(c.junk, 'x') + "\n" + rest;
    const Result r = run(mine, {"--check", in});
    EXPECT_NE(r.out.find("\n" + c.summary + "\n"), std::string::npos)
        << c.junk << " bytes: " << r.out.substr(r.out.size() - 400);
    EXPECT_EQ(r.status, 1);
  }
}

// After the tenth difference the rest are counted by their cause, with the
// first place of each. A listing that leaves out slot 0 differs at every
// word.
TEST(Check, DifferencesAfterTheTenthAreCounted) {
  const Scratch scratch;
  const std::string input =
      scratch.file("in.txt", "16\na b c d e f g h i j k l\n");
  const Result r = pipedInto(learner("unknown-listing-skips-slot-zero", input),
                             {"--check", input});
  std::vector<std::string> headlines;
  for (const std::string& line : linesOf(r.out)) {
    if (line.find(": the transcript differs from the reference") !=
        std::string::npos) {
      headlines.push_back(line);
    }
  }
  // a to l hash to 1 to 12 without a collision: word k's listing is on
  // line 4k + 1.
  std::vector<std::string> expected;
  for (int k = 1; k <= 10; ++k) {
    expected.push_back("-:" + std::to_string(4 * k + 1) +
                       ":1: the transcript differs from the reference");
  }
  EXPECT_EQ(headlines, expected);
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_GE(lines.size(), 4U) << r.out;
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{
                "... and 2 more differences: no known mistake 2 (first at "
                "45:1)",
                "12 differences that no known mistake explains (at 5:1, 9:1, "
                "13:1, 17:1, 21:1 and 7 more).",
                "note [end-of-input]: after its input ended, your program "
                "wrote a line break, as this program does; what a program "
                "does then is its own choice",
                "your program's standard error and exit status are not "
                "checked"}))
      << r.out;
  EXPECT_EQ(r.status, 1);
}

TEST(Check, ARefusedSizeEndsTheComparisonAtTheSizePrompt) {
  const Result r = run(header + "whatever follows",
                       {"--check", transcripts / "size-refused.in"});
  EXPECT_EQ(r.out,
            "-: agrees with the reference through the size prompt, 0 words "
            "compared\n"
            "note [invalid-size]: the size 'ten' is refused (enter a whole "
            "number from 1 to 2147483647), so nothing after the size prompt "
            "is compared\n"
            "your program's standard error and exit status are not checked\n");
  EXPECT_EQ(r.status, 0);
}

// The transcript comes from standard input through a pipe, from a program
// that never stops writing: the check reads a little past the reference, then
// ends, and the writer meets a broken pipe.
TEST(Check, StopsReadingAProgramThatNeverStops) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string reference = slurp(transcripts / "collisions.out");
  const pid_t writer = fork();
  if (writer == 0) {
    close(ends[0]);
    signal(SIGPIPE, SIG_DFL);
    const std::string endless(1 << 16, 'x');
    if (write(ends[1], reference.data(), reference.size()) < 0) {
      _exit(1);
    }
    while (write(ends[1], endless.data(), endless.size()) > 0) {
    }
    _exit(0);
  }
  const pid_t checker = fork();
  if (checker == 0) {
    dup2(ends[0], 0);
    close(ends[0]);
    close(ends[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const std::string input = transcripts / "collisions.in";
    execl(HASHPROBE_BINARY, HASHPROBE_BINARY, "--check", input.c_str(),
          nullptr);
    _exit(127);
  }
  close(ends[0]);
  close(ends[1]);
  int status = 0;
  ASSERT_EQ(waitpid(checker, &status, 0), checker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE);

  std::string endless = reference;
  endless += std::string(100000, 'x');
  const Result r =
      run(endless, {"--check", transcripts / "collisions.in", "-"});
  EXPECT_NE(r.out.find("your program wrote at least 4096 more bytes"),
            std::string::npos)
      << r.out;
}

// Files that cannot be read, a closed standard input, and the two operands
// given the wrong way round are trouble: exit status 2, a message, and no
// report.
TEST(Check, WhatCannotBeComparedIsTrouble) {
  const std::string missing = "no-such-file.txt";
  const std::string folder = fs::temp_directory_path();
  const std::string input = transcripts / "collisions.in";
  const std::string reference = transcripts / "collisions.out";
  const std::string giveInputFirst =
      " holds a transcript, not input: give INPUT first: hashprobe --check "
      "INPUT TRANSCRIPT\n";
  struct Case {
    std::vector<std::string> operands;
    Stdin in;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{missing, input},
       Stdin::file,
       "cannot open '" + missing + "': No such file or directory\n"},
      {{input, missing},
       Stdin::file,
       "cannot open '" + missing + "': No such file or directory\n"},
      // A folder opens, but does not read.
      {{input, folder},
       Stdin::file,
       "cannot read '" + folder + "': Is a directory\n"},
      {{folder, input},
       Stdin::file,
       "cannot read '" + folder + "': Is a directory\n"},
      {{input},
       Stdin::closed,
       "cannot read standard input: Bad file descriptor\n"},
      {{"-", reference},
       Stdin::closed,
       "cannot read standard input: Bad file descriptor\n"},
      {{reference, input}, Stdin::file, "'" + reference + "'" + giveInputFirst},
  };
  for (const Case& c : cases) {
    Launch launch;
    launch.args = {"--check"};
    launch.args.insert(launch.args.end(), c.operands.begin(), c.operands.end());
    launch.in = c.in;
    const Result r = run(launch);
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, "hashprobe: " + c.err);
    EXPECT_EQ(r.status, 2) << c.err;
  }
  // The transcript given as INPUT on standard input.
  const Result r = run(slurp(reference), {"--check", "-", input});
  EXPECT_EQ(r.err, "hashprobe: standard input" + giveInputFirst);
  EXPECT_EQ(r.status, 2);
}

}  // namespace
