// The dialogue's output under a rule's rewrites: a piece at once, or a run at
// a time as its parts come.
#include <algorithm>
#include <array>
#include <bit>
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
#include "dialogue.h"

bool rewrites(const std::vector<Rewrite>& rewrites, Piece piece) {
  return std::any_of(
      rewrites.begin(), rewrites.end(),
      [piece](const Rewrite& r) { return !r.piece || *r.piece == piece; });
}

namespace {

// The rewrites that apply to a kind of piece, in the order they are made:
// those of that kind first, then those of every piece, such as the line
// ends.
std::vector<const Rewrite*> applying(const std::vector<Rewrite>& rewrites,
                                     Piece piece) {
  std::vector<const Rewrite*> ordered;
  for (const Rewrite& r : rewrites) {
    if (r.piece == piece) {
      ordered.push_back(&r);
    }
  }
  for (const Rewrite& r : rewrites) {
    if (!r.piece) {
      ordered.push_back(&r);
    }
  }
  return ordered;
}

// Where `from` is first found in the text from `p` on, or npos. It is
// looked for by its last byte: the texts that rewrites find in a listing end
// in a line break, which the listing holds once, where they begin with a
// separator's bytes, which it holds at every slot.
std::size_t firstMatch(std::string_view text, std::string_view from,
                       std::size_t p) {
  const std::size_t n = from.size();
  for (std::size_t end = p + n; end <= text.size(); ++end) {
    const void* found =
        std::memchr(text.data() + end - 1, from.back(), text.size() - end + 1);
    if (found == nullptr) {
      break;
    }
    end = static_cast<std::size_t>(static_cast<const char*>(found) -
                                   text.data()) +
          1;
    if (text.substr(end - n, n) == from) {
      return end - n;
    }
  }
  return std::string_view::npos;
}

// Where `from` is last found in the text, or npos; by its last byte too.
std::size_t lastMatch(std::string_view text, std::string_view from) {
  const std::size_t n = from.size();
  for (std::size_t end = text.size(); end >= n && end > 0; --end) {
    const void* found =
        ::memrchr(text.data() + n - 1, from.back(), end - n + 1);
    if (found == nullptr) {
      break;
    }
    end = static_cast<std::size_t>(static_cast<const char*>(found) -
                                   text.data()) +
          1;
    if (text.substr(end - n, n) == from) {
      return end - n;
    }
  }
  return std::string_view::npos;
}

// Whether the rewrite drops the second byte of every pair, as ", " becomes
// ",".
bool dropsPairs(const Rewrite& r) {
  return r.where == Rewrite::Where::all && r.from.size() == 2 &&
         r.to.size() == 1 && r.to[0] == r.from[0];
}

// The high bit of each byte of `bytes` that is `c`.
std::uint64_t bytesOf(std::uint64_t bytes, char c) {
  constexpr std::uint64_t low = 0x7F7F7F7F7F7F7F7FU;
  const std::uint64_t x =
      bytes ^
      (std::uint64_t{static_cast<unsigned char>(c)} * 0x0101010101010101U);
  // A byte of x is zero where the byte is c; none carries into the next.
  return ~(((x & low) + low) | x) & ~low;
}

// Writes `in` with the second byte of each pair `first second` dropped: a
// listing holds a separator every few bytes, too many to look for one by
// one, so eight bytes are read at a time, and the bytes between the dropped
// ones go on eight at a time too. Runs of empty slots give eight or four
// pairs at a time. `previous` carries the last byte from one part of a text
// to the next; gives where the writing stopped, at most in.size() bytes on.
char* dropPairs(std::string_view in, char first, char second, char& carried,
                char* to) {
  char previous = carried;  // kept apart from what `to` points to
  const char pairs[8] = {first, second, first, second,
                         first, second, first, second};
  const char firsts[8] = {first, first, first, first,
                          first, first, first, first};
  std::uint64_t run = 0;
  std::memcpy(&run, pairs, sizeof run);
  const auto load = [](const char* at) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
  };
  constexpr std::size_t stretch = 256;
  std::array<char, stretch> many{};
  for (std::size_t i = 0; i < stretch; i += 2) {
    many[i] = first;
    many[i + 1] = second;
  }
  const char* p = in.data();
  const char* const end = p + in.size();
  // Eight bytes at a time, where a byte is dropped for the one before it
  // alone. Each store writes eight bytes, of which those past the ones kept
  // are written again next: sixteen bytes ahead are in, so the stores stay
  // within as many bytes as the text holds.
  constexpr bool little = std::endian::native == std::endian::little;
  while (little && first != second && end - p >= 16) {
    const std::uint64_t bytes = load(p);
    if (bytes == run) {
      // A long run, as free slots make, is measured against a stretch of
      // pairs and written at once.
      std::size_t pairs = 0;  // bytes
      while (static_cast<std::size_t>(end - p) - pairs >= stretch + 16 &&
             std::memcmp(p + pairs, many.data(), stretch) == 0) {
        pairs += stretch;
      }
      to = std::fill_n(to, pairs / 2, first);
      p += pairs;
      for (; end - p >= 16 && load(p) == run && load(p + 8) == run; p += 16) {
        to = std::copy_n(firsts, 8, to);
      }
      for (; end - p >= 8 && load(p) == run; p += 8) {
        to = std::copy_n(firsts, 4, to);
      }
      previous = '\0';
      continue;
    }
    if (load(p + 1) == run) {
      // A run that begins a byte on, after a word: that byte alone first.
      const bool drop = *p == second && previous == first;
      *to = *p;
      to += drop ? 0 : 1;
      previous = drop ? '\0' : *p;
      ++p;
      continue;
    }
    const std::uint64_t after =
        bytesOf(bytes, first) << 8U | (previous == first ? 0x80U : 0U);
    std::uint64_t dropped = bytesOf(bytes, second) & after;
    previous = p[7];
    p += 8;
    // The bytes from `from` on, shifted down; in two steps, as a shift by
    // all 64 bits is not one.
    const auto downFrom = [bytes](unsigned from) {
      return bytes >> (4 * from) >> (4 * from);
    };
    const std::uint64_t later = dropped & (dropped - 1);  // but the first
    if ((later & (later - 1)) == 0) {
      // None, one or two, as between the words of a listing: without a
      // branch. Each store moves the bytes after a dropped one down onto
      // it; where there is none, past the eight.
      const auto place = [](std::uint64_t drops) {
        return drops == 0 ? 8U
                          : static_cast<unsigned>(std::countr_zero(drops)) / 8;
      };
      const unsigned one = place(dropped);
      const unsigned two = place(later);
      const std::uint64_t afterOne = downFrom(one + 1);
      const std::uint64_t afterTwo = downFrom(two + 1);
      std::memcpy(to, &bytes, sizeof bytes);
      std::memcpy(to + one, &afterOne, sizeof afterOne);
      std::memcpy(to + two - (later == 0 ? 0 : 1), &afterTwo, sizeof afterTwo);
      to += 8 - (dropped == 0 ? 0 : 1) - (later == 0 ? 0 : 1);
      continue;
    }
    unsigned from = 0;  // the first byte of the eight not yet written
    for (; dropped != 0; dropped &= dropped - 1) {
      const auto at = static_cast<unsigned>(std::countr_zero(dropped)) / 8;
      const std::uint64_t kept = downFrom(from);
      std::memcpy(to, &kept, sizeof kept);
      to += at - from;
      from = at + 1;
    }
    const std::uint64_t kept = downFrom(from);
    std::memcpy(to, &kept, sizeof kept);
    to += 8 - from;
  }
  for (; p < end; ++p) {
    const bool drop = *p == second && previous == first;
    *to = *p;
    to += drop ? 0 : 1;
    previous = drop ? '\0' : *p;
  }
  carried = previous;
  return to;
}

