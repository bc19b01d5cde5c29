// End-to-end tests of --grade: learners' programs, one-line changes of a
// correct one, and programs that crash, hang, write for ever or leave a
// child behind, each graded and its report compared.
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
#include <fstream>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using namespace harness;

const fs::path learners = LEARNERS;
const fs::path mutants = MUTANTS;
const std::string misbehaving = MISBEHAVING;

// The one-line verdicts, PASS or FAIL, of the cases that fail.
std::vector<std::string> failures(const std::string& report) {
  std::vector<std::string> lines;
  for (const std::string& line : linesOf(report)) {
    if (line.starts_with("FAIL  ")) {
      lines.push_back(line);
    }
  }
  return lines;
}

const std::vector<std::string> builtIn = {
    "example",   "size-1",         "size-3",       "size-10",
    "size-13",   "full-16",        "probe-chain",  "size-202",
    "size-4096", "size-100000",    "repeats",      "utf8-10",
    "utf8-64",   "raw-bytes-10",   "raw-bytes-64", "long-words",
    "layout",    "end-after-size", "refused-size"};

TEST(Grade, ACorrectProgramPassesEveryBuiltInCase) {
  std::string expected;
  for (const std::string& name : builtIn) {
    expected += "PASS  " + name + "\n";
  }
  expected += "\n19 of 19 cases pass\n";
  const Result r = grade({learners / "learner_correct"});
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // With standard input closed, as CI may run it, the program still reads
  // each case's input.
  Launch closed;
  closed.args = {"--grade"};
  closed.args.push_back(learners / "learner_correct");
  closed.in = Stdin::closed;
  EXPECT_EQ(run(closed).out, expected);
}

// Every mistake of the check's catalogue, as the reference makes it with
// --mistakes, fails a built-in case that names it. The tags are the manual
// page's list; those that no program's rule makes are refused by
// --mistakes, and are the only ones left out.
TEST(Grade, EveryKnownMistakeFailsACaseThatNamesIt) {
  std::ifstream page(fs::path(FIXTURES) / ".." / "man" / "hashprobe.1.in");
  std::vector<std::string> tags;
  bool inList = false;
  std::string previous;
  for (std::string line; std::getline(page, line); previous = line) {
    if (line.starts_with(".SH")) {
      inList = line == ".SH \"KNOWN MISTAKES\"";
    }
    if (inList && previous == ".TP" && line.starts_with(".B ")) {
      // The page writes each '-' as \-.
      std::string tag;
      for (const char c : line.substr(3)) {
        if (c != '\\') {
          tag += c;
        }
      }
      tags.push_back(tag);
    }
  }
  ASSERT_GT(tags.size(), 25U);
  std::set<std::string> refused;
  for (const std::string& tag : tags) {
    if (run("", {"--mistakes", tag}).status == 2) {
      refused.insert(tag);
      continue;
    }
    const Result r = grade({HASHPROBE_BINARY, "--mistakes", tag});
    EXPECT_EQ(r.status, 1) << tag;
    const auto failed = failures(r.out);
    EXPECT_TRUE(std::any_of(failed.begin(), failed.end(),
                            [&](const std::string& line) {
                              return line.find("[" + tag + "]") !=
                                     std::string::npos;
                            }))
        << tag << ":\n"
        << r.out;
  }
  EXPECT_EQ(refused,
            (std::set<std::string>{"text", "pasted-line", "utf-16",
                                   "end-of-input", "invalid-size", "trimmed"}));
}

// The line of a case that fails by differences that no known mistake
// explains; `name` may hold the mistakes named before them.
std::string unexplained(const std::string& name, int count,
                        const std::string& first) {
  std::string line = "FAIL  ";
  line += name;
  line += name.find(':') == std::string::npos ? ":" : "";
  line += " no known mistake explains ";
  line += std::to_string(count);
  line += " differences, the first at ";
  line += first;
  return line;
}

