// The mistakes that learners' programs are known to make. Each one is the
// dialogue with one of its rules replaced by what such a learner wrote.
#ifndef HASHPROBE_MISTAKES_H
#define HASHPROBE_MISTAKES_H

#include <cstdint>
#include <functional>
#include <optional>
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
};

// Every known mistake, in the order they are named.
const std::vector<Variant>& catalogue();

// The mistake of a text written otherwise, when the learner's `yours`, in
// the place of the dialogue's fixed text `text` in a piece, is a near miss
// of it.
std::optional<Variant> textVariant(Piece piece, std::string_view text,
                                   std::string_view yours);

// A line that the transcript holds before the banner, such as a shell
// prompt copied from a terminal.
Variant pastedLine(std::string_view line);

// The rules of a program with the mistakes named, as TAG[,TAG]...; what is
// wrong with the list, if anything.
std::optional<std::string> withMistakes(std::string_view tags, Rules& rules);

// Why the word would crash a program that reduces its fold as a signed
// number, which then indexes outside the table; nothing if it would not.
std::optional<std::string> signedCrash(std::int64_t number,
                                       std::string_view word, std::int32_t M);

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
};

#endif  // HASHPROBE_MISTAKES_H