std::string_view applied(const std::vector<const Rewrite*>& ordered,
                         std::string_view bytes) {
  // Each rewrite reads the text as it stands and writes it anew into the
  // other of two buffers, kept from call to call: a listing is rewritten
  // after every insertion, and fresh buffers of its size would be fresh
  // pages each time. A buffer that must grow is made anew, a quarter larger
  // than asked, with nothing copied or cleared that is then written over.
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  static Buffer buffers[2];
  std::size_t next = 0;
  std::string_view text = bytes;
  const auto room = [&next](std::size_t size) {
    Buffer& out = buffers[next];
    if (out.size < size) {
      out.size = size + size / 4;
      out.bytes.reset();
      out.bytes = std::make_unique_for_overwrite<char[]>(out.size);
    }
    return out.bytes.get();
  };
  const auto done = [&](const char* end) {
    const char* begin = buffers[next].bytes.get();
    text = std::string_view(begin, static_cast<std::size_t>(end - begin));
    next ^= 1U;
  };
  for (std::size_t k = 0; k < ordered.size(); ++k) {
    const Rewrite& r = *ordered[k];
    const std::string_view from = r.from;
    if (from.empty() || r.where != Rewrite::Where::all) {
      const std::size_t at = from.empty() ? 0
                             : r.where == Rewrite::Where::last
                                 ? lastMatch(text, from)
                                 : firstMatch(text, from, 0);
      if (at == text.npos) {
        continue;
      }
      const std::string_view parts[] = {text.substr(0, at), r.to,
                                        text.substr(at + from.size())};
      char* to = room(text.size() - from.size() + r.to.size());
      if (k + 1 < ordered.size() && dropsPairs(*ordered[k + 1])) {
        // The pairs dropped next, as when the slots are joined, are dropped
        // from the three parts where they lie.
        const std::string_view pair = ordered[++k]->from;
        char previous = '\0';
        for (const std::string_view part : parts) {
          to = dropPairs(part, pair[0], pair[1], previous, to);
        }
      } else {
        for (const std::string_view part : parts) {
          to = std::copy(part.begin(), part.end(), to);
        }
      }
      done(to);
      continue;
    }
    if (dropsPairs(r)) {
      char previous = '\0';
      done(dropPairs(text, from[0], from[1], previous, room(text.size())));
      continue;
    }
    // Every match. A text that grows is measured first, to take no more
    // room than it needs.
    std::size_t size = text.size();
    if (r.to.size() > from.size()) {
      for (std::size_t at = firstMatch(text, from, 0); at != text.npos;
           at = firstMatch(text, from, at + from.size())) {
        size += r.to.size() - from.size();
      }
    }
    char* to = room(size);
    // The runs between matches are copied whole.
    for (std::size_t p = 0; p < text.size();) {
      const std::size_t match = firstMatch(text, from, p);
      const std::size_t stop = match == text.npos ? text.size() : match;
      to = std::copy(text.begin() + static_cast<std::ptrdiff_t>(p),
                     text.begin() + static_cast<std::ptrdiff_t>(stop), to);
      if (match == text.npos) {
        break;
      }
      to = std::copy(r.to.begin(), r.to.end(), to);
      p = match + from.size();
    }
    done(to);
  }
  return text;
}

}  // namespace

