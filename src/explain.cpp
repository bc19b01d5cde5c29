/*
 * Adds the reasoning behind a hash table run to its ordinary output, as lines that begin with "#
 * ". The dialogue calls back with the table and numbers it has already worked out, and the
 * callbacks turn them into sentences on the same Output. They keep one value between calls: hashed
 * saves the home bucket, and probed adds its offsets to it, so hashed has to run first for a word.
 * When a search fails, the table itself is examined to say why.
 */
#include "explain.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "hashing.h"
#include "table.h"
#include "text.h"

namespace {

// The fold is shown byte by byte up to this many bytes, then as one sum.
constexpr std::size_t detailedBytes = 16;

// Slots and offsets named in a sentence, before a count of the rest.
constexpr std::size_t namedSlots = 5;
constexpr std::size_t namedOffsets = 8;

class Explainer : public Onlooker {
 public:
  explicit Explainer(Output& out) : out_(out) {}

  void hashed(const Table& keys, std::string_view myWord,
              std::int32_t bucketId) override {
    home_ = bucketId;
    explain("fold " + quote(myWord) +
            ": each byte sign-extended to 32 bits, shifted left by 8 x (i "
            "mod 4) and added, modulo 2^32");
    // Unsigned, so overflow wraps modulo 2^32 as the sentence above promises. With those shifts
    // "cat" gives 0x63 + 0x6100 + 0x740000 = 0x746163 = 7627107, which in a table of 10 has home
    // bucket 7.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < myWord.size(); ++i) {
      const std::uint32_t val = signExtend(myWord[i]);
      const std::uint32_t shifted = val << laneShift(i);
      sum += shifted;
      if (i < detailedBytes) {
        char line[96];
        // A line takes at most 64 characters here, since i is below 16 and the shift has two
        // digits. The mask shows the byte as it was read: 0xC3 is printed as 0xC3, then as
        // 0xFFFFFFC3 once sign-extended.
        std::snprintf(
            line, sizeof line,
            "  byte %2zu: 0x%02X -> 0x%08X << %2u = 0x%08X, sum 0x%08X", i,
            static_cast<unsigned>(val & 0xFFU), val, laneShift(i), shifted,
            sum);
        explain(line);
      }
    }
    // The sum has run over the whole word by now. A word of 16 bytes gets no such line; one of 20
    // gets "bytes 16 to 19" with the final sum.
    if (myWord.size() > detailedBytes) {
      explain("  bytes " + std::to_string(detailedBytes) + " to " +
              std::to_string(myWord.size() - 1) + ": sum " + hex32(sum));
    }
    const std::uint32_t folded = fold(myWord);
    explain("fold = " + hex32(folded) + " = " + std::to_string(folded) + "; " +
            std::to_string(folded) + " mod " + std::to_string(keys.M) + " = " +
            std::to_string(bucketId) + ", the home bucket");
  }

  // From home 7 in a table of 10, the second collision reads: offset 2 * 3 / 2 mod 10 = 3, slot (7
  // + 3) mod 10 = 0.
  void probed(const Table& keys, std::int32_t collisions, std::int32_t offset,
              std::int32_t newBucketId) override {
    const std::string n = std::to_string(collisions);
    const std::string M = std::to_string(keys.M);
    std::string text = "probe " + n + ": offset " + n + " * " +
                       std::to_string(collisions + 1) + " / 2 mod " + M +
                       " = " + std::to_string(offset) + "; slot (" +
                       std::to_string(home_) + " + " + std::to_string(offset) +
                       ") mod " + M + " = " + std::to_string(newBucketId);
    // This test comes first because the slot of the last probe is computed but not looked at, so
    // whether it is free has no bearing on the search.
    if (collisions + 1 == probeLimit) {
      text += " is never examined: the probe counter has reached " +
              std::to_string(probeLimit);
    } else if (isFree(keys, newBucketId)) {
      text += " is free";
    } else {
      text += " holds " + quote(occupant(keys, newBucketId));
    }
    explain(text);
  }

  void stored(const Table& keys, std::int32_t slot,
              float bucketsUsed) override {
    out_ << "# stored in slot " << slot << "; load factor " << bucketsUsed
         << " / " << keys.M << " = " << bucketsUsed / static_cast<float>(keys.M)
         << ", a single-precision quotient\n";
    out_.flush(Piece::working);
  }

  // Tries three causes in turn, each relying on the ones before being ruled out: no slot is free,
  // the table has more slots than the probes can visit, or the offsets repeat and miss some slots.
  void gaveUp(const Table& keys, std::int32_t bucketId) override {
    const std::int32_t M = keys.M;
    const std::string size = std::to_string(M);
    explain("no free slot in " + std::to_string(probeLimit - 1) +
            " probes: the probe counter has reached " +
            std::to_string(probeLimit));
    std::vector<std::string> freeSlots;
    for (std::int32_t slot = 0; slot < M; ++slot) {
      // The scan covers the whole table because the messages quote how many slots are free, even
      // where few are named.
      if (isFree(keys, slot)) {
        freeSlots.push_back(std::to_string(slot));
      }
    }
    if (freeSlots.empty()) {
      explain(M == 1
                  ? std::string("the table is full: its only slot holds a word")
                  : "the table is full: all " + size + " slots hold a word");
      return;
    }
    if (M > probeLimit) {
      const std::string unreached =
          freeSlots.size() == 1 ? "its one free slot is"
                                : std::to_string(freeSlots.size()) +
                                      " free slots of the " + size + " are";
      explain("one insertion examines at most " +
              std::to_string(probeLimit - 1) +
              " slots, the home slot and those of probes 1 to " +
              std::to_string(probeLimit - 2) + ", so " + unreached +
              " never reached");
      return;
    }
    // Every slot that the probes reach is taken, or the search would have
    // stopped there: the free slots lie where no offset leads.
    std::vector<bool> produced(static_cast<std::size_t>(M));
    // Marking offsets drops repeats and lets the next loop list them in ascending order. At size 3
    // the offsets run 1, 0, 0 over and over, so offset 2 is missing and a word at home in slot 0
    // cannot reach slot 2.
    for (std::int32_t n = 1; n < probeLimit - 1; ++n) {
      produced[static_cast<std::size_t>(probeOffset(n, M))] = true;
    }
    std::vector<std::string> offsets;
    for (std::int32_t offset = 0; offset < M; ++offset) {
      if (produced[static_cast<std::size_t>(offset)]) {
        offsets.push_back(std::to_string(offset));
      }
    }
    explain("in probes 1 to " + std::to_string(probeLimit - 2) + ", size " +
            size + " gives only " + std::to_string(offsets.size()) +
            " of the " + size + " offsets: " + listed(offsets, namedOffsets));
    explain("so from home bucket " + std::to_string(bucketId) +
            " the probes never reach the free slot" +
            (freeSlots.size() == 1 ? " " : "s ") +
            listed(freeSlots, namedSlots));
  }

 private:
  // Writes one explanation line and flushes it.
  void explain(std::string_view text) {
    out_ << "# " << text << '\n';
    out_.flush(Piece::working);
  }

  // Held by reference, so the Output must outlive the Explainer.
  Output& out_;
  std::int32_t home_ = 0;
};

}  // namespace

// The explainer and the dialogue share one Output, which puts each explanation right where its
// step happens.
Outcome runExplainedDialogue(Input& in, Output& out) {
  Explainer explainer(out);
  const Rules rules;
  return runDialogue({in, out, rules, explainer});
}
