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

#include "cli/command_line.h"
#include "dialogue.h"
#include "grade/init.h"
#include "grade/reaper.h"
#include "hashing.h"
#include "io/io.h"
#include "io/text.h"
#include "table.h"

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

void storeWord(Dialogue& d, std::int32_t slot, const Rules& rules) {
  try {
    const Throwing throwing;
    rules.store(d.keys, slot, d.myWord);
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
  return Outcome{Ending::probeLimit, std::string(d.myWord)};
}

bool keepsRepeats(const Dialogue& /*d*/, Output& /*out*/, bool /*hashed*/) {
  return false;
}

void storeInSlot(Table& keys, std::int32_t slot, const Word& word) {
  store(keys, slot, word);
}

bool readToken(Input& in, Word& myWord) {
  skipSpace(in);
  if (in.peek() < 0) {
    return false;
  }
  myWord = in.readWord();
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
    return Outcome{Ending::crashed, std::string(d.myWord)};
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
      return Outcome{Ending::endless, std::string(d.myWord)};
    }
    if (newBucketId == noSlot) {
      io.onlooker.gaveUp(d.keys, bucketId);
      return io.rules.giveUp(d, out);
    }
  }
  io.rules.reportSlot(out, newBucketId);
  storeWord(d, newBucketId, io.rules);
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

int failureStatus = EXIT_FAILURE;

// Out of memory, there may be no room left even for an exception: the
// message is written straight away, and the program ends.
[[noreturn]] void outOfMemory() {
  grading::endCase();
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
    return cli::run(std::vector<std::string_view>(argv + 1, argv + argc));
  } catch (const Failure& failure) {
    report(failure);
  } catch (const std::bad_alloc&) {
    report({"cannot go on", "out of memory"});
  }
  return EXIT_FAILURE;
}
