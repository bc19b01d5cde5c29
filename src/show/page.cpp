#include "show/page.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/mistakes.h"
#include "hashing.h"
#include "io/io.h"
#include "io/text.h"
#include "show/explain.h"
#include "show/reach.h"
#include "show/style.h"
#include "table.h"

namespace {

// A table of up to this many slots is drawn whole; a larger one as windows
// around the slots that the step touches, `around` slots either side.
constexpr std::int32_t wholeTable = 64;
constexpr std::int32_t around = 2;
// Slots in a row of the picture.
constexpr std::size_t perRow = 16;
// Probes drawn as arcs, besides the last one.
constexpr std::size_t drawnProbes = 12;
// A line of the dialogue longer than this is shown by its two ends.
constexpr std::size_t keptLine = 200;
constexpr std::size_t keptHead = 150;
constexpr std::size_t keptTail = 40;
// A step's trace lines are all shown up to `allTraces` of them; of more,
// the first `keptTraces` are shown and the rest counted.
constexpr std::size_t allTraces = 16;
constexpr std::size_t keptTraces = 5;
// The fold is shown byte by byte up to this many bytes, as in --explain.

template <typename Integer>
std::string number(Integer value) {
  return std::to_string(value);
}

// Appends the parts one after the other.
void append(std::string& to, std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) {
    to += part;
  }
}

std::string plural(std::int64_t count, std::string_view one,
                   std::string_view many) {
  return number(count) + " " + std::string(count == 1 ? one : many);
}

// The length of the UTF-8 sequence at bytes[i], or 0 when none starts
// there.
std::size_t utf8Length(std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (i + length > bytes.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0U) != 0x80U) {
      return 0;
    }
  }
  const auto second = static_cast<unsigned char>(bytes[i + 1]);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
    return 0;
  }
  return length;
}

// Bytes as a page shows them: line breaks, printable ASCII and valid UTF-8
// as they are, every other byte as visible() writes it, marked.
Styled pageText(std::string_view bytes) {
  Styled text;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\n' || (byte >= 0x20 && byte < 0x7F)) {
      ++i;
      continue;
    }
    if (byte >= 0x80) {
      if (const std::size_t length = utf8Length(bytes, i)) {
        i += length;
        continue;
      }
    }
    text += bytes.substr(start, i - start);
    text.add(Style::mark, visible(bytes.substr(i, 1)));
    start = ++i;
  }
  text += bytes.substr(start);
  return text;
}

// The bytes from..to of a text given in parts.
std::string slice(std::span<const std::string_view> parts, std::size_t from,
                  std::size_t to) {
  std::string bytes;
  for (const std::string_view part : parts) {
    if (from < part.size() && from < to) {
      bytes.append(part.substr(from, to - from));
    }
    from -= std::min(from, part.size());
    to -= std::min(to, part.size());
  }
  return bytes;
}

// The two ends that a long line of `size` bytes, given in parts, is shown
// by, cut where no UTF-8 sequence is split, and the count of the bytes
// between them.
struct Ends {
  std::string head;
  std::string tail;
  std::size_t between = 0;
};

Ends ends(std::span<const std::string_view> line, std::size_t size) {
  const auto continues = [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
  };
  const std::string headBytes = slice(line, 0, keptHead + 1);
  std::size_t head = keptHead;
  while (head > 0 && continues(headBytes[head])) {
    --head;
  }
  const std::string tailBytes = slice(line, size - keptTail, size);
  std::size_t tail = 0;
  while (tail < tailBytes.size() && continues(tailBytes[tail])) {
    ++tail;
  }
  return {headBytes.substr(0, head), tailBytes.substr(tail),
          size - keptTail + tail - head};
}

std::string notShown(std::size_t bytes) {
  return " \xE2\x80\xA6 " + number(static_cast<std::int64_t>(bytes)) +
         " bytes not shown \xE2\x80\xA6 ";
}

// A line of the dialogue, given in parts, cut in the middle when it is long:
// only its two ends are gathered.
void addLine(Styled& text, std::span<const std::string_view> line) {
  std::size_t size = 0;
  for (const std::string_view part : line) {
    size += part.size();
  }
  if (size <= keptLine) {
    text += pageText(slice(line, 0, size));
    return;
  }
  const Ends cut = ends(line, size);
  text += pageText(cut.head);
  text.add(Style::mark, notShown(cut.between));
  text += pageText(cut.tail);
}

