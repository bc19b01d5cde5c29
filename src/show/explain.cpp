#include "show/explain.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "hashing.h"
#include "io/text.h"
#include "show/reach.h"
#include "show/style.h"
#include "show/working.h"
#include "table.h"

namespace {

// The fold is shown byte by byte up to this many bytes, then as one sum.

// Offsets named in a sentence, before a count of the rest.
constexpr std::size_t namedOffsets = 8;

// The offsets that n(n + 1) / 2 mod M takes for some n, in order: T(n) mod
// M repeats with a period that divides 2M.
std::vector<std::string> triangularOffsets(std::int32_t M) {
  std::vector<bool> taken(static_cast<std::size_t>(M));
  for (std::int64_t n = 0; n < 2 * std::int64_t{M}; ++n) {
    taken[static_cast<std::size_t>(n * (n + 1) / 2 % M)] = true;
  }
  std::vector<std::string> offsets;
  for (std::int32_t offset = 0; offset < M; ++offset) {
    if (taken[static_cast<std::size_t>(offset)]) {
      offsets.push_back(std::to_string(offset));
    }
  }
  return offsets;
}

// "the free slot 2", or "the free slots 1, 4 and 9", or with a count of
// the rest beyond the examples.
std::string slotsNamed(std::int32_t count,
                       const std::vector<std::int32_t>& examples) {
  std::vector<std::string> named;
  named.reserve(examples.size());
  for (const std::int32_t slot : examples) {
    named.push_back(std::to_string(slot));
  }
  std::string text = count == 1 ? "the free slot " : "the free slots ";
  const auto rest = static_cast<std::size_t>(count) - named.size();
  if (rest == 0) {
    return text + listed(named, named.size());
  }
  for (const std::string& slot : named) {
    text += slot + ", ";
  }
  text.resize(text.size() - 2);
  return text + " and " + std::to_string(rest) + " more";
}

class Explainer : public Onlooker {
 public:
  Explainer(Output& out, bool color) : out_(out), color_(color) {}

  void hashed(const Table& keys, std::string_view myWord,
              std::int32_t bucketId) override {
    home_ = bucketId;
    explain(foldRule(myWord));
    for (const std::string& row : foldRows(myWord)) {
      explain(row);
    }
    // The working of the dialogue's own hash; a mistaken one (--mistakes)
    // reports another bucket, which is the one coloured and probed from.
    HomeWorking working = homeWorking(myWord, keys.M);
    working.home = bucketId;
    Styled line;
    line += "fold = " + foldShown(working) + "; ";
    line += reductionShown(working);
    line += ", the home bucket";
    explain(line);
  }

  void probed(const Table& keys, std::int32_t collisions, std::int32_t offset,
              std::int32_t newBucketId) override {
    explain(probeLine(keys, home_, collisions, offset, newBucketId));
  }

  void stored(const Table& keys, std::int32_t slot,
              float bucketsUsed) override {
    Styled where;
    where.add(Style::free, std::to_string(slot));
    out_ << "# stored in slot " << rendered(where, color_) << "; load factor "
         << quotientShown(bucketsUsed, keys.M) << " = "
         << loadFactorShown(bucketsUsed, keys.M)
         << ", a single-precision quotient\n";
    out_.flush(Piece::working);
  }

  void gaveUp(const Table& keys, std::int32_t bucketId) override {
    for (const std::string& line : limitReasons(keys, bucketId)) {
      explain(line);
    }
  }

 private:
  // Writes one explanation line and flushes it.
  void explain(std::string_view text) {
    out_ << "# " << text << '\n';
    out_.flush(Piece::working);
  }
  void explain(const Styled& text) { explain(rendered(text, color_)); }

  Output& out_;
  bool color_;
  std::int32_t home_ = 0;
};

}  // namespace

std::vector<FoldByte> foldBytes(std::string_view word) {
  std::vector<FoldByte> rows;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < std::min(word.size(), detailedBytes); ++i) {
    const std::uint32_t value = signExtend(word[i]);
    const std::uint32_t shifted = value << laneShift(i);
    sum += shifted;
    rows.push_back({i, value, shifted, sum});
  }
  return rows;
}

