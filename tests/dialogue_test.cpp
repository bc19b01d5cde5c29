// End-to-end tests: the built program is run as a user would run it, with a
// given standard input, and its standard output is compared byte for byte,
// together with its standard error and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hashing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Where the program's standard input comes from, and its output goes.
enum class Stdin { file, directory, closed };
enum class Stdout { file, devFull, closed, brokenPipe };

struct Launch {
  std::vector<std::string> args;
  Stdin in = Stdin::file;
  Stdout out = Stdout::file;
  // A limit on the program's address space in bytes, or 0 for none.
  rlim_t addressSpace = 0;
};

struct Result {
  std::string out;
  std::string err;
  // The exit status, or 128 plus the signal that ended the program.
  int status = -1;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

fs::path scratchDir() {
  std::string dir = (fs::temp_directory_path() / "hashprobe-test-XXXXXX");
  if (mkdtemp(dir.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a scratch folder";
  }
  return dir;
}

// Moves fd onto target in the child, or ends the child.
void place(int fd, int target) {
  if (fd < 0 || dup2(fd, target) < 0) {
    _exit(127);
  }
  close(fd);
}

// Runs the program on `input` and collects what it wrote.
Result run(const std::string& input, const Launch& setup = {}) {
  const fs::path dir = scratchDir();
  const fs::path in = dir / "in", out = dir / "out", err = dir / "err";
  spit(in, input);

  std::vector<std::string> args = {HASHPROBE_BINARY};
  args.insert(args.end(), setup.args.begin(), setup.args.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    if (setup.in == Stdin::closed) {
      close(0);
    } else {
      const auto& from = setup.in == Stdin::directory ? dir : in;
      place(open(from.c_str(), O_RDONLY), 0);
    }
    place(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    signal(SIGPIPE, SIG_DFL);
    switch (setup.out) {
      case Stdout::file:
        place(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        break;
      case Stdout::devFull:
        place(open("/dev/full", O_WRONLY), 1);
        break;
      case Stdout::closed:
        close(1);
        break;
      case Stdout::brokenPipe: {
        int ends[2];
        if (pipe(ends) != 0) {
          _exit(127);
        }
        close(ends[0]);
        place(ends[1], 1);
        signal(SIGPIPE, SIG_IGN);
        break;
      }
    }
    // The cap makes a table too large for memory fail at once, whatever the
    // machine has and however it overcommits.
    if (setup.addressSpace != 0) {
      const rlimit limit = {setup.addressSpace, setup.addressSpace};
      setrlimit(RLIMIT_AS, &limit);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  Result result;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot run " << HASHPROBE_BINARY;
  } else if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.status = 128 + WTERMSIG(status);
  }
  result.out = slurp(out);
  result.err = slurp(err);
  fs::remove_all(dir);
  return result;
}

const std::string header =
    "Hash Table - Quadratdic (Practice - solved)\n"
    "Enter an INTEGER SIZE for your hash table "
    "(ex: M=10, then 8, 16, 32, etc.): ";
const std::string prompt = "\nEnter a key word to insert: ";
const std::string trace = "probing after collision... \n";

std::string repeat(const std::string& text, std::size_t times) {
  std::string result;
  result.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    result += text;
  }
  return result;
}

std::string fixture(const std::string& name) {
  return slurp(fs::path(TRANSCRIPT_DIR) / name);
}

// ---------------------------------------------------------------------------
// Transcripts: every NAME.in in the transcript folder is fed to the program,
// whose output must equal NAME.out, with nothing on stderr and status 0.

std::vector<std::string> transcriptNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(TRANSCRIPT_DIR)) {
    if (entry.path().extension() == ".in") {
      names.push_back(entry.path().stem().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Transcript : public ::testing::TestWithParam<std::string> {};

TEST_P(Transcript, MatchesByteForByte) {
  const Result r = run(fixture(GetParam() + ".in"));
  EXPECT_EQ(r.out, fixture(GetParam() + ".out"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Transcript,
                         ::testing::ValuesIn(transcriptNames()),
                         [](const auto& info) { return info.param; });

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
  EXPECT_EQ(r.out, header +
                       "Your hash function will create values from zero to "
                       "11\n" +
                       prompt + "Your key word hashed to 9\n" +
                       repeat(", ", 9) + "abc, , , \n" +
                       "Table load factor = 0.0833333\n" + prompt + "\n");
  EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// The end of input ends the dialogue with one line break and status 0.

TEST(EndOfInput, EndsTheOpenPromptWithALineBreak) {
  const std::string range10 =
      "Your hash function will create values from zero to 9\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", header + "\n"},
      {" \n\t\r\n ", header + "\n"},
      {"10", header + range10 + prompt + "\n"},
      {"10\n  \n", header + range10 + prompt + "\n"},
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
  EXPECT_EQ(r.out, header +
                       "Your hash function will create values from zero to "
                       "0\n" +
                       prompt + "Your key word hashed to 0\nx, \n" +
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

TEST(ProbeLimit, FreeSlotsOutOfReachOfTheProbesAreNeverFound) {
  // Size 3 only ever yields the offsets 0 and 1: from home 0 the third word
  // sees slots 0 and 1 and never the free slot 2.
  const Result r = run("3 a c c");
  const std::string tail =
      "Your key word hashed to 0\n"
      "COLLISION - c collides with c\n" +
      repeat(trace, 9999);
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.err, "hashprobe: cannot insert 'c'" + limitMessage);
  EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// A size that is not a whole number from 1 to 2147483647 is refused.

TEST(InvalidSize, IsReportedWithWhatWasTyped) {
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
      {"\xC3\xA9\n", "\xC3\xA9"},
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

TEST(LargestSize, ATableThatCannotBeAllocatedIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves more address space than the limit allows, and
  // its operator new ends the process instead of throwing std::bad_alloc.
  GTEST_SKIP() << "needs the plain allocator";
#endif
  Launch setup;
  setup.addressSpace = rlim_t{4} << 30;
  const Result r = run("2147483647\nword\n", setup);
  EXPECT_EQ(r.out, header +
                       "Your hash function will create values from zero to "
                       "2147483646\n");
  EXPECT_EQ(r.err,
            "hashprobe: cannot allocate a table of 2147483647 slots: out of "
            "memory\n");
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
    Launch setup;
    setup.in = from;
    const Result r = run("", setup);
    EXPECT_EQ(r.out, header) << reason;
    EXPECT_EQ(r.err, "hashprobe: cannot read standard input: " + reason + "\n");
    EXPECT_EQ(r.status, 1) << reason;
  }
}

TEST(Failures, LostOutputIsReportedAndFails) {
  const std::vector<std::pair<Stdout, std::string>> cases = {
      {Stdout::devFull, "No space left on device"},
      {Stdout::closed, "Bad file descriptor"},
      {Stdout::brokenPipe, "Broken pipe"},
  };
  for (const auto& [where, reason] : cases) {
    Launch setup;
    setup.out = where;
    for (const std::string input : {"", "10 cat act cat", "--help"}) {
      if (input == "--help") {
        setup.args = {"--help"};
      }
      const Result r = run(input == "--help" ? "" : input, setup);
      EXPECT_EQ(r.err,
                "hashprobe: cannot write standard output: " + reason + "\n")
          << reason << ", input: " << input;
      EXPECT_EQ(r.status, 1) << reason << ", input: " << input;
    }
  }
}

// ---------------------------------------------------------------------------
// Long dialogues, checked against a plain restatement of the dialogue that
// rebuilds every listing slot by slot.

struct Modelled {
  std::string out;
  bool stopped = false;  // at the probe limit
};

Modelled modelDialogue(std::int32_t M, const std::vector<std::string>& words) {
  std::ostringstream out;
  out << header << "Your hash function will create values from zero to "
      << M - 1 << '\n';
  std::vector<std::string> keys(static_cast<std::size_t>(M));
  float used = 0;
  for (const auto& word : words) {
    out << prompt;
    const std::int64_t home = myHash(word, M);
    out << "Your key word hashed to " << home << '\n';
    std::int64_t slot = home;
    if (!keys[home].empty()) {
      out << "COLLISION - " << word << " collides with " << keys[home] << '\n';
      for (std::int64_t n = 1; !keys[slot].empty(); ++n) {
        out << trace;
        slot = (home + (n * n + n) / 2 % M) % M;
        if (n + 1 == 10000) {
          return {out.str(), true};
        }
      }
    }
    keys[slot] = word;
    used += 1;
    for (const auto& key : keys) {
      out << key << ", ";
    }
    out << "\nTable load factor = " << used / static_cast<float>(M) << '\n';
  }
  out << prompt << '\n';
  return {out.str(), false};
}

std::string joined(std::int32_t M, const std::vector<std::string>& words) {
  std::string input = std::to_string(M);
  for (const auto& word : words) {
    input += '\n' + word;
  }
  return input + '\n';
}

void expectModelled(std::int32_t M, const std::vector<std::string>& words) {
  const Modelled model = modelDialogue(M, words);
  const Result r = run(joined(M, words));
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

TEST(CommandLine, HelpAndVersion) {
  Launch help;
  help.args = {"--help"};
  const Result h = run("10 cat\n", help);
  EXPECT_EQ(h.out.rfind("Usage: hashprobe [--help | --version]\n", 0), 0U);
  EXPECT_NE(h.out.find("Exit status:"), std::string::npos);
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(h.status, 0);

  Launch version;
  version.args = {"--version"};
  const Result v = run("10 cat\n", version);
  EXPECT_EQ(v.out, "hashprobe " HASHPROBE_VERSION "\n");
  EXPECT_EQ(v.err, "");
  EXPECT_EQ(v.status, 0);
}

TEST(CommandLine, AnyOtherArgumentIsAUsageError) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"10"}, "10"},
      {{"-h"}, "-h"},
      {{"--"}, "--"},
      {{""}, ""},
      {{"--help", "extra"}, "extra"},
      {{"--version", "--help"}, "--help"},
      {{"extra", "--help"}, "extra"},
  };
  for (const auto& [args, named] : cases) {
    Launch setup;
    setup.args = args;
    const Result r = run("10 cat\n", setup);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "hashprobe: unexpected argument '" + named +
                         "'. Try 'hashprobe --help'.\n");
    EXPECT_EQ(r.status, 2);
  }
}

}  // namespace