// A tie that a case leaves open is settled by running the program on the
// input that the check suggests, and comparing what it writes there with
// what each choice writes: also where one choice writes what the dialogue
// does, and not where the program stops before the choices part.
TEST(Grade, TheSuggestedInputSettlesATie) {
  const Scratch scratch;
  const std::string cases = scratch.cases({{"example", "10\ncat\nact\ncat\n"}});
  const std::string self = HASHPROBE_BINARY;
  const std::string tie =
      "FAIL  example: [cumulative-offsets] or "
      "[square-offsets] (note: the input 3 / cat / "
      "cat / cat ";
  const struct {
    std::vector<std::string> program;
    std::string headline;
  } rows[] = {
      {{self, "--mistakes", "cumulative-offsets"},
       tie + "settles the tie: [cumulative-offsets])"},
      {{self, "--mistakes", "square-offsets"},
       tie + "settles the tie: [square-offsets])"},
      // Choices of two mistakes each.
      {{self, "--mistakes", "collision-per-probe,square-offsets"},
       "FAIL  example: ([collision-per-probe] and [cumulative-offsets]) or "
       "([collision-per-probe] and [square-offsets]) (note: the input 3 / "
       "cat / cat / cat settles the tie: [collision-per-probe] and "
       "[square-offsets])"},
      {{misbehaving, "segv", (learners / "learner_three_mistakes").string(),
        "18"},
       "FAIL  example: [crlf], [trailing-space], [cumulative-offsets] or "
       "[square-offsets] and killed by signal 11 (Segmentation fault) after "
       "writing 18 lines (note: the input 3 / cat / cat / cat does not "
       "settle the tie)"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"--cases", cases};
    args.insert(args.end(), row.program.begin(), row.program.end());
    const Result r = grade(args);
    EXPECT_EQ(linesOf(r.out).front(), row.headline);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Grade, LearnersFailTheCasesThatShowTheirMistakes) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"learner_limit_message_on_stdout",
       {"FAIL  size-1: [limit-message-on-stdout]",
        "FAIL  size-3: [limit-message-on-stdout]",
        "FAIL  full-16: [limit-message-on-stdout]"}},
      {"learner_no_probe_limit",
       {"FAIL  size-1: [no-probe-limit]", "FAIL  size-3: [no-probe-limit]",
        "FAIL  full-16: [no-probe-limit]"}},
      {"learner_lower_cased",
       {"FAIL  size-13: [lower-cased]", "FAIL  probe-chain: [lower-cased]"}},
      {"learner_code_points",
       {"FAIL  utf8-10: [code-points]", "FAIL  utf8-64: [code-points]",
        "FAIL  raw-bytes-10: no known mistake explains 3 differences, the "
        "first at 8:53"}},
      {"learner_wide_fold", {"FAIL  long-words: [wide-fold]"}},
      {"learner_skipped_duplicates",
       {"FAIL  example: [skipped-duplicates]",
        "FAIL  size-10: [skipped-duplicates]",
        "FAIL  repeats: [skipped-duplicates]"}},
      {"learner_unknown_first_four_bytes",
       {unexplained("size-13", 2, "4:53"), unexplained("size-4096", 4, "4:54"),
        unexplained("size-100000", 2, "4:55"),
        unexplained("utf8-10", 3, "4:53"), unexplained("utf8-64", 3, "4:53"),
        unexplained("long-words", 3, "4:53")}},
  };
  for (const auto& [learner, expected] : cases) {
    const Result r = grade({learners / learner});
    EXPECT_EQ(failures(r.out), expected) << learner << ":\n" << r.out;
    EXPECT_EQ(r.status, 1) << learner;
  }
}

// One-line changes of the correct program, each caught by the case meant
// for it.
TEST(Grade, OneLineChangesOfACorrectProgramFailTheirCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"signed_reduction", "FAIL  long-words: "},
      {"square_offsets", "FAIL  probe-chain: [square-offsets]"},
      {"limit_on_stdout", "FAIL  size-1: [limit-message-on-stdout]"},
      {"limit_status_zero",
       "FAIL  size-1: exited with status 0 where the probe limit ends the "
       "dialogue with a non-zero status"},
      {"double_counter", "FAIL  size-202: [double-load-factor]"},
      {"unsigned_bytes", "FAIL  utf8-10: [unsigned-bytes] or [wide-fold]"},
  };
  for (const auto& [mutant, line] : cases) {
    const Result r = grade({mutants / ("mutant_" + mutant)});
    const auto failed = failures(r.out);
    const std::string& expected = line;
    EXPECT_TRUE(std::any_of(
        failed.begin(), failed.end(),
        [&expected](const std::string& l) { return l.starts_with(expected); }))
        << mutant << ":\n"
        << r.out;
    EXPECT_EQ(r.status, 1) << mutant;
  }
}

