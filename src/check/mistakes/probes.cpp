// How a word is probed: the offsets, the probe counter and the probe limit.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/mistakes.h"
#include "check/mistakes/rooms.h"
#include "dialogue.h"
#include "hashing.h"
#include "io/text.h"
#include "show/working.h"
#include "table.h"

namespace {

using mistakes::ruled;
using mistakes::str;

std::string slotSum(std::int64_t from, std::int64_t offset, std::int32_t M,
                    std::int64_t slot) {
  // Appended piece by piece: GCC 12 sees overlapping copies in a chain of
  // operator+ that begins with a literal (-Wrestrict, a false alarm).
  std::string sum = "(";
  sum += str(from);
  sum += " + ";
  sum += str(offset);
  sum += ") mod ";
  sum += str(M);
  sum += " = ";
  sum += str(slot);
  return sum;
}

std::string triangular(std::int64_t n) {
  return str(n) + " x " + str(n + 1) + " / 2 = " + str(n * (n + 1) / 2);
}

// [square-offsets] Probe n adds n * n to the home bucket.
std::int32_t squareProbing(std::int32_t collisions, std::int32_t M,
                           Output& out) {
  out << traceLine;
  out.flush(Piece::trace);
  return static_cast<std::int32_t>(std::int64_t{collisions} * collisions % M);
}

// [linear-probing] Probe n adds n to the home bucket.
std::int32_t linearProbing(std::int32_t collisions, std::int32_t M,
                           Output& out) {
  out << traceLine;
  out.flush(Piece::trace);
  return collisions % M;
}

// [cumulative-offsets] Probe n adds n(n + 1) / 2 to the slot of the probe
// before it, so that its slot lies the sum of all those offsets from home:
// n(n + 1)(n + 2) / 6.
std::int32_t cumulativeProbing(std::int32_t collisions, std::int32_t M,
                               Output& out) {
  out << traceLine;
  out.flush(Piece::trace);
  const std::int64_t n = collisions;
  return static_cast<std::int32_t>(n * (n + 1) * (n + 2) / 6 % M);
}

// The first probe that a mistaken search sends to another slot than the
// dialogue's, on the table before the word.
struct Stray {
  std::int64_t n = 0;
  std::int64_t from = 0;    // the slot it adds its offset to
  std::int64_t offset = 0;  // the offset it adds
  std::int64_t slot = 0;    // the slot it examined
  std::int64_t right = 0;   // the slot the dialogue examines
};

Stray firstStray(const Scene& s, std::int64_t (*offset)(std::int64_t),
                 bool fromPrevious) {
  const std::int32_t M = s.M;
  std::int64_t slot = s.home;
  for (std::int64_t n = 1; n < probeLimit; ++n) {
    const std::int64_t from = fromPrevious ? slot : s.home;
    const std::int64_t mine = (from + offset(n) % M) % M;
    const std::int64_t right = (s.home + n * (n + 1) / 2 % M) % M;
    if (mine != right) {
      return {n, from, offset(n) % M, mine, right};
    }
    slot = mine;
  }
  return {};
}

std::string cumulativeWhy(const Scene& s) {
  const Stray stray = firstStray(
      s, [](std::int64_t n) { return n * (n + 1) / 2; }, true);
  const std::int32_t M = s.M;
  return "probe " + str(stray.n) + " examined " +
         slotSum(stray.from, stray.offset, M, stray.slot) +
         "; the offset belongs on the home bucket " + str(s.home) + ": " +
         slotSum(s.home, stray.offset, M, stray.right);
}

std::string otherOffsetWhy(const Scene& s, const Stray& stray,
                           const std::string& used) {
  const std::int32_t M = s.M;
  const std::int64_t n = stray.n;
  return "probe " + str(n) + " used the offset " + used + ": " +
         slotSum(s.home, stray.offset, M, stray.slot) + "; its offset is " +
         triangular(n) + ": " +
         slotShown(probeWorking(static_cast<std::int32_t>(n), s.home, M))
             .plain();
}

std::string squareWhy(const Scene& s) {
  const Stray stray = firstStray(
      s, [](std::int64_t n) { return n * n; }, false);
  return otherOffsetWhy(
      s, stray,
      str(stray.n) + " x " + str(stray.n) + " = " + str(stray.n * stray.n));
}

std::string linearWhy(const Scene& s) {
  const Stray stray = firstStray(
      s, [](std::int64_t n) { return n; }, false);
  return otherOffsetWhy(s, stray, str(stray.n));
}

std::string fromZeroWhy(const Scene& s) {
  const std::int32_t M = s.M;
  return "the probe counter started at 0: probe 0 examined the home slot " +
         slotSum(s.home, 0, M, s.home) +
         " again, with a trace line of its own; the dialogue starts at probe "
         "1: " +
         slotShown(probeWorking(1, s.home, M)).plain();
}

std::string counterKeptWhy(const Scene& s) {
  return "the probe counter was not reset for word " + str(s.number) + ", " +
         quote(s.word) +
         ": it went on from where the words before left it; the dialogue "
         "starts every word at probe 1, " +
         slotShown(probeWorking(1, s.home, s.M)).plain();
}

// [probe-from-zero] The probe counter starts at 0, so that probe 0 examines
// the home slot again.
std::int32_t probeFromZero(const Dialogue& /*d*/) {
  return 0;
}

// [probe-counter-kept] The counter is declared once, before the word loop,
// and goes on from where the word before left it.
std::int32_t counterKept(const Dialogue& d) {
  return d.collisions;
}

// [probe-limit] The limit one probe early or late.
std::int32_t earlyLimit(std::int32_t /*M*/) {
  return probeLimit - 1;
}
std::int32_t lateLimit(std::int32_t /*M*/) {
  return probeLimit + 1;
}

std::string earlyLimitWhy(const Scene& /*s*/) {
  return "your program gave up after " + str(probeLimit - 2) +
         " trace lines; the dialogue writes the trace line of probe " +
         str(probeLimit - 1) + " and gives up when the probe counter reaches " +
         str(probeLimit);
}

std::string lateLimitWhy(const Scene& /*s*/) {
  return "your program wrote a trace line for probe " + str(probeLimit) +
         "; the dialogue gives up when the probe counter reaches " +
         str(probeLimit) + ", after " + str(probeLimit - 1) + " trace lines";
}

// [no-probe-limit] No limit at all, or one at the size of the table.
std::int32_t noLimit(std::int32_t /*M*/) {
  return 0;
}
std::int32_t limitAtSize(std::int32_t M) {
  return M == probeLimit ? 0 : M + 1;
}
std::int32_t limitBelowSize(std::int32_t M) {
  return M;
}

// What a program without the dialogue's limit does once it gives up: goes
// on to the next word, with a message or without.
std::optional<Outcome> goOnWithMessage(const Dialogue& /*d*/, Output& out) {
  out.freeLine("");
  return std::nullopt;
}

std::optional<Outcome> goOnQuietly(const Dialogue& /*d*/, Output& /*out*/) {
  return std::nullopt;
}

// [limit-message-on-stdout] The message written with cout.
std::optional<Outcome> stopOnStdout(const Dialogue& d, Output& out) {
  out.freeLine(limitWords);
  return Outcome{Ending::probeLimit, std::string(d.myWord)};
}

std::string noLimitWhy(const Scene& s) {
  return "your program went on probing past probe " + str(probeLimit - 1) +
         " for " + quote(s.word) +
         ", which finds no free slot; the dialogue gives up when the probe "
         "counter reaches " +
         str(probeLimit) + ", with its message on standard error";
}

std::string givesUpAtSizeWhy(const Scene& s, std::int64_t probes) {
  return "your program gave up on " + quote(s.word) + " after " + str(probes) +
         (probes == 1 ? " probe" : " probes") +
         ", the size of the table, and went on to the next word; the "
         "dialogue probes until its counter reaches " +
         str(probeLimit) + ", then stops with its message on standard error";
}

}  // namespace

