// hashprobe: an interactive practice program for hash tables with open
// addressing. It reads a table size, then key words; it stores each word at
// its home bucket or, on a collision, at the first free slot that quadratic
// probing finds, and shows the table after every insertion.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <istream>
#include <locale>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "dialogue.h"
#include "explain.h"
#include "hashing.h"
#include "table.h"

#ifndef HASHPROBE_VERSION
#define HASHPROBE_VERSION "0.0.0"
#endif

void fail(std::string what, std::string why) {
  throw Failure{std::move(what), std::move(why)};
}

void failSystem(std::string what) {
  fail(std::move(what), errno != 0 ? std::strerror(errno) : "unknown error");
}

void report(const Failure& failure) {
  std::cerr << "hashprobe: " << failure.what << ": " << failure.why << '\n';
}

namespace {

// The stream keeps its failure, so the write that failed is the last system
// call made before this check, and errno still tells why.
void checkOutput() {
  if (!std::cout) {
    failSystem("cannot write standard output");
  }
}

void checkInput() {
  if (std::cin.bad()) {
    failSystem("cannot read standard input");
  }
}

}  // namespace

void flushOutput() {
  std::cout.flush();
  checkOutput();
}

namespace {

// The table size as typed. The size is read as `std::cin >> M` reads an int:
// leading whitespace skipped, an optional sign, then decimal digits, the
// first other byte left for the next read; without a digit the read fails.
// Reading it by hand keeps what was typed for the message, which is the
// sign and the digits, or without a digit the rest of the word on its line.
struct TypedSize {
  bool ended = false;  // the input held nothing but whitespace
  std::int32_t M = 0;  // 0 unless a whole number from 1 to 2147483647
  std::string typed;
};

TypedSize readSize() {
  TypedSize size;
  std::istream& in = std::cin;
  const auto next = [&in] { return in.peek(); };
  const auto isDigit = [](int c) { return c >= '0' && c <= '9'; };
  const auto isSpace = [&in](int c) {
    return std::isspace(static_cast<char>(c), in.getloc());
  };
  constexpr int end = std::istream::traits_type::eof();

  in >> std::ws;
  if (next() == end) {
    checkInput();
    size.ended = true;
    return size;
  }
  const bool negative = next() == '-';
  if (next() == '+' || next() == '-') {
    size.typed += static_cast<char>(in.get());
  }
  // Past 2^31 the value is out of range whatever follows.
  constexpr std::int64_t outOfRange = std::int64_t{1} << 31;
  std::int64_t value = 0;
  bool digits = false;
  while (isDigit(next())) {
    const int digit = in.get() - '0';
    size.typed += static_cast<char>('0' + digit);
    digits = true;
    if (value <= outOfRange) {
      value = value * 10 + digit;
    }
  }
  if (!digits) {
    while (next() != end && !isSpace(next())) {
      size.typed += static_cast<char>(in.get());
    }
  }
  checkInput();
  if (digits && !negative && value >= 1 && value < outOfRange) {
    size.M = static_cast<std::int32_t>(value);
  }
  return size;
}

bool readWord(std::string& myWord) {
  if (std::cin >> myWord) {
    return true;
  }
  checkInput();
  return false;
}

Table createTable(std::int32_t M) {
  try {
    return makeTable(M);
  } catch (const std::bad_alloc&) {
    fail("cannot allocate a table of " + std::to_string(M) + " slots",
         "out of memory");
  }
}

void storeWord(Table& keys, std::int32_t slot, const std::string& myWord) {
  try {
    store(keys, slot, myWord);
  } catch (const std::bad_alloc&) {
    fail("cannot grow the table", "out of memory");
  }
}

// Writes the table as one line: every slot's word followed by ", ", a free
// slot by the separator alone. The table is kept as that very line.
void printKeys(const Table& keys) {
  std::cout.write(keys.line.data(),
                  static_cast<std::streamsize>(keys.line.size()));
  flushOutput();
}

constexpr std::int32_t noSlot = -1;

// Probes from the taken home slot bucketId for a free slot, writing one
// trace line a probe. Probe n examines (bucketId + n(n + 1) / 2) mod M.
// Returns the free slot, or noSlot once the probe counter reaches
// probeLimit: after 9999 probes, the last of them never examined.
std::int32_t probeFreeSlot(const Table& keys, std::int32_t bucketId,
                           Onlooker& onlooker) {
  const std::int32_t M = keys.M;
  std::int32_t newBucketId = bucketId;
  std::int32_t collisions = 1;
  while (!isFree(keys, newBucketId)) {
    const std::int32_t offset = quadraticProbing(collisions, M);
    checkOutput();
    // Both terms are below M <= 2^31 - 1, so their sum needs 64 bits.
    newBucketId =
        static_cast<std::int32_t>((std::int64_t{bucketId} + offset) % M);
    onlooker.probed(keys, collisions, offset, newBucketId);
    ++collisions;
    if (collisions == probeLimit) {
      return noSlot;
    }
  }
  return newBucketId;
}

}  // namespace