// The whole report of a failing case: the check's report, the ending, the
// standard error and the input.
TEST(Grade, AFailureIsReportedWithItsEndingErrorAndInput) {
  const Scratch scratch;
  const std::string cases = scratch.cases({{"one", "1\na\nb\n"}});
  const Result r =
      grade({"--cases", cases, misbehaving, "segv", HASHPROBE_BINARY, "5"});
  EXPECT_EQ(r.out,
            "FAIL  one: killed by signal 11 (Segmentation fault) after "
            "writing 5 lines\n"
            "\n"
            "FAIL one\n"
            "one.out:6:1: the transcript ends here\n"
            "  while inserting word 1 (line 2 of one.in), \"a\", into a table "
            "of 1 slot\n"
            "  reference: a, \\nTable load factor = 1\\n\n"
            "  yours:     a, \\n<end>\n"
            "                  ^\n"
            "  your transcript stops before the load factor line of word 1; "
            "the dialogue goes on with its load factor, 1 / 1 in single "
            "precision with 6 significant digits: 1\n"
            "no known mistake explains this difference\n"
            "1 difference that no known mistake explains (at 6:1).\n"
            "ending: killed by signal 11 (Segmentation fault) after writing 5 "
            "lines\n"
            "standard error: empty\n"
            "input (one.in):\n"
            "  | 1\n"
            "  | a\n"
            "  | b\n"
            "\n"
            "0 of 1 cases pass\n"
            "what no known mistake explains:\n"
            "  one: killed by signal 11 (Segmentation fault) after writing 5 "
            "lines\n");
  EXPECT_EQ(r.status, 1);
}

// Whether the line starts with the pattern, where each '*' of it stands for
// any text, and a pattern with a '*' matches the whole line.
bool matches(const std::string& pattern, const std::string& line) {
  const std::size_t star = pattern.find('*');
  if (star == std::string::npos) {
    return line.starts_with(pattern);
  }
  if (line.compare(0, star, pattern, 0, star) != 0) {
    return false;
  }
  const std::string rest = pattern.substr(star + 1);
  for (std::size_t at = star; at <= line.size(); ++at) {
    const std::string tail = line.substr(at);
    if (rest.find('*') == std::string::npos ? tail == rest
                                            : matches(rest, tail)) {
      return true;
    }
  }
  return false;
}

// How a program ends, in words, and when that fails a case. Each case runs
// the misbehaving program on one input.
struct Ending {
  std::string mode;
  std::string n;
  std::string input;
  bool passes;
  std::string line;  // of the report, from its start
  std::vector<std::string> options = {};
};

