// Tests of the styled text and of --color: the escapes where they matter in
// a check report and in the working of --explain, and none where colour is
// off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "show/style.h"

namespace {

namespace fs = std::filesystem;
using namespace harness;

const fs::path checks = fs::path(FIXTURES) / "check";
const fs::path transcripts = fs::path(FIXTURES) / "transcripts";

// The escapes are spelled out here rather than taken from show/style.h, so a changed colour code
// in the program fails these tests. Each styled run is expected to close with this reset before
// the next one opens.
const std::string reset = "\x1b[0m";
const std::string mark = "\x1b[36m";
const std::string differ = "\x1b[1;97;41m";
// Shares bold and the red background (1 and 41) with differ; only the foreground changes, from 97
// to 93, so a mark still stands out inside a differing run.
const std::string differingMark = "\x1b[1;93;41m";
const std::string marker = "\x1b[1;31m";
const std::string tag = "\x1b[1;35m";
const std::string home = "\x1b[1;34m";
const std::string probe = "\x1b[33m";
const std::string found = "\x1b[1;32m";

// The text with every SGR escape taken out.
std::string withoutEscapes(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape byte without a following bracket is kept, so a stray one still shows up when the
    // result is compared with plain output.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      // Lands on the closing m, and the loop's ++i then steps past it: all five bytes of
      // "\x1b[36m" are dropped.
      i = text.find('m', i);
      continue;
    }
    plain += text[i];
  }
  return plain;
}

TEST(Styled, MarksTheEscapesOfVisibleBytes) {
  const Styled shown = visibleStyled("a\tb\r\n\"\xE9", Style::differ);
  EXPECT_EQ(shown.plain(), "a\\tb\\r\\n\\\"\\xE9");
  // The size counts visible characters, not input bytes: the 7 bytes given here become 1 + 2 + 1 +
  // 2 + 2 + 2 + 4 = 14.
  EXPECT_EQ(shown.size(), shown.plain().size());
  // Neighbouring bytes of one style share a single run: the last four bytes all turn into marks,
  // so they sit between one escape and one reset.
  EXPECT_EQ(ansi(shown), differ + "a" + reset + differingMark + "\\t" + reset +
                             differ + "b" + reset + differingMark +
                             "\\r\\n\\\"\\xE9" + reset);
  EXPECT_EQ(html(shown),
            "<span class=\"differ\">a</span><span class=\"differ "
            "mark\">\\t</span><span class=\"differ\">b</span><span "
            "class=\"differ mark\">\\r\\n\\&quot;\\xE9</span>");
}

TEST(Styled, StylesOnlyBracketedTags) {
  struct Case {
    std::string text;
    std::string ansi;
  };
  // A tag needs lower-case letters, digits or hyphens between both brackets. Empty brackets, a
  // capital, a space inside or a missing closing bracket leave the text unstyled.
  const std::vector<Case> cases = {
      {"note [end-of-input]: x",
       "note " + tag + "[end-of-input]" + reset + ": x"},
      {"[a] or [b2]", tag + "[a]" + reset + " or " + tag + "[b2]" + reset},
      {"[] [A] [a b] [x", "[] [A] [a b] [x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const Styled styled = tagged(c.text);
    EXPECT_EQ(ansi(styled), c.ansi) << c.text;
    EXPECT_EQ(styled.plain(), c.text);
  }
}

TEST(Styled, EscapesHtml) {
  Styled text;
  text += "<a & \"b\">";
  // The angle brackets here must come out as entities while those of the surrounding span stay
  // real, so escaping applies to the text and not to the markup.
  text.add(Style::home, "<7>");
  EXPECT_EQ(
      html(text),
      "&lt;a &amp; &quot;b&quot;&gt;<span class=\"home\">&lt;7&gt;</span>");
  // With colour off the characters come back as they were put in, with neither SGR escapes nor
  // HTML entities.
  EXPECT_EQ(rendered(text, false), "<a & \"b\"><7>");
}

// Sets an environment variable for the scope, or unsets it.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      // Copies the old value before setenv or unsetenv runs, since either may invalidate the
      // pointer that getenv returned.
      old_ = old;
    }
    // Null unsets the variable, while "" sets it to an empty value; the colour cases below need
    // both.
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A copy would restore the variable a second time, possibly after a later change, so copying is
  // ruled out.
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  ~Env() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals passed in
  // this file do.
  const char* name_;
  // Empty when the variable was not set at all, which the destructor must tell apart from a
  // variable set to "".
  std::optional<std::string> old_;
};

