#include "check/pickup.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "check/match.h"
#include "check/mistakes.h"
#include "check/transcript.h"
#include "dialogue.h"
#include "hashing.h"
#include "io/io.h"

namespace check {

namespace {

// The first bytes of a fixed text tell its line from the others.
constexpr std::size_t anchorBytes = 12;

std::string anchor(const Rules& rules, Piece piece, std::string_view text) {
  std::string written(rewritten(rules.rewrites, piece, text));
  written.resize(std::min(written.size(), anchorBytes + 1));
  return written;
}

// The line that begins `i` bytes into `seen`, through its line break.
std::string_view lineAt(std::string_view seen, std::size_t i) {
  const std::size_t lineBreak = seen.find('\n', i);
  return seen.substr(i, lineBreak == seen.npos ? seen.npos : lineBreak + 1 - i);
}

// Where `text` is first found in `seen`, which the transcript holds from
// `from`, between `pos` and `end`; npos where it is not. It is looked for a
// run at a time, with the transcript's window kept on the run, so that the
// pages of a long line read before may go.
std::size_t findIn(Transcript& t, std::uint64_t from, std::string_view seen,
                   std::string_view text, std::size_t pos, std::size_t end) {
  if (text.empty()) {
    return pos <= end ? pos : seen.npos;
  }
  constexpr std::size_t run = 256 << 10;
  for (; pos < end; pos += run) {
    const std::size_t to = std::min(end, pos + run + text.size() - 1);
    t.view(from + pos, from + to);
    const std::size_t found = seen.substr(pos, to - pos).find(text);
    if (found != seen.npos) {
      return pos + found;
    }
  }
  return seen.npos;
}

// The line that begins `i` bytes into `seen`, through its line break,
// found so.
std::string_view lineIn(Transcript& t, std::uint64_t from,
                        std::string_view seen, std::size_t i) {
  const std::size_t lineBreak = findIn(t, from, seen, "\n", i, seen.size());
  return seen.substr(i, lineBreak == seen.npos ? seen.npos : lineBreak + 1 - i);
}

}  // namespace

std::optional<std::int32_t> endingNumber(std::string_view line) {
  while (!line.empty() &&
         (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.remove_suffix(1);
  }
  std::size_t start = line.size();
  while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') {
    --start;
  }
  if (start == line.size()) {
    return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, error] =
      std::from_chars(line.data() + start, line.data() + line.size(), value);
  if (error != std::errc{} || end != line.data() + line.size() ||
      (start > 0 && line[start - 1] == '-')) {
    return std::nullopt;
  }
  return value;
}

Anchors::Anchors(const Rules& rules) {
  texts_ = {
      {Piece::prompt, anchor(rules, Piece::prompt, wordPrompt)},
      {Piece::hash, anchor(rules, Piece::hash, hashReport)},
      {Piece::collision, anchor(rules, Piece::collision, collisionReport)},
      {Piece::trace, anchor(rules, Piece::trace, traceLine)},
      {Piece::loadFactor, anchor(rules, Piece::loadFactor, loadFactorReport)},
      {Piece::range, anchor(rules, Piece::range, rangeReport)},
      {Piece::header, anchor(rules, Piece::header, banner)}};
  midLine_ = {texts_[1].second, texts_[5].second};
  loadFactor_ = texts_[4].second;
}

std::optional<Piece> Anchors::kindAt(std::string_view seen, std::size_t i,
                                     bool lineStart) const {
  if (lineStart) {
    return kindOfLine(seen, i, lineAt(seen, i));
  }
  const std::string_view rest = seen.substr(i);
  for (const auto& [piece, text] : texts_) {
    if (!text.empty() && rest.starts_with(text)) {
      return piece;
    }
  }
  return std::nullopt;
}

std::optional<Piece> Anchors::kindOfLine(std::string_view seen, std::size_t i,
                                         std::string_view line) const {
  if (const auto fixed = kindAt(seen, i, false)) {
    return fixed;
  }
  if (!line.ends_with('\n') || line == "\n" || line == "\r\n") {
    return std::nullopt;
  }
  for (const std::string_view end : {", \n", ",\n", ", \r\n", ",\r\n"}) {
    if (line.ends_with(end)) {
      return Piece::listing;
    }
  }
  if (seen.substr(i + line.size()).starts_with(loadFactor_)) {
    return Piece::listing;
  }
  return std::nullopt;
}

std::optional<PickUp> pickUpAt(Transcript& t, Runner& r, std::uint64_t at,
                               const std::vector<PieceAt>& pieces,
                               std::uint64_t bound) {
  // The piece that differs is the last one the step wrote, up to the
  // difference.
  const std::optional<PieceAt> holding =
      pieces.empty() ? std::nullopt : std::optional(pieces.back());
  if (!holding || holding->at + holding->size != at) {
    return std::nullopt;
  }
  const Piece kind = holding->piece;
  const std::uint64_t from = holding->at;
  // Nothing follows where the transcript ends.
  if (kind == Piece::end || kind == Piece::echo || kind == Piece::message ||
      t.at(at) < 0 || (!r.plan.empty() && from < r.plan.back().to)) {
    return std::nullopt;
  }
  const Anchors anchors(r.rules);
  const std::string_view seen = t.view(from, bound);
  // The learner's hash report, where it differs, is the home bucket from
  // there on.
  std::optional<std::int32_t> home;
  if (kind == Piece::hash && r.rules.reportHome == reportHash &&
      anchors.kindAt(seen, 0, true) == Piece::hash) {
    if (auto h = endingNumber(lineAt(seen, 0)); h && *h < r.state.M) {
      home = h;
    }
  }
  // The kinds of the dialogue's pieces from the one that differs on, with
  // that home bucket.
  if (home) {
    r.plan.push_back({std::numeric_limits<std::uint64_t>::max(), kind, 0, false,
                      std::nullopt, home, std::nullopt});
  }
  const std::vector<Piece> kinds = kindsFrom(t, r, from, kind);
  if (home) {
    r.plan.pop_back();
  }
  if (kinds.empty()) {
    return std::nullopt;
  }
  // Whether the learner's bytes where the piece begins are their own of that
  // piece, or a line of theirs before it.
  const bool theirs =
      at > from ||
      anchors.kindOfLine(seen, 0, lineIn(t, from, seen, 0)) == kind;
  const auto tryAt = [&](std::size_t i,
                         bool lineStart) -> std::optional<PickUp> {
    // Where the piece begins, only a line of another kind picks up; past
    // that, only a line after the difference.
    if (i == 0 ? theirs : from + i <= at) {
      return std::nullopt;
    }
    const std::optional<Piece> next =
        lineStart ? anchors.kindOfLine(seen, i, lineIn(t, from, seen, i))
                  : anchors.kindAt(seen, i, false);
    if (!next) {
      return std::nullopt;
    }
    PickUp p{from,         kind,         from + i,    true,
             std::nullopt, std::nullopt, std::nullopt};
    std::size_t q = i == 0 || theirs ? 1 : 0;
    while (q < kinds.size() && kinds[q] != *next) {
      ++q;
    }
    if (q < kinds.size()) {
      p.drops = q > 0;
      p.resume = kinds[q];
    } else if (*next != Piece::prompt) {
      return std::nullopt;  // the next step's prompt ends this one
    }
    if (i == 0 && !p.drops) {
      return std::nullopt;
    }
    const auto before =
        kinds.begin() + static_cast<std::ptrdiff_t>(std::min(q, kinds.size()));
    const bool listingDropped =
        std::find(kinds.begin(), before, Piece::listing) != before;
    if (p.drops) {
      p.home = home;
    }
    if (p.drops && listingDropped) {
      // The last of the learner's lines before `i` that is a listing.
      for (std::size_t j = 0; j < i;) {
        const std::string_view whole = lineIn(t, from, seen, j);
        const std::string_view line = whole.substr(0, i - j);
        if (anchors.kindOfLine(seen, j, whole) == Piece::listing) {
          p.listing = std::pair(from + j, from + j + line.size());
        }
        j += line.size();
      }
    }
    return p;
  };
  if (auto p = tryAt(0, true)) {
    return p;
  }
  for (std::size_t lineStart = 0; lineStart < seen.size();) {
    const std::string_view line = lineIn(t, from, seen, lineStart);
    // A piece that begins within the line, after the one before it.
    std::vector<std::size_t> within;
    const std::size_t lineEnd = lineStart + line.size();
    for (const std::string& text : anchors.midLine()) {
      for (std::size_t k = findIn(t, from, seen, text, lineStart + 1, lineEnd);
           k != seen.npos; k = findIn(t, from, seen, text, k + 1, lineEnd)) {
        within.push_back(k);
      }
    }
    std::sort(within.begin(), within.end());
    for (const std::size_t k : within) {
      if (auto p = tryAt(k, false)) {
        return p;
      }
    }
    lineStart += line.size();
    if (lineStart < seen.size()) {
      if (auto p = tryAt(lineStart, true)) {
        return p;
      }
    }
  }
  return std::nullopt;
}

}  // namespace check
