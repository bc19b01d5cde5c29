// The console dialogue, as main.cpp runs it, and what --check and --explain
// need of it.
#ifndef HASHPROBE_DIALOGUE_H
#define HASHPROBE_DIALOGUE_H

#include <cstdint>
#include <string>
#include <string_view>

#include "table.h"

// The dialogue's own texts. "Quadratdic" is the banner's own spelling.
inline constexpr std::string_view banner =
    "Hash Table - Quadratdic (Practice - solved)\n";
inline constexpr std::string_view sizePrompt =
    "Enter an INTEGER SIZE for your hash table "
    "(ex: M=10, then 8, 16, 32, etc.): ";
inline constexpr std::string_view rangeReport =
    "Your hash function will create values from zero to ";
inline constexpr std::string_view wordPrompt = "\nEnter a key word to insert: ";
inline constexpr std::string_view hashReport = "Your key word hashed to ";
inline constexpr std::string_view collisionReport = "COLLISION - ";
inline constexpr std::string_view collidesWith = " collides with ";
inline constexpr std::string_view loadFactorReport = "Table load factor = ";

// One insertion gives up when its probe counter reaches this number: after
// 9999 trace lines, before the slot of the 9999th offset is examined.
inline constexpr std::int32_t probeLimit = 10000;

// What the dialogue tells an onlooker as it goes. Each hook is called right
// after the line it concerns has been written and flushed: --explain shows
// the working there, and --check keeps what a diagnosis needs. The plain
// dialogue's onlooker does nothing.
struct Onlooker {
  Onlooker() = default;
  Onlooker(const Onlooker&) = delete;
  Onlooker& operator=(const Onlooker&) = delete;
  virtual ~Onlooker() = default;

  // After the hash report; keys is still the table before myWord is stored.
  virtual void hashed(const Table& /*keys*/, std::string_view /*myWord*/,
                      std::int32_t /*bucketId*/) {}
  // After the trace line of probe `collisions`, which chose newBucketId.
  virtual void probed(const Table& /*keys*/, std::int32_t /*collisions*/,
                      std::int32_t /*offset*/, std::int32_t /*newBucketId*/) {}
  // After the load factor line of a word stored in the slot.
  virtual void stored(const Table& /*keys*/, std::int32_t /*slot*/,
                      float /*bucketsUsed*/) {}
  // After the last trace line of a word that found no free slot.
  virtual void gaveUp(const Table& /*keys*/, std::int32_t /*bucketId*/) {}
};

// How the dialogue ended.
enum class Ending { inputEnded, invalidSize, probeLimit };

struct Outcome {
  Ending ending = Ending::inputEnded;
  // The size as typed (invalidSize), or the word that found no slot
  // (probeLimit).
  std::string text;
};

// Runs the dialogue on standard input and output, up to its end; what comes
// after (the last line break, the message) is finish's.
Outcome runDialogue(Onlooker& onlooker);

// Ends the dialogue as the plain program does, and gives its exit status.
int finish(const Outcome& outcome);

// An input or output failure, reported as "hashprobe: what: why".
struct Failure {
  std::string what;
  std::string why;
};

// Ends the program with the failure: main reports it, and exits with status
// 1 (2 under --check).
[[noreturn]] void fail(std::string what, std::string why);

// The same, with the reason of the system call that just failed.
[[noreturn]] void failSystem(std::string what);

// Writes "hashprobe: what: why" on standard error.
void report(const Failure& failure);

// Flushes standard output, and fails if anything written to it was lost.
void flushOutput();

#endif  // HASHPROBE_DIALOGUE_H
