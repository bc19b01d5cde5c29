// The command line: which of the program's parts runs, with what options,
// and the usage error where they do not go together.
#include "cli/command_line.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/check.h"
#include "check/mistakes.h"
#include "dialogue.h"
#include "grade/grade.h"
#include "io/io.h"
#include "io/text.h"
#include "practice/practice.h"
#include "show/explain.h"
#include "show/page.h"
#include "show/style.h"
#include "tally/tally.h"

#ifndef HASHPROBE_VERSION
// Has to be a string literal when the build defines it: version joins it to its neighbours by
// literal concatenation, which a number or a variable would not allow.
#define HASHPROBE_VERSION "0.0.0"
#endif

namespace cli {

namespace {

constexpr int usageStatus = 2;

// Plain text that nothing ties to the code, so it is changed by hand along with what it describes.
// The 9999 probes, for one, follow from probeLimit being 10000, and the default of 10 seconds for
// --check is set in dispatch.
constexpr std::string_view usage =
    "Usage: hashprobe [OPTION]...\n"
    "  or:  hashprobe --check [--timeout SECONDS] INPUT [TRANSCRIPT]\n"
    "  or:  hashprobe --mistakes TAG[,TAG]... [--explain]\n"
    "  or:  hashprobe --explain=html < INPUT > PAGE.html\n"
    "  or:  hashprobe --grade [OPTION]... PROGRAM [ARG]...\n"
    "  or:  hashprobe --write-cases DIR [--force]\n"
    "  or:  hashprobe --practice [--level N] [--seed N] [INPUT]\n"
    "  or:  hashprobe --tally [--format=FORMAT] REPORT.json...\n"
    "Practise hash tables with open addressing. Asks for a table size, then\n"
    "reads key words from standard input. For each word it reports the home\n"
    "bucket from a folding hash and stores the word there; when that slot is\n"
    "taken it reports the collision and probes with triangular-number\n"
    "offsets, one trace line a probe. After each insertion it prints the\n"
    "whole table on one line, then the load factor.\n"
    "\n"
    "      --check INPUT [TRANSCRIPT]\n"
    "                 compare TRANSCRIPT, what your own program wrote for\n"
    "                 INPUT, with this dialogue, and name the mistakes that\n"
    "                 explain every difference; TRANSCRIPT is standard input\n"
    "                 when it is left out or is -, and so is INPUT when it\n"
    "                 is -\n"
    "      --timeout SECONDS\n"
    "                 with --check, how long to wait for more of a\n"
    "                 transcript that stops coming (default 10); with\n"
    "                 --grade, the wall-clock limit of each case\n"
    "      --grade PROGRAM [ARG]...\n"
    "                 run PROGRAM, with no shell, once per case of a\n"
    "                 suite, and judge each case by the check, its\n"
    "                 standard error and its exit status\n"
    "      --cases DIR\n"
    "                 with --grade, run the NAME.in files of DIR in name\n"
    "                 order instead of the built-in cases\n"
    "      --format=FORMAT\n"
    "                 with --grade, report as text (the default), json\n"
    "                 (Gradescope's results.json), junit, tap or html\n"
    "      --memory BYTES\n"
    "                 with --grade, the memory that PROGRAM and what it\n"
    "                 starts may hold at once, with K, M or G for KiB, MiB\n"
    "                 or GiB: at least 16M (default 1G; 0 for no limit)\n"
    "      --env NAME[=VALUE]\n"
    "                 with --grade, pass PROGRAM the variable NAME as it is\n"
    "                 set here, or set to VALUE; PROGRAM gets only PATH,\n"
    "                 HOME, LANG and TERM otherwise\n"
    "      --write-cases DIR\n"
    "                 write the built-in cases into DIR as NAME.in files\n"
    "      --force    with --write-cases, replace the files already there\n"
    "      --tally REPORT.json...\n"
    "                 read the --grade --format=json reports of a class\n"
    "                 and tell, for each mistake, which submissions show\n"
    "                 it, and what no known mistake explains; --format is\n"
    "                 text (the default), csv or html\n"
    "      --mistakes TAG[,TAG]...\n"
    "                 run the dialogue as a program with these known\n"
    "                 mistakes would, to see what each one looks like\n"
    "      --explain  show the working of every hash and probe, in lines\n"
    "                 that begin with '# '\n"
    "      --explain=html\n"
    "                 write, instead of the dialogue, one HTML page that\n"
    "                 draws the table, the home bucket and the probes of\n"
    "                 every word beside the dialogue\n"
    "      --practice [INPUT]\n"
    "                 work each step by hand: the home buckets, the probes,\n"
    "                 the load factors; every answer is told right or not,\n"
    "                 with the working, and the end names the known mistake\n"
    "                 the wrong answers follow. The size and the words come\n"
    "                 from INPUT, or are drawn; ? asks for a hint, q ends\n"
    "                 the session\n"
    "      --level N  with --practice, 1 asks only the home buckets, 2 the\n"
    "                 probes too (the default), 3 the load factors and the\n"
    "                 probe limit as well\n"
    "      --seed N   with --practice, draw the session of seed N again\n"
    "      --color[=WHEN]\n"
    "                 colour the reports of --check and --grade, the\n"
    "                 working of --explain and --practice: WHEN is auto\n"
    "                 (the default: only at a terminal, and not when\n"
    "                 NO_COLOR is set or TERM is dumb), always (as\n"
    "                 --color alone) or never\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "The dialogue goes on until the input ends (Ctrl-D at a terminal), or\n"
    "until one word finds no free slot within 9999 probes.\n"
    "\n"
    "Exit status:\n"
    " 0  if the input ended and all output was written;\n"
    "    with --check, if the transcript agrees\n"
    " 1  if the size was invalid, a word reached the probe limit, or input,\n"
    "    output or memory failed; with --check, if the transcript differs\n"
    " 2  if the command line was wrong; with --check, if a file could not\n"
    "    be read\n"
    "With --grade: 0 if every case passes, 1 if any fails, 2 if the\n"
    "program cannot be started or the cases cannot be read.\n"
    "With --tally: 1 if a report could not be read.\n";

constexpr std::string_view version =
    "hashprobe " HASHPROBE_VERSION
    "\n"
    "Copyright (C) 2026 the hashprobe developers.\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Writes to standard error, so a redirected report or page stays free of it, and returns the
// status so that a caller can report and leave in one return statement.
int usageError(std::string_view problem) {
  std::cerr << "hashprobe: " << problem
            << "\nTry 'hashprobe --help' for more information.\n";
  return usageStatus;
}

int write(std::string_view text) {
  FileOutput out(STDOUT_FILENO);
  out << text;
  out.flush(Piece::message);
  return EXIT_SUCCESS;
}

// How the dialogue is shown.
enum class Shown : std::uint8_t { plain, explained, page };

// The plain dialogue, or the one of a program with known mistakes.
int dialogue(const Rules& rules, Shown shown, Color color) {
  // The page takes over the whole run: only the rules are passed on, so the colour choice has no
  // effect on it, and none of the streams below are set up.
  if (shown == Shown::page) {
    return explainPage(rules);
  }
  Source source(STDIN_FILENO, "standard input", rules.echo);
  Input in(source);
  // The output is a chain of up to three layers: rewriting, then buffered, then plain. All three
  // objects are built each time, and the references file and out pick the ones in use. With no
  // buffer and no rewrites, out is plain itself; with both, a piece passes through rewriting into
  // buffered and on to plain. Each layer is declared after the one it is built on, so it is also
  // destroyed before it.
  FileOutput plain(STDOUT_FILENO);
  BufferedOutput buffered(plain, rules.buffer);
  // The casts give both arms the common base type; without them the conditional would have two
  // unrelated classes to choose between and would not compile.
  Output& file = rules.buffer > 0 ? static_cast<Output&>(buffered)
                                  : static_cast<Output&>(plain);
  RewritingOutput rewriting(file, rules.rewrites);
  Output& out = rules.rewrites.empty() ? file : static_cast<Output&>(rewriting);
  if (rules.echo) {
    // The echo enters at the top of the chain, so it takes the same way out as the dialogue's own
    // pieces and keeps its place among them.
    in.echoTo(&out);
  }
  // Sides holds a reference to an onlooker, so the plain dialogue needs one too; the hooks of the
  // base class do nothing.
  Onlooker nobody;
  const Outcome outcome =
      shown == Shown::explained
          ? runExplainedDialogue(in, out, rules, colorFor(color, STDOUT_FILENO))
          : runDialogue({in, out, rules, nobody});
  // A program that stops at the probe limit without flushing loses what
  // its buffer holds.
  if (outcome.ending == Ending::probeLimit) {
    buffered.lose();
  }
  // The order matters: what a probe-limit ending loses is dropped before the release, and finish
  // comes last because it still writes to out.
  buffered.release();
  return finish(outcome, out);
}

// --practice [--level N] [--seed N] [INPUT].
int practiceSession(const std::vector<std::string_view>& operands,
                    std::optional<std::string_view> level,
                    std::optional<std::string_view> seed, Color color) {
  // Options not given on the command line keep the values that practice::Options starts with.
  practice::Options options;
  options.color = color;
  if (operands.size() > 1) {
    return usageError("extra operand '" + visible(operands[1]) + "'");
  }
  if (level) {
    const auto parsed = practice::parseLevel(*level);
    if (!parsed) {
      return usageError("invalid --level '" + visible(*level) +
                        "': give 1, 2 or 3");
    }
    options.level = *parsed;
  }
  // A seed and an INPUT would each settle the words, so the clash is refused before the seed is
  // even parsed.
  if (seed) {
    if (!operands.empty()) {
      return usageError(
          "--seed draws a session, and INPUT gives one: "
          "give one of them");
    }
    // The parsed seed goes straight into the option, and an empty result means it was invalid. The
    // upper bound in the message is 2^64 - 1.
    options.seed = practice::parseSeed(*seed);
    if (!options.seed) {
      return usageError("invalid --seed '" + visible(*seed) +
                        "': give a whole number from 0 to "
                        "18446744073709551615");
    }
  }
  // Answers are read from standard input while the session runs, so the words cannot come from
  // there as well.
  if (!operands.empty()) {
    if (operands[0] == "-") {
      return usageError(
          "INPUT cannot be standard input: the answers come from there");
    }
    options.input = std::string(operands[0]);
  }
  return practice::practise(options);
}

// Works in two stages. The loop only records what was given, so most conflicts are found whatever
// the order of the arguments. Then the modes are tried in a fixed order, practice, tally,
// write-cases, grade, check and last the dialogue, and each returns. Checks between them rely on
// the modes already dealt with, so moving a branch can change which combinations are refused and
// which message is told.
int dispatch(const std::vector<std::string_view>& args) {
  bool check = false;
  bool practising = false;
  bool grading = false;
  bool tallying = false;
  Shown shown = Shown::plain;
  Color color = Color::automatic;
  bool options = true;
  // An empty optional means the option was not given, which differs from an empty value:
  // --timeout= is present and goes on to be parsed. When an option is repeated, the last value
  // wins. The views point into the caller's arguments.
  std::optional<std::string_view> timeout;
  std::optional<std::string_view> mistakes;
  std::optional<std::string_view> format;
  std::optional<std::string_view> cases;
  std::optional<std::string_view> memory;
  std::optional<std::string_view> writeTo;
  // Holds only the latest --env, and later tells whether there was one; envs gathers them all in
  // order.
  std::optional<std::string_view> env;
  std::vector<std::string> envs;
  bool force = false;
  std::optional<std::string_view> level;
  std::optional<std::string_view> seed;
  std::vector<std::string_view> operands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // An option that takes a value, as --name VALUE or --name=VALUE.
    const auto valued = [&](std::string_view name,
                            std::optional<std::string_view>& value) {
      // The '=' must follow the name directly: with the name --seed, --seeds=3 leaves s=3 and is
      // no match. For --level=2 the value starts one past the seven characters of the name, which
      // gives 2.
      if (arg.starts_with(name) && arg.substr(name.size()).starts_with('=')) {
        value = arg.substr(name.size() + 1);
        return true;
      }
      if (arg != name) {
        return false;
      }
      // The result only tells match or no match, so a missing value is thrown as a string, which
      // run turns into a usage error.
      if (i + 1 == args.size()) {
        throw std::string("option '" + std::string(name) +
                          "' requires an argument");
      }
      // Advances the loop's own index, captured by reference, so that the value is not read again
      // as an argument. It is taken whatever it looks like: --timeout --check makes --check the
      // value.
      value = args[++i];
      return true;
    };
    // After PROGRAM, every argument is PROGRAM's own.
    const bool parsed = options && !(grading && !operands.empty());
    // Only the first -- is dropped; a later one, or one after PROGRAM, is an operand. A lone - is
    // an operand too, since the option branch asks for more than one character.
    if (parsed && arg == "--") {
      options = false;
    } else if (parsed && arg.size() > 1 && arg.front() == '-') {
      // Help and version act as soon as they are reached: --help --bogus prints the help, while
      // --bogus --help is a usage error.
      if (arg == "--help") {
        return write(usage);
      }
      if (arg == "--version") {
        return write(version);
      }
      if (arg == "--check") {
        check = true;
      } else if (arg == "--grade") {
        grading = true;
      } else if (arg == "--practice") {
        practising = true;
      } else if (arg == "--tally") {
        tallying = true;
      } else if (arg == "--explain" || arg == "--explain=html") {
        shown = arg == "--explain" ? Shown::explained : Shown::page;
      } else if (arg.starts_with("--explain=")) {
        // The prefix --explain= is 10 characters long, so the rest is the value.
        return usageError("invalid --explain '" + visible(arg.substr(10)) +
                          "': give html, or no value for the working as text");
      } else if (arg == "--color") {
        // The value of --color can only be joined with '=', because it may be left out: in --color
        // never, the word never becomes an operand.
        color = Color::always;
      } else if (arg.starts_with("--color=")) {
        const auto when = parseColor(arg.substr(8));
        if (!when) {
          return usageError("invalid --color '" + visible(arg.substr(8)) +
                            "': give auto, always or never");
        }
        color = *when;
      } else if (arg == "--force") {
        force = true;
      } else if (valued("--env", env)) {
        // The name must not be empty, so =x is refused, but NAME= passes and sets an empty value.
        if (env->empty() || env->front() == '=') {
          return usageError("invalid --env '" + visible(*env) +
                            "': give NAME or NAME=VALUE");
        }
        envs.emplace_back(*env);
      } else if (!valued("--timeout", timeout) &&
                 !valued("--mistakes", mistakes) &&
                 !valued("--format", format) && !valued("--cases", cases) &&
                 !valued("--memory", memory) &&
                 !valued("--write-cases", writeTo) &&
                 !valued("--level", level) && !valued("--seed", seed)) {
        // Reached only when none of the names matched; the chain above stops at the first that
        // does, with its value stored.
        return usageError("unrecognized option '" + std::string(arg) + "'");
      }
    } else {
      operands.push_back(arg);
    }
  }
  // True for the text and the page alike, so the conflicts below cover both forms of --explain.
  const bool explain = shown != Shown::plain;
  if (practising) {
    if (check || grading || tallying || explain || mistakes || writeTo ||
        timeout || format || cases || memory) {
      return usageError(
          "--practice goes with no other option but --level, --seed and "
          "--color");
    }
    return practiceSession(operands, level, seed, color);
  }
  // Practice has returned by now, so either option is out of place here; when both are given,
  // --level is named.
  if (level || seed) {
    return usageError(std::string(level ? "--level" : "--seed") +
                      " goes with --practice");
  }
  if (check && explain) {
    return usageError("--check and --explain cannot be used together");
  }
  // Only options before PROGRAM can clash. In --grade hashprobe --mistakes TAG the last two are
  // operands and reach the program, which is what the message for --mistakes advises.
  if (grading && (check || explain || mistakes || writeTo)) {
    return usageError(std::string("--grade cannot be used with ") +
                      (check     ? "--check"
                       : explain ? "--explain"
                       : writeTo ? "--write-cases"
                                 : "--mistakes: give them to PROGRAM"));
  }
  // Comes before the loop that ties --format to --grade, since a tally takes a format of its own,
  // with other names.
  if (tallying) {
    if (check || grading || explain || mistakes || writeTo || timeout ||
        cases || memory) {
      return usageError("--tally takes only --format and REPORT.json files");
    }
    TallyFormat as = TallyFormat::text;
    if (format && !parseTallyFormat(*format, as)) {
      return usageError("invalid --format '" + visible(*format) +
                        "': give text, csv or html");
    }
    if (operands.empty()) {
      return usageError("missing REPORT.json after '--tally'");
    }
    return tally(std::vector<std::string>(operands.begin(), operands.end()),
                 as);
  }
  if (timeout && !check && !grading) {
    return usageError("--timeout goes with --check or --grade");
  }
  // Pointers keep the optionals from being copied into the list. The first misplaced option in
  // this order is the one reported.
  for (const auto& [given, name] :
       {std::pair{&format, "--format"}, std::pair{&cases, "--cases"},
        std::pair{&memory, "--memory"}, std::pair{&env, "--env"}}) {
    if (*given && !grading) {
      return usageError(std::string(name) + " goes with --grade");
    }
  }
  if (force && !writeTo) {
    return usageError("--force goes with --write-cases");
  }
  // The checks above have already refused --grade, --timeout and the options tied to --grade, so
  // only these are left to rule out. An operand is named in preference to a conflicting option.
  if (writeTo) {
    if (check || explain || mistakes || !operands.empty()) {
      return usageError(
          operands.empty()
              ? std::string("--write-cases cannot be used with other options")
              : "extra operand '" + std::string(operands[0]) + "'");
    }
    writeCases(*writeTo, force);
    return EXIT_SUCCESS;
  }
  if (grading) {
    GradeOptions options;
    if (operands.empty()) {
      return usageError("missing PROGRAM after '--grade'");
    }
    // The parsers run only for options that were given; otherwise the defaults of GradeOptions
    // stand.
    if (timeout && !parseSeconds(*timeout, options.timeout)) {
      return usageError("invalid --timeout '" + visible(*timeout) +
                        "': give a number of seconds from 0.1 to 86400");
    }
    if (format && !parseFormat(*format, options.format)) {
      return usageError("invalid --format '" + visible(*format) +
                        "': give text, json, junit, tap or html");
    }
    if (memory && !parseBytes(*memory, options.memory)) {
      return usageError("invalid --memory '" + visible(*memory) +
                        "': give a number of bytes, with K, M or G if you "
                        "like, or 0 for no limit");
    }
    // Zero means no limit and is exempt. The default must pass this test as well, because the
    // message reads memory, which is empty when the option was not given.
    if (options.memory != 0 && options.memory < smallestMemory) {
      return usageError("invalid --memory '" + visible(*memory) +
                        "': a program needs at least 16M; give more, or 0 "
                        "for no limit");
    }
    options.env = std::move(envs);
    if (cases) {
      options.cases = std::string(*cases);
    }
    options.color = color;
    // The first operand is the program and the rest are its arguments, in the order typed.
    options.program.assign(operands.begin(), operands.end());
    return grade(options);
  }
  if (mistakes && check) {
    return usageError("--mistakes cannot be used with --check");
  }
  // Starts as the plain dialogue, since every rule has its default. withMistakes changes the rules
  // in place, and gives a text only when the list of tags is wrong.
  Rules rules;
  if (mistakes) {
    if (const auto wrong = withMistakes(*mistakes, rules)) {
      return usageError(*wrong);
    }
  }
  if (check) {
    if (operands.empty()) {
      return usageError("missing operand after '--check'");
    }
    if (operands.size() > 2) {
      return usageError("extra operand '" + std::string(operands[2]) + "'");
    }
    // With INPUT alone the transcript comes from standard input, so --check - asks for it twice
    // and is refused below, while --check - FILE is accepted.
    const std::string_view transcript =
        operands.size() == 2 ? operands[1] : "-";
    if (operands[0] == "-" && transcript == "-") {
      return usageError("INPUT and TRANSCRIPT cannot both be standard input");
    }
    double seconds = 10;
    if (timeout && !parseSeconds(*timeout, seconds)) {
      return usageError("invalid --timeout '" + visible(*timeout) +
                        "': give a number of seconds from 0.1 to 86400");
    }
    return checkTranscript(operands[0], transcript, seconds, color);
  }
  // The dialogue reads its words from standard input only, so it has no use for an operand.
  if (!operands.empty()) {
    return usageError("extra operand '" + std::string(operands[0]) + "'");
  }
  return dialogue(rules, shown, color);
}

}  // namespace

// Only the string thrown for a missing option value is caught here; exceptions of other types pass
// on to the caller.
int run(const std::vector<std::string_view>& args) {
  try {
    return dispatch(args);
  } catch (const std::string& problem) {
    return usageError(problem);
  }
}

}  // namespace cli
