// End-to-end tests of --practice: scripted sessions compared whole, the
// account of learners whose answers follow a known mistake or none, bad
// answers, the forms of a load factor, and drawn sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using namespace harness;

const fs::path sessions = fs::path(FIXTURES) / "practice";

// The output with the path of the words written as the file's name alone.
std::string named(std::string out, const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  for (std::size_t at = out.find(path); at != std::string::npos;
       at = out.find(path, at + name.size())) {
    out.replace(at, path.size(), name);
  }
  return out;
}

// A session on the words, with the answers on standard input.
Result practise(const std::string& words, const std::string& answers,
                std::vector<std::string> args = {}) {
  const Scratch scratch;
  const std::string path = scratch.file("session.words", words);
  args.insert(args.begin(), "--practice");
  args.push_back(path);
  Result r = run(answers, args);
  r.out = named(r.out, path);
  return r;
}

std::string lines(const std::vector<std::string>& answers) {
  std::string text;
  for (const std::string& answer : answers) {
    text += answer + "\n";
  }
  return text;
}

// The lines of the account that name a mistake.
std::vector<std::string> namings(const std::string& out) {
  std::vector<std::string> found;
  for (const std::string& line : linesOf(out)) {
    if (line.find("answers follow") != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

// ---------------------------------------------------------------------------
// Every NAME.answers in the practice folder is a session: the words of
// NAME.words, the options of NAME.args, and the whole output NAME.out.

std::vector<std::string> sessionNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(sessions)) {
    if (entry.path().extension() == ".answers") {
      names.push_back(entry.path().stem().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Session : public ::testing::TestWithParam<std::string> {};

TEST_P(Session, MatchesByteForByte) {
  const fs::path base = sessions / GetParam();
  Launch launch;
  launch.input = slurp(base.string() + ".answers");
  launch.args = {"--practice"};
  std::istringstream args(slurp(base.string() + ".args"));
  for (std::string arg; args >> arg;) {
    launch.args.push_back(arg);
  }
  const std::string words = base.string() + ".words";
  launch.args.push_back(words);
  const Result r = run(launch);
  EXPECT_TRUE(named(r.out, words) == slurp(base.string() + ".out"))
      << "standard output differs from " << base << ".out:\n"
      << named(r.out, words);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Session, ::testing::ValuesIn(sessionNames()),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// ---------------------------------------------------------------------------
// What the wrong answers have in common.

// A learner who answers every question as a program with the mistake would,
// from the right state the session goes on from, is told that mistake.
TEST(Account, NamesTheMistakeALearnersAnswersFollow) {
  struct Follower {
    std::string words;
    std::string level;
    std::vector<std::string> answers;
    // The start of each line that names a mistake, or none.
    std::vector<std::string> namings;
  };
  const std::vector<Follower> followers = {
      // Each offset added to the probe before: 7 + 1 + 3 = 1, then 7 + 1 +
      // 3 + 6 = 7, where square offsets give 7 + 9 = 6.
      {"10 cat act cat cat",
       "2",
       {"7", "7", "8", "7", "8", "1", "7", "8", "1", "7"},
       {"your probe answers follow [cumulative-offsets]: for \"cat\", probe 2 "
        "examined (8 + 3) mod 10 = 1; the offset belongs on the home bucket 7: "
        "(7 + 3) mod 10 = 0"}},
      // The bytes of cat and act added alone: 312 mod 10 = 2.
      {"10 cat act cat cat",
       "1",
       {"2", "2", "2", "2"},
       {"your home bucket answers follow [unshifted-bytes]: for \"cat\", the "
        "bytes were added without their shifts"}},
      // 0xC3 and 0xA9 not sign-extended: 0xC366620C mod 11 = 10, where a
      // fold in 64 bits gives 0. Mod 10 the two agree: their sums differ
      // by 2^32 - 256.
      {"11 caf\xC3\xA9",
       "1",
       {"10"},
       {"your home bucket answers follow [unsigned-bytes]: for "
        "\"caf\\xC3\\xA9\", byte 0xC3 was taken as 0x000000C3"}},
      // The fold 0xC366610C read as an int: -1016700660 % 10 = 0, as the
      // bytes added alone give too, 150 mod 10; but they give 2 for cat.
      // Its absolute value gives 0 as well, and an answer from 0 to 9 can
      // never part the two.
      {"10 caf\xC3\xA9 cat",
       "1",
       {"0", "7"},
       {"your home bucket answers follow [signed-reduction] or [abs-fold]; "
        "more answers would tell them apart:"}},
      {"10 cat act cat cat",
       "3",
       {"7", "0", "7", "8", "0", "7", "8", "0", "0", "7", "8", "0", "3", "0"},
       {"your load factor answers follow [integer-load-factor]: for \"cat\", "
        "1 / 10 was divided as whole numbers, which gives 0"}},
      // Linear probing, and offsets added to the probe before, both reach
      // slot 2 of a table of 3 from slot 0; the dialogue never does.
      {"3 a c c",
       "3",
       {"1", "1/3", "0", "2/3", "0", "1", "y", "u"},
       {"your probe limit answers follow [cumulative-offsets] or "
        "[linear-probing]; more answers would tell them apart:"}},
      // Told the right home bucket 7 of the second cat, the learner probes
      // from the wrong one, 2: no mistake probes so from a bucket it was
      // told is wrong.
      {"10 cat rat cat",
       "2",
       {"2", "7", "2", "3"},
       {"your home bucket answers follow [unshifted-bytes]:",
        "your probe answers follow no known mistake:"}},
  };
  for (const Follower& f : followers) {
    const Result r = practise(f.words, lines(f.answers), {"--level", f.level});
    const std::vector<std::string> found = namings(r.out);
    ASSERT_EQ(found.size(), f.namings.size()) << r.out;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].substr(0, f.namings[i].size()), f.namings[i]) << r.out;
    }
    EXPECT_EQ(r.status, 0);
  }
}

// A learner who answers at random follows no mistake: the account names
// none, and says how far off each wrong answer was.
TEST(Account, ALearnerAnsweringAtRandomIsToldNoMistake) {
  std::mt19937 random(2026);
  std::vector<std::string> answers;
  answers.reserve(60);
  for (int i = 0; i < 60; ++i) {
    answers.push_back(std::to_string(random() % 16));
  }
  const Result r = practise(
      "16 cat act tac dog god bat tab owl low eel lee cat", lines(answers));
  EXPECT_EQ(namings(r.out),
            (std::vector<std::string>{
                "your home bucket answers follow no known mistake:",
                "your probe answers follow no known mistake:"}))
      << r.out;
  EXPECT_NE(r.out.find(" too high)\n"), std::string::npos);
  EXPECT_NE(r.out.find(" too low)\n"), std::string::npos);
  EXPECT_EQ(r.out.find('[', r.out.find("score: ")), std::string::npos);
}

// ---------------------------------------------------------------------------
// Answers that are none get a reply, and the question is asked again; the
// end of the input ends the session with its score so far.

TEST(Answers, ABadAnswerIsToldAndAskedAgain) {
  // The right answers to "3 a c c" at level 3, and a bad one put before
  // one of them.
  const std::vector<std::string> right = {"1", "1/3", "0", ".666667",
                                          "0", "1",   "n", "u"};
  struct Bad {
    std::size_t before;
    std::string line;
    std::string reply;
  };
  const std::vector<Bad> bad = {
      {0, "cat", "'cat' is not a number: type a number from 0 to 2"},
      {0, "3", "'3' is past the last slot, 2: type a number from 0 to 2"},
      {5, "-1", "'-1' is below 0: type a number from 0 to 2"},
      {5, "-", "'-' is not a number: type a number from 0 to 2"},
      {5, "99999999999999999999",
       "'99999999999999999999' is past the last slot, 2: type a number from "
       "0 to 2"},
      {0, "", "no answer: type a number from 0 to 2"},
      {1, "a third",
       "'a third' is not a number: type the load factor as 0.3, "
       ".3 or 3/10"},
      {1, "1/0",
       "'1/0' is not a number: type the load factor as 0.3, .3 or "
       "3/10"},
      {1, "-0.3", "'-0.3' is below 0: type the load factor as 0.3, .3 or 3/10"},
      {1, "3/-10",
       "'3/-10' is not a number: type the load factor as 0.3, .3 or 3/10"},
      {0, std::string(1, '\0'),
       "'\\x00' is not a number: type a number from 0 to 2"},
      {0, std::string(300, 'x'),
       std::string(1, '\'') + std::string(40, 'x') +
           "...' is not a number: type a number from 0 to 2"},
      {6, "maybe", "'maybe' is no answer: type y or n"},
      {7, "x", "'x' is no answer: type f, u or l"},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> answers = right;
    answers.insert(answers.begin() + static_cast<std::ptrdiff_t>(b.before),
                   b.line);
    const Result r = practise("3 a c c", lines(answers), {"--level", "3"});
    EXPECT_NE(r.out.find("\n" + b.reply + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nevery answer was right\n"), std::string::npos)
        << r.out;
  }
}

TEST(Answers, TheEndOfTheInputOrQEndsTheSessionWithItsScore) {
  const std::string asked = "home bucket of \"act\" (0 to 9)? ";
  const std::string end =
      "score: home buckets 1 of 1\nevery answer was right\n";
  struct Ending {
    std::string words;
    std::string answers;
    std::string tail;
  };
  const std::vector<Ending> endings = {
      {"10 cat act", "7\n", asked + "\n\nthe input ended\n" + end},
      {"10 cat act", "7", asked + "\n\nthe input ended\n" + end},
      {"10 cat act", "7\n?\n", asked + "\n\nthe input ended\n" + end},
      {"10 cat act", "7\nq\n", asked + "q\n\nyou ended the session\n" + end},
      {"10 cat act", "7\n\t q \n",
       asked + "\\t q \n\nyou ended the session\n" + end},
      {"10 cat act", "q\n",
       "(0 to 9)? q\n\nyou ended the session\nscore: no question answered\n"},
      {"10\n", "7\n",
       "q ends the session\n\nthere are no words to practise on\n"
       "score: no question answered\n"},
  };
  for (const Ending& e : endings) {
    const Result r = practise(e.words, e.answers);
    EXPECT_TRUE(r.out.ends_with(e.tail)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// Any way of writing the single-precision quotient counts.
TEST(Answers, ALoadFactorCountsInEveryFormOfTheQuotient) {
  struct Form {
    std::string answer;
    bool right;
  };
  // 3 / 10, the third load factor of "10 cat act cat".
  const std::vector<Form> tenths = {{"0.3", true},      {".3", true},
                                    {"3/10", true},     {"6 / 20", true},
                                    {"3e-1", true},     {"0.30000001", true},
                                    {"0.300000", true}, {"0.31", false},
                                    {"3", false},       {"0.2999", false}};
  for (const Form& f : tenths) {
    const Result r =
        practise("10 cat act cat",
                 lines({"7", "0.1", "7", "8", "0.2", "7", "8", "0", f.answer}),
                 {"--level", "3"});
    EXPECT_NE(r.out.find("load factors " + std::string(f.right ? "3" : "2") +
                         " of 3"),
              std::string::npos)
        << f.answer << ":\n"
        << r.out;
  }
  // 1 / 3 as a float is 0.3333333432...: the dialogue writes 0.333333.
  const std::vector<Form> thirds = {
      {"0.333333", true},     {".333333", true},    {"1/3", true},
      {"0.3333333", true},    {"0.33333334", true}, {"0.33333333", true},
      {"0.3333333433", true}, {"0.33333", false},   {"0.33", false},
      {"1/4", false},         {"0.3333334", false}};
  for (const Form& f : thirds) {
    const Result r = practise("3 a", lines({"1", f.answer}), {"--level", "3"});
    EXPECT_NE(r.out.find("load factors " + std::string(f.right ? "1" : "0") +
                         " of 1"),
              std::string::npos)
        << f.answer << ":\n"
        << r.out;
  }
}

// ---------------------------------------------------------------------------
// Drawn sessions.

struct Drawn {
  std::string header;
  int M = 0;
  std::vector<std::string> words;
  bool limit = false;  // it ends at the probe limit
  bool wraps = false;  // some probe passes the end of the table
};

// A drawn session, answered 0 throughout.
Drawn drawn(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--practice"};
  all.insert(all.end(), args.begin(), args.end());
  const Result r = run(repeat("0\n", 200), all);
  Drawn d;
  const std::vector<std::string> out = linesOf(r.out);
  d.header = out.empty() ? "" : out[0];
  std::smatch m;
  if (std::regex_search(d.header, m, std::regex("a table of (\\d+) slots"))) {
    d.M = std::stoi(m[1]);
  }
  const std::regex word("^word \\d+: \"(.*)\"$");
  const std::regex probe("slot \\((\\d+) \\+ (\\d+)\\) mod \\d+ = ");
  for (const std::string& line : out) {
    if (std::regex_search(line, m, word)) {
      d.words.push_back(m[1]);
    } else if (std::regex_search(line, m, probe)) {
      d.wraps = d.wraps || std::stoi(m[1]) + std::stoi(m[2]) >= d.M;
    }
    d.limit = d.limit || line.starts_with("no free slot for ");
  }
  return d;
}

TEST(Draw, TheSeedGivesTheSessionAgain) {
  const Result first = run("7\n", {"--practice", "--seed", "12"});
  EXPECT_TRUE(first.out.starts_with("practice at level 2, seed 12: "))
      << first.out;
  EXPECT_EQ(run("7\n", {"--practice", "--seed", "12"}).out, first.out);
  // The draw is the project's own, so a seed is the same session on every
  // machine and with every standard library.
  const Drawn twelve = drawn({"--seed", "12"});
  EXPECT_EQ(twelve.M, 13);
  EXPECT_EQ(twelve.words, (std::vector<std::string>{"god", "god", "cow", "low",
                                                    "bat", "hen", "elk"}));
  // Without a seed the session says which one it drew.
  const Drawn any = drawn({});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(any.header, m, std::regex("seed (\\d+):")));
  const Drawn again = drawn({"--seed", m[1]});
  EXPECT_EQ(again.header, any.header);
  EXPECT_EQ(again.words, any.words);
}

TEST(Draw, SessionsShowCollisionsAndWrapAround) {
  const std::set<int> sizes = {7, 8, 10, 13, 16};
  std::set<int> seen;
  std::set<std::vector<std::string>> sessions;
  int accented = 0;
  for (int seed = 0; seed < 40; ++seed) {
    const Drawn d = drawn({"--seed", std::to_string(seed), "--level", "1"});
    SCOPED_TRACE("seed " + std::to_string(seed));
    EXPECT_EQ(sizes.count(d.M), 1U);
    seen.insert(d.M);
    sessions.insert(d.words);
    EXPECT_TRUE(d.wraps);
    // 5 to 8 words, one of them twice, unless the probe limit came first.
    std::set<std::string> distinct(d.words.begin(), d.words.end());
    if (!d.limit) {
      EXPECT_GE(d.words.size(), 5U);
      EXPECT_EQ(distinct.size() + 1, d.words.size());
    }
    EXPECT_LE(d.words.size(), 8U);
    accented += std::any_of(d.words.begin(), d.words.end(),
                            [](const std::string& w) {
                              return w.find("\\x") != std::string::npos;
                            })
                    ? 1
                    : 0;
  }
  EXPECT_EQ(seen, sizes);
  EXPECT_GT(sessions.size(), 35U);
  EXPECT_GT(accented, 0);
  EXPECT_LT(accented, 40);
}

// ---------------------------------------------------------------------------
// The command line, and the words that cannot be had.

TEST(Practice, UsageErrorsAndUnreadableWords) {
  const Scratch scratch;
  const std::string words = scratch.file("words", "10 cat");
  const std::string badSize = scratch.file("bad", "ten cat");
  const std::string empty = scratch.file("empty", " \n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  };
  const std::string usage = "\nTry 'hashprobe --help' for more information.\n";
  const std::vector<Case> cases = {
      {{"--practice", "--level", "4"},
       "hashprobe: invalid --level '4': give 1, 2 or 3" + usage,
       2},
      {{"--practice", "--seed", "-1"},
       "hashprobe: invalid --seed '-1': give a whole number from 0 to "
       "18446744073709551615" +
           usage,
       2},
      {{"--practice", "--seed", "1", words},
       "hashprobe: --seed draws a session, and INPUT gives one: give one of "
       "them" +
           usage,
       2},
      {{"--practice", "-"},
       "hashprobe: INPUT cannot be standard input: the answers come from "
       "there" +
           usage,
       2},
      {{"--practice", words, words},
       "hashprobe: extra operand '" + words + "'" + usage,
       2},
      {{"--level", "1"}, "hashprobe: --level goes with --practice" + usage, 2},
      {{"--practice", "--explain"},
       "hashprobe: --practice goes with no other option but --level, --seed "
       "and --color" +
           usage,
       2},
      {{"--practice", (scratch.dir() / "none").string()},
       "hashprobe: cannot open '" + (scratch.dir() / "none").string() +
           "': No such file or directory\n",
       1},
      {{"--practice", badSize},
       "hashprobe: invalid table size 'ten' in '" + badSize +
           "': give a whole number from 1 to 2147483647\n",
       1},
      {{"--practice", empty},
       "hashprobe: no table size in '" + empty +
           "': give the size, then the words, as the dialogue reads them\n",
       1},
  };
  for (const Case& c : cases) {
    const Result r = run("", c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The row of the table cuts a long word, and marks the one just stored.
TEST(Practice, TheRowOfTheTableCutsALongWord) {
  const std::string word(20, 'w');
  const Result r = practise("10 " + word + " b", "3\n8\n", {"--level", "1"});
  EXPECT_NE(r.out.find("\n  0-2:-  3:[" + word.substr(0, 16) + "...]  4-9:-\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find("  3:" + word.substr(0, 16) + "...  4-7:-  8:[b]  9:-\n"),
      std::string::npos)
      << r.out;
}

TEST(Practice, ColourFollowsTheOption) {
  const Result always = practise("10 cat", "7\n", {"--color=always"});
  EXPECT_NE(always.out.find("\x1b[1;32mright\x1b[0m"), std::string::npos)
      << always.out;
  const Result wrong = practise("10 cat", "6\n", {"--color=always"});
  EXPECT_NE(wrong.out.find("\x1b[1;31mwrong\x1b[0m: 7"), std::string::npos)
      << wrong.out;
  const Result never = practise("10 cat", "7\n", {"--color=never"});
  EXPECT_EQ(never.out.find('\x1b'), std::string::npos);
}

}  // namespace
