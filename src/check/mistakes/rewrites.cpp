// The dialogue's output under a rule's rewrites: a piece at once, or a run at
// a time as its parts come.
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
#include "dialogue.h"

bool rewrites(const std::vector<Rewrite>& rewrites, Piece piece) {
  return std::any_of(
      rewrites.begin(), rewrites.end(),
      [piece](const Rewrite& r) { return !r.piece || *r.piece == piece; });
}

namespace {

// Where the last match of `from` (not empty) in `text` begins, or npos: a
// long piece is looked through for the first byte of a match, not compared
// at every offset.
std::size_t lastMatch(std::string_view text, std::string_view from) {
  std::size_t end = text.size();
  while (end >= from.size()) {
    const void* first =
        memrchr(text.data(), from.front(), end - from.size() + 1);
    if (first == nullptr) {
      break;
    }
    const auto at =
        static_cast<std::size_t>(static_cast<const char*>(first) - text.data());
    if (text.substr(at).starts_with(from)) {
      return at;
    }
    end = at + from.size() - 1;
  }
  return text.npos;
}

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

// Whether the rewrite drops the second byte of every pair, as ", " becomes
// ",".
bool dropsPairs(const Rewrite& r) {
  return r.where == Rewrite::Where::all && r.from.size() == 2 &&
         r.to.size() == 1 && r.to[0] == r.from[0];
}

// Writes `in` with the second byte of each pair `first second` dropped, a
// byte at a time: a listing holds a separator every two bytes, too many to
// look for one by one. Every byte is written, and the pointer moves on past
// those kept. Runs of empty slots, eight or four pairs at a time, give as
// many bytes. `previous` carries the last byte from one part of a text to
// the next; gives where the writing stopped.
char* dropPairs(std::string_view in, char first, char second, char& previous,
                char* to) {
  const char pairs[8] = {first, second, first, second,
                         first, second, first, second};
  const char firsts[8] = {first, first, first, first,
                          first, first, first, first};
  std::uint64_t run = 0;
  std::memcpy(&run, pairs, sizeof run);
  const auto pairsAt = [run](const char* at) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes == run;
  };
  const bool runs = first != second;
  const char* p = in.data();
  const char* const end = p + in.size();
  while (p < end) {
    if (runs && end - p >= 8 && pairsAt(p)) {
      for (; end - p >= 16 && pairsAt(p) && pairsAt(p + 8); p += 16) {
        to = std::copy_n(firsts, 8, to);
      }
      for (; end - p >= 8 && pairsAt(p); p += 8) {
        to = std::copy_n(firsts, 4, to);
      }
      previous = '\0';
      continue;
    }
    const bool dropped = *p == second && previous == first;
    *to = *p;
    to += dropped ? 0 : 1;
    previous = dropped ? '\0' : *p;
    ++p;
  }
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
                                 : text.find(from);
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
      for (std::size_t at = text.find(from); at != text.npos;
           at = text.find(from, at + from.size())) {
        size += r.to.size() - from.size();
      }
    }
    char* to = room(size);
    const char* p = text.data();
    const char* const end = p + text.size();
    // The runs between matches are copied whole.
    while (p < end) {
      const auto* match = static_cast<const char*>(
          std::memchr(p, from[0], static_cast<std::size_t>(end - p)));
      const char* const stop = match == nullptr ? end : match;
      to = std::copy(p, stop, to);
      p = stop;
      if (p == end) {
        break;
      }
      if (static_cast<std::size_t>(end - p) >= from.size() &&
          std::string_view(p, from.size()) == from) {
        to = std::copy(r.to.begin(), r.to.end(), to);
        p += from.size();
      } else {
        *to++ = *p++;
      }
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
  // A large part goes on in slices, so that no stage holds much of it.
  constexpr std::size_t slice = 64 << 10;
  for (std::size_t at = 0; at < part.size(); at += slice) {
    pass(0, part.substr(at, slice), false);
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
  while (p < text.size()) {
    if (s.done) {
      s.out.append(text.substr(p));
      break;
    }
    const std::size_t match = text.find(from[0], p);
    const std::size_t stop = match == text.npos ? text.size() : match;
    s.out.append(text.substr(p, stop - p));
    p = stop;
    if (p == text.size()) {
      break;
    }
    const std::string_view rest = text.substr(p);
    if (rest.starts_with(from)) {
      s.out.append(r.to);
      p += from.size();
      s.done = r.where == Rewrite::Where::first;
    } else if (!last && rest.size() < from.size() && from.starts_with(rest)) {
      s.held.assign(rest);
      break;
    } else {
      s.out += text[p++];
    }
  }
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
