// What the reports say: the size and the range, the order of the reports,
// the word a collision names and how often it is reported.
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

// [collision-per-probe] A collision report for every probe that finds its
// slot taken, naming the word there, or the word in the home slot again.
void reportEveryTaken(const Dialogue& d, std::int32_t /*bucketId*/,
                      std::int32_t newBucketId, Output& out) {
  // The slot tested here is the one the probe reached, not the home slot, so a word that meets
  // three taken slots while probing gets three of these reports.
  if (!isFree(d.keys, newBucketId)) {
    out << collisionReport << d.myWord << collidesWith
        << occupant(d.keys, newBucketId) << '\n';
    out.flush(Piece::collision);
  }
}

void reportHomeAgain(const Dialogue& d, std::int32_t bucketId,
                     std::int32_t newBucketId, Output& out) {
  // The test is still on the probed slot; only the word named comes from the home slot, so
  // repeated reports for one word all name the same occupant.
  if (!isFree(d.keys, newBucketId)) {
    out << collisionReport << d.myWord << collidesWith
        << occupant(d.keys, bucketId) << '\n';
    out.flush(Piece::collision);
  }
}

// The first probe of the word that finds its slot taken, and the slot.
std::pair<std::int64_t, std::int64_t> firstTaken(const Scene& s) {
  for (std::int64_t n = 1; n < probeLimit; ++n) {
    // The offsets are the triangular numbers 1, 3, 6, 10, each reduced by M before it is added to
    // home. With home 5 and M 8, probes 1, 2 and 3 reach slots 6, 0 and 3. The 64-bit n keeps the
    // product from overflowing 32 bits.
    const std::int64_t slot = (s.home + n * (n + 1) / 2 % s.M) % s.M;
    if (!isFree(s.before.keys, static_cast<std::int32_t>(slot))) {
      return {n, slot};
    }
  }
  // Probes are numbered from 1, so a 0 here means that none of them found a taken slot.
  return {0, s.home};
}

std::string collisionPerProbeWhy(const Scene& s, bool home) {
  const auto [n, slot] = firstTaken(s);
  // The flag has to match the rule being explained: true goes with reportHomeAgain, false with
  // reportEveryTaken, since each names a different slot's word.
  const std::string named =
      home ? "the word in the home slot, " +
                 quote(occupant(s.before.keys, s.home))
           : quote(occupant(s.before.keys, static_cast<std::int32_t>(slot)));
  return "your program wrote a collision report again when probe " + str(n) +
         " found slot " + str(slot) + " taken, naming " + named +
         "; the dialogue reports a collision once a word, at its home slot " +
         str(s.home) + ", and then writes one trace line a probe";
}

// [wrong-occupant] The collision report names another word.
std::string_view newWordNamed(const Dialogue& d, std::int32_t /*bucketId*/) {
  return d.myWord;
}
std::string_view previousWordNamed(const Dialogue& d,
                                   std::int32_t /*bucketId*/) {
  return d.previousWord;
}

std::string wrongOccupantWhy(const Scene& s, std::string_view named,
                             std::string_view which) {
  return "the collision report names " + quote(named) + ", " +
         std::string(which) + "; the word in the home slot " + str(s.home) +
         " is " + quote(occupant(s.before.keys, s.home));
}

// [table-size] A table of another size than the one read: rounded up to a
// power of two, or to a prime.
std::int32_t powerOfTwoAtLeast(std::int32_t M) {
  // Doubling in 64 bits lets size pass the 32-bit limit without overflow. M = 11 goes 1, 2, 4, 8,
  // 16 and gives 16, while 16 stays 16. Above 2^30 the next power is 2^31, which does not fit, so
  // M itself comes back.
  std::int64_t size = 1;
  while (size < M) {
    size *= 2;
  }
  return size > std::numeric_limits<std::int32_t>::max()
             ? M
             : static_cast<std::int32_t>(size);
}

// Whether n, at least 2, is a prime.
bool isPrime(std::int64_t n) {
  // Trial division up to the square root is enough, as a composite number has a divisor no larger
  // than that. For 2 and 3 the loop body never runs.
  for (std::int64_t d = 2; d * d <= n; ++d) {
    if (n % d == 0) {
      return false;
    }
  }
  return true;
}

std::int32_t primeAtLeast(std::int32_t M) {
  // Starting at 2 or more keeps isPrime within its precondition, since it would call 1 a prime. M
  // = 14 tries 14, 15 and 16 and gives 17.
  std::int64_t size = std::max<std::int64_t>(M, 2);
  while (!isPrime(size)) {
    ++size;
  }
  return size > std::numeric_limits<std::int32_t>::max()
             ? M
             : static_cast<std::int32_t>(size);
}

// How a table size stands to the size read.
std::string sizeFrom(std::int64_t size, std::int32_t M) {
  // The first relation that holds is the one named, so the order settles ties: for M = 1 a size of
  // 2 is called the next prime, though it is also twice M.
  if (size == powerOfTwoAtLeast(M)) {
    return "the next power of two from the size read, " + str(M);
  }
  if (size == primeAtLeast(M)) {
    return "the next prime from the size read, " + str(M);
  }
  if (size == 2 * std::int64_t{M}) {
    return "twice the size read, " + str(M);
  }
  return "not of the size read, " + str(M);
}

std::string tableSizeWhy(const Scene& s, std::int64_t size) {
  // For a size of 16 where 11 was read, the text gives a range line ending in 15, a listing of 16
  // slots, and buckets 0 to 10 for the dialogue.
  return "your program made its table of " + str(size) + " slots, " +
         sizeFrom(size, s.M) + ": its range line ends in " + str(size - 1) +
         " and its listing has " + str(size) +
         " slots; the dialogue's table has the size read, with buckets 0 to " +
         str(s.M - 1);
}

