// The console dialogue, as main.cpp runs it, the rules it runs on, and what
// --check and --explain need of it.
#ifndef HASHPROBE_DIALOGUE_H
#define HASHPROBE_DIALOGUE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hashing.h"
#include "io/io.h"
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
// The words that the probe-limit message carries.
inline constexpr std::string_view limitWords =
    "Abort infinite loop in hash table";

// One insertion gives up when its probe counter reaches this number: after
// 9999 trace lines, before the slot of the 9999th offset is examined.
inline constexpr std::int32_t probeLimit = 10000;

// What the driver owns: the table and its counters, and the word in hand.
struct Dialogue {
  std::int32_t M = 0;
  Table keys;
  float bucketsUsed = 0;
  Word myWord;
  Word previousWord;
  // The probe counter. The dialogue starts it afresh for every word; a
  // program that never resets it carries it from word to word.
  std::int32_t collisions = 1;
  std::int32_t stored = -1;  // the slot of the last word stored
};

// How the dialogue ended.
enum class Ending {
  inputEnded,
  invalidSize,
  probeLimit,
  // Only under a mistaken rule: a home bucket outside the table, which a
  // program then indexes with; or a search that never gives up, stopped
  // after `endlessProbes` probes.
  crashed,
  endless,
};

inline constexpr std::int32_t endlessProbes = 40000;

struct Outcome {
  Ending ending = Ending::inputEnded;
  // The size as typed (invalidSize), or the word that found no slot
  // (probeLimit).
  std::string text;
};

// ---------------------------------------------------------------------------
// The rules the dialogue runs on. Each is one of the solved exercise's own
// steps: how a word is read, hashed, probed and stored, and how the table
// and its load factor are written. A program with a known mistake is this
// dialogue with one rule replaced; the catalogue of mistakes holds the
// replacements.

bool readToken(Input& in, Word& myWord);
// The word goes in its slot of the table.
void storeInSlot(Table& keys, std::int32_t slot, const Word& word);
std::string_view homeOccupant(const Dialogue& d, std::int32_t bucketId);
std::int32_t lastBucket(std::int32_t M);
// The table has the size read.
std::int32_t sizeRead(std::int32_t M);
std::int32_t probeLimitFor(std::int32_t M);
void writeLoadFactor(Output& out, float bucketsUsed, std::int32_t M);
// The load factor is written once the word is counted.
float insertionsCounted(const Dialogue& d);

// The probe counter starts at 1 for every word.
std::int32_t firstProbe(const Dialogue& d);
// At the probe limit the dialogue stops; its message goes to standard error.
std::optional<Outcome> stopAtLimit(const Dialogue& d, Output& out);
// A repeated word is not looked for: it is hashed and stored again.
bool keepsRepeats(const Dialogue& d, Output& out, bool hashed);
// The hash report tells the home bucket, before the collision report.
void reportHash(Output& out, std::int32_t bucketId);
// Nothing is reported of the slot where the word goes.
void reportNothing(Output& out, std::int32_t slot);
// A collision is reported once a word, at its home slot: nothing is reported
// of a probe that finds its slot taken.
void reportOnce(const Dialogue& d, std::int32_t bucketId,
                std::int32_t newBucketId, Output& out);

// A text of the dialogue written otherwise, in one kind of piece or in all.
struct Rewrite {
  enum class Where : std::uint8_t { first, last, all };
  std::optional<Piece> piece;  // every piece when empty
  std::string from;
  std::string to;
  Where where = Where::first;
};