void addLine(Styled& text, std::string_view line) {
  addLine(text, std::span(&line, 1));
}

// A word as visible() writes it, cut as a long line is.
std::string shortened(std::string_view word) {
  if (word.size() <= keptLine) {
    return visible(word);
  }
  const Ends cut = ends(std::span(&word, 1), word.size());
  return visible(cut.head) + notShown(cut.between) + visible(cut.tail);
}

struct Probe {
  std::int32_t number = 0;
  std::int32_t offset = 0;
  std::int32_t slot = 0;
  enum class Found : std::uint8_t { taken, free, unexamined } found{};
};

// A slot of the picture, or a gap of `count` slots left out.
struct Cell {
  std::int32_t slot = 0;
  std::int32_t count = 0;  // a gap when positive
  bool taken = false;
  std::string word;
};

struct FoldRow {
  std::string text[5];  // byte, sign-extended, shift, shifted, sum
};

// One step of the page: the start, or a word, or the end of the input.
struct Step {
  Styled dialogue;
  std::size_t traces = 0;  // trace lines in this step
  Styled laterTraces;      // those after the first keptTraces, while few
  std::int32_t M = 0;
  bool hashed = false;
  std::string word;
  std::size_t wordSize = 0;
  std::int32_t home = -1;
  std::vector<FoldRow> fold;
  std::string foldSum;  // the rest of a long word, summed
  std::uint32_t folded = 0;
  std::vector<Probe> probes;  // those drawn
  std::int32_t probeCount = 0;
  std::int32_t stored = -1;
  float bucketsUsed = 0;
  bool gaveUp = false;
  std::vector<std::string> reasons;
  std::vector<std::int32_t> unreachable;
  std::vector<std::int32_t> beyondLimit;
  std::vector<Cell> cells;
};

// The dialogue's output, gathered into steps: a word prompt starts one.
class PageOutput : public Output {
 public:
  std::vector<Step> steps;

  Step& current() {
    if (steps.empty()) {
      steps.emplace_back();
    }
    return steps.back();
  }

 protected:
  void send(Piece piece, std::string_view bytes) override {
    Styled* to = shownIn(piece);
    if (to == nullptr) {
      return;
    }
    while (!bytes.empty()) {
      const std::size_t lineBreak = bytes.find('\n');
      const std::size_t end =
          lineBreak == std::string_view::npos ? bytes.size() : lineBreak + 1;
      addLine(*to, bytes.substr(0, end));
      bytes.remove_prefix(end);
    }
  }

  // A listing is one line, whose ends are all that a long one shows.
  void sendParts(Piece piece,
                 std::span<const std::string_view> parts) override {
    if (piece != Piece::listing) {
      Output::sendParts(piece, parts);
    } else if (Styled* to = shownIn(piece)) {
      addLine(*to, parts);
    }
  }

 private:
  // Where the piece is shown in the current step; nowhere for a trace line
  // past those counted only.
  Styled* shownIn(Piece piece) {
    if (piece == Piece::prompt) {
      closeTraces();
      steps.emplace_back();
    }
    Step& step = current();
    if (piece != Piece::trace) {
      closeTraces();
      return &step.dialogue;
    }
    ++step.traces;
    if (step.traces > allTraces) {
      return nullptr;
    }
    return step.traces > keptTraces ? &step.laterTraces : &step.dialogue;
  }

 public:
  // Ends the step's run of trace lines: those held back are shown, or
  // counted.
  void closeTraces() {
    if (steps.empty()) {
      return;
    }
    Step& step = steps.back();
    if (step.traces <= allTraces) {
      step.dialogue += step.laterTraces;
    } else {
      step.dialogue.add(
          Style::mark,
          "\xE2\x80\xA6 " +
              plural(static_cast<std::int64_t>(step.traces - keptTraces),
                     "more trace line", "more trace lines") +
              " \xE2\x80\xA6\n");
    }
    step.laterTraces = Styled();
    step.traces = 0;
  }
};

// Watches the dialogue, and keeps what the picture of each step needs.
class Painter : public Onlooker {
 public:
  explicit Painter(PageOutput& out) : out_(out) {}

