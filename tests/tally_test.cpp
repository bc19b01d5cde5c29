// End-to-end tests of --tally: the --grade reports of learners' programs
// read together, in each form, and reports that are no such thing; and the
// JSON reader under it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "tally/json.h"

namespace {

namespace fs = std::filesystem;
using namespace harness;

const fs::path learners = LEARNERS;

// A class of four, each submission's report written by --grade: two share
// a mistake, one has three, one has a mistake that no known one explains,
// and one is correct.
class Class : public ::testing::Test {
 protected:
  // Runs afresh before each TEST_F, so every test grades the four programs again and gets its own
  // files. The order of the pairs is the order of reports, and tests rely on it: reports[0] is
  // ana.
  void SetUp() override {
    for (const auto& [name, program] :
         {std::pair{"ana", "learner_three_mistakes"},
          std::pair{"ben", "learner_eof_loop"},
          std::pair{"cem", "learner_unknown_overwrite"},
          std::pair{"dee", "learner_correct"}}) {
      std::vector<std::string> args = {"--grade", "--format=json"};
#ifdef HASHPROBE_SANITIZED
      // Goes in right behind --grade, giving --grade --memory 0 --format=json, so the program's
      // path is still the last argument.
      args.insert(args.begin() + 1, {"--memory", "0"});
#endif
      // The path turns into a std::string implicitly, which works where paths are made of char, as
      // on POSIX.
      args.push_back(learners / program);
      const Result r = run("", args);
      // Both 0 and 1 are accepted, since the class mixes a correct program with mistaken ones. A
      // higher status is fatal here, and GoogleTest then skips the test's body.
      ASSERT_LE(r.status, 1) << r.err;
      // The file's name without .json is what the tally prints as the submission, so ana.json
      // shows up as ana.
      reports.push_back(scratch.file(std::string(name) + ".json", r.out));
    }
  }

  // Options go before the reports, and all four reports are always passed. A test that needs
  // another set of files calls run itself.
  Result tally(const std::vector<std::string>& options) const {
    std::vector<std::string> args = {"--tally"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), reports.begin(), reports.end());
    return run("", args);
  }

  // A member rather than a local of SetUp, because the files that reports names must still be
  // there when the test's body runs the tally.
  Scratch scratch;
  std::vector<std::string> reports;
};

// Every case that the listing of the overwriting learner fails.
const std::vector<std::string> overwritten = {
    "example",     "size-3",  "size-10",      "size-13",    "full-16",
    "probe-chain", "repeats", "raw-bytes-10", "long-words", "layout"};