const std::vector<Ending> endings = {
    {"pass", "0", "1\na\nb\n", true, "PASS  one"},
    {"exit3", "4", "10\ncat\n", false, "ending: exited with status 3"},
    // Of a long input, the first 20 lines are shown, and a count of the
    // rest, the last of which has no end of line.
    {"exit3", "4",
     "10\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no\np\nq\nr\ns\nt\nu\nv\nw\nx",
     false, "  | ... and 4 more lines"},
    {"segv", "3", "10\ncat\n", false,
     "ending: killed by signal 11 (Segmentation fault) after writing 3 "
     "lines"},
    {"hang", "4", "10\ncat\nact\n", false,
     "ending: no output for * s after line 4: is it waiting for input?"},
    {"tail", "0", "10\ncat\n", true,
     "PASS  one (note: went on writing after its input ended; stopped "
     "after 4 KiB)"},
    // A few KiB past its input, and then no end: the check looks 4 KiB
    // past it and no further, and what it saw is enough to stop the
    // program at once.
    {"more", "6000", "10\ncat\n", true,
     "PASS  one (note: went on writing after its input ended; stopped "
     "after 4 KiB)"},
    {"garbage", "0", "10\ncat\n", false,
     "ending: went on writing after the check had its answer; stopped "
     "after writing "},
    // The whole dialogue, and then a crash where the probe limit ends it.
    {"segv", "100000", "1\na\nb\n", false,
     "FAIL  one: killed by signal 11 (Segmentation fault) after writing "
     "10008 lines where the probe limit ends the dialogue"},
    {"quiet", "0", "1\na\nb\n", false,
     "its standard error was empty where the probe-limit message belongs"},
    {"zero", "0", "1\na\nb\n", false,
     "FAIL  one: exited with status 0 where the probe limit ends the "
     "dialogue with a non-zero status"},
    {"zero", "0", "0\n", false,
     "FAIL  one: exited with status 0 where a refused size ends the "
     "dialogue with a non-zero status"},
    {"exit3", "9", "0\n", true, "PASS  one"},
    {"hog",
     "0",
     "10\ncat\n",
     false,
     "ending: used more than 64 MiB of memory, the limit that --memory "
     "sets; stopped after writing 0 lines",
     {"--memory", "64M"}},
    // A limit that is no whole number of KiB is told in bytes.
    {"hog",
     "0",
     "10\ncat\n",
     false,
     "ending: used more than 100000000 bytes of memory, the limit that "
     "--memory sets; stopped after writing 0 lines",
     {"--memory", "100000000"}},
    {"hog", "0", "10\ncat\n", true, "PASS  one", {"--memory", "0"}},
    // The memory of every process the program started counts.
    {"hog",
     "1",
     "10\ncat\n",
     false,
     "ending: used more than 64 MiB of memory, the limit that --memory "
     "sets; stopped after writing *",
     {"--memory", "64M"}},
    {"hang", "0", "10\ncat\n", false,
     "FAIL  one: no output at all for * s: is it waiting for input?"},
    // Past the end of its input, a program may take its time: the whole
    // dialogue, and then a hang, passes with a note.
    {"hang", "100", "10\ncat\n", true,
     "PASS  one (note: no output for * s after line 8: is it waiting for "
     "input?)"},
    // Within a second of the timeout, whatever it wrote is recent: all of
    // it is counted.
    {"burst",
     "10485760",
     "10\ncat\n",
     true,
     "PASS  one (note: still writing on standard error after 1 s (10 MiB), "
     "with no output for * s after line 8)",
     {"--timeout", "1"}},
    {"hang", "100", "1\na\nb\n", false,
     "FAIL  one: no output for * s after line 100: is it waiting for "
     "input?"},
    {"stop", "4", "10\ncat\nact\n", false,
     "ending: stopped by signal 19 (Stopped (signal)) after writing 4 "
     "lines, with nothing to resume it"},
    {"spin", "4", "10\ncat\nact\n", false,
     "ending: no output for * s after line 4, the CPU busy all the while: "
     "is it in an endless loop?"},
    {"flood", "4", "10\ncat\nact\n", false,
     "ending: still writing on standard error after 2 s (* MiB), with no "
     "output for * s after line 4"},
    {"flood", "4", "10\ncat\nact\n", false,
     "standard error (* bytes, the first 4 KiB shown):"},
    {"drip", "4", "10\ncat\nact\n", false,
     "ending: still writing on standard error after 2 s (* KiB), with no "
     "output for * s after line 4"},
    {"close",
     "4",
     "1\na\nb\n",
     false,
     "ending: closed its standard output but did not end within 2 s of the "
     "check's answer; stopped after writing 4 lines",
     {"--timeout", "10"}},
    {"close", "4", "1\na\nb\n", false,
     "ending: closed its standard output after line 4, and had not ended "
     "at the timeout of 2 s"},
    {"fpe", "3", "10\ncat\n", false,
     "ending: killed by signal 8 (Floating point exception) after writing 3 "
     "lines"},
    // The exercise leaves a size of 0 to the program: one that takes it
    // as it is divides by it at the first word.
    {"fpe", "2", "0\n", true,
     "PASS  one (note: killed by signal 8 (Floating point exception) after "
     "the refused size; the exercise leaves this open, a message on "
     "standard error would be kinder)"},
    // What a child writes once the program has ended is not the
    // program's.
    {"late", "0", "1\na\nb\n", true, "PASS  one"},
    // Files of up to 64 MiB.
    {"file", "67108864", "10\ncat\n", true, "PASS  one"},
    {"file", "67108865", "10\ncat\n", false,
     "ending: killed by signal 25 (File size limit exceeded) after writing "
     "0 lines"},
};

class Endings : public testing::TestWithParam<std::size_t> {};

TEST_P(Endings, AreTold) {
  const Ending& ending = endings[GetParam()];
  const Scratch scratch;
  const std::string cases = scratch.cases({{"one", ending.input}});
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::string> args = {"--timeout", "2"};
  args.insert(args.end(), ending.options.begin(), ending.options.end());
  for (const std::string& arg :
       {std::string("--cases"), cases, misbehaving, ending.mode,
        std::string(HASHPROBE_BINARY), ending.n}) {
    args.push_back(arg);
  }
  const Result r = grade(args);
  const auto took = std::chrono::steady_clock::now() - began;
  const auto lines = linesOf(r.out);
  // How long the program was idle at the limit depends on how long it
  // took to write what it did: a '*' stands for the seconds, or for how
  // much it wrote.
  EXPECT_TRUE(std::any_of(
      lines.begin(), lines.end(),
      [&](const std::string& l) { return matches(ending.line, l); }))
      << ending.mode << " on " << ending.input << ":\n"
      << r.out;
  EXPECT_EQ(r.status, ending.passes ? 0 : 1) << ending.mode << ":\n" << r.out;
  EXPECT_EQ(r.err, "");
  // The case's time is bounded by the timeout, with room for a slow
  // machine.
  EXPECT_LT(took, std::chrono::seconds(5)) << ending.mode;
}