  void hashed(const Table& keys, std::string_view myWord,
              std::int32_t bucketId) override {
    Step& step = out_.current();
    step.M = keys.M;
    step.hashed = true;
    step.word = std::string(myWord.substr(0, 80));
    step.wordSize = myWord.size();
    step.home = bucketId;
    for (const FoldByte& row : foldBytes(myWord)) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X",
                    static_cast<unsigned>(row.value & 0xFFU));
      step.fold.push_back(
          {{byte, hex32(row.value), "<< " + number(laneShift(row.i)),
            hex32(row.shifted), hex32(row.sum)}});
    }
    step.folded = fold(myWord);
    if (myWord.size() > detailedBytes) {
      step.foldSum = hex32(step.folded);
    }
  }

  void probed(const Table& keys, std::int32_t collisions, std::int32_t offset,
              std::int32_t newBucketId) override {
    Step& step = out_.current();
    Probe probe{collisions, offset, newBucketId, Probe::Found::taken};
    if (collisions + 1 == probeLimit) {
      probe.found = Probe::Found::unexamined;
    } else if (isFree(keys, newBucketId)) {
      probe.found = Probe::Found::free;
    }
    ++step.probeCount;
    if (step.probes.size() < drawnProbes) {
      step.probes.push_back(probe);
    } else {
      last_ = probe;
    }
  }

  void stored(const Table& keys, std::int32_t slot,
              float bucketsUsed) override {
    Step& step = out_.current();
    step.stored = slot;
    step.bucketsUsed = bucketsUsed;
    finish(step, keys);
  }

  void gaveUp(const Table& keys, std::int32_t bucketId) override {
    Step& step = out_.current();
    step.gaveUp = true;
    step.reasons = limitReasons(keys, bucketId);
    const LimitReasons why = whyNoFreeSlot(keys, bucketId);
    step.unreachable = why.unreachableExamples;
    step.beyondLimit = why.beyondLimitExamples;
    finish(step, keys);
  }

 private:
  // The probes drawn, and the slots of the picture.
  void finish(Step& step, const Table& keys) {
    out_.closeTraces();
    if (last_) {
      step.probes.push_back(*last_);
      last_.reset();
    }
    std::vector<std::int32_t> touched = {step.home};
    if (step.stored >= 0) {
      touched.push_back(step.stored);
    }
    for (const Probe& p : step.probes) {
      touched.push_back(p.slot);
    }
    touched.insert(touched.end(), step.unreachable.begin(),
                   step.unreachable.end());
    touched.insert(touched.end(), step.beyondLimit.begin(),
                   step.beyondLimit.end());
    std::sort(touched.begin(), touched.end());
    // The ranges of slots shown, [first, last], in order.
    std::vector<std::pair<std::int32_t, std::int32_t>> shown;
    if (keys.M <= wholeTable) {
      shown.emplace_back(0, keys.M - 1);
    } else {
      for (const std::int32_t slot : touched) {
        const std::int32_t first = std::max(0, slot - around);
        const std::int32_t last = std::min(keys.M - 1, slot + around);
        if (!shown.empty() && first <= shown.back().second + 1) {
          shown.back().second = std::max(shown.back().second, last);
        } else {
          shown.emplace_back(first, last);
        }
      }
    }
    std::int32_t next = 0;
    for (const auto& [first, last] : shown) {
      if (first > next) {
        step.cells.push_back({next, first - next, false, ""});
      }
      for (std::int32_t slot = first; slot <= last; ++slot) {
        step.cells.push_back(
            {slot, 0, !isFree(keys, slot), std::string(occupant(keys, slot))});
      }
      next = last + 1;
    }
    if (next < keys.M) {
      step.cells.push_back({next, keys.M - next, false, ""});
    }
  }

  PageOutput& out_;
  std::optional<Probe> last_;
};

// ---------------------------------------------------------------------------
// The picture.

constexpr int cellWidth = 64;
constexpr int cellHeight = 34;
constexpr int arcSpace = 96;  // above each row of slots, for the arcs
constexpr int labelSpace = 18;
constexpr int rowHeight = arcSpace + cellHeight + labelSpace;
constexpr int margin = 8;