std::string_view rewritten(const std::vector<Rewrite>& rewrites, Piece piece,
                           std::string_view bytes) {
  return applied(applying(rewrites, piece), bytes);
}

std::optional<std::string_view> rewrittenHead(
    const std::vector<Rewrite>& rewrites, Piece piece, std::string_view bytes,
    std::size_t head) {
  std::vector<const Rewrite*> ordered = applying(rewrites, piece);
  const auto ofLast = [](const Rewrite* r) {
    return r->where == Rewrite::Where::last && !r->from.empty();
  };
  // A rewrite of the last match that is made first finds it in the piece as
  // written: where that lies past the head, or nowhere, the head is as it
  // was.
  if (!ordered.empty() && ofLast(ordered.front())) {
    const std::size_t at = lastMatch(bytes, ordered.front()->from);
    if (at != bytes.npos && at < head) {
      return std::nullopt;
    }
    ordered.erase(ordered.begin());
  }
  // Any later one may find a match in the head where the whole piece has
  // one further on.
  if (std::any_of(ordered.begin(), ordered.end(), ofLast)) {
    return std::nullopt;
  }
  return applied(ordered, bytes.substr(0, head));
}

void RewritingOutput::send(Piece piece, std::string_view bytes) {
  if (!rewrites(rewrites_, piece)) {
    to_.flush(piece, bytes);
    return;
  }
  to_.flush(piece, rewritten(rewrites_, piece, bytes));
}

void RewritingOutput::sendParts(Piece piece,
                                std::span<const std::string_view> parts) {
  if (!rewrites(rewrites_, piece)) {
    to_.flush(piece, parts);
    return;
  }
  Output::sendParts(piece, parts);
}

struct RewriteStream::Stage {
  const Rewrite* rule;
  std::string held;         // bytes not passed on yet
  std::string work;         // the held bytes and the next ones together
  std::string out;          // what is passed on
  bool done = false;        // of a rewrite of the first match: it is made
  bool holdsMatch = false;  // of one of the last: `held` begins with it
  char previous = '\0';     // of one that drops pairs
};