INSTANTIATE_TEST_SUITE_P(Grade, Endings,
                         testing::Range<std::size_t>(0, endings.size()));

// Of a flood of standard error, the report shows the first 4 KiB, no more.
TEST(Grade, ShowsTheFirst4KiBOfAFloodOfStandardError) {
  const Scratch scratch;
  const std::string cases = scratch.cases({{"one", "10\ncat\nact\n"}});
  const Result r = grade({"--timeout", "1", "--cases", cases, misbehaving,
                          "flood", HASHPROBE_BINARY, "4"});
  std::size_t shown = 0;
  bool in = false;
  for (const std::string& line : linesOf(r.out)) {
    if (line.starts_with("standard error (")) {
      in = true;
    } else if (in && line.starts_with("  | ")) {
      shown += static_cast<std::size_t>(
          std::count(line.begin() + 4, line.end(), 'e'));
    } else {
      in = false;
    }
  }
  EXPECT_EQ(shown, 4096U) << r.out;
}

// A child left behind, holding standard output, ends with the case and
// does not keep it waiting, whether it stays in the program's group or
// leaves it for a session of its own; so do several children, each in a
// session of its own, and a chain of processes deeper than one sweep of
// the grader reaches. So on a machine with namespaces or without.
TEST(Grade, NoProcessOutlivesItsCase) {
  struct Leaver {
    std::string mode;
    std::string n;
    std::size_t processes;  // the program's and those it leaves
  };
  const std::vector<Leaver> leavers = {{"grandchild", "0", 2},
                                       {"grandchild", "2", 2},
                                       {"children", "3", 4},
                                       {"deep", "100", 101}};
  for (const Machine machine : machines()) {
    for (const auto& [mode, n, processes] : leavers) {
      std::string what = mode;
      what += ' ';
      what += n;
      what += ' ';
      what += nameOf(machine);
      const Scratch scratch;
      const std::string cases = scratch.cases({{"one", "10\ncat\n"}});
      const fs::path pids = scratch.dir() / "pids";
      scratch.handTo(machine);
      const auto began = std::chrono::steady_clock::now();
      const Result r = grade({"--timeout", "30", "--cases", cases, misbehaving,
                              mode, HASHPROBE_BINARY, n, pids.string()},
                             machine);
      EXPECT_LT(std::chrono::steady_clock::now() - began,
                std::chrono::seconds(15));
      EXPECT_EQ(r.out, "PASS  one\n\n1 of 1 cases pass\n") << what;
      EXPECT_EQ(r.status, 0);
      const auto left = pidsIn(pids);
      ASSERT_EQ(left.size(), processes) << what;
      for (const pid_t pid : left) {
        EXPECT_TRUE(gone(pid)) << what << ": " << pid;
      }
    }
  }
}

