// hashprobe: an interactive practice program for hash tables with open
// addressing. It reads a table size, then key words; it stores each word at
// its home bucket or, on a collision, at the first free slot that quadratic
// probing finds, and shows the table after every insertion.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "check/mistakes.h"
#include "dialogue.h"
#include "grade/grade.h"
#include "grade/init.h"
#include "hashing.h"
#include "io/io.h"
#include "io/text.h"
#include "practice/practice.h"
#include "show/explain.h"
#include "show/page.h"
#include "show/style.h"
#include "table.h"
#include "tally/tally.h"

#ifndef HASHPROBE_VERSION
#define HASHPROBE_VERSION "0.0.0"
#endif

namespace {

// The table size as typed. The size is read as `std::cin >> M` reads an int:
// leading whitespace skipped, an optional sign, then decimal digits, the
// first other byte left for the next read; without a digit the read fails.
// Reading it by hand keeps what was typed for the message: the sign and the
// digits, or without a digit the word that stands there. Only a short prefix
// of it is kept, and a word that is no number is read no further than that.
struct TypedSize {
  bool ended = false;  // the input held nothing but whitespace
  std::int32_t M = 0;  // 0 unless a whole number from 1 to 2147483647
  std::string typed;
};

constexpr std::size_t typedBytes = 32;

TypedSize readSize(Input& in) {
  TypedSize size;
  const auto isDigit = [](int c) { return c >= '0' && c <= '9'; };
  const auto keep = [&size](int c) {
    if (size.typed.size() <= typedBytes) {
      size.typed += static_cast<char>(c);
    }
  };

  skipSpace(in);
  if (in.peek() < 0) {
    size.ended = true;
    return size;
  }
  const bool negative = in.peek() == '-';
  if (in.peek() == '+' || in.peek() == '-') {
    keep(in.get());
  }
  // Past 2^31 the value is out of range whatever follows.
  constexpr std::int64_t outOfRange = std::int64_t{1} << 31;
  std::int64_t value = 0;
  bool digits = false;
  while (isDigit(in.peek())) {
    const int digit = in.get() - '0';
    keep('0' + digit);
    digits = true;
    if (value <= outOfRange) {
      value = value * 10 + digit;
    }
  }
  if (!digits) {
    while (in.peek() >= 0 && !isSpace(in.peek()) &&
           size.typed.size() <= typedBytes) {
      keep(in.get());
    }
  }
  if (digits && !negative && value >= 1 && value < outOfRange) {
    size.M = static_cast<std::int32_t>(value);
  }
  return size;
}

// Allocations that fail here throw, so that the message can say what could
// not be had; anywhere else, running out of memory ends the program at once.
class Throwing {
 public:
  Throwing() : saved_(std::set_new_handler(nullptr)) {}
  Throwing(const Throwing&) = delete;
  Throwing& operator=(const Throwing&) = delete;
  ~Throwing() { std::set_new_handler(saved_); }