// A word in a slot, short enough for it.
std::string cellWord(const std::string& word) {
  constexpr std::size_t fits = 7;
  std::string shown = visible(word);
  if (shown.size() <= fits) {
    return shown;
  }
  return shown.substr(0, fits - 1) + "\xE2\x80\xA6";
}

bool contains(const std::vector<std::int32_t>& slots, std::int32_t slot) {
  return std::find(slots.begin(), slots.end(), slot) != slots.end();
}

// A label's box, in the picture's units: left, right, top and bottom.
struct Box {
  int x0;
  int x1;
  int y0;
  int y1;
  [[nodiscard]] bool meets(const Box& other) const {
    return x0 < other.x1 && other.x0 < x1 && y0 < other.y1 && other.y0 < y1;
  }
};

// The characters of a label, each as wide as the next in monospace.
int characters(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

// One arc from the home slot at `home` to the slot at `to`, for the probes
// `numbers`, with its label placed clear of what is `taken`, which it
// joins. A loop from the home slot to itself has its label above the
// highest loop, `loopRise`.
std::string arc(const Probe& p, const std::vector<std::int32_t>& numbers,
                std::pair<int, int> home, std::pair<int, int> to, int rise,
                int loopRise, std::size_t index, std::vector<Box>& taken) {
  const auto [hx, hy] = home;
  const auto [tx, ty] = to;
  const char* found = p.found == Probe::Found::free    ? "free"
                      : p.found == Probe::Found::taken ? "taken"
                                                       : "unexamined";
  std::string path;
  int labelX = 0;
  int labelY = 0;
  if (tx == hx && ty == hy) {
    const int top = hy - rise * 4 / 3;
    path = "M" + number(hx - 10) + " " + number(hy) + "C" + number(hx - 30) +
           " " + number(top) + " " + number(hx + 30) + " " + number(top) + " " +
           number(hx + 10) + " " + number(hy);
    labelX = hx;
    labelY = hy - loopRise - 4;
  } else {
    const int cx = (hx + tx) / 2;
    const int cy = std::min(hy, ty) - 2 * rise;
    path = "M" + number(hx) + " " + number(hy) + "Q" + number(cx) + " " +
           number(cy) + " " + number(tx) + " " + number(ty);
    // The label sits on the arc at 3/4 of its way, near the slot it leads
    // to: the point of the curve at t = 3/4 is (P0 + 6C + 9P1) / 16.
    labelX = (hx + 6 * cx + 9 * tx) / 16;
    labelY = (hy + 6 * cy + 9 * ty) / 16 - 5;
  }
  std::string label;
  std::string all;
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    const std::string n = number(numbers[k]);
    if (k > 0) {
      all += ' ';
    }
    all += n;
    if (k > 0 && k < 3) {
      label += ", ";
    }
    if (k < 3) {
      label += n;
    } else if (k == 3) {
      label += "\xE2\x80\xA6";
    }
  }
  const std::string shown = label + ": +" + number(p.offset);
  // The first place, from where it sits, that meets no other label and no
  // loop: a little to the right, or else a line up, then to the right.
  const int half = characters(shown) * 7 / 2 + 1;
  const int highest = hy - arcSpace + 10;
  const auto boxAt = [half](int x, int y) {
    return Box{x - half, x + half, y - 9, y + 3};
  };
  const auto clear = [&taken](const Box& b) {
    return std::none_of(taken.begin(), taken.end(),
                        [&b](const Box& t) { return b.meets(t); });
  };
  Box box = boxAt(labelX, labelY);
  for (int up = labelY; !clear(box) && up >= highest; up -= 12) {
    for (int right = 0; right <= 48; right += 8) {
      if (clear(boxAt(labelX + right, up))) {
        labelX += right;
        labelY = up;
        box = boxAt(labelX, labelY);
        break;
      }
    }
  }
  taken.push_back(box);
  std::string text;
  append(text, {"<g class=\"arc ",
                found,
                "\" data-probes=\"",
                all,
                "\"><title>",
                numbers.size() == 1 ? "probe " : "probes ",
                label,
                ": offset ",
                number(p.offset),
                ", slot ",
                number(p.slot),
                "</title><path d=\"",
                path,
                "\" marker-end=\"url(#head-",
                number(index),
                ")\"/><text x=\"",
                number(labelX),
                "\" y=\"",
                number(labelY),
                "\">",
                shown,
                "</text></g>\n"});
  return text;
}

