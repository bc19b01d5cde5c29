// End-to-end tests of --explain=html: the page carries the plain dialogue
// step by step, marks the slots each step touches, says why a search gave
// up as the text --explain does, and stays small for a large table. Its
// validity and its script are tested in page_tidy.sh and page_chromium.sh.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using namespace harness;

const fs::path transcripts = fs::path(FIXTURES) / "transcripts";

// The text between `open` and `close` after `from`, or "" without them.
std::string between(const std::string& text, const std::string& open,
                    const std::string& close, std::size_t from = 0) {
  const std::size_t start = text.find(open, from);
  if (start == std::string::npos) {
    return "";
  }
  const std::size_t end = text.find(close, start + open.size());
  return text.substr(start + open.size(), end - start - open.size());
}

// HTML text without its tags, its entities read.
std::string textOf(const std::string& html) {
  std::string text;
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') {
      i = html.find('>', i);
      continue;
    }
    if (html[i] == '&') {
      const std::size_t end = html.find(';', i);
      const std::string entity = html.substr(i, end + 1 - i);
      text += entity == "&lt;"     ? "<"
              : entity == "&gt;"   ? ">"
              : entity == "&amp;"  ? "&"
              : entity == "&quot;" ? "\""
                                   : "?";
      i = end;
      continue;
    }
    text += html[i];
  }
  return text;
}

// The page's steps, each its <section>.
std::vector<std::string> steps(const std::string& page) {
  std::vector<std::string> found;
  const std::string open = "<section class=\"step\"";
  for (std::size_t at = page.find(open); at != std::string::npos;
       at = page.find(open, at + 1)) {
    found.push_back(page.substr(at, page.find("</section>", at) - at));
  }
  return found;
}

// The dialogue of a step as a browser reads it: the line break that opens
// a <pre> is not part of its text.
std::string dialogueOf(const std::string& step) {
  std::string pre = between(step, "<pre class=\"dialogue\">", "</pre>");
  if (pre.starts_with('\n')) {
    pre.erase(0, 1);
  }
  return textOf(pre);
}

std::string slotClass(const std::string& step, std::int32_t slot) {
  const std::string attribute = "\" data-slot=\"" + std::to_string(slot) + "\"";
  const std::size_t at = step.find(attribute);
  if (at == std::string::npos) {
    return "";
  }
  const std::size_t open = step.rfind("class=\"", at) + 7;
  return step.substr(open, at - open);
}

TEST(Page, CarriesThePlainDialogueStepByStep) {
  const std::vector<std::string> inputs = {
      slurp(transcripts / "collisions.in"),
      slurp(transcripts / "fill8.in"),
      slurp(transcripts / "limit3.in").substr(0, 5),
      slurp(transcripts / "size-refused.in"),
      "",
      "10 a<b &c \"d\"",
  };
  for (const auto& input : inputs) {
    const Result plain = run(input);
    const Result page = run(input, {"--explain=html"});
    EXPECT_EQ(page.status, plain.status) << input;
    EXPECT_EQ(page.err, plain.err) << input;
    EXPECT_EQ(page.out.rfind("<!DOCTYPE html>\n", 0), 0U) << input;
    EXPECT_TRUE(page.out.ends_with("</html>\n")) << input;
    std::string dialogue;
    for (const std::string& step : steps(page.out)) {
      dialogue += dialogueOf(step);
    }
    EXPECT_TRUE(dialogue == plain.out) << input << "\n" << dialogue;
  }
}

TEST(Page, NeedsNothingFromTheNetwork) {
  const std::string page =
      run(slurp(transcripts / "collisions.in"), {"--explain=html"}).out;
  for (const std::string outside :
       {"<link", " src=", "href=", "@import", "//"}) {
    std::string rest = page;
    // The one address is the SVG namespace, which is a name.
    for (std::size_t at = rest.find("http://www.w3.org/2000/svg");
         at != std::string::npos;
         at = rest.find("http://www.w3.org/2000/svg")) {
      rest.erase(at, 26);
    }
    EXPECT_EQ(rest.find(outside), std::string::npos) << outside;
  }
}

// The worked example: cat at home in 7, act probed to 8, cat again probed
// twice to 0.
TEST(Page, MarksTheHomeTheProbesAndTheSlotFound) {
  const Result r =
      run(slurp(transcripts / "collisions.in"), {"--explain=html"});
  const std::vector<std::string> s = steps(r.out);
  ASSERT_EQ(s.size(), 5U);
  EXPECT_NE(s[0].find("<h2>the start</h2>"), std::string::npos);
  EXPECT_NE(s[4].find("<h2>the end of the input</h2>"), std::string::npos);
  struct Slot {
    std::size_t step;
    std::int32_t slot;
    std::string kind;
  };
  for (const Slot& c : std::vector<Slot>{
           {1, 7, "slot taken home stored"},
           {1, 8, "slot free"},
           {2, 7, "slot taken home"},
           {2, 8, "slot taken stored"},
           {3, 7, "slot taken home"},
           {3, 8, "slot taken probed"},
           {3, 0, "slot taken stored"},
           {3, 9, "slot free"},
       }) {
    EXPECT_EQ(slotClass(s[c.step], c.slot), c.kind)
        << "step " << c.step + 1 << ", slot " << c.slot;
  }
  const std::string& third = s[3];
  EXPECT_NE(third.find("<g class=\"arc taken\" data-probes=\"1\">"),
            std::string::npos);
  EXPECT_NE(third.find(">1: +1</text>"), std::string::npos);
  EXPECT_NE(third.find("<g class=\"arc free\" data-probes=\"2\">"),
            std::string::npos);
  EXPECT_NE(third.find(">2: +3</text>"), std::string::npos);
  EXPECT_EQ(s[1].find("class=\"arc"), std::string::npos);
  EXPECT_NE(third.find("<tr><td>2</td><td>0x74</td><td>0x00000074</td>"
                       "<td>&lt;&lt; 16</td><td>0x00740000</td>"
                       "<td>0x00746163</td></tr>"),
            std::string::npos);
  EXPECT_NE(third.find("7627107 mod 10 = <span class=\"home\">7</span>"),
            std::string::npos);
  EXPECT_NE(third.find("stored in slot <span class=\"free\">0</span>; load "
                       "factor 3 / 10 = 0.3"),
            std::string::npos);
  // Every page's marks have names of their own.
  EXPECT_NE(third.find("id=\"head-4\""), std::string::npos);
  EXPECT_EQ(r.out.find("id=\"head-4\""), r.out.rfind("id=\"head-4\""));
}