Outcome runDialogue(Onlooker& onlooker) {
  std::cout << banner << sizePrompt;
  flushOutput();
  const TypedSize size = readSize();
  if (size.ended) {
    return {Ending::inputEnded, ""};
  }
  if (size.M == 0) {
    return {Ending::invalidSize, size.typed};
  }
  const std::int32_t M = size.M;
  std::cout << rangeReport << M - 1 << '\n';
  flushOutput();

  Table keys = createTable(M);
  float bucketsUsed = 0;
  std::string myWord;
  for (;;) {
    std::cout << wordPrompt;
    flushOutput();
    if (!readWord(myWord)) {
      return {Ending::inputEnded, ""};
    }
    const std::int32_t bucketId = myHash(myWord, M);
    std::cout << hashReport << bucketId << '\n';
    flushOutput();
    onlooker.hashed(keys, myWord, bucketId);

    std::int32_t newBucketId = bucketId;
    if (!isFree(keys, bucketId)) {
      std::cout << collisionReport << myWord << collidesWith
                << occupant(keys, bucketId) << '\n';
      flushOutput();
      newBucketId = probeFreeSlot(keys, bucketId, onlooker);
      if (newBucketId == noSlot) {
        onlooker.gaveUp(keys, bucketId);
        return {Ending::probeLimit, myWord};
      }
    }
    storeWord(keys, newBucketId, myWord);
    bucketsUsed += 1;
    printKeys(keys);
    std::cout << loadFactorReport << bucketsUsed / static_cast<float>(M)
              << '\n';
    flushOutput();
    onlooker.stored(keys, newBucketId, bucketsUsed);
  }
}

int finish(const Outcome& outcome) {
  switch (outcome.ending) {
    case Ending::inputEnded:
      // One line break ends the open prompt, so that the shell's prompt
      // starts on a line of its own.
      std::cout << '\n';
      flushOutput();
      return EXIT_SUCCESS;
    case Ending::invalidSize:
      report({"invalid table size '" + outcome.text + "'",
              "enter a whole number from 1 to 2147483647"});
      return EXIT_FAILURE;
    case Ending::probeLimit:
      report({"cannot insert '" + outcome.text + "'",
              "Abort infinite loop in hash table: no free slot in 9999 "
              "probes"});
      return EXIT_FAILURE;
  }
  return EXIT_FAILURE;
}

namespace {

constexpr int usageStatus = 2;

constexpr std::string_view usage =
    "Usage: hashprobe [OPTION]...\n"
    "  or:  hashprobe --check INPUT [TRANSCRIPT]\n"
    "Practise hash tables with open addressing. Asks for a table size, then\n"
    "reads key words from standard input. For each word it reports the home\n"
    "bucket from a folding hash and stores the word there; when that slot is\n"
    "taken it reports the collision and probes with triangular-number\n"
    "offsets, one trace line a probe. After each insertion it prints the\n"
    "whole table on one line, then the load factor.\n"
    "\n"
    "      --check INPUT [TRANSCRIPT]\n"
    "                 compare TRANSCRIPT, what your own program wrote for\n"
    "                 INPUT, with this dialogue, and name the likely mistake\n"
    "                 where the two part; TRANSCRIPT is standard input when\n"
    "                 it is left out or is -\n"
    "      --explain  show the working of every hash and probe, in lines\n"
    "                 that begin with '# '\n"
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
    "    be read\n";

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
  std::cout << text;
  flushOutput();
  return EXIT_SUCCESS;
}

int run(const std::vector<std::string_view>& args) {
  bool check = false;
  bool explain = false;
  bool options = true;
  std::vector<std::string_view> operands;
  for (const std::string_view arg : args) {
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg.front() == '-') {
      if (arg == "--help") {
        return write(usage);
      }
      if (arg == "--version") {
        return write(version);
      }
      if (arg == "--check") {
        check = true;
      } else if (arg == "--explain") {
        explain = true;
      } else {
        return usageError("unrecognized option '" + std::string(arg) + "'");
      }
    } else {
      operands.push_back(arg);
    }
  }
  if (check && explain) {
    return usageError("--check and --explain cannot be used together");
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
    return checkTranscript(operands[0], transcript);
  }
  if (!operands.empty()) {
    return usageError("extra operand '" + std::string(operands[0]) + "'");
  }
  if (explain) {
    return finish(runExplainedDialogue());
  }
  Onlooker nobody;
  return finish(runDialogue(nobody));
}

}  // namespace

int main(int argc, char* argv[]) {
  std::ios_base::sync_with_stdio(false);
  std::cin.tie(nullptr);
  try {
    return run(std::vector<std::string_view>(argv + 1, argv + argc));
  } catch (const Failure& failure) {
    report(failure);
  } catch (const std::bad_alloc&) {
    report({"cannot go on", "out of memory"});
  }
  return EXIT_FAILURE;
}