// The picture of the step numbered `index`, whose marks are named by it.
std::string picture(const Step& step, std::size_t index) {
  const std::size_t columns = std::min(perRow, step.cells.size());
  const std::size_t rows = (step.cells.size() + perRow - 1) / perRow;
  const int width = static_cast<int>(columns) * cellWidth + 2 * margin;
  const int height = static_cast<int>(rows) * rowHeight + margin;
  // Where each shown slot's cell is: its left and top.
  std::vector<std::pair<std::int32_t, std::pair<int, int>>> at;
  std::string cells;
  for (std::size_t i = 0; i < step.cells.size(); ++i) {
    const Cell& c = step.cells[i];
    const int x = margin + static_cast<int>(i % perRow) * cellWidth;
    const int y = static_cast<int>(i / perRow) * rowHeight + arcSpace;
    const std::string box = "x=\"" + number(x + 2) + "\" y=\"" + number(y) +
                            "\" width=\"" + number(cellWidth - 4) +
                            "\" height=\"" + number(cellHeight) + "\"";
    const std::string middle = number(x + cellWidth / 2);
    if (c.count > 0) {
      // The count, with its unit below it, so that it is not read as a
      // slot's index.
      append(cells, {"<g class=\"gap\"><title>slots ", number(c.slot), " to ",
                     number(c.slot + c.count - 1), " not shown</title><rect ",
                     box, " rx=\"4\"/><text x=\"", middle, "\" y=\"",
                     number(y + 15), "\">", number(c.count),
                     "</text><text x=\"", middle, "\" y=\"", number(y + 28),
                     "\">", c.count == 1 ? "slot" : "slots", "</text></g>\n"});
      continue;
    }
    at.emplace_back(c.slot, std::make_pair(x + cellWidth / 2, y));
    std::string kind = c.taken ? "slot taken" : "slot free";
    if (c.slot == step.home) {
      kind += " home";
    }
    if (c.slot == step.stored) {
      kind += " stored";
    }
    if (std::any_of(step.probes.begin(), step.probes.end(),
                    [&c](const Probe& p) {
                      return p.slot == c.slot && p.found == Probe::Found::taken;
                    })) {
      kind += " probed";
    }
    if (contains(step.unreachable, c.slot)) {
      kind += " unreachable";
    }
    if (contains(step.beyondLimit, c.slot)) {
      kind += " beyond";
    }
    append(cells, {"<g class=\"",
                   kind,
                   "\" data-slot=\"",
                   number(c.slot),
                   "\"><title>slot ",
                   number(c.slot),
                   ": ",
                   c.taken ? escapeHtml(shortened(c.word)) : "free",
                   "</title><rect ",
                   box,
                   " rx=\"4\"/><text x=\"",
                   middle,
                   "\" y=\"",
                   number(y + 22),
                   "\">",
                   escapeHtml(cellWord(c.word)),
                   "</text><text class=\"index\" x=\"",
                   middle,
                   "\" y=\"",
                   number(y + cellHeight + 13),
                   "\">",
                   number(c.slot),
                   "</text></g>\n"});
  }
  const auto where = [&at](std::int32_t slot) {
    for (const auto& [s, xy] : at) {
      if (s == slot) {
        return xy;
      }
    }
    return std::make_pair(0, 0);
  };

  // Probes that lead to the same slot by the same offset share one arc.
  struct Group {
    const Probe* first;
    std::vector<std::int32_t> numbers;
  };
  std::vector<Group> groups;
  for (const Probe& p : step.probes) {
    const auto same =
        std::find_if(groups.begin(), groups.end(), [&p](const Group& g) {
          return g.first->slot == p.slot && g.first->offset == p.offset &&
                 g.first->found == p.found;
        });
    if (same == groups.end()) {
      groups.push_back({&p, {p.number}});
    } else {
      same->numbers.push_back(p.number);
    }
  }
  std::string arcs;
  if (step.home >= 0 && !step.cells.empty()) {
    const std::pair<int, int> home = where(step.home);
    const int hx = home.first;
    const int hy = home.second;
    // The height of each arc above its higher end.
    const auto riseOf = [&](std::size_t i) {
      const int tx = where(groups[i].first->slot).first;
      return std::min(arcSpace - 22,
                      20 + 12 * static_cast<int>(i) + std::abs(tx - hx) / 12);
    };
    int loopRise = 0;  // of the highest arc from the home slot to itself
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (groups[i].first->slot == step.home) {
        loopRise = std::max(loopRise, riseOf(i));
      }
    }
    // What the labels must keep clear of: the loops, and the labels placed.
    std::vector<Box> taken;
    if (loopRise > 0) {
      taken.push_back({hx - 24, hx + 24, hy - loopRise, hy});
    }
    std::vector<std::string> drawn(groups.size());
    // The loops' labels first, stacked above the loops; then each arc's,
    // near the slot it leads to.
    for (const bool loops : {true, false}) {
      for (std::size_t i = 0; i < groups.size(); ++i) {
        const Probe& p = *groups[i].first;
        if ((p.slot == step.home) != loops) {
          continue;
        }
        drawn[i] = arc(p, groups[i].numbers, home, where(p.slot), riseOf(i),
                       loopRise, index, taken);
      }
    }
    for (const std::string& a : drawn) {
      arcs += a;
    }
  }
  return "<svg class=\"table\" xmlns=\"http://www.w3.org/2000/svg\" "
         "viewBox=\"0 0 " +
         number(width) + " " + number(height) + "\" width=\"" + number(width) +
         "\" height=\"" + number(height) +
         "\" role=\"img\" aria-label=\"the table of " +
         plural(step.M, "slot", "slots") + "\">\n<defs><marker id=\"head-" +
         number(index) +
         "\" viewBox=\"0 0 10 10\" refX=\"9\" "
         "refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" "
         "orient=\"auto-start-reverse\"><path d=\"M0 0L10 5L0 10z\" "
         "fill=\"#555\"/>"
         "</marker></defs>\n" +
         cells + arcs + "</svg>\n";
}