// The facts of the probe limit are those of the text --explain.
TEST(Page, SaysWhyTheSearchGaveUpAndShowsTheSlotsNeverReached) {
  struct Case {
    std::string input;
    std::vector<std::int32_t> unreachable;
  };
  const std::vector<Case> cases = {
      {slurp(transcripts / "limit3.in"), {2}},
      {"10 a b P R S U k", {1, 4, 6, 9}},
      {"1 x y", {}},
  };
  for (const auto& c : cases) {
    const Result text = run(c.input, {"--explain"});
    std::vector<std::string> reasons;
    std::istringstream lines(
        text.out.substr(text.out.find("# no free slot in 9999 probes")));
    for (std::string line; std::getline(lines, line);) {
      reasons.push_back("<li>" + line.substr(2) + "</li>");
    }
    const Result r = run(c.input, {"--explain=html"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, text.err);
    const std::string last = steps(r.out).back();
    std::string expected = "<ul class=\"reasons\">\n";
    for (const std::string& reason : reasons) {
      expected += reason + "\n";
    }
    EXPECT_NE(last.find(expected + "</ul>"), std::string::npos)
        << c.input << "\n"
        << last;
    for (const std::int32_t slot : c.unreachable) {
      EXPECT_EQ(slotClass(last, slot), "slot free unreachable")
          << c.input << ", slot " << slot;
    }
    EXPECT_NE(last.find("<g class=\"arc unexamined\" data-probes=\"9999\">"),
              std::string::npos)
        << c.input;
  }
  // 9999 trace lines are shown by their first five.
  const std::string last =
      steps(run(slurp(transcripts / "limit3.in"), {"--explain=html"}).out)
          .back();
  EXPECT_EQ(dialogueOf(last),
            "\nEnter a key word to insert: Your key word hashed to 0\n"
            "COLLISION - c collides with c\n" +
                repeat(trace, 5) +
                "\xE2\x80\xA6 9994 more trace lines \xE2\x80\xA6\n");
  EXPECT_NE(last.find("\xE2\x80\xA6 probes 13 to 9998 not drawn"),
            std::string::npos);
}

// A table of 10^5 slots is shown as windows around what each step touches,
// the gaps counted, and its long listing lines by their ends.
TEST(Page, ALargeTableStaysSmall) {
  const std::int32_t M = 100000;
  const Result r = run("100000 cat act cat tac a b c d", {"--explain=html"});
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(r.out.size(), 64U * 1024) << "bytes";
  const std::vector<std::string> s = steps(r.out);
  ASSERT_EQ(s.size(), 10U);
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    // The slots shown and the slots left out add up to the table.
    std::int64_t slots = 0;
    for (std::size_t at = s[i].find("data-slot="); at != std::string::npos;
         at = s[i].find("data-slot=", at + 1)) {
      ++slots;
    }
    for (std::size_t at = s[i].find("<g class=\"gap\"><title>slots ");
         at != std::string::npos;
         at = s[i].find("<g class=\"gap\"><title>slots ", at + 1)) {
      const std::string range = between(s[i], "slots ", " not shown", at);
      const std::int64_t first = std::stoll(range);
      const std::int64_t last =
          std::stoll(range.substr(range.find(" to ") + 4));
      slots += last - first + 1;
    }
    EXPECT_EQ(slots, M) << "step " << i + 1;
    EXPECT_NE(dialogueOf(s[i]).find(" bytes not shown "), std::string::npos);
  }
  EXPECT_EQ(slotClass(s[1], 7627107 % M), "slot taken home stored");
}

// Under known mistakes the page draws that program's dialogue, its bytes
// that are no text marked.
TEST(Page, DrawsAProgramWithMistakes) {
  const std::string input = slurp(transcripts / "collisions.in");
  const Result r = run(input, {"--mistakes", "crlf", "--explain=html"});
  const Result plain = run(input, {"--mistakes", "crlf"});
  EXPECT_EQ(r.status, plain.status);
  EXPECT_NE(
      r.out.find("Table load factor = 0.1<span class=\"mark\">\\r</span>"),
      std::string::npos);
}

// Whole pages, byte for byte, for a few inputs: the worked example, the
// probe limit at size 3, a large table, words of bytes that are no UTF-8,
// one long, and one word in one slot. After a change meant to show, each is
// made again with hashprobe --explain=html < tests/pages/NAME.in >
// tests/pages/NAME.html.
TEST(Page, WholePagesAsWritten) {
  const fs::path pages = fs::path(FIXTURES) / "pages";
  for (const std::string name :
       {"worked-example", "probe-limit", "large-table", "bytes", "one-slot"}) {
    const Result r = run(slurp(pages / (name + ".in")), {"--explain=html"});
    EXPECT_EQ(r.out, slurp(pages / (name + ".html"))) << name;
  }
}

}  // namespace
