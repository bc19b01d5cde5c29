// End-to-end tests of --check: learner transcripts, each with one known
// mistake, and the reports the check gives on them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using namespace harness;

const fs::path learners = fs::path(FIXTURES) / "check";
const fs::path transcripts = fs::path(FIXTURES) / "transcripts";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The tags of the report's "likely cause [TAG]:" lines, in order.
std::vector<std::string> tagsOf(const std::string& report) {
  std::vector<std::string> tags;
  for (const auto& line : linesOf(report)) {
    const std::string cause = "likely cause [";
    if (line.rfind(cause, 0) == 0) {
      tags.push_back(line.substr(cause.size(), line.find(']') - cause.size()));
    }
  }
  return tags;
}

// A file of this test's own in the scratch folder.
fs::path scratch(const std::string& name) {
  return fs::temp_directory_path() /
         ("hashprobe-" + name + "-" + std::to_string(getpid()) + ".txt");
}

Result check(const std::string& input, const std::string& transcript) {
  return run("", {"--check", input, transcript});
}

// Each NAME.mine in the check folder is what a learner's program with one
// mistake wrote for NAME.in. The report must give the transcript's line and
// column of the first difference, and name the mistake.
struct Learner {
  std::string name;
  std::string position;  // line:column
  std::vector<std::string> tags;
};

TEST(Check, NamesTheMistakeThatReproducesTheTranscript) {
  const std::vector<Learner> learnersTable = {
      {"unsigned-bytes", "4:53", {"unsigned-bytes"}},
      {"signed-reduction", "4:53", {"signed-reduction"}},
      {"unshifted-bytes", "4:53", {"unshifted-bytes"}},
      {"cumulative-offsets", "20:2", {"cumulative-offsets"}},
      {"square-offsets", "20:2", {"square-offsets"}},
      {"linear-probing", "20:7", {"linear-probing"}},
      {"wrong-occupant", "15:31", {"wrong-occupant"}},
      // A double quotient also prints as the float at 5 significant digits.
      {"double-load-factor",
       "6:29",
       {"double-load-factor", "load-factor-format"}},
      {"integer-load-factor", "6:22", {"integer-load-factor"}},
      {"load-factor-format", "6:24", {"load-factor-format"}},
      {"missing-blank-line", "3:1", {"missing-blank-line"}},
      {"trailing-space", "10:27", {"trailing-space"}},
      {"prompt-line-break", "2:77", {"prompt-line-break"}},
      {"crlf", "1:44", {"crlf"}},
      {"echoed-input", "2:77", {"echoed-input"}},
      {"separators", "5:22", {"separators"}},
      {"text", "1:21", {"text"}},
      {"no-known-mistake", "4:53", {}},
  };
  for (const auto& learner : learnersTable) {
    const std::string mine = learners / (learner.name + ".mine");
    const Result r = check(learners / (learner.name + ".in"), mine);
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty()) << learner.name;
    EXPECT_EQ(lines[0], mine + ":" + learner.position +
                            ": the transcript differs from the reference")
        << learner.name;
    EXPECT_EQ(tagsOf(r.out), learner.tags) << learner.name << "\n" << r.out;
    if (learner.tags.empty()) {
      EXPECT_NE(r.out.find("\nno known mistake explains this difference\n"),
                std::string::npos)
          << r.out;
    }
    EXPECT_EQ(r.err, "") << learner.name;
    EXPECT_EQ(r.status, 1) << learner.name;
  }
}

// A report shows both sides around the difference, made visible, with a
// marker under the first byte that differs.
TEST(Check, ShowsBothSidesAroundTheDifference) {
  const std::string mine = learners / "crlf.mine";
  const Result r = check(learners / "crlf.in", mine);
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_GE(lines.size(), 5U);
  EXPECT_EQ(lines[1], "  before the first word");
  EXPECT_EQ(
      lines[2].rfind(
          "  reference: Hash Table - Quadratdic (Practice - solved)\\nEnter",
          0),
      0U)
      << lines[2];
  EXPECT_EQ(
      lines[3].rfind(
          "  yours:     Hash Table - Quadratdic (Practice - solved)\\r\\nEnter",
          0),
      0U)
      << lines[3];
  EXPECT_EQ(lines[4], std::string(56, ' ') + "^");
  // About 100 bytes either side, never the whole of a long line.
  EXPECT_LT(lines[3].size(), 13 + 100 + 2 * 100);

  const Result word =
      check(learners / "wrong-occupant.in", learners / "wrong-occupant.mine");
  EXPECT_EQ(linesOf(word.out)[1],
            "  while inserting word 3 (line 4 of " +
                (learners / "wrong-occupant.in").string() +
                "), \"cat\", into a table of 10 slots");
}