std::string foldRule(std::string_view word) {
  return "fold " + quote(word) +
         ": each byte sign-extended to 32 bits, shifted left by 8 x (i mod 4) "
         "and added, modulo 2^32";
}

std::vector<std::string> foldRows(std::string_view word) {
  std::vector<std::string> rows;
  for (const FoldByte& row : foldBytes(word)) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "  byte %2zu: 0x%02X -> 0x%08X << %2u = 0x%08X, sum 0x%08X",
                  row.i, static_cast<unsigned>(row.value & 0xFFU), row.value,
                  laneShift(row.i), row.shifted, row.sum);
    rows.emplace_back(line);
  }
  if (word.size() > detailedBytes) {
    rows.push_back("  bytes " + std::to_string(detailedBytes) + " to " +
                   std::to_string(word.size() - 1) + ": sum " +
                   hex32(fold(word)));
  }
  return rows;
}

Styled probeLine(const Table& keys, std::int32_t home, std::int32_t collisions,
                 std::int32_t offset, std::int32_t newBucketId) {
  // Under a mistaken rule (--mistakes) the probe lands elsewhere: the
  // working says so, and where the dialogue's offset leads.
  const ProbeWorking ownProbe = probeWorking(collisions, home, keys.M);
  const bool own = offset == ownProbe.offset && newBucketId == ownProbe.slot;
  Styled text;
  text += "probe " + std::to_string(collisions) + ": ";
  const bool never = collisions + 1 == probeLimit;
  const bool free = isFree(keys, newBucketId);
  const Style found = never ? Style::plain : free ? Style::free : Style::probe;
  if (own) {
    text += "offset " + offsetShown(ownProbe) + "; slot ";
    text += slotShown(ownProbe, found);
  } else {
    text += "slot ";
    text.add(found, std::to_string(newBucketId));
  }
  if (never) {
    text += " is never examined: the probe counter has reached " +
            std::to_string(probeLimit);
  } else if (free) {
    text += " is free";
  } else {
    text += " holds " + quote(occupant(keys, newBucketId));
  }
  if (!own) {
    text += "; the dialogue's offset " + offsetShown(ownProbe) + " leads to " +
            slotShown(ownProbe).plain() + " instead";
  }
  return text;
}

std::vector<std::string> limitReasons(const Table& keys,
                                      std::int32_t bucketId) {
  const std::int32_t M = keys.M;
  const std::string size = std::to_string(M);
  std::vector<std::string> lines;
  lines.push_back("no free slot in " + std::to_string(probeLimit - 1) +
                  " probes: the probe counter has reached " +
                  std::to_string(probeLimit));
  const LimitReasons why = whyNoFreeSlot(keys, bucketId);
  if (why.freeSlots == 0) {
    lines.push_back(
        M == 1 ? std::string("the table is full: its only slot holds a word")
               : "the table is full: all " + size + " slots hold a word");
    return lines;
  }
  // Every slot that the probes reach is taken, or the search would have
  // stopped there. A free slot lies where no offset leads, or where only a
  // probe past the limit would lead.
  if (why.unreachable > 0) {
    std::string offsets = "size " + size + " gives only " +
                          std::to_string(why.triangularOffsets) + " of the " +
                          size + " offsets, however many probes are made";
    if (M <= probeLimit) {
      offsets += ": " + listed(triangularOffsets(M), namedOffsets);
    }
    lines.push_back(offsets);
    lines.push_back("so from home bucket " + std::to_string(bucketId) +
                    " the probes never reach " +
                    slotsNamed(why.unreachable, why.unreachableExamples));
  }
  if (why.beyondLimit > 0) {
    lines.push_back(
        "one insertion examines at most " + std::to_string(probeLimit - 1) +
        " slots, the home slot and those of probes 1 to " +
        std::to_string(probeLimit - 2) + ": only later probes would reach " +
        slotsNamed(why.beyondLimit, why.beyondLimitExamples));
  }
  return lines;
}

Outcome runExplainedDialogue(Input& in, Output& out, const Rules& rules,
                             bool color) {
  Explainer explainer(out, color);
  return runDialogue({in, out, rules, explainer});
}