// The whole text is compared, so wording, order and blank lines all count. ana and ben share
// [cumulative-offsets], hence 2 of 4; cem appears only in the second part, and dee only in the
// count of those that pass. The status is 0 although three submissions fail cases.
TEST_F(Class, TellsEachMistakeWithItsSubmissionsAndWhatNoneExplains) {
  std::string expected =
      "4 submissions, 1 passes every case\n"
      "\n"
      "mistakes, the most common first:\n"
      "  [cumulative-offsets]: 2 of 4 submissions, smallest case size-3\n"
      "    ana, ben\n"
      "  [crlf]: 1 of 4 submissions, smallest case refused-size\n"
      "    ana\n"
      "  [trailing-space]: 1 of 4 submissions, smallest case size-1\n"
      "    ana\n"
      "\n"
      "what no known mistake explains, by case and line:\n";
  // The cases must stand in overwritten in the order in which the tally prints them.
  for (const std::string& name : overwritten) {
    expected += "  " + name + ", the listing: 1 of 4 submissions\n    cem\n";
  }
  const Result r = tally({});
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The CSV is compared whole, with its CRLF line ends; names within a field are parted by a space
// there, by a comma and a space on the page.
TEST_F(Class, WritesCsvAndAPage) {
  std::string expected =
      "kind,what,case,count,of,submissions\r\n"
      "mistake,[cumulative-offsets],size-3,2,4,ana ben\r\n"
      "mistake,[crlf],refused-size,1,4,ana\r\n"
      "mistake,[trailing-space],size-1,1,4,ana\r\n";
  for (const std::string& name : overwritten) {
    expected += "unexplained,the listing," + name + ",1,4,cem\r\n";
  }
  EXPECT_EQ(tally({"--format=csv"}).out, expected);

  // The format is given as two arguments here and as --format=csv above, so both spellings are
  // covered. Only fragments of the page are checked, which leaves its styling free to change.
  const Result page = tally({"--format", "html"});
  EXPECT_EQ(page.status, 0);
  EXPECT_TRUE(page.out.starts_with("<!DOCTYPE html>")) << page.out;
  EXPECT_NE(page.out.find("<title>hashprobe --tally: 4 submissions, 1 passes "
                          "every case</title>"),
            std::string::npos);
  EXPECT_NE(page.out.find("<tr><td>[cumulative-offsets]</td><td>2 of 4 "
                          "submissions</td><td>size-3</td><td>ana, ben</td>"
                          "</tr>"),
            std::string::npos);
  // The page puts the case before the line that differs, the reverse of the CSV's columns.
  EXPECT_NE(page.out.find("<tr><td>layout</td><td>the listing</td><td>1 of 4 "
                          "submissions</td><td>cem</td></tr>"),
            std::string::npos);
}

// A report that cannot be read, or is no report of --grade, is named on
// standard error and left out; the others are tallied, and the status is 1.
TEST_F(Class, LeavesOutWhatIsNoReport) {
  const std::string valid =
      R"({"tests": [{"name": "size-1", "status": "failed", "extra_data": )"
      R"({"mistakes": ["[crlf]"], "differences": [], "endings": [], )"
      R"("input_bytes": 4}}]})";
  struct Bad {
    std::string text;
    std::string why;
  };
  // Each why starts within the quoted path, at the file's name. Positions are line and column
  // counted from 1: in the first text the stray brace is the 12th character, and in the second the
  // end comes after 12 characters, so at column 13. Of the 100 open brackets the 65th is refused,
  // so 64 levels are still allowed.
  const std::vector<Bad> bad = {
      {"{\"tests\": [}", "eve.json':1:12: not JSON: not a JSON value"},
      {"{\"tests\": []", "eve.json':1:13: not JSON: the document ends early"},
      {"{\"a\": 1}\n{}",
       "eve.json':2:1: not JSON: more after the end of the "
       "document"},
      {std::string(100, '[') + std::string(100, ']'),
       "eve.json':1:65: not JSON: nested too deep"},
      {"[1, 2]",
       "eve.json': not a report of --grade --format=json: it is no "
       "JSON object"},
      {"{\"score\": 1}",
       "eve.json': not a report of --grade --format=json: "
       "the report has no tests of the right kind"},
      {R"({"tests": [{"name": "size-1", "status": "failed"}]})",
       "eve.json': not a report of --grade --format=json: the test size-1 has "
       "no extra_data of the right kind (write the reports with this "
       "version's --grade --format=json)"},
      {R"({"tests": [{"name": "size-1", "status": "ok", "extra_data": {}}]})",
       "eve.json': not a report of --grade --format=json: the test size-1 is "
       "neither passed nor failed"},
      {R"({"tests": [{"name": "x", "status": "failed", "extra_data": )"
       R"({"mistakes": [1], "differences": [], "endings": [], )"
       R"("input_bytes": 4}}]})",
       "eve.json': not a report of --grade --format=json: the test x holds a "
       "value that is no string"},
  };
  // The bad report stands between two good ones, so fay being counted shows that the tally goes on
  // after it.
  for (const Bad& b : bad) {
    const std::string eve = scratch.file("eve.json", b.text);
    const Result r =
        run("", {"--tally", reports[0], eve, scratch.file("fay.json", valid)});
    // Dropping 8 characters, the length of eve.json, leaves the directory, and why puts the name
    // back.
    EXPECT_EQ(r.err,
              "hashprobe: '" + eve.substr(0, eve.size() - 8) + b.why + "\n")
        << b.text;
    EXPECT_EQ(r.status, 1);
    // The bad report's case is not counted: fay's crlf is in size-1.
    EXPECT_TRUE(r.out.starts_with("2 submissions, 0 pass every case\n"))
        << r.out;
    // ana and fay both have [crlf], and the smallest case is ana's refused-size rather than fay's
    // size-1.
    EXPECT_NE(r.out.find("  [crlf]: 2 of 2 submissions, smallest case "
                         "refused-size\n    ana, fay\n"),
              std::string::npos)
        << r.out;
  }
  // With no report left to count, the summary line is still printed, with zeros.
  const Result missing = run("", {"--tally", "nobody.json"});
  EXPECT_EQ(missing.err,
            "hashprobe: cannot open 'nobody.json': No such file or "
            "directory\n");
  EXPECT_EQ(missing.out, "0 submissions, 0 pass every case\n");
  EXPECT_EQ(missing.status, 1);
}

// A usage error gives status 2 and no output, unlike an unreadable report, which gives 1 and a
// tally. a.json need not exist, as the arguments are refused first.
TEST(Tally, UsageErrors) {
  for (const auto& [args, message] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--tally"}, "missing REPORT.json after '--tally'"},
           {{"--tally", "--format=tap", "a.json"},
            "invalid --format 'tap': give text, csv or html"},
           {{"--tally", "--timeout", "3", "a.json"},
            "--tally takes only --format and REPORT.json files"},
           {{"--tally", "--grade", "a.json"},
            "--tally takes only --format and REPORT.json files"}}) {
    const Result r = run("", args);
    EXPECT_EQ(r.err, "hashprobe: " + message +
                         "\nTry 'hashprobe --help' for more information.\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
  }
}

// Names that a spreadsheet or a page would read as more than text. A case's
// name is shown as the reports show it, its quotes escaped.
TEST(Tally, QuotesWhatCsvAndHtmlWouldTakeForTheirOwn) {
  const Scratch scratch;
  const std::string report =
      R"({"tests": [{"name": "a,\"b\"", "status": "failed", "extra_data": )"
      R"({"mistakes": ["[crlf]"], "differences": [{"at": "1:1", "line": )"
      R"("<the listing>"}], "endings": [], "input_bytes": 4}}]})";
  // The submission takes its name from the file, so it is called =cmd, which a spreadsheet would
  // run as a formula. The CSV puts a single quote before it.
  const std::string path = scratch.file("=cmd.json", report);
  // The case a,"b" is first shown with a backslash before each quote; the CSV then doubles each
  // quote and wraps the field in quotes, because it holds a comma and quotes.
  EXPECT_EQ(run("", {"--tally", "--format=csv", path}).out,
            "kind,what,case,count,of,submissions\r\n"
            "mistake,[crlf],\"a,\\\"\"b\\\"\"\",1,1,'=cmd\r\n"
            "unexplained,<the listing>,\"a,\\\"\"b\\\"\"\",1,1,'=cmd\r\n");
  const std::string page = run("", {"--tally", "--format=html", path}).out;
  EXPECT_NE(page.find("<td>&lt;the listing&gt;</td>"), std::string::npos);
  // The escaped form being present is not enough: the raw one must be nowhere on the page.
  EXPECT_EQ(page.find("<the listing>"), std::string::npos);
}

