// hashprobe: an interactive practice program for hash tables with open
// addressing. It reads a table size, then key words; it stores each word at
// its home bucket or, on a collision, at the first free slot that quadratic
// probing finds, and shows the table after every insertion.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <istream>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "hashing.h"

#ifndef HASHPROBE_VERSION
#define HASHPROBE_VERSION "0.0.0"
#endif

namespace {

// One insertion gives up when its probe counter reaches this number, after
// 9999 probes.
constexpr std::int32_t probeLimit = 10000;

constexpr std::string_view usage =
    "Usage: hashprobe [--help | --version]\n"
    "\n"
    "Practise hash tables with open addressing. hashprobe asks for a table\n"
    "size, then reads key words from standard input. For each word it reports\n"
    "the home bucket from a folding hash and stores the word there; when that\n"
    "slot is taken it reports the collision and probes with triangular-number\n"
    "offsets, one trace line per probe. After each insertion it prints the\n"
    "whole table on one line, then the load factor.\n"
    "\n"
    "The dialogue goes on until the input ends (Ctrl-D at a terminal), or\n"
    "until one word finds no free slot within 9999 probes.\n"
    "\n"
    "Exit status:\n"
    "  0  the input ended and all output was written\n"
    "  1  an invalid table size, the probe limit, a read or write error, or\n"
    "     too little memory\n"
    "  2  a wrong command-line argument\n";

// Writes "hashprobe: context: reason" to standard error. Returns false, so
// that a failing step can end with `return fail(...)`.
bool fail(std::string_view context, std::string_view reason) {
  std::cerr << "hashprobe: " << context << ": " << reason << '\n';
  return false;
}

// The reason for the last failed system call, from errno.
std::string_view lastError(std::string_view fallback) {
  return errno != 0 ? std::strerror(errno) : fallback;
}

// Tells whether everything written to standard output so far got out, and
// reports it when not: a lost dialogue is noticed at the next check.
bool written() {
  if (std::cout) {
    return true;
  }
  return fail("cannot write standard output", lastError("write error"));
}

// Flushes standard output and checks it; every flush point calls this.
bool flushed() {
  errno = 0;
  std::cout.flush();
  return written();
}

// The input has ended, or failed, where a size or a word was expected. At the
// end of input the dialogue is over: one line break ends the open prompt.
bool inputEnded() {
  if (std::cin.bad()) {
    return fail("cannot read standard input", lastError("read error"));
  }
  std::cout << '\n';
  return flushed();
}

// Reads the text of the table size as formatted extraction would take it:
// leading whitespace skipped, then an optional sign and decimal digits. When
// no digit follows, the rest of the token is taken too, so that a message can
// show what was typed. Returns false if the input ends or fails first.
bool readSizeText(std::istream& in, std::string& typed) {
  errno = 0;
  in >> std::ws;
  if (!in || in.peek() == std::istream::traits_type::eof()) {
    return false;
  }
  const auto isDigit = [](int c) { return c >= '0' && c <= '9'; };
  if (in.peek() == '+' || in.peek() == '-') {
    typed.push_back(static_cast<char>(in.get()));
  }
  bool digits = false;
  while (isDigit(in.peek())) {
    typed.push_back(static_cast<char>(in.get()));
    digits = true;
  }
  if (!digits) {
    std::string rest;
    in >> rest;
    typed += rest;
  }
  return !in.bad();
}

// The table size that `typed` spells, or 0 when it is not a whole number
// from 1 to 2147483647.
std::int32_t parseSize(std::string_view typed) {
  if (!typed.empty() && typed.front() == '+') {
    typed.remove_prefix(1);
  }
  std::int32_t size = 0;
  const auto [end, ec] =
      std::from_chars(typed.data(), typed.data() + typed.size(), size);
  if (ec != std::errc{} || end != typed.data() + typed.size() || size <= 0) {
    return 0;
  }
  return size;
}

// The listing line is kept ready to write: every slot's word followed by
// ", ", then the line break, so a free slot shows as the bare separator and
// the empty table is ", " M times. It changes by one word per insertion, so
// storing a word splices it in at its slot's offset in the line,
//
//   offset(slot) = 2 * slot + (length of all the words in lower slots),
//
// and writing the table is a single write of the whole line. To find that
// length without visiting every lower slot, runLength holds the total length
// of the words in each run of runSlots consecutive slots.
constexpr std::size_t runSlots = 64;

std::string emptyListing(std::int32_t M) {
  std::string listing;
  listing.reserve(2 * static_cast<std::size_t>(M) + 1);
  for (std::int32_t i = 0; i < M; ++i) {
    listing += ", ";
  }
  listing += '\n';
  return listing;
}

std::size_t listingOffset(const std::vector<std::string>& keys,
                          const std::vector<std::size_t>& runLength,
                          std::size_t slot) {
  const std::size_t run = slot / runSlots;
  std::size_t offset = 2 * slot;
  for (std::size_t r = 0; r < run; ++r) {
    offset += runLength[r];
  }
  for (std::size_t i = run * runSlots; i < slot; ++i) {
    offset += keys[i].size();
  }
  return offset;
}

// Stores word in the free slot and in the listing line.
void storeKey(std::vector<std::string>& keys, std::string& listing,
              std::vector<std::size_t>& runLength, std::int32_t slot,
              const std::string& word) {
  const auto s = static_cast<std::size_t>(slot);
  listing.insert(listingOffset(keys, runLength, s), word);
  runLength[s / runSlots] += word.size();
  keys[s] = word;
}

// Writes the table as one line, from the listing line kept by storeKey.
void printKeys(const std::string& listing) {
  std::cout.write(listing.data(), static_cast<std::streamsize>(listing.size()));
  std::cout.flush();
}

// Probes from the taken home slot `bucketId` for a free slot, writing one
// trace line per probe. Returns the free slot, or -1 when the probe limit is
// reached or the trace could not be written; either is reported.
std::int32_t probeFreeSlot(const std::vector<std::string>& keys,
                           std::int32_t bucketId, std::int32_t M,
                           const std::string& myWord) {
  std::int32_t newBucketId = bucketId;
  std::int32_t collisions = 1;
  while (!keys[newBucketId].empty()) {
    // Both terms are below M <= 2^31 - 1, so their sum needs 64 bits.
    const std::int64_t sum =
        std::int64_t{bucketId} + std::int64_t{quadraticProbing(collisions, M)};
    newBucketId = static_cast<std::int32_t>(sum % M);
    if (!written()) {  // quadraticProbing has flushed its trace line
      return -1;
    }
    ++collisions;
    if (collisions == probeLimit) {
      fail("cannot insert '" + myWord + "'",
           "Abort infinite loop in hash table: no free slot in 9999 probes");
      return -1;
    }
  }
  return newBucketId;
}

// The whole dialogue. Returns true when the input ended and everything was
// written; false after a failure, which has been reported.
bool runDialogue() {
  std::cout << "Hash Table - Quadratdic (Practice - solved)\n"
               "Enter an INTEGER SIZE for your hash table "
               "(ex: M=10, then 8, 16, 32, etc.): ";
  if (!flushed()) {
    return false;
  }
  std::string typed;
  if (!readSizeText(std::cin, typed)) {
    return inputEnded();
  }
  const std::int32_t M = parseSize(typed);
  if (M == 0) {
    return fail("invalid table size '" + typed + "'",
                "enter a whole number from 1 to 2147483647");
  }
  std::cout << "Your hash function will create values from zero to " << M - 1
            << '\n';
  if (!flushed()) {
    return false;
  }

  std::vector<std::string> keys;
  std::string listing;
  std::vector<std::size_t> runLength;
  try {
    keys.resize(static_cast<std::size_t>(M));
    listing = emptyListing(M);
    runLength.resize(static_cast<std::size_t>(M) / runSlots + 1);
  } catch (const std::bad_alloc&) {
    return fail("cannot allocate a table of " + std::to_string(M) + " slots",
                "out of memory");
  }
  float bucketsUsed = 0;
  std::string myWord;
  for (;;) {
    std::cout << "\nEnter a key word to insert: ";
    if (!flushed()) {
      return false;
    }
    errno = 0;
    if (!(std::cin >> myWord)) {
      return inputEnded();
    }
    const std::int32_t bucketId = myHash(myWord, M);
    std::cout << "Your key word hashed to " << bucketId << '\n';
    if (!flushed()) {
      return false;
    }
    std::int32_t slot = bucketId;
    if (!keys[bucketId].empty()) {
      std::cout << "COLLISION - " << myWord << " collides with "
                << keys[bucketId] << '\n';
      if (!flushed()) {
        return false;
      }
      slot = probeFreeSlot(keys, bucketId, M, myWord);
      if (slot < 0) {
        return false;
      }
    }
    storeKey(keys, listing, runLength, slot, myWord);
    bucketsUsed += 1;
    printKeys(listing);
    if (!written()) {
      return false;
    }
    std::cout << "Table load factor = " << bucketsUsed / static_cast<float>(M)
              << '\n';
    if (!flushed()) {
      return false;
    }
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  std::ios_base::sync_with_stdio(false);
  std::cin.tie(nullptr);

  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (argc == 2 && arg == "--help") {
      std::cout << usage;
      return flushed() ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    if (argc == 2 && arg == "--version") {
      std::cout << "hashprobe " HASHPROBE_VERSION "\n";
      return flushed() ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    const std::string_view wrong =
        (arg == "--help" || arg == "--version") ? argv[2] : arg;
    std::cerr << "hashprobe: unexpected argument '" << wrong
              << "'. Try 'hashprobe --help'.\n";
    return 2;
  }

  try {
    return runDialogue() ? EXIT_SUCCESS : EXIT_FAILURE;
  } catch (const std::bad_alloc&) {
    fail("cannot store the table", "out of memory");
    return EXIT_FAILURE;
  }
}
