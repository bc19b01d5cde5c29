/*
 * Runs a practice session over standard input and output. practise picks a source of words, from a
 * file or drawn from a seed, builds a Session on it and hands the steps one by one to a Tutor. The
 * Tutor prints a step's lines, asks the questions that the level admits, reads replies through
 * Answers and enters the judged ones in its account. An Asked value carries the reason for
 * stopping from the prompt loop up to practise, which says how the session ended and closes with
 * the account.
 */
#include "practice/practice.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "io/io.h"
#include "io/text.h"
#include "practice/account.h"
#include "practice/answer.h"
#include "practice/draw.h"
#include "practice/session.h"
#include "show/style.h"

namespace practice {

namespace {

// The learner's answers, a line at a time.
class Answers {
 public:
  Answers() : source_(STDIN_FILENO, "standard input", false), in_(source_) {}

  // The next line without its line break, or nothing at the end of the
  // input. Only the first bytes of a long line are kept.
  std::optional<std::string> line() {
    // Bytes past this length are read and dropped up to the line break, so the tail of a long line
    // is not taken for the next reply.
    constexpr std::size_t kept = 200;
    // Peeking first tells the end of the input from an empty line: the one gives nothing, the
    // other an empty string. A last line without a line break is still returned.
    if (in_.peek() < 0) {
      return std::nullopt;
    }
    std::string text;
    for (int c = in_.get(); c >= 0 && c != '\n'; c = in_.get()) {
      if (text.size() < kept) {
        text += static_cast<char>(c);
      }
    }
    if (!text.empty() && text.back() == '\r') {
      text.pop_back();
    }
    return text;
  }

 private:
  // Declared before in_, which is built on it: members are initialized in the order of their
  // declaration.
  Source source_;
  Input in_;
};

// How a question, and so a step, came out. Anything but answered stops the session.
enum class Asked : std::uint8_t { answered, quit, ended };

// Holds the output by reference, so the output must outlive it. The account is public because
// practise reads the score from it at the end.
class Tutor {
 public:
  Tutor(Output& out, bool color, std::int32_t M, int level)
      : out_(out), color_(color), M_(M), level_(level) {}

  Account account;

  void say(const Styled& line) {
    out_ << rendered(line, color_) << '\n';
    out_.flush(Piece::message);
  }
  void say(std::string_view text) {
    Styled line;
    line += text;
    say(line);
  }

  // The step's items: its questions that the level asks, and in place of
  // the others their working.
  Asked run(const Step& step) {
    for (const Item& item : step.items) {
      if (!item.question) {
        for (const Styled& line : item.lines) {
          say(line);
        }
        continue;
      }
      const Question& q = *item.question;
      // At level 1, for example, a probe question, which belongs to level 2, has its working shown
      // and leaves no entry in the account.
      if (levelOf(q.kind) > level_) {
        showWorking(q);
        continue;
      }
      const Asked asked = ask(q);
      if (asked != Asked::answered) {
        return asked;
      }
    }
    return Asked::answered;
  }

 private:
  void showWorking(const Question& q) {
    for (const Styled& line : q.working) {
      Styled indented;
      indented += "  ";
      indented += line;
      say(indented);
    }
  }

  // Prompts until a reply can be read as an answer. Hints and unreadable replies go round the loop
  // without touching the account, so a question is entered there at most once, right or wrong.
  Asked ask(const Question& q) {
    for (const std::string& line : q.preface) {
      say(line);
    }
    // Both the number of hints given and the index of the next one. Above zero, it also tells the
    // account that the learner had help.
    std::size_t hints = 0;
    for (;;) {
      out_ << q.prompt;
      out_.flush(Piece::prompt);
      const std::optional<std::string> line = typed_.line();
      if (!line) {
        // No Enter ended the prompt's line, so the line break is written here.
        out_ << '\n';
        out_.flush(Piece::end);
        return Asked::ended;
      }
      if (echo_) {
        out_ << visible(*line) << '\n';
        out_.flush(Piece::echo);
      }
      const std::string_view text = trimmed(*line);
      if (text == "?") {
        if (hints == q.hints.size()) {
          say("that was the last hint");
          continue;
        }
        const auto& hint = q.hints[hints++];
        for (std::size_t i = 0; i < hint.size(); ++i) {
          say((i == 0 ? "hint: " : "  ") + hint[i]);
        }
        continue;
      }
      // Tested before readAnswer, so that q leaves the session whatever form of answer the
      // question wants.
      if (text == "q" || text == "Q") {
        return Asked::quit;
      }
      const Read read = readAnswer(q.form, text, M_);
      if (!read.answer) {
        say(read.problem);
        continue;
      }
      const bool right = isRight(q, *read.answer);
      Styled verdict;
      if (right) {
        verdict.add(Style::free, "right");
        verdict += q.confirm.empty() ? "" : ": " + q.confirm;
        say(verdict);
      } else {
        verdict.add(Style::marker, "wrong");
        verdict += ": " + q.right;
        say(verdict);
        showWorking(q);
      }
      account.add(q, *read.answer, right, hints > 0);
      return Asked::answered;
    }
  }