std::string foldTable(const Step& step) {
  std::string table =
      "<table class=\"fold\">\n<caption>the fold of " +
      escapeHtml(quote(step.word)) +
      "</caption>\n<thead><tr><th>byte</th><th>value</th><th>sign-extended</th>"
      "<th>shift</th><th>shifted</th><th>running sum</th></tr></thead>\n"
      "<tbody>\n";
  for (std::size_t i = 0; i < step.fold.size(); ++i) {
    table += "<tr><td>" + number(static_cast<std::int64_t>(i)) + "</td>";
    for (const std::string& cell : step.fold[i].text) {
      table += "<td>" + escapeHtml(cell) + "</td>";
    }
    table += "</tr>\n";
  }
  if (!step.foldSum.empty()) {
    table += "<tr><td>" + number(detailedBytes) + " to " +
             number(static_cast<std::int64_t>(step.wordSize) - 1) +
             "</td><td colspan=\"4\">summed</td><td>" + step.foldSum +
             "</td></tr>\n";
  }
  table +=
      "</tbody>\n</table>\n<p class=\"hash\">fold = " + hex32(step.folded) +
      " = " + number(step.folded) + "; " + number(step.folded) + " mod " +
      number(step.M) + " = " + "<span class=\"home\">" + number(step.home) +
      "</span>, the home bucket</p>\n";
  return table;
}

std::string facts(const Step& step) {
  std::string text;
  if (!step.probes.empty()) {
    text += "<ul class=\"probes\">\n";
    for (const Probe& p : step.probes) {
      if (p.number == step.probeCount &&
          static_cast<std::size_t>(p.number) > drawnProbes + 1) {
        text += "<li class=\"more\">\xE2\x80\xA6 probes " +
                number(drawnProbes + 1) + " to " + number(p.number - 1) +
                " not drawn</li>\n";
      }
      text += "<li>probe " + number(p.number) + ": offset " + number(p.number) +
              " * " + number(p.number + 1) + " / 2 mod " + number(step.M) +
              " = " + number(p.offset) + "; slot (" + "<span class=\"home\">" +
              number(step.home) + "</span> + " + number(p.offset) + ") mod " +
              number(step.M) + " = ";
      switch (p.found) {
        case Probe::Found::free:
          text += "<span class=\"free\">" + number(p.slot) + "</span> is free";
          break;
        case Probe::Found::taken:
          text +=
              "<span class=\"probe\">" + number(p.slot) + "</span> is taken";
          break;
        case Probe::Found::unexamined:
          text += number(p.slot) + " is never examined";
          break;
      }
      text += "</li>\n";
    }
    text += "</ul>\n";
  }
  if (step.stored >= 0) {
    char quotient[32];
    std::snprintf(
        quotient, sizeof quotient, "%g",
        static_cast<double>(step.bucketsUsed / static_cast<float>(step.M)));
    char used[32];
    std::snprintf(used, sizeof used, "%g",
                  static_cast<double>(step.bucketsUsed));
    text += "<p class=\"stored\">stored in slot <span class=\"free\">" +
            number(step.stored) + "</span>; load factor " + used + " / " +
            number(step.M) + " = " + quotient + "</p>\n";
  }
  if (step.gaveUp) {
    text += "<ul class=\"reasons\">\n";
    for (const std::string& reason : step.reasons) {
      text += "<li>" + escapeHtml(reason) + "</li>\n";
    }
    text += "</ul>\n";
  }
  return text;
}