TEST(Color, AutoColoursOnlyATerminalWithoutNoColorOrDumbTerm) {
  // A pseudo-terminal supplies a real terminal descriptor even when the tests run without one.
  // O_NOCTTY keeps it from becoming the controlling terminal, and grantpt and unlockpt have to
  // come before the other end is opened.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  // A character device but no terminal, so it stands for redirected output.
  const int file = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(file, 0);
  struct Case {
    const char* noColor;
    const char* term;
    int fd;
    bool automatic;
  };
  // Automatic colour needs a terminal, and is turned off by a non-empty NO_COLOR or by TERM=dumb.
  // An empty NO_COLOR or an unset TERM leaves it on.
  const std::vector<Case> cases = {
      {nullptr, "xterm", terminal, true}, {"", "xterm", terminal, true},
      {nullptr, nullptr, terminal, true}, {"1", "xterm", terminal, false},
      {nullptr, "dumb", terminal, false}, {nullptr, "xterm", file, false},
  };
  for (const auto& c : cases) {
    // Both variables are restored at the end of each pass, so no case sees the settings of the one
    // before.
    const Env noColor("NO_COLOR", c.noColor);
    const Env term("TERM", c.term);
    const std::string name =
        std::string("NO_COLOR=") + (c.noColor ? c.noColor : "(unset)") +
        " TERM=" + (c.term ? c.term : "(unset)") +
        (c.fd == terminal ? " at a terminal" : " to a file");
    EXPECT_EQ(colorFor(Color::automatic, c.fd), c.automatic) << name;
    EXPECT_TRUE(colorFor(Color::always, c.fd)) << name;
    EXPECT_FALSE(colorFor(Color::never, c.fd)) << name;
  }
  ::close(file);
  ::close(terminal);
  ::close(master);
  EXPECT_EQ(parseColor("auto"), Color::automatic);
  EXPECT_EQ(parseColor("always"), Color::always);
  EXPECT_EQ(parseColor("never"), Color::never);
  EXPECT_EQ(parseColor("yes"), std::nullopt);
}

TEST(Color, MarksTheDifferingBytesTheWhitespaceTheCaretAndTheTags) {
  struct Case {
    std::string name;
    std::vector<std::string> expected;  // lines of the coloured report
  };
  // The caret's 39 spaces are the 13 columns of "  reference: " plus the 26 of "probing after
  // collision...", which puts it right under the differing space.
  const std::vector<Case> cases = {
      // A missing space: the reference's space differs; line breaks are
      // marks on both sides.
      {"trailing-space",
       {"  reference: probing after collision..." + differ + " " + reset +
            mark + "\\n" + reset + ", , , , , , , cat, act, , " + mark + "\\n" +
            reset,
        "  yours:     probing after collision..." + mark + "\\n" + reset +
            ", , , , , , , cat, act, , " + mark + "\\n" + reset,
        std::string(39, ' ') + marker + "^" + reset,
        "likely cause " + tag + "[trailing-space]" + reset +
            ": a space is missing at the end of \"probing after collision... "
            "\": the dialogue ends it in a space",
        "1 mistake: " + tag + "[trailing-space]" + reset +
            " (from 10:27); with it the reference writes your transcript "
            "byte for byte."}},
      // An extra \r: it differs on your side alone, a mark among differing
      // bytes; the cut window ends in a mark.
      {"crlf",
       {"  reference: Hash Table - Quadratdic (Practice - solved)" + mark +
            "\\n" + reset +
            "Enter an INTEGER SIZE for your hash table (ex: M=10, then 8, "
            "16, 32, etc.): Your hash function will" +
            mark + "..." + reset,
        "  yours:     Hash Table - Quadratdic (Practice - solved)" +
            differingMark + "\\r" + reset + mark + "\\n" + reset +
            "Enter an INTEGER SIZE for your hash table (ex: M=10, then 8, "
            "16, 32, etc.): Your hash function wil" +
            mark + "..." + reset}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> args = {"--check", checks / (c.name + ".in"),
                                           checks / (c.name + ".mine")};
    // The same check runs with and without colour: colour may add escapes, but must change neither
    // the text nor the exit status.
    std::vector<std::string> coloured = args;
    coloured.insert(coloured.begin(), "--color=always");
    const Result r = run("", coloured);
    const Result plain = run("", args);
    EXPECT_EQ(r.status, plain.status) << c.name;
    EXPECT_EQ(withoutEscapes(r.out), plain.out) << c.name;
    for (const std::string& line : c.expected) {
      // The line breaks on both sides make this match a whole line, so extra text or an extra
      // escape at either end fails.
      EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos)
          << c.name << ": no line\n"
          << line << "\nin\n"
          << r.out;
    }
  }
}