struct Rules {
  bool (*readWord)(Input& in, Word& myWord) = readToken;
  // A function, not a pointer: the check takes the size that a learner's
  // range line shows.
  std::function<std::int32_t(std::int32_t M)> tableSize = sizeRead;
  // A function, not a pointer: the check takes a learner's own hash report
  // as the home bucket of a word.
  std::function<std::int32_t(std::string_view s, std::int32_t n)> hash = myHash;
  // The check stores a long word that its variants share as the table that
  // the first of them made.
  void (*store)(Table& keys, std::int32_t slot, const Word& word) = storeInSlot;
  std::int32_t (*highestBucket)(std::int32_t M) = lastBucket;
  std::string_view (*named)(const Dialogue& d,
                            std::int32_t bucketId) = homeOccupant;
  std::int32_t (*probe)(std::int32_t collisions, std::int32_t M,
                        Output& out) = quadraticProbing;
  std::int32_t (*startCounter)(const Dialogue& d) = firstProbe;
  std::int32_t (*limit)(std::int32_t M) = probeLimitFor;
  // Called after every probe that does not give up, with the home bucket
  // and the slot the probe examined.
  void (*reportProbed)(const Dialogue& d, std::int32_t bucketId,
                       std::int32_t newBucketId, Output& out) = reportOnce;
  std::optional<Outcome> (*giveUp)(const Dialogue& d,
                                   Output& out) = stopAtLimit;
  // Called before the hash is reported, and once it is.
  bool (*skips)(const Dialogue& d, Output& out, bool hashed) = keepsRepeats;
  void (*reportHome)(Output& out, std::int32_t bucketId) = reportHash;
  void (*reportSlot)(Output& out, std::int32_t slot) = reportNothing;
  float (*counted)(const Dialogue& d) = insertionsCounted;
  std::function<void(Output& out, float bucketsUsed, std::int32_t M)>
      loadFactor = writeLoadFactor;
  // Applied to each piece as it leaves.
  std::vector<Rewrite> rewrites;
  // The input is echoed, as a terminal shows what is typed.
  bool echo = false;
  // The output is held in a buffer of this many bytes, which leaves when it
  // is full and before each read, and is lost at the probe limit: a program
  // that writes no endl and stops there with abort(). 0: every piece leaves
  // as it is flushed.
  std::size_t buffer = 0;
};

// Whether any of the rewrites applies to the kind of piece.
bool rewrites(const std::vector<Rewrite>& rewrites, Piece piece);

// A piece as the rules write it.
// The result stays valid until the next call.
std::string_view rewritten(const std::vector<Rewrite>& rewrites, Piece piece,
                           std::string_view bytes);

// The head of a piece as the rules write it, from its first `head` bytes:
// all of it but the last few bytes, where a match may straddle the cut, is
// the head of the whole piece rewritten. Nothing where a rewrite of the last
// match may find it in the head. Valid until the next call of either.
std::optional<std::string_view> rewrittenHead(
    const std::vector<Rewrite>& rewrites, Piece piece, std::string_view bytes,
    std::size_t head);

// What the dialogue tells an onlooker as it goes. Each hook is called right
// after the line it concerns has been written and flushed: --explain shows
// the working there. The plain dialogue's onlooker does nothing.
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
  // After the load factor line of a word stored in the slot, with the
  // insertions that line counts.
  virtual void stored(const Table& /*keys*/, std::int32_t /*slot*/,
                      float /*bucketsUsed*/) {}
  // After the last trace line of a word that found no free slot.
  virtual void gaveUp(const Table& /*keys*/, std::int32_t /*bucketId*/) {}
};

// Where the dialogue reads and writes, under which rules, and who looks on.
struct Sides {
  Input& in;
  Output& out;
  const Rules& rules;
  Onlooker& onlooker;
};

// The start: the banner, the size and its range, and the empty table.
// Gives the ending when the dialogue ends there.
std::optional<Outcome> startDialogue(Dialogue& d, const Sides& io);

// One word: its prompt, its hash, its probes, the table and its load
// factor. Gives the ending when the dialogue ends there.
std::optional<Outcome> insertNextWord(Dialogue& d, const Sides& io);

// The whole dialogue, up to its end; what comes after (the last line break,
// the message) is finish's.
Outcome runDialogue(const Sides& io);

// Ends the dialogue as the plain program does, and gives its exit status.
int finish(const Outcome& outcome, Output& out);

// The size as typed, made safe to show: at most a short prefix, with
// control bytes escaped.
std::string shownSize(std::string_view typed);

#endif  // HASHPROBE_DIALOGUE_H