RewriteStream::RewriteStream(const std::vector<Rewrite>& rewrites, Piece piece,
                             std::function<void(std::string_view)> out)
    : out_(std::move(out)) {
  for (const Rewrite* r : applying(rewrites, piece)) {
    stages_.push_back(Stage{r, {}, {}, {}, false, false, '\0'});
  }
}

RewriteStream::~RewriteStream() = default;

void RewriteStream::feed(std::string_view part) {
  // A large part goes on in slices, so that no stage holds much of it. The
  // first slices of a piece are short: a reader that stops at a difference
  // near its start has paid for little more than it read.
  constexpr std::size_t most = 64 << 10;
  for (std::size_t at = 0; at < part.size();) {
    const std::string_view slice = part.substr(at, slice_);
    pass(0, slice, false);
    at += slice.size();
    slice_ = std::min(2 * slice_, most);
  }
}

void RewriteStream::end() {
  pass(0, {}, true);
}

// Each stage makes its rewrite of the text as it stands after the stages
// before, as rewritten() makes them one after the other on the whole.
void RewriteStream::pass(std::size_t stage, std::string_view bytes, bool last) {
  if (stage == stages_.size()) {
    if (!bytes.empty()) {
      out_(bytes);
    }
    return;
  }
  Stage& s = stages_[stage];
  const Rewrite& r = *s.rule;
  const std::string_view from = r.from;
  const auto next = [&](std::string_view text) {
    pass(stage + 1, text, false);
  };
  // At the end of the piece, the stages after it end too.
  const auto ending = [&] {
    if (last) {
      pass(stage + 1, {}, true);
    }
  };
  if (from.empty() || (r.where == Rewrite::Where::first && s.done)) {
    // An insertion at the start, or a first match already made.
    if (!s.done) {
      s.done = true;
      next(r.to);
    }
    next(bytes);
    ending();
    return;
  }
  if (dropsPairs(r)) {
    s.out.resize(bytes.size());
    char* end = dropPairs(bytes, from[0], from[1], s.previous, s.out.data());
    next(std::string_view(s.out.data(),
                          static_cast<std::size_t>(end - s.out.data())));
    ending();
    return;
  }
  s.work.assign(s.held);
  s.work.append(bytes);
  s.held.clear();
  const std::string_view text = s.work;
  if (r.where == Rewrite::Where::last) {
    // What follows the last match so far is held; with no match, only what
    // may begin one.
    const std::size_t at = lastMatch(text, from);
    if (at != text.npos) {
      s.holdsMatch = true;
    }
    const std::size_t keep = at != text.npos
                                 ? text.size() - at
                                 : std::min(text.size(), from.size() - 1);
    if (last) {
      if (s.holdsMatch) {
        next(text.substr(0, text.size() - keep));
        next(r.to);
        next(text.substr(text.size() - keep + from.size()));
      } else {
        next(text);
      }
      ending();
      return;
    }
    next(text.substr(0, text.size() - keep));
    s.held.assign(text.substr(text.size() - keep));
    return;
  }
  // Every match, or the first: the runs between matches go on whole, and
  // the end is held where it may begin a match.
  s.out.clear();
  std::size_t p = 0;
  while (!s.done) {
    const std::size_t match = firstMatch(text, from, p);
    if (match == text.npos) {
      break;
    }
    s.out.append(text.substr(p, match - p));
    s.out.append(r.to);
    p = match + from.size();
    s.done = r.where == Rewrite::Where::first;
  }
  // After the last match, the longest end that may begin one is held.
  std::size_t held = 0;
  if (!last && !s.done) {
    for (held = std::min(from.size() - 1, text.size() - p); held > 0; --held) {
      if (from.starts_with(text.substr(text.size() - held))) {
        break;
      }
    }
  }
  s.out.append(text.substr(p, text.size() - p - held));
  s.held.assign(text.substr(text.size() - held));
  next(s.out);
  ending();
}

void eachRun(const std::vector<Rewrite>& rewrites, Piece piece,
             std::span<const std::string_view> parts,
             const std::function<void(std::string_view)>& run) {
  if (!::rewrites(rewrites, piece)) {
    for (const std::string_view part : parts) {
      run(part);
    }
    return;
  }
  RewriteStream stream(rewrites, piece, run);
  for (const std::string_view part : parts) {
    stream.feed(part);
  }
  stream.end();
}
