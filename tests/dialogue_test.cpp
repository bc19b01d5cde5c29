// End-to-end tests of the dialogue: the built program is run as a user would
// run it, with a given standard input, and its standard output is compared
// byte for byte, together with its standard error and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "hashing.h"

namespace {

namespace fs = std::filesystem;
using namespace harness;
using namespace std::string_literals;

const fs::path transcripts = fs::path(FIXTURES) / "transcripts";

std::string range(std::int64_t M) {
  return "Your hash function will create values from zero to " +
         std::to_string(M - 1) + "\n";
}

// ---------------------------------------------------------------------------
// Transcripts: every NAME.in in the transcript folder is fed to the program,
// run with the arguments in NAME.args if there is one. Its output must equal
// NAME.out, its standard error NAME.err (empty if there is none), and its
// status the number in NAME.status (0 if there is none).

std::vector<std::string> transcriptNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(transcripts)) {
    if (entry.path().extension() == ".in") {
      names.push_back(entry.path().stem().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string fixture(const std::string& name) {
  return slurp(transcripts / name);
}

class Transcript : public ::testing::TestWithParam<std::string> {};

TEST_P(Transcript, MatchesByteForByte) {
  const fs::path base = transcripts / GetParam();
  Launch launch;
  launch.input = slurp(base.string() + ".in");
  std::istringstream args(slurp(base.string() + ".args"));
  for (std::string arg; args >> arg;) {
    launch.args.push_back(arg);
  }
  const std::string status = slurp(base.string() + ".status");
  const Result r = run(launch);
  EXPECT_TRUE(r.out == slurp(base.string() + ".out"))
      << "standard output differs from " << base << ".out";
  EXPECT_EQ(r.err, slurp(base.string() + ".err"));
  EXPECT_EQ(r.status, status.empty() ? 0 : std::stoi(status));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Transcript,
                         ::testing::ValuesIn(transcriptNames()),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The same words typed in other layouts give the same dialogue.
TEST(Layout, LineBreaksAndSpacingDoNotChangeTheDialogue) {
  const std::string expected = fixture("collisions.out");
  const std::vector<std::string> inputs = {
      "10 cat act cat\n",             // several words on one line
      "10 cat act cat",               // no final line break
      "10\r\ncat\r\nact\r\ncat\r\n",  // CRLF line ends
      "  \t10\n\n\vcat\tact  \fcat \n",
      "+0010\ncat\nact\ncat\n",
  };
  for (const auto& input : inputs) {
    const Result r = run(input);
    EXPECT_EQ(r.out, expected) << "input: " << input;
    EXPECT_EQ(r.status, 0) << "input: " << input;
  }
}

TEST(Layout, DigitsEndTheSizeAndTheRestIsTheFirstWord) {
  const Result r = run("12abc");
  EXPECT_EQ(r.out, header + range(12) + prompt + "Your key word hashed to 9\n" +
                       repeat(", ", 9) + "abc, , , \n" +
                       "Table load factor = 0.0833333\n" + prompt + "\n");
  EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// The end of input ends the dialogue with one line break and status 0.

TEST(EndOfInput, EndsTheOpenPromptWithALineBreak) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", header + "\n"},
      {" \n\t\r\n ", header + "\n"},
      {"10", header + range(10) + prompt + "\n"},
      {"10\n  \n", header + range(10) + prompt + "\n"},
  };
  for (const auto& [input, expected] : cases) {
    const Result r = run(input);
    EXPECT_EQ(r.out, expected) << "input: " << input;
    EXPECT_EQ(r.err, "") << "input: " << input;
    EXPECT_EQ(r.status, 0) << "input: " << input;
  }
}

// ---------------------------------------------------------------------------
// The probe limit: 9999 trace lines, then a diagnostic and status 1.

const std::string limitMessage =
    ": Abort infinite loop in hash table: no free slot in 9999 probes\n";

TEST(ProbeLimit, TableOfOneStopsAtTheSecondWord) {
  const Result r = run("1\nx\ny\nz\n");
  EXPECT_EQ(r.out, header + range(1) + prompt +
                       "Your key word hashed to 0\nx, \n" +
                       "Table load factor = 1\n" + prompt +
                       "Your key word hashed to 0\n" +
                       "COLLISION - y collides with x\n" + repeat(trace, 9999));
  EXPECT_EQ(r.err, "hashprobe: cannot insert 'y'" + limitMessage);
  EXPECT_EQ(r.status, 1);
}

TEST(ProbeLimit, NinthWordFindsTheTableOfEightFull) {
  // fill8 places eight words whose home is bucket 1; a ninth then probes the
  // full table until the limit.
  std::string expected = fixture("fill8.out");
  expected.pop_back();  // the line break at the end of input
  expected += "Your key word hashed to 1\nCOLLISION - 9 collides with a\n" +
              repeat(trace, 9999);
  const Result r = run(fixture("fill8.in") + "9\nz\n");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "hashprobe: cannot insert '9'" + limitMessage);
  EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// The size is read as `std::cin >> int` reads it: what that refuses, or a
// number that is not from 1 to 2147483647, is an invalid size.

TEST(InvalidSize, IsReportedWithWhatWasTypedOnItsLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0\n", "0"},
      {"-5\n", "-5"},
      {"-0\n", "-0"},
      {"2147483648\n", "2147483648"},
      {"99999999999 cat\n", "99999999999"},
      {"-2147483649\n", "-2147483649"},
      {"abc\n", "abc"},
      {"ten cat\n", "ten"},
      {"+\n", "+"},
      {"-x", "-x"},
      {"0x10\n", "0"},
      // What was typed is shown with its bytes made visible, so that no
      // control byte reaches the terminal; a long word is cut short.
      {"\xC3\xA9\n", "\\xC3\\xA9"},
      {"\x1B[2J\n", "\\x1B[2J"},
      {std::string(40, 'x') + "\n", std::string(32, 'x') + "..."},
      {"+" + std::string(40, '7') + "x\n", "+" + std::string(31, '7') + "..."},
      // A size token that never ends is read no further than it is shown.
      {std::string(1 << 20, '\0'), repeat("\\x00", 32) + "..."},
      // A sign followed by whitespace is no number, and the next line is not
      // glued on.
      {"+ 5\ncat\n", "+"},
      {"+\n5\ncat\n", "+"},
      {"+\n-5\n", "+"},
      {"-\t7", "-"},
  };
  for (const auto& [input, typed] : cases) {
    const Result r = run(input);
    EXPECT_EQ(r.out, header) << "input: " << input;
    EXPECT_EQ(r.err, "hashprobe: invalid table size '" + typed +
                         "': enter a whole number from 1 to 2147483647\n")
        << "input: " << input;
    EXPECT_EQ(r.status, 1) << "input: " << input;
  }
}

// Generated inputs: whatever `>> int` accepts is the size, with the same
// value and the rest left for the words; whatever it refuses is refused.
TEST(InvalidSize, ReaderAgreesWithFormattedExtraction) {
  const std::vector<std::string> spaces = {"",   " ",  "\t", "\n",
                                           "\v", "\f", "\r", " \n\t"};
  const std::vector<std::string> signs = {"", "", "+", "-", "++", "+-", "-+"};
  const std::vector<std::string> digits = {"",
                                           "0",
                                           "7",
                                           "10",
                                           "0010",
                                           "13",
                                           "2147483647",
                                           "2147483648",
                                           "4294967296",
                                           "4294967303",
                                           "-2147483648",
                                           std::string(50, '9'),
                                           std::string(3000, '0') + "12",
                                           std::string(3000, '1')};
  const std::vector<std::string> tails = {
      "", " ", "\n", "\v\f", "x", "abc", ".5", "e3", "\xC3\xA9", ",", "+", "-"};
  std::mt19937 random(8);
  const auto pick = [&random](const std::vector<std::string>& from) {
    return from[random() % from.size()];
  };
  for (int i = 0; i < 300; ++i) {
    const std::string input = pick(spaces) + pick(signs) + pick(spaces) +
                              pick(digits) + pick(tails) + pick(spaces) +
                              (random() % 2 == 0 ? "w q" : "");
    std::istringstream stream(input);
    int size = 0;
    const bool read = static_cast<bool>(stream >> size);
    std::istringstream blank(input);
    const bool ended = (blank >> std::ws).peek() == EOF;
    Launch launch;
    launch.input = input;
    // A large table's listing stops at the limit: only its start is looked
    // at.
    launch.fileSize = rlim_t{1} << 20;
    const Result r = run(launch);
    if (read && size > 0) {
      stream.clear();
      std::vector<std::string> words;
      for (std::string word; stream >> word;) {
        words.push_back(word);
      }
      if (size <= 4096) {
        EXPECT_TRUE(r.out == modelDialogue(size, words).out)
            << "input: " << input;
      } else {
        EXPECT_EQ(r.out.substr(0, header.size() + range(size).size()),
                  header + range(size))
            << "input: " << input;
      }
    } else if (ended) {
      EXPECT_EQ(r.out, header + "\n") << "input: " << input;
      EXPECT_EQ(r.status, 0) << "input: " << input;
    } else {
      EXPECT_EQ(r.out, header) << "input: " << input;
      EXPECT_EQ(r.err.rfind("hashprobe: invalid table size '", 0), 0U)
          << "input: " << input;
      EXPECT_EQ(r.status, 1) << "input: " << input;
    }
  }
}

// The largest table takes the blocks its words fall in, not gigabytes: it
// is served within an address space that holds a fraction of its listing.
TEST(LargestSize, IsServedInTheMemoryOfItsWords) {
  Launch launch;
  launch.input = "2147483647\nword\nanother\n";
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves more address space than any such limit.
  launch.addressSpace = rlim_t{256} << 20;
#endif
  launch.out = Stdout::discard;
  const Result r = run(launch);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Where memory runs out outside the table there may be no room even for an
// exception: the program still says why it stops, for the dialogue and for
// the check. The limit leaves room to start, to make the table with its
// shared mebibyte of blank separators, and little more; a word of 8 MiB
// does not fit.
TEST(LargestSize, RunningOutOfMemoryIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs the plain allocator";
#endif
  rlim_t start = rlim_t{4} << 20;
  for (;; start += rlim_t{512} << 10) {
    Launch launch;
    launch.args = {"--version"};
    launch.addressSpace = start;
    if (run(launch).status == 0) {
      break;
    }
    ASSERT_LT(start, rlim_t{256} << 20) << "the program never starts";
  }
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{}, 1},
      {{"--check", "-", (transcripts / "collisions.out").string()}, 2}};
  for (const auto& [args, status] : cases) {
    Launch launch;
    launch.input = "10\n" + std::string(8 << 20, 'w') + "\n";
    launch.args = args;
    launch.addressSpace = start + (rlim_t{3} << 20);
    launch.out = Stdout::discard;
    const Result r = run(launch);
    EXPECT_EQ(r.err, "hashprobe: cannot go on: out of memory\n");
    EXPECT_EQ(r.status, status);
  }
}

TEST(LargestSize, ALineThatCannotGrowIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs the plain allocator";
#endif
  // The table is small, but its line outgrows the limit as words of 1 MiB
  // come in.
  const std::string big(1 << 20, 'w');
  Launch launch;
  launch.input = "64";
  for (int i = 0; i < 50; ++i) {
    launch.input += ' ' + big;
  }
  launch.addressSpace = rlim_t{64} << 20;
  launch.out = Stdout::discard;
  const Result r = run(launch);
  EXPECT_EQ(r.err, "hashprobe: cannot grow the table: out of memory\n");
  EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// Input and output that fail.

TEST(Failures, ReadErrorIsNotAnEndOfInput) {
  const std::vector<std::pair<Stdin, std::string>> cases = {
      {Stdin::directory, "Is a directory"},
      {Stdin::closed, "Bad file descriptor"},
  };
  for (const auto& [from, reason] : cases) {
    Launch launch;
    launch.in = from;
    const Result r = run(launch);
    EXPECT_EQ(r.out, header) << reason;
    EXPECT_EQ(r.err, "hashprobe: cannot read standard input: " + reason + "\n");
    EXPECT_EQ(r.status, 1) << reason;
  }
}

// A terminal that hangs up while the program waits for a size or a word:
// the read fails, which is no end of input.
TEST(Failures, AHungUpTerminalIsAReadError) {
  struct Case {
    std::string typed;  // Ctrl-D sends what is typed without a line break
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", header},
      {"10\x04", header},
      {"10\ncat\n", header + range(10) + prompt +
                        "Your key word hashed to 7\n, , , , , , , cat, , , "
                        "\nTable load factor = 0.1\n" +
                        prompt},
  };
  for (const auto& [typed, out] : cases) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const fs::path dir = fs::temp_directory_path();
    const fs::path outFile =
        dir / ("hashprobe-tty-" + std::to_string(getpid()));
    const fs::path errFile = outFile.string() + ".err";
    const pid_t pid = fork();
    if (pid == 0) {
      const int slave = open(terminal.c_str(), O_RDONLY | O_NOCTTY);
      dup2(slave, 0);
      dup2(open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      dup2(open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      close(master);
      execl(HASHPROBE_BINARY, HASHPROBE_BINARY, nullptr);
      _exit(127);
    }
    // A read already waiting when the terminal hangs up fails; one that
    // starts afterwards would see an end of file. So the terminal hangs up
    // once the program has read what was typed and waits in read(0, ...).
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto bytesRead = [&proc] {
      const std::string io = slurp(proc + "/io");
      return std::stoll(io.substr(io.find("rchar: ") + 7));
    };
    const auto awaitRead = [&](long long atLeast) {
      for (int tries = 0; tries < 10000; ++tries) {
        if (slurp(proc + "/syscall").rfind("0 0x0 ", 0) == 0 &&
            bytesRead() >= atLeast) {
          return true;
        }
        usleep(1000);
      }
      return false;
    };
    if (slurp(proc + "/syscall").empty()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      GTEST_SKIP() << "cannot see what the program waits for";
    }
    ASSERT_TRUE(awaitRead(0)) << "the program never waited for input";
    const long long before = bytesRead();
    ASSERT_EQ(write(master, typed.data(), typed.size()),
              static_cast<ssize_t>(typed.size()));
    const auto data = static_cast<long long>(
        typed.size() - std::count(typed.begin(), typed.end(), '\x04'));
    ASSERT_TRUE(awaitRead(before + data)) << "typed: " << typed;
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(slurp(outFile), out) << "typed: " << typed;
    EXPECT_EQ(slurp(errFile),
              "hashprobe: cannot read standard input: Input/output error\n")
        << "typed: " << typed;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    fs::remove(outFile);
    fs::remove(errFile);
  }
}

TEST(Failures, LostOutputIsReportedAndFails) {
  const std::vector<std::pair<Stdout, std::string>> cases = {
      {Stdout::devFull, "No space left on device"},
      {Stdout::closed, "Bad file descriptor"},
      {Stdout::brokenPipe, "Broken pipe"},
  };
  for (const auto& [where, reason] : cases) {
    for (const std::string arg : {"", "--help", "--version", "--explain"}) {
      Launch launch;
      launch.out = where;
      launch.input = "10 cat act cat";
      if (!arg.empty()) {
        launch.args = {arg};
      }
      const Result r = run(launch);
      EXPECT_EQ(r.err,
                "hashprobe: cannot write standard output: " + reason + "\n")
          << reason << ", " << arg;
      EXPECT_EQ(r.status, 1) << reason << ", " << arg;
    }
  }
}

// A file-size limit cuts the output in the middle of the dialogue: the
// program says why, and nothing is written past the limit.
TEST(Failures, AWriteThatFailsLaterIsReportedWithItsReason) {
  struct Case {
    std::string where;
    std::string input;
    std::size_t cut;  // bytes from the end of the whole output
  };
  const std::vector<Case> cases = {
      {"in the range line", "10 cat", 0},
      {"among the trace lines", "1 x y", 5000 * 28 + 3},
      {"in a long listing", "10000 a b", 30000},
      {"in the last line break", "10 cat", 1},
  };
  for (const auto& c : cases) {
    const std::string whole = run(c.input).out;
    const std::size_t limit =
        c.cut == 0 ? header.size() + 10 : whole.size() - c.cut;
    Launch launch;
    launch.input = c.input;
    launch.fileSize = limit;
    const Result r = run(launch);
    EXPECT_TRUE(r.out == whole.substr(0, limit)) << c.where;
    EXPECT_EQ(r.err,
              "hashprobe: cannot write standard output: File too large\n")
        << c.where;
    EXPECT_EQ(r.status, 1) << c.where;
  }
}

TEST(Failures, AReaderThatGoesAwayIsABrokenPipe) {
  std::string input = "4096";
  for (int i = 0; i < 400; ++i) {
    input += " w" + std::to_string(i);
  }
  Launch launch;
  launch.input = input;
  launch.out = Stdout::pipe;
  launch.readBeforeClose = 5000;
  const Result r = run(launch);
  EXPECT_EQ(r.out, run(input).out.substr(0, 5000));
  EXPECT_EQ(r.err, "hashprobe: cannot write standard output: Broken pipe\n");
  EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// Flush points. Standard output is a socket that keeps the bounds of every
// write, so each piece received is what one flush sent: the range line, the
// hash report, the collision report, each trace line, the listing and the
// load factor line, and every prompt before its read.

TEST(Flushes, EveryFlushPointSendsItsOwnPiece) {
  const std::vector<std::pair<std::int32_t, std::vector<std::string>>> cases = {
      {10, {"cat", "act", "cat"}},
      {3, {"a", "c", "c"}},
      {8, {"a", "i", "q", "y"}},
      {100, {}},
  };
  for (const auto& [M, words] : cases) {
    std::string input = std::to_string(M);
    for (const auto& word : words) {
      input += ' ' + word;
    }
    EXPECT_EQ(runFlushes(input), modelDialogue(M, words).flushes)
        << "input: " << input;
  }
  EXPECT_EQ(runFlushes(""), (std::vector<std::string>{header, "\n"}));
  EXPECT_EQ(runFlushes("abc"), std::vector<std::string>{header});
}

// At a terminal or through a pipe, each prompt is seen before the program
// waits for its answer: the next line is sent only once the prompt is there.
TEST(Flushes, EachPromptArrivesBeforeTheReadThatAnswersIt) {
  int toProgram[2];
  int fromProgram[2];
  ASSERT_EQ(pipe(toProgram), 0);
  ASSERT_EQ(pipe(fromProgram), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(toProgram[0], 0);
    dup2(fromProgram[1], 1);
    close(toProgram[1]);
    close(fromProgram[0]);
    execl(HASHPROBE_BINARY, HASHPROBE_BINARY, nullptr);
    _exit(127);
  }
  close(toProgram[0]);
  close(fromProgram[1]);
  std::string seen;
  // Reads until the output ends with `text`; false after ten seconds of
  // silence, which means the prompt was never flushed.
  const auto awaitText = [&](const std::string& text) {
    while (!seen.ends_with(text)) {
      pollfd ready = {fromProgram[0], POLLIN, 0};
      if (poll(&ready, 1, 10000) != 1) {
        return false;
      }
      char buffer[4096];
      const ssize_t got = read(fromProgram[0], buffer, sizeof buffer);
      if (got <= 0) {
        return false;
      }
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  };
  const auto send = [&](const std::string& line) {
    EXPECT_EQ(write(toProgram[1], line.data(), line.size()),
              static_cast<ssize_t>(line.size()));
  };
  EXPECT_TRUE(awaitText(header)) << "the size prompt was not flushed";
  send("10\n");
  EXPECT_TRUE(awaitText(prompt)) << "the first word prompt was not flushed";
  send("cat act\n");
  EXPECT_TRUE(awaitText("Table load factor = 0.2\n" + prompt))
      << "the third word prompt was not flushed";
  close(toProgram[1]);
  awaitText(prompt + "\n");
  close(fromProgram[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(seen, modelDialogue(10, {"cat", "act"}).out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---------------------------------------------------------------------------
// Long dialogues, checked against the model that rebuilds every listing.

void expectModelled(std::int32_t M, const std::vector<std::string>& words) {
  const Modelled model = modelDialogue(M, words);
  std::string input = std::to_string(M);
  for (const auto& word : words) {
    input += '\n' + word;
  }
  const Result r = run(input + '\n');
  EXPECT_TRUE(r.out == model.out)
      << "M = " << M << ", " << words.size() << " words: the dialogue differs";
  EXPECT_EQ(r.status, model.stopped ? 1 : 0) << "M = " << M;
  if (!model.stopped) {
    EXPECT_EQ(r.err, "") << "M = " << M;
  }
}

TEST(LoadFactor, IsASinglePrecisionQuotientInDefaultForm) {
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {202, "0.00495049"},  // a double quotient would print 0.0049505
      {100000, "1e-05"},
  };
  for (const auto& [M, shown] : cases) {
    const Result r = run(std::to_string(M) + " a\n");
    EXPECT_NE(r.out.find("\nTable load factor = " + shown + "\n"),
              std::string::npos)
        << "M = " << M;
    expectModelled(M, {"a"});
  }
}

TEST(Hostile, AWordOfOneMegabyteIsStoredWhole) {
  std::string big(1 << 20, 'w');
  big[12345] = '\xE9';
  expectModelled(16, {"x", big, big, "y"});
}

TEST(Hostile, HugeTableKeepsItsIndicesInRange) {
  // Homes near the top of the index range: home plus offset passes 2^31.
  expectModelled(100003, {"\xFF\xFF\xFF\xFF", "\xFF\xFF\xFF\xFF", "zz"});
}

// The table is read back from its listing: a word full of commas is named
// whole as the occupant of its slot.
TEST(Hostile, WordsWithCommasAreNamedWholeInTheCollisionReport) {
  expectModelled(2, {"a,b,", "c", ",", ",,"});
  const Result r = run("2 a,b, c");
  EXPECT_NE(r.out.find("COLLISION - c collides with a,b,\n"),
            std::string::npos);
}

// Random words, long and short, repeated and with bytes of every value but
// whitespace, inserted until the table fills or the probe limit stops it.
TEST(Random, DialoguesMatchTheSlotBySlotListing) {
  std::mt19937 random(20261220);
  const auto wordOf = [&random](std::size_t length) {
    std::string word;
    while (word.size() < length) {
      const auto byte = static_cast<char>(random() % 256);
      if (byte != ' ' && (byte < '\t' || byte > '\r')) {
        word.push_back(byte);
      }
    }
    return word;
  };
  for (const std::int32_t M : {1, 2, 7, 10, 16, 64, 100, 1000}) {
    std::vector<std::string> words;
    const std::size_t count = std::min<std::size_t>(M + 2, 300);
    for (std::size_t i = 0; i < count; ++i) {
      if (!words.empty() && random() % 8 == 0) {
        words.push_back(words[random() % words.size()]);
      } else {
        words.push_back(wordOf(random() % 16 == 0 ? 500 : 1 + random() % 12));
      }
    }
    expectModelled(M, words);
  }
}

// ---------------------------------------------------------------------------
// The command line.

TEST(CommandLine, HelpListsEveryOption) {
  const Result r = run("10 cat\n", {"--help"});
  EXPECT_EQ(r.out.rfind("Usage: hashprobe [OPTION]...\n", 0), 0U);
  for (const std::string option :
       {"\n      --check INPUT [TRANSCRIPT]\n", "\n      --explain  ",
        "\n      --help     ", "\n      --version  ", "\nExit status:\n"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(CommandLine, VersionGivesTheLicence) {
  const Result r = run("10 cat\n", {"--version"});
  EXPECT_EQ(r.out.rfind("hashprobe " HASHPROBE_VERSION "\nCopyright (C) ", 0),
            0U);
  EXPECT_NE(r.out.find("\nLicense MIT: "), std::string::npos);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(CommandLine, OptionsAreReadInOrderUpToTheDoubleDash) {
  EXPECT_EQ(run("", {"--explain", "--help"}).out, run("", {"--help"}).out);
  EXPECT_EQ(run("10 cat", {"--"}).out, run("10 cat").out);
  EXPECT_EQ(run("10 cat", {"--explain", "--"}).out,
            run("10 cat", {"--explain"}).out);
}

TEST(CommandLine, UsageErrorsSayWhatIsWrong) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"-h"}, "unrecognized option '-h'"},
      {{"--bogus", "--help"}, "unrecognized option '--bogus'"},
      {{"10"}, "extra operand '10'"},
      {{""}, "extra operand ''"},
      {{"-"}, "extra operand '-'"},
      {{"--", "--help"}, "extra operand '--help'"},
      {{"--explain", "x"}, "extra operand 'x'"},
      {{"--check"}, "missing operand after '--check'"},
      {{"--check", "a", "b", "c"}, "extra operand 'c'"},
      {{"--check", "--explain", "a"},
       "--check and --explain cannot be used together"},
      {{"--check", "-", "-"},
       "INPUT and TRANSCRIPT cannot both be standard input"},
      {{"--check", "--timeout", "0", "in"},
       "invalid --timeout '0': give a number of seconds from 0.1 to 86400"},
      {{"--check", "--timeout", "0.09", "in"},
       "invalid --timeout '0.09': give a number of seconds from 0.1 to 86400"},
      {{"--check", "--timeout=90000", "in"},
       "invalid --timeout '90000': give a number of seconds from 0.1 to "
       "86400"},
      {{"--check", "--timeout=1s", "in"},
       "invalid --timeout '1s': give a number of seconds from 0.1 to 86400"},
      {{"--check", "in", "--timeout"},
       "option '--timeout' requires an argument"},
      {{"--timeout", "5"}, "--timeout goes with --check or --grade"},
      {{"--mistakes", "bogus"},
       "unknown mistake 'bogus': the manual page lists the known ones"},
      {{"--mistakes", "square-offsets,linear-probing"},
       "mistake 'linear-probing' replaces a rule that another one named "
       "replaces too"},
      {{"--mistakes", "crlf", "--check", "in"},
       "--mistakes cannot be used with --check"},
  };
  for (const auto& [args, problem] : cases) {
    const Result r = run("10 cat\n", args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "hashprobe: " + problem +
                         "\nTry 'hashprobe --help' for more information.\n");
    EXPECT_EQ(r.status, 2);
  }
}

}  // namespace