std::string title(const Step& step, std::size_t index, std::size_t last) {
  if (step.hashed) {
    return "word " + number(static_cast<std::int64_t>(index)) + ": " +
           escapeHtml(quote(step.word, 40));
  }
  if (index == 0) {
    return "the start";
  }
  return index == last ? "the end of the input" : "word " + number(index);
}

// Steps through the page; without a step asked for in the address, it opens
// on the first word's.
constexpr std::string_view script = R"(<script>
(function () {
  var steps = document.querySelectorAll('section.step');
  var prev = document.getElementById('prev');
  var next = document.getElementById('next');
  var at = 0;
  function show(n) {
    at = Math.max(0, Math.min(steps.length - 1, n));
    for (var i = 0; i < steps.length; i++) {
      steps[i].hidden = i !== at;
    }
    prev.disabled = at === 0;
    next.disabled = at === steps.length - 1;
    document.getElementById('where').textContent =
      'step ' + (at + 1) + ' of ' + steps.length;
    document.body.setAttribute('data-step', String(at + 1));
  }
  prev.addEventListener('click', function () { show(at - 1); });
  next.addEventListener('click', function () { show(at + 1); });
  document.addEventListener('keydown', function (e) {
    if (e.key === 'ArrowLeft') { show(at - 1); }
    if (e.key === 'ArrowRight') { show(at + 1); }
  });
  document.getElementById('stepper').hidden = false;
  var first = 0;
  while (first < steps.length - 1 && !steps[first].querySelector('.picture')) {
    first++;
  }
  if (!steps[first].querySelector('.picture')) {
    first = 0;
  }
  var asked = /^#step-([0-9]+)$/.exec(location.hash);
  show(asked ? Number(asked[1]) - 1 : first);
})();
</script>
)";

constexpr std::string_view pageStyle =
    R"(body { font-family: sans-serif; margin: 1em; color: #222; }