 private:
  std::new_handler saved_;
};

Table createTable(std::int32_t M) {
  try {
    const Throwing throwing;
    return makeTable(M);
  } catch (const std::bad_alloc&) {
    fail("cannot allocate a table of " + std::to_string(M) +
             (M == 1 ? " slot" : " slots"),
         "out of memory");
  }
}

void storeWord(Dialogue& d, std::int32_t slot) {
  try {
    const Throwing throwing;
    store(d.keys, slot, d.myWord);
  } catch (const std::bad_alloc&) {
    fail("cannot grow the table", "out of memory");
  }
  if (!d.myWord.empty()) {
    d.stored = slot;
  }
}

// Writes the table as one line: every slot's word followed by ", ", a free
// slot by the separator alone. The table is kept as the blocks of that very
// line, and they leave as they are.
void printKeys(const Table& keys, Output& out) {
  out.flush(Piece::listing, listingParts(keys));
}

constexpr std::int32_t noSlot = -1;
constexpr std::int32_t endlessSlot = -2;

// Probes from the taken home slot bucketId for a free slot, writing one
// trace line a probe. Probe n examines (bucketId + n(n + 1) / 2) mod M.
// Returns the free slot, or noSlot once the probe counter reaches the
// limit: after 9999 probes, the last of them never examined.
std::int32_t probeFreeSlot(Dialogue& d, std::int32_t bucketId,
                           const Sides& io) {
  const std::int32_t M = d.M;
  const std::int32_t limit = io.rules.limit(M);
  std::int32_t& collisions = d.collisions;
  collisions = io.rules.startCounter(d);
  std::int32_t newBucketId = bucketId;
  while (!isFree(d.keys, newBucketId)) {
    const std::int32_t offset = io.rules.probe(collisions, M, io.out);
    // Both terms are below M <= 2^31 - 1, so their sum needs 64 bits.
    newBucketId =
        static_cast<std::int32_t>((std::int64_t{bucketId} + offset) % M);
    io.onlooker.probed(d.keys, collisions, offset, newBucketId);
    ++collisions;
    if (collisions == limit) {
      return noSlot;
    }
    if (collisions == endlessProbes) {
      return endlessSlot;
    }
    io.rules.reportProbed(d, bucketId, newBucketId, io.out);
  }
  return newBucketId;
}

}  // namespace

void reportHash(Output& out, std::int32_t bucketId) {
  out << hashReport << bucketId << '\n';
  out.flush(Piece::hash);
}

void reportNothing(Output& /*out*/, std::int32_t /*slot*/) {}

void reportOnce(const Dialogue& /*d*/, std::int32_t /*bucketId*/,
                std::int32_t /*newBucketId*/, Output& /*out*/) {}

float insertionsCounted(const Dialogue& d) {
  return d.bucketsUsed;
}

std::int32_t firstProbe(const Dialogue& /*d*/) {
  return 1;
}

std::optional<Outcome> stopAtLimit(const Dialogue& d, Output& /*out*/) {
  return Outcome{Ending::probeLimit, d.myWord};
}

bool keepsRepeats(const Dialogue& /*d*/, Output& /*out*/, bool /*hashed*/) {
  return false;
}

bool readToken(Input& in, std::string& myWord) {
  skipSpace(in);
  if (in.peek() < 0) {
    return false;
  }
  myWord.clear();
  readWordBytes(in, myWord);
  return true;
}

std::string_view homeOccupant(const Dialogue& d, std::int32_t bucketId) {
  return occupant(d.keys, bucketId);
}

std::int32_t lastBucket(std::int32_t M) {
  return M - 1;
}

std::int32_t sizeRead(std::int32_t M) {
  return M;
}

std::int32_t probeLimitFor(std::int32_t /*M*/) {
  return probeLimit;
}

// The load factor is formed in single precision and written in the default
// form: 1 / 202 gives 0.00495049.
void writeLoadFactor(Output& out, float bucketsUsed, std::int32_t M) {
  out << loadFactorReport << bucketsUsed / static_cast<float>(M) << '\n';
  out.flush(Piece::loadFactor);
}

std::optional<Outcome> startDialogue(Dialogue& d, const Sides& io) {
  Output& out = io.out;
  out << banner << sizePrompt;
  out.flush(Piece::header);
  const TypedSize size = readSize(io.in);
  if (size.ended) {
    return Outcome{Ending::inputEnded, ""};
  }
  if (size.M == 0) {
    return Outcome{Ending::invalidSize, size.typed};
  }
  d.M = io.rules.tableSize(size.M);
  out << rangeReport << io.rules.highestBucket(d.M) << '\n';
  out.flush(Piece::range);
  d.keys = createTable(d.M);
  return std::nullopt;
}