Variant tableSize(std::int32_t size) {
  Variant v;
  v.tags = {"table-size"};
  v.rule = "size";
  v.apply = [size](Rules& rules) {
    // The size is fixed when the variant is made, so the M passed in is ignored. Both lambdas hold
    // their own copy, as they outlive this call.
    rules.tableSize = [size](std::int32_t /*M*/) { return size; };
  };
  v.why = [size](const Scene& s) { return tableSizeWhy(s, size); };
  return v;
}

// [range-size] The range line shows M.
std::int32_t sizeAsHighest(std::int32_t M) {
  return M;
}

}  // namespace

std::vector<Variant> mistakes::reports() {
  std::vector<Variant> all;
  all.push_back(ruled(
      "range-size", "range",
      [](Rules& rules) { rules.highestBucket = sizeAsHighest; },
      [](const Scene& s) {
        return "the range line shows the size, " + str(s.M) +
               "; the buckets run from 0 to M - 1 = " + str(s.M - 1);
      }));
  // The check takes the size from the transcript.
  all.push_back(ruled(
      "table-size", "size",
      [](Rules& rules) { rules.tableSize = powerOfTwoAtLeast; },
      [](const Scene& s) { return tableSizeWhy(s, powerOfTwoAtLeast(s.M)); }));
  // This acts on the variant just added, so it must stay directly after that push_back. Sizes seen
  // in a transcript get their variants from tableSizes instead.
  all.back().searched = false;
  all.push_back(ruled(
      "hash-after-probes", "order",
      [](Rules& rules) {
        // The two settings belong together: the hash report is taken away from the home step and
        // given to the slot step, so that it appears once and late.
        rules.reportHome = reportNothing;
        rules.reportSlot = reportHash;
      },
      [](const Scene& s) {
        const std::string dialogue =
            "; the dialogue reports the home bucket, " + str(s.home) +
            ", before the collision report";
        // A negative slot means the word was never placed, so there is no slot number to quote and
        // the missing report is explained instead.
        if (s.slot < 0) {
          return "your program reports the hash after the probes, with the "
                 "slot where the word went, so it wrote none for " +
                 quote(s.word) + ", which found no free slot" + dialogue;
        }
        return "your program reported the hash after the probes, with the "
               "slot where the word went, " +
               str(s.slot) + dialogue;
      }));
  all.push_back(ruled(
      "wrong-occupant", "named",
      [](Rules& rules) { rules.named = newWordNamed; },
      [](const Scene& s) {
        return wrongOccupantWhy(s, s.word, "the new word itself");
      }));
  all.push_back(ruled(
      "wrong-occupant", "named",
      [](Rules& rules) { rules.named = previousWordNamed; },
      [](const Scene& s) {
        return wrongOccupantWhy(s, s.before.myWord, "the word read before it");
      }));
  all.push_back(ruled(
      "collision-per-probe", "every probe",
      [](Rules& rules) { rules.reportProbed = reportEveryTaken; },
      [](const Scene& s) { return collisionPerProbeWhy(s, false); }));
  all.push_back(ruled(
      "collision-per-probe", "every probe",
      [](Rules& rules) { rules.reportProbed = reportHomeAgain; },
      [](const Scene& s) { return collisionPerProbeWhy(s, true); }));
  return all;
}

std::vector<Variant> tableSizes(std::string_view start, std::int32_t M) {
  std::vector<Variant> found;
  const std::size_t range = start.find(rangeReport);
  if (range == start.npos || M <= 0) {
    return found;
  }
  std::size_t at = range + rangeReport.size();
  std::int64_t highest = 0;
  const std::size_t digits = at;
  // Stopping once the value passes twice M keeps a long row of digits from overflowing. With M =
  // 11, the digits 150 are read in full, and a fourth digit would not be. A value past the bound
  // yields no size below.
  while (at < start.size() && start[at] >= '0' && start[at] <= '9' &&
         highest <= 2 * std::int64_t{M}) {
    highest = highest * 10 + (start[at++] - '0');
  }
  // Without this, a range line with no number would pass for one that ends in 0.
  if (at == digits) {
    return found;
  }
  // The first listing: the first line after the range line that ends in a
  // separator. It has a comma for every slot, or one too many.
  std::optional<std::int64_t> commas;
  for (std::size_t line = start.find('\n', at); line != start.npos;) {
    const std::size_t next = start.find('\n', line + 1);
    // A last line with no line break may be incomplete, so its commas are not counted.
    if (next == start.npos) {
      break;
    }
    std::string_view text = start.substr(line + 1, next - line - 1);
    if (text.ends_with('\r')) {
      text.remove_suffix(1);
    }
    if (text.ends_with(',') || text.ends_with(", ")) {
      commas = std::count(text.begin(), text.end(), ',');
      break;
    }
    line = next;
  }
  // The number shown may be the highest bucket or, when the range line is wrong too, the size
  // itself. With M = 11 and 15 shown, 16 and 15 are tried: a listing with 17 commas leaves only
  // 16, one with 16 commas admits both. If no listing was found, the range line alone decides.
  for (const std::int64_t size : {highest + 1, highest}) {
    const bool listed = !commas || *commas == size || *commas == size + 1;
    if (size >= 1 && size != M && size <= 2 * std::int64_t{M} && listed) {
      found.push_back(tableSize(static_cast<std::int32_t>(size)));
    }
  }
  return found;
}