  Output& out_;
  bool color_;
  std::int32_t M_;
  int level_;
  Answers typed_;
  // What is typed is shown again where no terminal echoes it.
  bool echo_ = ::isatty(STDIN_FILENO) != 1;
};

// A file held open for the session.
class Opened {
 public:
  explicit Opened(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) {
      failSystem("cannot open '" + visible(path) + "'");
    }
  }
  // A copy would close the same descriptor a second time.
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<int> parseLevel(std::string_view text) {
  if (text == "1" || text == "2" || text == "3") {
    return text.front() - '0';
  }
  return std::nullopt;
}

// The whole text must be digits: from_chars stops at the x of "12x", short of the end, and such
// text is refused. A number past 64 bits comes back as an error, and signs and leading spaces are
// not accepted.
std::optional<std::uint64_t> parseSeed(std::string_view text) {
  std::uint64_t seed = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), seed);
  if (text.empty() || error != std::errc() ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  return seed;
}

int practise(const Options& options) {
  // Declared before the source, so it is destroyed after it and the descriptor stays open as long
  // as the source exists.
  std::optional<Opened> file;
  std::optional<Source> source;
  std::string from;
  if (options.input) {
    file.emplace(*options.input);
    std::string name(1, '\'');
    name += visible(*options.input);
    name += '\'';
    source.emplace(file->fd(), std::move(name), true);
    from = "the words of " + source->name();
  } else {
    const std::uint64_t seed =
        options.seed ? *options.seed : std::random_device{}();
    source.emplace(drawSession(seed), "the drawn session");
    // A seed picked at random is shown in the opening line too, so the same session can be asked
    // for again.
    from = "seed " + std::to_string(seed);
  }
  Session session(*source);
  FileOutput out(STDOUT_FILENO);
  Tutor tutor(out, colorFor(options.color, STDOUT_FILENO), session.size(),
              options.level);
  const std::int32_t M = session.size();
  tutor.say("practice at level " + std::to_string(options.level) + ", " + from +
            ": a table of " + std::to_string(M) +
            (M == 1 ? " slot" : " slots") + ", 0 to " + std::to_string(M - 1));
  tutor.say(
      "answer each question and press Enter; ? gives a hint, q "
      "ends the session");
  Asked asked = Asked::answered;
  bool last = false;
  bool any = false;
  while (!last) {
    const std::optional<Step> step = session.next();
    if (!step) {
      break;
    }
    any = true;
    tutor.say("");
    asked = tutor.run(*step);
    // Kept apart from asked: a step that ends at the probe limit has already said why the session
    // stops, so no further reason is given below.
    last = step->last;
    if (asked != Asked::answered) {
      break;
    }
  }
  tutor.say("");
  if (asked == Asked::quit) {
    tutor.say("you ended the session");
  } else if (asked == Asked::ended) {
    tutor.say("the input ended");
  } else if (!any) {
    tutor.say("there are no words to practise on");
  } else if (!last) {
    tutor.say("that was the last word");
  }
  tutor.say(tutor.account.score());
  for (const Styled& line : tutor.account.lines()) {
    tutor.say(line);
  }
  // Wrong answers, quitting and the end of the input all count as success.
  return EXIT_SUCCESS;
}

}  // namespace practice