std::optional<Outcome> insertNextWord(Dialogue& d, const Sides& io) {
  Output& out = io.out;
  out << wordPrompt;
  out.flush(Piece::prompt);
  d.previousWord = d.myWord;
  if (!io.rules.readWord(io.in, d.myWord)) {
    return Outcome{Ending::inputEnded, ""};
  }
  if (io.rules.skips(d, out, false)) {
    return std::nullopt;
  }
  const std::int32_t bucketId = io.rules.hash(d.myWord, d.M);
  io.rules.reportHome(out, bucketId);
  // Only a mistaken hash leaves the table, and a program then indexes
  // outside it.
  if (bucketId < 0 || bucketId >= d.M) {
    return Outcome{Ending::crashed, d.myWord};
  }
  io.onlooker.hashed(d.keys, d.myWord, bucketId);
  if (io.rules.skips(d, out, true)) {
    return std::nullopt;
  }

  std::int32_t newBucketId = bucketId;
  if (!isFree(d.keys, bucketId)) {
    out << collisionReport << d.myWord << collidesWith
        << io.rules.named(d, bucketId) << '\n';
    out.flush(Piece::collision);
    newBucketId = probeFreeSlot(d, bucketId, io);
    if (newBucketId == endlessSlot) {
      return Outcome{Ending::endless, d.myWord};
    }
    if (newBucketId == noSlot) {
      io.onlooker.gaveUp(d.keys, bucketId);
      return io.rules.giveUp(d, out);
    }
  }
  io.rules.reportSlot(out, newBucketId);
  storeWord(d, newBucketId);
  d.bucketsUsed += 1;
  printKeys(d.keys, out);
  io.rules.loadFactor(out, io.rules.counted(d), d.M);
  io.onlooker.stored(d.keys, newBucketId, io.rules.counted(d));
  return std::nullopt;
}

Outcome runDialogue(const Sides& io) {
  Dialogue d;
  if (auto ending = startDialogue(d, io)) {
    return *ending;
  }
  for (;;) {
    if (auto ending = insertNextWord(d, io)) {
      return *ending;
    }
  }
}

std::string shownSize(std::string_view typed) {
  if (typed.size() > typedBytes) {
    return visible(typed.substr(0, typedBytes)) + "...";
  }
  return visible(typed);
}

namespace {

// A word in a message, made safe to show, and cut after 80 bytes.
std::string shownWord(std::string_view word) {
  constexpr std::size_t shown = 80;
  if (word.size() > shown) {
    return visible(word.substr(0, shown)) + "...";
  }
  return visible(word);
}

}  // namespace

int finish(const Outcome& outcome, Output& out) {
  switch (outcome.ending) {
    case Ending::inputEnded:
      // One line break ends the open prompt, so that the shell's prompt
      // starts on a line of its own.
      out << '\n';
      out.flush(Piece::end);
      return EXIT_SUCCESS;
    case Ending::invalidSize:
      report({"invalid table size '" + shownSize(outcome.text) + "'",
              "enter a whole number from 1 to 2147483647"});
      return EXIT_FAILURE;
    case Ending::probeLimit:
      report({"cannot insert '" + shownWord(outcome.text) + "'",
              std::string(limitWords) + ": no free slot in 9999 probes"});
      return EXIT_FAILURE;
    case Ending::crashed:
    case Ending::endless:
      break;
  }
  return EXIT_FAILURE;
}

namespace {

constexpr int usageStatus = 2;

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
  if (shown == Shown::page) {
    return explainPage(rules);
  }
  Source source(STDIN_FILENO, "standard input", rules.echo);
  Input in(source);
  FileOutput plain(STDOUT_FILENO);
  BufferedOutput buffered(plain, rules.buffer);
  Output& file = rules.buffer > 0 ? static_cast<Output&>(buffered)
                                  : static_cast<Output&>(plain);
  RewritingOutput rewriting(file, rules.rewrites);
  Output& out = rules.rewrites.empty() ? file : static_cast<Output&>(rewriting);
  if (rules.echo) {
    in.echoTo(&out);
  }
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
  buffered.release();
  return finish(outcome, out);
}

