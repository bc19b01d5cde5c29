// The mistakes that learners' programs are known to make. Each one is the
// dialogue with one of its rules replaced by what such a learner wrote.
#ifndef HASHPROBE_MISTAKES_H
#define HASHPROBE_MISTAKES_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue.h"
#include "io/io.h"

// What a sentence about a mistake is told: the step where it shows, as the
// dialogue with the mistakes adopted so far takes it.
struct Scene {
  const Dialogue& before;     // the state before the step
  std::int32_t M = 0;         // the table size, once it is known
  std::int64_t number = 0;    // of the word, counting from 1; 0 at the start
  std::string_view word;      // as the dialogue read it
  std::int32_t home = -1;     // its home bucket
  std::int32_t slot = -1;     // where the dialogue stored it; -1 if nowhere
  std::string_view yours;     // the learner's line at the difference
  std::uint64_t inputAt = 0;  // where the step's reading began in INPUT
  Source* input = nullptr;
  // The insertions that the step's load factor line counts, under the
  // mistakes named: the dialogue's own count unless one writes it late.
  float counted = 0;
};

// A known mistake, as the dialogue runs with it.
struct Variant {
  // The tags it is named by: one, or two for a pair that one program's
  // single rule shows (a double quotient written in fixed notation).
  std::vector<std::string_view> tags;
  // The rule it replaces; two variants of one rule cannot be adopted
  // together.
  std::string rule;
  std::function<void(Rules&)> apply;
  // Why it fits, in the numbers of the case.
  std::function<std::string(const Scene&)> why;
  // Tried by the check at a difference. One that it takes from the
  // transcript instead is there for --mistakes alone.
  bool searched = true;
  // Its rule may take the input otherwise and write the same bytes, as a
  // size's line thrown away whose word the next line repeats: the check
  // runs it from the start.
  bool latent = false;
};

// Every known mistake, in the order they are named.
const std::vector<Variant>& catalogue();

// The mistake of a text written otherwise, when the learner's `yours`, in
// the place of the dialogue's fixed text `text` in a piece, is a near miss
// of it.
std::optional<Variant> textVariant(Piece piece, std::string_view text,
                                   std::string_view yours);

// A table of another size than `M`, the size read, as the transcript's range
// line shows it, with `start` the transcript's first bytes: of as many
// slots as the range line's highest bucket and one more, or as many, where
// its first listing, if `start` holds one that ends in a separator, has as
// many or one more; at most twice the size read.
std::vector<Variant> tableSizes(std::string_view start, std::int32_t M);

// A line that the transcript holds before the banner, such as a shell
// prompt copied from a terminal.
Variant pastedLine(std::string_view line);

// The rules of a program with the mistakes named, as TAG[,TAG]...; what is
// wrong with the list, if anything.
std::optional<std::string> withMistakes(std::string_view tags, Rules& rules);

// The sums of a word that the known hashes reduce to a home bucket, each
// made when it is first asked for: the three sums of its bytes in one pass
// over the word, the sum of its characters in another. The check hashes one
// long word under many rules, and keeps one of these for it.
class WordSums {
 public:
  WordSums() = default;
  // The word's bytes must outlive this.
  explicit WordSums(std::string_view word) : word_(word) {}

  // The bytes sign-extended, shifted and added in 64 bits, and in 32 bits,
  // as the dialogue folds them.
  std::uint64_t wide() { return bytes().wide; }
  std::uint32_t fold() { return static_cast<std::uint32_t>(wide()); }
  // The bytes widened unsigned, shifted, in 32 bits.
  std::uint32_t unsignedBytes() { return bytes().unsignedBytes; }
  // The bytes sign-extended and added without their shifts, in 32 bits.
  std::uint32_t unshifted() { return bytes().unshifted; }
  // The word's characters in place of its bytes, shifted and added in 64
  // bits, and in 32.
  std::uint64_t wideCodePoints();
  std::uint32_t codePoints() {
    return static_cast<std::uint32_t>(wideCodePoints());
  }