TEST(Json, ReadsValuesAndUndoesEscapes) {
  const JsonValue v = parseJson(
      R"( {"a": [1, -2.5e1, true, false, null], "s": "\"\\\/\b\f\n\r\t",)"
      R"( "u": "\u00e9\ud83d\ude00\ud800x", "e": {}, "n": []} )");
  ASSERT_EQ(v.kind, JsonValue::Kind::object);
  const JsonValue* a = v.member("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 5U);
  EXPECT_EQ(a->items[0].number, 1);
  EXPECT_EQ(a->items[1].number, -25);
  EXPECT_TRUE(a->items[2].boolean);
  // The kind is checked too, since a false flag alone would not show that the value was read as a
  // boolean.
  EXPECT_EQ(a->items[3].kind, JsonValue::Kind::boolean);
  EXPECT_FALSE(a->items[3].boolean);
  EXPECT_EQ(a->items[4].kind, JsonValue::Kind::null);
  EXPECT_EQ(v.member("s")->text, "\"\\/\b\f\n\r\t");
  // A pair of surrogates is one character; a lone one stands for none.
  EXPECT_EQ(v.member("u")->text, "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx");
  EXPECT_EQ(v.member("e")->kind, JsonValue::Kind::object);
  // An absent member gives a null pointer, so a caller must check before using it.
  EXPECT_EQ(v.member("missing"), nullptr);
}

// The numbers are byte offsets from 0, not the columns from 1 of the tally's messages. In 01 the
// zero is a whole number, so the 1 after it is refused at offset 1; a text that ends too early,
// such as 1., is refused at its length, 2.
TEST(Json, RefusesWhatIsNotJson) {
  const std::vector<std::pair<std::string, std::size_t>> bad = {
      {"", 0},        {"01", 1},          {"1.", 2},   {"-", 1},
      {"1e", 2},      {"tru", 0},         {"\"a", 2},  {"\"\x01\"", 1},
      {"\"\\x\"", 2}, {"\"\\u12g4\"", 6}, {"[1,]", 3}, {"{\"a\" 1}", 5},
      {"{1: 2}", 1},  {"[1] x", 4},
  };
  for (const auto& [text, at] : bad) {
    try {
      parseJson(text);
      // Reached only if the text was accepted. It records a failure without throwing, so the
      // remaining texts are still tried.
      ADD_FAILURE() << "parsed: " << text;
    } catch (const JsonError& e) {
      EXPECT_EQ(e.at, at) << text << ": " << e.why;
    }
  }
}

}  // namespace