// --practice [--level N] [--seed N] [INPUT].
int practiceSession(const std::vector<std::string_view>& operands,
                    std::optional<std::string_view> level,
                    std::optional<std::string_view> seed, Color color) {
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
  if (seed) {
    if (!operands.empty()) {
      return usageError(
          "--seed draws a session, and INPUT gives one: "
          "give one of them");
    }
    options.seed = practice::parseSeed(*seed);
    if (!options.seed) {
      return usageError("invalid --seed '" + visible(*seed) +
                        "': give a whole number from 0 to "
                        "18446744073709551615");
    }
  }
  if (!operands.empty()) {
    if (operands[0] == "-") {
      return usageError(
          "INPUT cannot be standard input: the answers come from there");
    }
    options.input = std::string(operands[0]);
  }
  return practice::practise(options);
}

int run(const std::vector<std::string_view>& args) {
  bool check = false;
  bool practising = false;
  bool grading = false;
  bool tallying = false;
  Shown shown = Shown::plain;
  Color color = Color::automatic;
  bool options = true;
  std::optional<std::string_view> timeout;
  std::optional<std::string_view> mistakes;
  std::optional<std::string_view> format;
  std::optional<std::string_view> cases;
  std::optional<std::string_view> memory;
  std::optional<std::string_view> writeTo;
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
      if (arg.starts_with(name) && arg.substr(name.size()).starts_with('=')) {
        value = arg.substr(name.size() + 1);
        return true;
      }
      if (arg != name) {
        return false;
      }
      if (i + 1 == args.size()) {
        throw std::string("option '" + std::string(name) +
                          "' requires an argument");
      }
      value = args[++i];
      return true;
    };
    // After PROGRAM, every argument is PROGRAM's own.
    const bool parsed = options && !(grading && !operands.empty());
    if (parsed && arg == "--") {
      options = false;
    } else if (parsed && arg.size() > 1 && arg.front() == '-') {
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
        return usageError("invalid --explain '" + visible(arg.substr(10)) +
                          "': give html, or no value for the working as text");
      } else if (arg == "--color") {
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
        return usageError("unrecognized option '" + std::string(arg) + "'");
      }
    } else {
      operands.push_back(arg);
    }
  }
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
  if (level || seed) {
    return usageError(std::string(level ? "--level" : "--seed") +
                      " goes with --practice");
  }
  if (check && explain) {
    return usageError("--check and --explain cannot be used together");
  }
  if (grading && (check || explain || mistakes || writeTo)) {
    return usageError(std::string("--grade cannot be used with ") +
                      (check     ? "--check"
                       : explain ? "--explain"
                       : writeTo ? "--write-cases"
                                 : "--mistakes: give them to PROGRAM"));
  }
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
    options.program.assign(operands.begin(), operands.end());
    return grade(options);
  }
  if (mistakes && check) {
    return usageError("--mistakes cannot be used with --check");
  }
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
  if (!operands.empty()) {
    return usageError("extra operand '" + std::string(operands[0]) + "'");
  }
  return dialogue(rules, shown, color);
}

}  // namespace

namespace {

int failureStatus = EXIT_FAILURE;

// Out of memory, there may be no room left even for an exception: the
// message is written straight away, and the program ends.
[[noreturn]] void outOfMemory() {
  constexpr std::string_view message =
      "hashprobe: cannot go on: out of memory\n";
  [[maybe_unused]] const ssize_t wrote =
      ::write(STDERR_FILENO, message.data(), message.size());
  std::_Exit(failureStatus);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (grading::isCaseInit(argc, argv)) {
    return grading::caseInit(argc, argv);
  }
  std::set_new_handler(outOfMemory);
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    if (std::string_view(argv[i]) == "--check" ||
        std::string_view(argv[i]) == "--grade") {
      failureStatus = 2;
    }
  }
  try {
    try {
      return run(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (const std::string& problem) {
      return usageError(problem);
    }
  } catch (const Failure& failure) {
    report(failure);
  } catch (const std::bad_alloc&) {
    report({"cannot go on", "out of memory"});
  }
  return EXIT_FAILURE;
}