// Interrupted in the middle of a case, --grade takes the case's whole
// group with it, and ends by the signal, with namespaces or without.
TEST(Grade, NoProcessOutlivesGradeWhenItIsInterrupted) {
  for (const Machine machine : machines()) {
    for (const int sig : {SIGINT, SIGTERM}) {
      const Scratch scratch;
      const std::string cases = scratch.cases({{"one", "10\ncat\n"}});
      const fs::path pids = scratch.dir() / "pids";
      // The grader's own folder for temporary files, to see that the
      // case's folder goes with the case, and a folder in it that nobody
      // may write in, which an ordinary user must first take back.
      const fs::path temporary = scratch.dir() / "tmp";
      fs::create_directory(temporary);
      scratch.handTo(machine);
      std::vector<std::string> args = {HASHPROBE_BINARY, "--grade"};
      for (const std::string& arg :
           {std::string("--timeout"), std::string("60"), std::string("--cases"),
            cases, std::string("/bin/sh"), std::string("-c"),
            std::string("mkdir -p locked/inner && : >locked/inner/file && "
                        "chmod 0 locked/inner locked && exec \"$0\" \"$@\""),
            misbehaving, std::string("grandchild"),
            std::string(HASHPROBE_BINARY), std::string("1"), pids.string()}) {
        args.push_back(arg);
      }
      std::vector<char*> argv;
      argv.reserve(args.size() + 1);
      for (auto& a : args) {
        argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      const pid_t grading = fork();
      if (grading == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if (setenv("TMPDIR", temporary.c_str(), 1) != 0 || !become(machine)) {
          _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
      }
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (pidsIn(pids).size() < 2 &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const auto left = pidsIn(pids);
      ASSERT_EQ(left.size(), 2U);
      // The child has started the reference and is waiting in it, or after.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kill(grading, sig);
      int status = 0;
      ASSERT_EQ(waitpid(grading, &status, 0), grading);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
          << status << ' ' << nameOf(machine);
      const auto gave =
          std::chrono::steady_clock::now() + std::chrono::seconds(5);
      for (const pid_t pid : left) {
        while (!gone(pid) && std::chrono::steady_clock::now() < gave) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(gone(pid)) << pid << ' ' << nameOf(machine);
      }
      EXPECT_TRUE(fs::is_empty(temporary)) << nameOf(machine) << ' ' << sig;
    }
  }
}

// As a page, each failing case has its report with the bytes that differ
// marked on both sides; a passing case has none.
TEST(Grade, WritesThePageOfItsReport) {
  const Scratch scratch;
  const std::string cases =
      scratch.cases({{"agrees", "10\ncat\n"}, {"collides", "10\ncat act\n"}});
  const Result r = grade(
      {"--format=html", "--cases", cases, learners / "learner_three_mistakes"});
  EXPECT_TRUE(r.out.starts_with("<!DOCTYPE html>\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("</html>\n"));
  EXPECT_NE(r.out.find("<h1>0 of 2 cases pass</h1>"), std::string::npos);
  // Each case's line, and the report of each failure, a CR that the
  // reference lacks marked as a difference.
  for (const std::string name : {"agrees", "collides"}) {
    EXPECT_NE(r.out.find("<a href=\"#case-" + name + "\">"), std::string::npos)
        << name;
    EXPECT_NE(r.out.find("<section id=\"case-" + name + "\">"),
              std::string::npos)
        << name;
  }
  EXPECT_NE(r.out.find("(Practice - solved)<span class=\"differ mark\">\\r"
                       "</span>"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("<span class=\"tag\">[crlf]</span>"), std::string::npos);
  EXPECT_EQ(r.status, 1);

  const Result correct =
      grade({"--format=html", "--cases", cases, learners / "learner_correct"});
  EXPECT_NE(correct.out.find("<h1>2 of 2 cases pass</h1>"), std::string::npos);
  EXPECT_EQ(correct.out.find("<section"), std::string::npos);
  EXPECT_EQ(correct.status, 0);
}

// JUnit's times, to the millisecond, are the run's own.
std::string withoutTimes(std::string text) {
  const std::string attribute = "time=\"";
  for (std::size_t at = text.find(attribute); at != std::string::npos;
       at = text.find(attribute, at + 1)) {
    const std::size_t from = at + attribute.size();
    const std::size_t end = text.find('"', from);
    const std::string value = text.substr(from, end - from);
    const std::size_t point = value.find('.');
    // Whole seconds, a point and three digits.
    if (point != std::string::npos && point > 0 && value.size() == point + 4 &&
        value.find_first_not_of("0123456789.") == std::string::npos) {
      text.replace(from, end - from, "0.000");
    }
  }
  return text;
}

// A JUnit report's times: the testsuite's first, then each testcase's.
std::vector<double> junitTimes(const std::string& text) {
  std::vector<double> times;
  const std::string attribute = "time=\"";
  for (std::size_t at = text.find(attribute); at != std::string::npos;
       at = text.find(attribute, at + 1)) {
    times.push_back(std::strtod(text.c_str() + at + attribute.size(), nullptr));
  }
  return times;
}

// Each report, in each format, byte for byte as its file in reports/ has
// it: a program that passes every case, two learners with known mistakes,
// one of them a tie that the suite does not settle, and a program that
// ends early on a teacher's cases, one of whose names needs escaping in
// every format.
const fs::path reports = fs::path(FIXTURES) / "reports";
const std::vector<std::pair<std::string, std::vector<std::string>>> graded = {
    {"correct", {learners / "learner_correct"}},
    {"three-mistakes", {learners / "learner_three_mistakes"}},
    {"code-points", {learners / "learner_code_points"}},
    {"misbehaving",
     {"--cases", (reports / "cases").string(), misbehaving, "fpe",
      HASHPROBE_BINARY, "2"}}};

class Reports : public testing::TestWithParam<std::size_t> {};

TEST_P(Reports, AreWrittenByteForByteInEachFormat) {
  const auto& [name, args] = graded[GetParam()];
  const std::vector<std::pair<std::string, std::string>> formats = {
      {"text", "txt"},
      {"json", "json"},
      {"junit", "xml"},
      {"tap", "tap"},
      {"html", "html"}};
  for (const auto& [format, extension] : formats) {
    std::vector<std::string> all = {"--format=" + format};
    all.insert(all.end(), args.begin(), args.end());
    const Result r = grade(all);
    std::string file = name;
    file += ".";
    file += extension;
    const fs::path expected = reports / file;
    EXPECT_EQ(format == "junit" ? withoutTimes(r.out) : r.out, slurp(expected))
        << expected;
    if (format == "junit") {
      // The suite's time is its cases' together, each to the millisecond.
      const std::vector<double> times = junitTimes(r.out);
      ASSERT_GE(times.size(), 2U) << r.out;
      EXPECT_NEAR(times.front(),
                  std::accumulate(times.begin() + 1, times.end(), 0.0),
                  0.0005 * static_cast<double>(times.size()))
          << r.out;
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, name == "correct" ? 0 : 1) << expected;
  }
}

INSTANTIATE_TEST_SUITE_P(Grade, Reports,
                         testing::Range<std::size_t>(0, graded.size()));

// The timeout bounds a case's whole time, the check's search for the
// mistake behind a difference included: a 16 MB word that the learner folds
// by its first four bytes alone takes the search several times longer, the
// more so for its capitals and its characters past ASCII, which some of
// the variants tried read in their own ways. The
// learner's transcript is made first and the graded program only writes it
// out, so that the program is done long before the timeout in every build,
// and it is the check that has no answer.
TEST(Grade, TheTimeoutBoundsTheCheckToo) {
  const Scratch scratch;
  const std::string input = "10\n" + repeat("Ab\xC3\xA9", 4000000) + "\n";
  const std::string cases = scratch.cases({{"long", input}});
  const std::string in = scratch.file("long.input", input);
  const std::string transcript = (scratch.dir() / "long.transcript").string();
  ASSERT_EQ(
      std::system(((learners / "learner_unknown_first_four_bytes").string() +
                   " <'" + in + "' >'" + transcript + "'")
                      .c_str()),
      0);
  // Unbounded, the check takes about 1 s in a release build, several times
  // what it is given; the program, a few milliseconds.
  const Result r =
      grade({"--timeout", "0.3", "--cases", cases, "/bin/cat", transcript});
  EXPECT_TRUE(
      r.out.starts_with("FAIL  long: the check had no answer within "
                        "the --timeout of 0.3 s\n"))
      << r.out.substr(0, 300);
  // The word's line of the input is shown as far as its first 4 KiB.
  EXPECT_NE(r.out.find("\n  | " + repeat("Ab\\xC3\\xA9", 1024) +
                       "... (16000000 bytes)\n"),
            std::string::npos);
  EXPECT_EQ(r.status, 1);
}

TEST(Grade, AProgramThatCannotStartIsTrouble) {
  const Scratch scratch;
  const fs::path plain = scratch.dir() / "plain";
  spit(plain, "not a program\n");
  // Under a stack of 512 KiB, the system passes at most 128 KiB of
  // arguments and environment to a program. The case's init is given the
  // program's name twice: a name of 70,000 bytes reaches --grade, and the
  // init cannot be started.
  const rlim_t stack = 512 << 10;
  const std::string longName(70000, 'x');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(scratch.dir() / "missing").string(), "No such file or directory"},
      {plain.string(), "Permission denied"},
      {"no-such-program-on-path", "No such file or directory"},
      {longName, "Argument list too long"},
  };
  for (const auto& [program, why] : cases) {
    Launch launch;
    launch.args = {"--grade", program};
    launch.stack = stack;
    const Result r = run(launch);
    EXPECT_EQ(r.out, "");
    std::string message = "hashprobe: cannot run '";
    message += program;
    message += "': ";
    message += why;
    EXPECT_EQ(r.err, message + "\n");
    EXPECT_EQ(r.status, 2);
  }
}

TEST(Grade, CasesComeFromAFolderInNameOrder) {
  const Scratch scratch;
  const fs::path folder = scratch.dir() / "suite";
  const Result wrote = run("", {"--write-cases", folder.string()});
  EXPECT_EQ(wrote.status, 0);
  EXPECT_EQ(wrote.out, "");
  EXPECT_EQ(slurp(folder / "example.in"), "10\ncat\nact\ncat\n");
  EXPECT_NE(slurp(folder / "README")
                .find("\nexample: the exercise's worked "
                      "example"),
            std::string::npos);
  // The same cases from the folder, in name order this time.
  const Result r =
      grade({"--cases", folder.string(), learners / "learner_correct"});
  std::vector<std::string> sorted = builtIn;
  std::sort(sorted.begin(), sorted.end());
  std::string expected;
  for (const std::string& name : sorted) {
    expected += "PASS  " + name + "\n";
  }
  EXPECT_EQ(r.out, expected + "\n19 of 19 cases pass\n");

  const fs::path empty = scratch.dir() / "empty";
  fs::create_directories(empty);
  const Result none = grade({"--cases", empty.string(), "true"});
  EXPECT_EQ(none.err, "hashprobe: no case in '" + empty.string() +
                          "': it holds no NAME.in file\n");
  EXPECT_EQ(none.status, 2);
  const Result missing =
      grade({"--cases", (scratch.dir() / "nothing").string(), "true"});
  EXPECT_EQ(missing.err, "hashprobe: cannot read the folder '" +
                             (scratch.dir() / "nothing").string() +
                             "': No such file or directory\n");
  EXPECT_EQ(missing.status, 2);
}

TEST(Grade, UsageErrorsSayWhatIsWrong) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--grade"}, "missing PROGRAM after '--grade'"},
      {{"--grade", "--format=xml", "p"},
       "invalid --format 'xml': give text, json, junit, tap or html"},
      {{"--grade", "--memory", "lots", "p"},
       "invalid --memory 'lots': give a number of bytes, with K, M or G if "
       "you like, or 0 for no limit"},
      {{"--grade", "--timeout", "0", "p"},
       "invalid --timeout '0': give a number of seconds from 0.1 to 86400"},
      {{"--grade", "--check", "p"}, "--grade cannot be used with --check"},
      {{"--grade", "--mistakes", "crlf", "p"},
       "--grade cannot be used with --mistakes: give them to PROGRAM"},
      {{"--format=json"}, "--format goes with --grade"},
      {{"--cases", "d"}, "--cases goes with --grade"},
      {{"--memory", "1G"}, "--memory goes with --grade"},
      {{"--write-cases", "d", "x"}, "extra operand 'x'"},
      {{"--grade", "--cases"}, "option '--cases' requires an argument"},
      {{"--grade", "--memory", "15M", "p"},
       "invalid --memory '15M': a program needs at least 16M; give more, or 0 "
       "for no limit"},
      {{"--grade", "--memory", "16777215", "p"},
       "invalid --memory '16777215': a program needs at least 16M; give "
       "more, or 0 for no limit"},
      {{"--grade", "--memory", "16383K", "p"},
       "invalid --memory '16383K': a program needs at least 16M; give more, "
       "or 0 for no limit"},
      {{"--grade", "--memory", "1048577G", "p"},
       "invalid --memory '1048577G': give a number of bytes, with K, M or G "
       "if you like, or 0 for no limit"},
      {{"--grade", "--memory", "2000000G", "p"},
       "invalid --memory '2000000G': give a number of bytes, with K, M or G "
       "if you like, or 0 for no limit"},
      {{"--grade", "--env", "=x", "p"},
       "invalid --env '=x': give NAME or NAME=VALUE"},
      {{"--grade", "--env=", "p"}, "invalid --env '': give NAME or NAME=VALUE"},
      {{"--env", "HOME"}, "--env goes with --grade"},
      {{"--force"}, "--force goes with --write-cases"},
  };
  for (const auto& [args, problem] : cases) {
    const Result r = run("", args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "hashprobe: " + problem +
                         "\nTry 'hashprobe --help' for more information.\n");
    EXPECT_EQ(r.status, 2);
  }
  // After PROGRAM, every argument is PROGRAM's own.
  const Scratch scratch;
  const std::string folder = scratch.cases({{"one", "1\na\nb\n"}});
  // The least and the largest memory limits.
  for (const std::string memory : {"16M", "16384K", "1048576G"}) {
    EXPECT_EQ(grade({"--memory", memory, "--cases", folder,
                     learners / "learner_correct"})
                  .status,
              0)
        << memory;
  }
  EXPECT_EQ(grade({"--cases", folder, misbehaving, "pass", HASHPROBE_BINARY,
                   "--format=xml"})
                .status,
            0);
}

}  // namespace
