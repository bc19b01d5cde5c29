#include "check/recorded.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace check {

namespace {

constexpr std::uint64_t all = std::numeric_limits<std::uint64_t>::max();

// Keeps what a step writes, before any rewrite, and follows the runner's
// plan. A listing whose parts are those of the runner's
// table is kept as a copy of the table, which shares its blocks; one that
// is not is gathered. It stops the step once it has kept `most` bytes, as
// the rules write them: a listing kept as its table counts as none, so
// what it keeps is never short of `most`.
class Recorder : public Output {
 public:
  Recorder(const Runner& r, const Rules& rules, std::uint64_t most)
      : keys_(r.state.keys),
        rules_(rules),
        planned_(!r.plan.empty()),
        cursor_(r.plan),
        from_(r.at),
        at_(r.at),
        most_(most) {}

  // Thrown where it has kept enough.
  struct Enough {};

  std::vector<RecordedPiece> pieces;

 protected:
  void send(Piece piece, std::string_view bytes) override {
    if (pickUp(piece)) {
      return;
    }
    pieces.push_back({piece, std::string(bytes), std::nullopt});
    passed(pieces.back());
  }

  void sendParts(Piece piece,
                 std::span<const std::string_view> parts) override {
    if (!partsOf(parts, keys_)) {
      Output::sendParts(piece, parts);
      return;
    }
    Table copy = keys_;
    if (pickUp(piece)) {
      return;
    }
    pieces.push_back({piece, {}, std::move(copy)});
    passed(pieces.back());
  }

 private:
  bool pickUp(Piece piece) {
    const PlanCursor::Turn turn = cursor_.next(piece, at_);
    if (turn.pickUp != nullptr) {
      const std::uint64_t size = turn.pickUp->to - turn.pickUp->from;
      pieces.push_back({turn.pickUp->piece, {}, std::nullopt, true, size});
      at_ += size;
    }
    return turn.dropped;
  }

  // Where the step stands in the transcript past the piece, as the rules
  // write it: only a plan, or a step kept only so far, needs to know.
  void passed(const RecordedPiece& piece) {
    if (!planned_) {
      if (most_ != all) {
        at_ += piece.table ? 0
               : rewrites(rules_.rewrites, piece.piece)
                   ? rewritten(rules_.rewrites, piece.piece, piece.bytes).size()
                   : piece.bytes.size();
        enough();
      }
      return;
    }
    Recorded one;
    one.pieces.push_back(piece);
    at_ += writtenBy(one, rules_.rewrites);
    enough();
  }

  void enough() const {
    if (at_ - from_ >= most_) {
      throw Enough{};
    }
  }

  const Table& keys_;
  const Rules& rules_;
  bool planned_;
  PlanCursor cursor_;
  std::uint64_t from_;
  std::uint64_t at_;
  std::uint64_t most_;
};

Recorded taken(Runner& r, const Rules& rules, std::uint64_t most = all) {
  Recorder out(r, rules, most);
  Onlooker nobody;
  Recorded step;
  try {
    step.ended = takeStepInto(r, out, rules, nobody).has_value();
  } catch (const Recorder::Enough&) {
  }
  step.pieces = std::move(out.pieces);
  return step;
}

}  // namespace

namespace {

// Two sources of runs side by side, each read as far as its `most`.
template <typename A, typename B>
Compared compareRuns(A& a, std::uint64_t mostA, B& b, std::uint64_t mostB) {
  Compared c;
  std::string_view x;
  std::string_view y;
  bool endedA = false;
  bool endedB = false;
  bool parted = false;
  for (;;) {
    if (x.empty() && !endedA && c.a < mostA) {
      x = a.next();
      endedA = x.empty();
    }
    if (y.empty() && !endedB && c.b < mostB) {
      y = b.next();
      endedB = y.empty();
    }
    const bool moreA = !x.empty() && c.a < mostA;
    const bool moreB = !y.empty() && c.b < mostB;
    if (moreA && moreB) {
      // Side by side: both have read as far.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(
          {x.size(), y.size(), mostA - c.a, mostB - c.b}));
      if (!parted) {
        // Most runs agree whole: they are compared at once, and only one
        // that does not is read for where.
        const auto agreeing =
            std::memcmp(x.data(), y.data(), n) == 0
                ? n
                : static_cast<std::size_t>(
                      std::mismatch(x.begin(),
                                    x.begin() + static_cast<std::ptrdiff_t>(n),
                                    y.begin())
                          .first -
                      x.begin());
        c.same += agreeing;
        parted = agreeing < n;
      }
      x.remove_prefix(n);
      y.remove_prefix(n);
      c.a += n;
      c.b += n;
    } else if (moreA) {
      const auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(x.size(), mostA - c.a));
      x.remove_prefix(n);
      c.a += n;
    } else if (moreB) {
      const auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(y.size(), mostB - c.b));
      y.remove_prefix(n);
      c.b += n;
    } else {
      return c;
    }
  }
}

}  // namespace