// A transcript that ends early: its end differs, and so does all that the
// reference writes on.
TEST(Color, TheTranscriptsEndIsMarked) {
  // The first 10 characters of the header are "Hash Table"; the operand "-" has the transcript
  // read from standard input.
  const Result r = run(header.substr(0, 10),
                       {"--color=always", "--check", checks / "crlf.in", "-"});
  EXPECT_NE(r.out.find("\n  yours:     Hash Table" + differingMark + "<end>" +
                       reset + "\n"),
            std::string::npos)
      << r.out;
  // The text stops inside a run, without a reset, because the differing part goes on. The line
  // break interrupts that run with its own style, and differ then opens again.
  EXPECT_NE(r.out.find("\n  reference: Hash Table" + differ +
                       " - Quadratdic (Practice - solved)" + reset +
                       differingMark + "\\n" + reset + differ + "Enter "),
            std::string::npos)
      << r.out;
}

TEST(Color, MarksTheHomeTheProbesAndTheFreeSlotAfterTheHash) {
  const Result r = run(slurp(transcripts / "collisions.in"),
                       {"--explain", "--color=always"});
  const Result plain = run(slurp(transcripts / "collisions.in"), {"--explain"});
  EXPECT_EQ(withoutEscapes(r.out), plain.out);
  // The words are cat, act, cat in a table of 10. The fold shown is that of act, with its first
  // letter in the lowest byte; both words have home 7. For act, probe 1 finds slot 8 free; for the
  // second cat the same slot holds act, so its colour changes from found to probe.
  const std::vector<std::string> lines = {
      "# fold = 0x00746361 = 7627617; 7627617 mod 10 = " + home + "7" + reset +
          ", the home bucket",
      "# probe 1: offset 1 * 2 / 2 mod 10 = 1; slot (" + home + "7" + reset +
          " + 1) mod 10 = " + found + "8" + reset + " is free",
      "# probe 1: offset 1 * 2 / 2 mod 10 = 1; slot (" + home + "7" + reset +
          " + 1) mod 10 = " + probe + "8" + reset + " holds \"act\"",
      "# stored in slot " + found + "8" + reset +
          "; load factor 2 / 10 = 0.2, a single-precision quotient",
  };
  for (const std::string& line : lines) {
    EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos)
        << line << "\nin\n"
        << r.out;
  }
  // Every coloured line is a working line, and the dialogue is left plain.
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    if (line.find('\x1b') != std::string::npos) {
      // Searching backwards from position 0 can match only at the start of the line, so the result
      // is 0 or npos.
      EXPECT_EQ(line.rfind("# ", 0), 0U) << line;
    }
  }
}

TEST(Color, NeverNoColorAndAFileGiveNoEscapes) {
  const std::string input = slurp(transcripts / "collisions.in");
  // Covers auto and the default away from a terminal, the plain dialogue even under always, and a
  // later --color=never overriding an earlier --color.
  const std::vector<std::vector<std::string>> runs = {
      {"--explain", "--color=never"},
      {"--explain", "--color=auto"},
      {"--explain"},
      {"--color=always"},
      {"--color=always", "--mistakes", "crlf"},
      {"--color", "--check", checks / "crlf.in", checks / "crlf.mine",
       "--color=never"},
      {"--check", checks / "crlf.in", checks / "crlf.mine"},
  };
  for (const auto& args : runs) {
    const Result r = run(input, args);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos)
        << args[0] << " " << args[1];
  }
  // NO_COLOR leaves auto off even where the output is a terminal: here it is
  // a pipe, as autograders give it.
  Launch launch;
  launch.args = {"--explain"};
  launch.input = input;
  launch.out = Stdout::pipe;
  // One mebibyte is far more than this short dialogue writes, so the reader does not leave before
  // the output ends.
  launch.readBeforeClose = std::size_t{1} << 20;
  const Env noColor("NO_COLOR", "1");
  const Result piped = run(launch);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
  // Shows that the working was really written; empty output would pass the escape check too.
  EXPECT_NE(piped.out.find("# fold"), std::string::npos);
}

TEST(Color, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // An equals sign with nothing after it counts as an empty value and is refused, unlike a bare
  // --color.
  const std::vector<Case> cases = {
      {{"--color=yes"}, "invalid --color 'yes': give auto, always or never"},
      {{"--color="}, "invalid --color '': give auto, always or never"},
      {{"--explain=svg"},
       "invalid --explain 'svg': give html, or no value for the working as "
       "text"},
  };
  for (const auto& c : cases) {
    const Result r = run("10 cat", c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.err, "hashprobe: " + c.message +
                         "\nTry 'hashprobe --help' for more information.\n");
    // The input is a valid dialogue, so empty output shows that the options are refused before
    // even the header is written.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