h1 { font-size: 1.3em; }
h2 { font-size: 1.1em; margin: 0 0 0.4em; }
pre { font-family: monospace; margin: 0; white-space: pre-wrap; }
section.step { border-top: 1px solid #ccc; padding: 0.8em 0; }
.pair { display: flex; flex-wrap: wrap; gap: 1.5em; align-items: flex-start; }
.dialogue { background: #f6f6f6; padding: 0.6em; min-width: 24em; max-width: 40em; overflow-x: auto; }
.picture { flex: 1; min-width: 20em; }
#stepper { position: sticky; top: 0; background: #fff; padding: 0.4em 0; }
#stepper button { font-size: 1em; }
svg.table { max-width: 100%; height: auto; font-family: monospace; font-size: 12px; }
svg.table text { text-anchor: middle; }
svg.table .slot rect { fill: #fff; stroke: #888; stroke-width: 1; }
svg.table .slot.taken rect { fill: #e3e3e3; }
svg.table .slot.probed rect { fill: #ffe0b2; stroke: #ef6c00; stroke-width: 2; }
svg.table .slot.home rect { stroke: #1565c0; stroke-width: 3; }
svg.table .slot.stored rect { fill: #c8e6c9; stroke: #2e7d32; stroke-width: 3; }
svg.table .slot.unreachable rect { fill: #fafafa; stroke: #9e9e9e; stroke-dasharray: 3 3; }
svg.table .slot.unreachable text { fill: #757575; }
svg.table .slot.beyond rect { stroke: #9e9e9e; stroke-dasharray: 6 2; }
svg.table .index { fill: #666; font-size: 10px; }
svg.table .slot.home .index { fill: #1565c0; font-weight: bold; }
svg.table .gap rect { fill: none; stroke: #bbb; stroke-dasharray: 2 3; }
svg.table .gap text { fill: #666; }
svg.table .arc path { fill: none; stroke: #ef6c00; stroke-width: 1.5; }
svg.table .arc.free path { stroke: #2e7d32; stroke-width: 2; }
svg.table .arc.unexamined path { stroke: #9e9e9e; stroke-dasharray: 4 3; }
svg.table .arc text { font-size: 11px; fill: #333; paint-order: stroke; stroke: #fff; stroke-width: 3px; }
ul.probes { list-style: none; padding-left: 0; }
table.fold { border-collapse: collapse; font-family: monospace; margin: 0.6em 0; }
table.fold caption { text-align: left; font-family: sans-serif; }
table.fold th, table.fold td { border: 1px solid #ccc; padding: 0.1em 0.5em; text-align: right; }
.legend span { margin-right: 1em; }
)";

}  // namespace

std::string pageHead(std::string_view title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
         "charset=\"utf-8\">\n<meta name=\"viewport\" "
         "content=\"width=device-width, initial-scale=1\">\n<title>" +
         escapeHtml(title) + "</title>\n<style>\n" + std::string(pageStyle) +
         std::string(styleSheet()) + "</style>\n</head>\n<body>\n";
}

std::string_view pageFoot() {
  return "</body>\n</html>\n";
}

int explainPage(const Rules& rules) {
  Source source(STDIN_FILENO, "standard input", rules.echo);
  Input in(source);
  PageOutput page;
  RewritingOutput rewriting(page, rules.rewrites);
  Output& out = rules.rewrites.empty() ? static_cast<Output&>(page)
                                       : static_cast<Output&>(rewriting);
  if (rules.echo) {
    in.echoTo(&out);
  }
  Painter painter(page);
  const int status = finish(runDialogue({in, out, rules, painter}), out);

  const std::vector<Step>& steps = page.steps;
  std::int32_t tableSize = 0;
  std::size_t words = 0;
  for (const Step& step : steps) {
    tableSize = std::max(tableSize, step.M);
    words += step.hashed ? 1 : 0;
  }
  const std::string heading =
      tableSize > 0
          ? "hashprobe: " +
                plural(static_cast<std::int64_t>(words), "word", "words") +
                " into a table of " + plural(tableSize, "slot", "slots")
          : std::string("hashprobe: the dialogue");
  std::string doc = pageHead(heading);
  doc += "<h1>" + escapeHtml(heading) + "</h1>\n";
  doc +=
      "<nav id=\"stepper\" hidden><button type=\"button\" id=\"prev\">"
      "\xE2\x86\x90 previous</button> <button type=\"button\" id=\"next\">"
      "next \xE2\x86\x92</button> <span id=\"where\"></span></nav>\n"
      "<p class=\"legend\"><span class=\"home\">home bucket</span>"
      "<span class=\"probe\">a probed slot, taken</span>"
      "<span class=\"free\">the free slot found</span>"
      "<span class=\"unreachable\">a free slot no probe reaches</span></p>\n"
      "<main>\n";
  // A line break right after <pre> is not part of its text: the one written
  // there leaves the dialogue's own.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    doc += "<section class=\"step\" id=\"step-" + number(i + 1) + "\">\n<h2>" +
           title(step, i, steps.size() - 1) +
           "</h2>\n<div class=\"pair\">\n<pre class=\"dialogue\">\n" +
           html(step.dialogue) + "</pre>\n";
    if (step.hashed) {
      doc += "<div class=\"picture\">\n";
      if (!step.cells.empty()) {
        doc += picture(step, i + 1);
      }
      doc += facts(step) + foldTable(step) + "</div>\n";
    }
    doc += "</div>\n</section>\n";
  }
  doc += "</main>\n" + std::string(script) + std::string(pageFoot());
  FileOutput file(STDOUT_FILENO);
  file.flush(Piece::message, doc);
  return status;
}