Compared comparePieces(Reading& a, std::uint64_t mostA, Reading& b,
                       std::uint64_t mostB) {
  return compareRuns(a, mostA, b, mostB);
}

Compared compareFlat(Flat& a, Flat& b, std::uint64_t most) {
  return compareRuns(a, most, b, most);
}

std::uint64_t writtenBy(const Recorded& step,
                        const std::vector<Rewrite>& rewrites) {
  std::uint64_t written = 0;
  Flat bytes(step, rewrites);
  for (std::string_view run = bytes.next(); !run.empty(); run = bytes.next()) {
    written += run.size();
  }
  return written;
}

Flat::Flat(const Recorded& step, const std::vector<Rewrite>& rewrites)
    : reading_(std::in_place, step, rewrites) {}

Flat::Flat(Transcript& t, std::uint64_t from, std::uint64_t to)
    : transcript_(&t), at_(from), to_(to) {}

std::string_view Flat::next() {
  if (transcript_ != nullptr) {
    const std::string_view run =
        transcript_->view(at_, std::min(to_, at_ + (128 << 10)));
    at_ += run.size();
    return run;
  }
  for (;;) {
    const std::string_view run = reading_->next();
    if (!run.empty() || !reading_->nextPiece()) {
      return run;
    }
  }
}

Recorded takeRecorded(Runner& r) {
  return taken(r, r.rules);
}

Recorded tryRecorded(Runner& r, const Rules& rules, std::uint64_t most) {
  const Snapshot before = snapshot(r);
  Recorded step;
  try {
    step = taken(r, rules, most);
  } catch (...) {
    restore(r, before);
    throw;
  }
  restore(r, before);
  return step;
}

Reading::Reading(const Recorded& step, const std::vector<Rewrite>& rewrites)
    : step_(step), rewrites_(rewrites) {}

Reading::~Reading() = default;

bool Reading::nextPiece() {
  if (piece_ == step_.pieces.size()) {
    return false;
  }
  const RecordedPiece& p = step_.pieces[piece_++];
  if (p.pickedUp) {
    static const std::string zeros(64 << 10, '\0');
    parts_.clear();
    for (std::uint64_t left = p.zeros; left > 0;) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      parts_.emplace_back(zeros.data(), n);
      left -= n;
    }
  } else if (p.table) {
    parts_ = listingParts(*p.table);
  } else {
    parts_ = {p.bytes};
  }
  part_ = 0;
  at_ = 0;
  stream_.reset();
  if (!p.pickedUp && rewrites(rewrites_, p.piece)) {
    stream_.emplace(rewrites_, p.piece,
                    [this](std::string_view run) { ready_.append(run); });
  }
  ended_ = false;
  return true;
}

Piece Reading::piece() const {
  return step_.pieces[piece_ - 1].piece;
}

std::string_view Reading::next() {
  // A slice of a part at a time, rewritten as it comes.
  constexpr std::size_t slice = 64 << 10;
  ready_.clear();
  while (ready_.empty() && !ended_) {
    if (part_ == parts_.size()) {
      if (stream_) {
        stream_->end();
      }
      ended_ = true;
      break;
    }
    const std::string_view run = parts_[part_].substr(at_, slice);
    at_ += run.size();
    if (at_ == parts_[part_].size()) {
      ++part_;
      at_ = 0;
    }
    if (!stream_) {
      if (!run.empty()) {
        return run;
      }
    } else {
      stream_->feed(run);
    }
  }
  return ready_;
}

bool sameRecorded(const Recorded& a, const std::vector<Rewrite>& ra,
                  const Recorded& b, const std::vector<Rewrite>& rb) {
  return sameUpTo(a, ra, b, rb, std::numeric_limits<std::uint64_t>::max());
}

bool sameUpTo(const Recorded& a, const std::vector<Rewrite>& ra,
              const Recorded& b, const std::vector<Rewrite>& rb,
              std::uint64_t most) {
  Reading x(a, ra);
  Reading y(b, rb);
  // A piece is kept where the bytes before it fall short of `most`, and the
  // one that reaches it is cut there.
  for (std::uint64_t offset = 0; offset < most;) {
    const bool more = x.nextPiece();
    if (more != y.nextPiece()) {
      return false;
    }
    if (!more) {
      return true;
    }
    if (x.piece() != y.piece()) {
      return false;
    }
    const Compared c = comparePieces(x, most - offset, y, most - offset);
    if (c.a != c.b || c.same != c.a) {
      return false;
    }
    offset += c.a;
  }
  return true;
}

}  // namespace check