std::vector<Variant> mistakes::probes() {
  std::vector<Variant> all;
  const auto probed =
      [](std::int32_t (*probe)(std::int32_t, std::int32_t, Output&)) {
        return [probe](Rules& rules) { rules.probe = probe; };
      };
  all.push_back(ruled("cumulative-offsets", "probe", probed(cumulativeProbing),
                      cumulativeWhy));
  all.push_back(
      ruled("square-offsets", "probe", probed(squareProbing), squareWhy));
  all.push_back(
      ruled("linear-probing", "probe", probed(linearProbing), linearWhy));
  all.push_back(ruled(
      "probe-from-zero", "counter",
      [](Rules& rules) { rules.startCounter = probeFromZero; }, fromZeroWhy));
  all.push_back(ruled(
      "probe-counter-kept", "counter",
      [](Rules& rules) { rules.startCounter = counterKept; }, counterKeptWhy));
  all.push_back(ruled(
      "probe-limit", "limit", [](Rules& rules) { rules.limit = earlyLimit; },
      earlyLimitWhy));
  all.push_back(ruled(
      "probe-limit", "limit", [](Rules& rules) { rules.limit = lateLimit; },
      lateLimitWhy));
  all.push_back(ruled(
      "no-probe-limit", "limit", [](Rules& rules) { rules.limit = noLimit; },
      noLimitWhy));
  for (const bool quietly : {false, true}) {
    for (const bool below : {false, true}) {
      all.push_back(ruled(
          "no-probe-limit", "limit",
          [quietly, below](Rules& rules) {
            rules.limit = below ? limitBelowSize : limitAtSize;
            rules.giveUp = quietly ? goOnQuietly : goOnWithMessage;
          },
          [below](const Scene& s) {
            return givesUpAtSizeWhy(s, below ? s.M - 1 : s.M);
          }));
    }
  }
  all.push_back(ruled(
      "limit-message-on-stdout", "at limit",
      [](Rules& rules) { rules.giveUp = stopOnStdout; },
      [](const Scene& s) {
        return "your program wrote its message for " + quote(s.word) +
               " on standard output; the dialogue writes it on standard "
               "error, so that the transcript ends with the last trace line";
      }));
  return all;
}