 private:
  struct Bytes {
    std::uint64_t wide = 0;
    std::uint32_t unsignedBytes = 0;
    std::uint32_t unshifted = 0;
  };
  const Bytes& bytes();

  std::string_view word_;
  std::optional<Bytes> bytes_;
  std::optional<std::uint64_t> wideCodePoints_;
};

using HashRule = std::int32_t (*)(std::string_view s, std::int32_t n);
// How a hash reduces a word's sums to its home in a table of n slots.
using Reduction = std::int32_t (*)(WordSums& sums, std::int32_t n);

// The reduction that gives the home that `hash` gives, where it is the
// dialogue's hash or one of the catalogue's; nothing for any other.
Reduction reductionOf(HashRule hash);

// Why the word would crash a program that reduces its fold as a signed
// number, which then indexes outside the table; nothing if it would not.
std::optional<std::string> signedCrash(std::int64_t number,
                                       std::string_view word, std::int32_t M);

// Output held as a program holds it whose buffer leaves when it is full and
// before each read, as cin, tied to cout, flushes it: a block at a time
// while the dialogue writes on. What it holds when the program stops without
// flushing is lost.
class BufferedOutput : public Output {
 public:
  BufferedOutput(Output& to, std::size_t size) : to_(to), size_(size) {}
  BufferedOutput(const BufferedOutput&) = delete;
  BufferedOutput& operator=(const BufferedOutput&) = delete;
  ~BufferedOutput() override = default;

  // The program ends as exit() ends it, and its buffer leaves.
  void release();
  // The program stops without flushing: what its buffer holds is lost.
  void lose() { held_.clear(); }

 protected:
  void send(Piece piece, std::string_view bytes) override;

 private:
  Output& to_;
  std::size_t size_;
  std::string held_;
};

// Where a transcript that lost its end stops, and how, for the sentence of
// [lost-output].
struct LostEnd {
  std::string stops;       // "after trace line 4123 of the 9999 of "b""
  std::string since;       // "since it read "b"", "since it began"
  std::uint64_t lost = 0;  // bytes
  // The sizes of a buffer that leaves the output there.
  std::vector<std::uint64_t> blocks;
};

std::string lostOutputWhy(const LostEnd& end);

// Output written under a rule's rewrites.
class RewritingOutput : public Output {
 public:
  RewritingOutput(Output& to, const std::vector<Rewrite>& rewrites)
      : to_(to), rewrites_(rewrites) {}

 protected:
  void send(Piece piece, std::string_view bytes) override;
  // A piece that no rewrite applies to goes on in its parts.
  void sendParts(Piece piece, std::span<const std::string_view> parts) override;

 private:
  Output& to_;
  const std::vector<Rewrite>& rewrites_;
};

// A piece rewritten under the rules as its parts come, without gathering
// it: each run of the rewritten piece goes to `out` as soon as no later
// byte can change it. A rewrite of the last match holds back what follows
// the last match seen so far; the others, no more than a match's length.
class RewriteStream {
 public:
  RewriteStream(const std::vector<Rewrite>& rewrites, Piece piece,
                std::function<void(std::string_view)> out);
  RewriteStream(const RewriteStream&) = delete;
  RewriteStream& operator=(const RewriteStream&) = delete;
  ~RewriteStream();

  // The next part of the piece.
  void feed(std::string_view part);
  // The end of the piece: what is held back goes out.
  void end();

 private:
  struct Stage;
  void pass(std::size_t stage, std::string_view bytes, bool last);

  std::vector<Stage> stages_;
  std::function<void(std::string_view)> out_;
  std::size_t slice_ = 4 << 10;  // the size of the next slice fed
};

// The runs of a piece in parts as the rewrites write it, one after the
// other: the parts themselves where no rewrite applies to the piece.
void eachRun(const std::vector<Rewrite>& rewrites, Piece piece,
             std::span<const std::string_view> parts,
             const std::function<void(std::string_view)>& run);

#endif  // HASHPROBE_MISTAKES_H