// The word named is the one in progress at the difference, though the
// dialogue goes on to the next word before it stops.
TEST(Check, NamesTheWordInProgressWithItsBytesMadeVisible) {
  std::string transcript = slurp(transcripts / "bytes.out");
  transcript[transcript.find('\xFF')] = '\xFE';
  const fs::path mine = scratch("bytes");
  spit(mine, transcript);
  const std::string input = transcripts / "bytes.in";
  const Result r = check(input, mine);
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_GE(lines.size(), 4U) << r.out;
  const std::string where = "  while inserting word 3 (line 3 of ";
  EXPECT_EQ(lines[1], where + input + "), \"\\xFF\", into a table of 10 slots");
  EXPECT_EQ(lines[2],
            "  reference: , , , \\xC3\\xA9, , \\xFF, , , \\x80, , \\nTable "
            "load factor = 0.3\\n");
  EXPECT_EQ(lines[3],
            "  yours:     , , , \\xC3\\xA9, , \\xFE, , , \\x80, , \\nTable "
            "load factor = 0.3\\n");
  fs::remove(mine);
}

// A transcript that stops where the reference goes on.
TEST(Check, ATranscriptThatEndsEarlyAsksWhetherTheProgramCrashed) {
  const std::string mine = learners / "signed-reduction-crash.mine";
  const Result r = check(learners / "signed-reduction-crash.in", mine);
  EXPECT_EQ(linesOf(r.out)[0],
            mine + ":4:29: the transcript ends here: did your program crash?");
  EXPECT_EQ(tagsOf(r.out), std::vector<std::string>{"signed-reduction"});
  EXPECT_NE(r.out.find("-22333 % 10 = -3, an index outside the table"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);

  // An empty transcript differs at its first byte.
  const fs::path empty = scratch("empty");
  spit(empty, "");
  const Result none = check(transcripts / "collisions.in", empty);
  EXPECT_EQ(linesOf(none.out)[0],
            empty.string() +
                ":1:1: the transcript ends here: did your program crash?");
  EXPECT_EQ(none.status, 1);
  fs::remove(empty);
}

// The probe limit belongs to the dialogue: the reference ends after its
// 9999th trace line, and so must the transcript.
TEST(Check, TheProbeLimitIsPartOfTheDialogue) {
  const std::string input = transcripts / "limit3.in";
  const std::string reference = slurp(transcripts / "limit3.out");
  const auto lineCount = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
  };
  const fs::path mine = scratch("limit");

  spit(mine, reference);
  Result r = check(input, mine);
  EXPECT_EQ(linesOf(r.out)[0],
            mine.string() +
                ": agrees with the reference through the probe limit, 3 words "
                "compared");
  EXPECT_EQ(r.status, 0);

  spit(mine, reference + trace);
  r = check(input, mine);
  EXPECT_EQ(linesOf(r.out)[0], mine.string() + ":" +
                                   std::to_string(lineCount(reference) + 1) +
                                   ":1: the transcript differs from the "
                                   "reference");
  EXPECT_EQ(tagsOf(r.out), std::vector<std::string>{"probe-limit"});

  const std::string fewer =
      reference.substr(0, reference.size() - trace.size());
  spit(mine, fewer);
  r = check(input, mine);
  EXPECT_EQ(linesOf(r.out)[0],
            mine.string() + ":" + std::to_string(lineCount(fewer) + 1) +
                ":1: the transcript ends here: did your program crash?");
  EXPECT_EQ(tagsOf(r.out), std::vector<std::string>{"probe-limit"});
  EXPECT_EQ(r.status, 1);
  fs::remove(mine);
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
  const fs::path mine = scratch("agree");
  for (const auto& [transcript, did] : cases) {
    spit(mine, transcript);
    const Result r = check(transcripts / "collisions.in", mine);
    EXPECT_EQ(r.out, mine.string() +
                         ": agrees with the reference through the last "
                         "prompt, 3 words compared\n"
                         "note [end-of-input]: after its input ended, your "
                         "program " +
                         did +
                         "; what a program does then is its own choice\n"
                         "your program's standard error and exit status are "
                         "not checked\n");
    EXPECT_EQ(r.status, 0) << did;
  }
  fs::remove(mine);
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

TEST(Check, AFileThatCannotBeReadIsTrouble) {
  const std::string missing = "no-such-file.txt";
  const std::string folder = fs::temp_directory_path();
  const std::string input = transcripts / "collisions.in";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{missing, input}, "'" + missing + "': No such file or directory"},
      {{input, missing}, "'" + missing + "': No such file or directory"},
      {{input, folder}, "'" + folder + "': Is a directory"},
      {{folder, input}, "'" + folder + "': Is a directory"},
  };
  for (const auto& [files, why] : cases) {
    const Result r = run("", {"--check", files[0], files[1]});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "hashprobe: cannot open " + why + "\n");
    EXPECT_EQ(r.status, 2);
  }
}

}  // namespace
