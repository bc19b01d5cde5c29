#include "practice/session.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "check/mistakes.h"
#include "dialogue.h"
#include "hashing.h"
#include "io/io.h"
#include "io/text.h"
#include "practice/answer.h"
#include "show/explain.h"
#include "show/reach.h"
#include "show/style.h"
#include "show/working.h"
#include "table.h"

// Every answer of the session comes from the dialogue itself: each word's
// step is run under the dialogue's rules for the right answers, and under
// each variant of the catalogue for what a learner with that mistake would
// answer. The learner goes on from the right state after every question, so
// each variant's step starts from the right table before the word, and the
// state is put back after it.

namespace {

std::string str(std::int64_t value) {
  return std::to_string(value);
}

// Output that keeps the load factor as the rules write it, and nothing
// else.
class Capture : public Output {
 public:
  std::string loadFactor;

 protected:
  void send(Piece piece, std::string_view bytes) override {
    if (piece == Piece::loadFactor) {
      loadFactor = bytes;
    }
  }
};

struct Probe {
  std::int32_t collisions = 0;
  std::int32_t offset = 0;
  std::int32_t slot = 0;
};

// What one step did, as its onlooker saw it.
struct Seen {
  std::string word;
  std::optional<std::int32_t> home;
  std::vector<Probe> probes;
  std::optional<std::int32_t> slot;  // where it stored the word
  std::string loadFactor;            // as its rules wrote it
  std::optional<Outcome> ending;
};

class Watcher : public Onlooker {
 public:
  explicit Watcher(Seen& seen) : seen_(seen) {}

  void hashed(const Table& /*keys*/, std::string_view myWord,
              std::int32_t bucketId) override {
    seen_.word = myWord;
    seen_.home = bucketId;
  }
  void probed(const Table& /*keys*/, std::int32_t collisions,
              std::int32_t offset, std::int32_t newBucketId) override {
    seen_.probes.push_back({collisions, offset, newBucketId});
  }
  void stored(const Table& /*keys*/, std::int32_t slot,
              float /*bucketsUsed*/) override {
    seen_.slot = slot;
  }

 private:
  Seen& seen_;
};

// The driver's state besides its table.
struct Counters {
  float bucketsUsed;
  std::string myWord;
  std::string previousWord;
  std::int32_t collisions;
  std::int32_t stored;
};

Counters countersOf(const Dialogue& d) {
  return {d.bucketsUsed, d.myWord, d.previousWord, d.collisions, d.stored};
}

void restore(Dialogue& d, Counters counters) {
  d.bucketsUsed = counters.bucketsUsed;
  d.myWord = std::move(counters.myWord);
  d.previousWord = std::move(counters.previousWord);
  d.collisions = counters.collisions;
  d.stored = counters.stored;
}

// The step of the word whose reading begins at `at`, under the rules,
// from the state d; d is left as it was. Gives where the reading ended.
Seen tryStep(Dialogue& d, const Rules& rules, Source& source,
             std::uint64_t at) {
  Counters saved = countersOf(d);
  Input in(source);
  in.seek(at);
  Capture out;
  Seen seen;
  Watcher watcher(seen);
  seen.ending = insertNextWord(d, {in, out, rules, watcher});
  seen.loadFactor = std::move(out.loadFactor);
  if (seen.slot && !isFree(d.keys, *seen.slot)) {
    unstore(d.keys, *seen.slot);
  }
  restore(d, std::move(saved));
  return seen;
}

// A slot that a variant's search stopped at, taken for the time being, so
// that the search goes on past it as the learner's does.
constexpr std::string_view placeholder = "\x7f";

// The slots of the first `needed` probes of a word under the rules, from
// the right table: where a mistaken search stops at a free slot before the
// dialogue's does, the slot is taken for the time being and the step run
// again.
std::vector<std::int32_t> probeSlots(Dialogue& d, const Rules& rules,
                                     Source& source, std::uint64_t at,
                                     Seen seen, std::size_t needed) {
  std::vector<std::int32_t> filled;
  const auto slotsOf = [](const Seen& s) {
    std::vector<std::int32_t> slots;
    slots.reserve(s.probes.size());
    for (const Probe& p : s.probes) {
      slots.push_back(p.slot);
    }
    return slots;
  };
  std::vector<std::int32_t> slots = slotsOf(seen);
  while (slots.size() < needed && seen.slot && isFree(d.keys, *seen.slot)) {
    store(d.keys, *seen.slot, placeholder);
    filled.push_back(*seen.slot);
    seen = tryStep(d, rules, source, at);
    slots = slotsOf(seen);
  }
  for (const std::int32_t slot : filled) {
    unstore(d.keys, slot);
  }
  return slots;
}

Styled styled(Style style, std::string_view text) {
  Styled s;
  s.add(style, text);
  return s;
}

Styled line(std::string_view text) {
  return styled(Style::plain, text);
}

// A word in the row of the table: made visible, and a long one cut.
std::string inRow(std::string_view word) {
  constexpr std::size_t shown = 16;
  return word.size() > shown ? visible(word.substr(0, shown)) + "..."
                             : visible(word);
}

// The table as one row: each slot's number and word, a run of three or
// more free slots as one range, and the word just stored marked.
Styled tableRow(const Table& keys, std::int32_t marked) {
  Styled row;
  for (std::int32_t slot = 0; slot < keys.M;) {
    if (isFree(keys, slot)) {
      std::int32_t end = slot;
      while (end + 1 < keys.M && isFree(keys, end + 1)) {
        ++end;
      }
      row += "  " + str(slot);
      if (end - slot >= 2) {
        row += "-" + str(end);
        slot = end;
      }
      row += ":-";
      ++slot;
      continue;
    }
    row += "  " + str(slot) + ":";
    if (slot == marked) {
      row += "[";
      row.add(Style::free, inRow(occupant(keys, slot)));
      row += "]";
    } else {
      row += inRow(occupant(keys, slot));
    }
    ++slot;
  }
  return row;
}

// Slots named in a sentence, the first of them, then a count of the rest.
constexpr std::size_t namedSlots = 8;

std::string slotList(const std::vector<std::int32_t>& slots) {
  if (slots.empty()) {
    return "none";
  }
  std::vector<std::string> named;
  named.reserve(slots.size());
  for (const std::int32_t slot : slots) {
    named.push_back(str(slot));
  }
  return listed(named, namedSlots);
}

std::vector<std::int32_t> freeSlots(const Table& keys) {
  std::vector<std::int32_t> slots;
  for (std::int32_t slot = 0; slot < keys.M; ++slot) {
    if (isFree(keys, slot)) {
      slots.push_back(slot);
    }
  }
  return slots;
}

// A sum of the working with its result left for the learner: "7627107
// mod 10 = ?".
std::string withoutResult(const Styled& sum) {
  const std::string text = sum.plain();
  return text.substr(0, text.rfind("= ") + 2) + "?";
}

Question homeQuestion(std::string_view word, std::int32_t M,
                      std::int32_t home) {
  Question q;
  q.kind = Kind::home;
  q.form = Form::slot;
  q.prompt = "home bucket of " + quote(word) + " (0 to " + str(M - 1) + ")? ";
  q.right = str(home);
  q.about = "the home bucket of " + quote(word);
  q.working.push_back(line(foldRule(word)));
  std::vector<std::string> rows = foldRows(word);
  for (const std::string& row : rows) {
    q.working.push_back(line(row));
  }
  const HomeWorking working = homeWorking(word, M);
  Styled sum = line("fold = " + foldShown(working) + "; ");
  sum += reductionShown(working);
  sum += ", the home bucket";
  q.working.push_back(sum);
  q.hints.push_back(
      {foldRule(word) + "; the home bucket is the fold mod " + str(M)});
  rows.insert(rows.begin(), "the fold of " + quote(word) + ", byte by byte:");
  rows.push_back("fold = " + foldShown(working) + "; " +
                 withoutResult(reductionShown(working)));
  q.hints.push_back(std::move(rows));
  return q;
}

Question probeQuestion(const Table& keys, std::string_view word,
                       std::int32_t home, std::size_t k, const Probe& p) {
  Question q;
  q.kind = Kind::probe;
  q.form = Form::slot;
  const std::string which =
      "probe " + str(static_cast<std::int64_t>(k)) + " of " + quote(word);
  q.prompt = which + ": which slot? ";
  q.about = which;
  q.right = str(p.slot);
  q.confirm =
      "slot " + str(p.slot) +
      (isFree(keys, p.slot) ? " is free"
                            : " holds " + quote(occupant(keys, p.slot)));
  q.working.push_back(probeLine(keys, home, p.collisions, p.offset, p.slot));
  q.hints.push_back(
      {"probe n examines the slot (home + n(n + 1) / 2) mod M: the offset "
       "goes on the home bucket, not on the slot of the probe before"});
  const ProbeWorking working = probeWorking(p.collisions, home, keys.M);
  q.hints.push_back({"offset " + offsetShown(working) + "; slot " +
                     withoutResult(slotShown(working))});
  return q;
}

Question loadFactorQuestion(std::string_view word, std::string_view written,
                            float bucketsUsed, std::int32_t M) {
  Question q;
  q.kind = Kind::loadFactor;
  q.form = Form::loadFactor;
  q.prompt = "load factor after " + quote(word) + "? ";
  q.about = "the load factor after " + quote(word);
  q.right = written;
  q.quotient = bucketsUsed / static_cast<float>(M);
  q.working.push_back(line("load factor " + quotientShown(bucketsUsed, M) +
                           " = " + loadFactorShown(bucketsUsed, M) +
                           ", a single-precision quotient"));
  q.hints.push_back(
      {"the load factor is the number of words stored divided by the size, "
       "in single precision"});
  q.hints.push_back({"load factor " + quotientShown(bucketsUsed, M) + " = ?"});
  return q;
}

// The load factor as the dialogue's line gives it.
std::string loadFactorOf(std::string_view line) {
  if (line.starts_with(loadFactorReport)) {
    line.remove_prefix(loadFactorReport.size());
  }
  while (!line.empty() &&
         (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return std::string(line);
}

// The last probe that examined a slot no probe before it had, at least 1:
// after it, the search only comes back to slots it has examined.
std::size_t lastNewProbe(std::int32_t home, const std::vector<Probe>& probes) {
  std::unordered_set<std::int32_t> seen = {home};
  std::size_t last = 1;
  for (std::size_t k = 0; k < probes.size(); ++k) {
    if (probes[k].collisions + 1 == probeLimit) {
      break;  // its slot is never examined
    }
    if (seen.insert(probes[k].slot).second) {
      last = k + 1;
    }
  }
  return last;
}

}  // namespace

int levelOf(Kind kind) {
  switch (kind) {
    case Kind::home:
      return 1;
    case Kind::probe:
      return 2;
    case Kind::loadFactor:
    case Kind::limit:
      break;
  }
  return 3;
}

Session::Session(Source& input) : source_(input) {
  Input in(source_);
  Capture out;
  Onlooker nobody;
  const Rules rules;
  if (const auto ending = startDialogue(d_, {in, out, rules, nobody})) {
    if (ending->ending == Ending::invalidSize) {
      fail("invalid table size '" + shownSize(ending->text) + "' in " +
               source_.name(),
           "give a whole number from 1 to 2147483647");
    }
    fail("no table size in " + source_.name(),
         "give the size, then the words, as the dialogue reads them");
  }
  at_ = in.offset();
  for (const Variant& v : catalogue()) {
    Rules own;
    v.apply(own);
    Rules corrected = own;
    corrected.readWord = readToken;
    corrected.hash = myHash;
    own_.push_back(std::move(own));
    corrected_.push_back(std::move(corrected));
  }
  differed_.assign(catalogue().size(), {});
}

std::optional<Step> Session::next() {
  if (ended_) {
    return std::nullopt;
  }
  const Rules dialogue;
  const Seen right = tryStep(d_, dialogue, source_, at_);
  if (!right.home) {
    ended_ = true;
    return std::nullopt;
  }
  ++number_;
  const std::int32_t M = d_.M;
  const std::string& word = right.word;
  const std::int32_t home = *right.home;
  const Table& keys = d_.keys;
  const bool stored = right.slot.has_value();

  // The questions, in the order the dialogue works.
  std::vector<Question> questions;
  questions.push_back(homeQuestion(word, M, home));
  const std::size_t asked =
      stored ? right.probes.size() : lastNewProbe(home, right.probes);
  for (std::size_t k = 1; k <= asked; ++k) {
    questions.push_back(
        probeQuestion(keys, word, home, k, right.probes[k - 1]));
  }
  const float bucketsUsed = d_.bucketsUsed + 1;
  LimitReasons reasons;
  std::vector<std::string> reasonLines;
  if (stored) {
    questions.push_back(loadFactorQuestion(word, loadFactorOf(right.loadFactor),
                                           bucketsUsed, M));
  } else {
    reasons = whyNoFreeSlot(keys, home);
    reasonLines = limitReasons(keys, home);
    reasonLines.erase(reasonLines.begin());

    std::vector<std::int32_t> examined = {home};
    for (std::size_t k = 0; k < asked; ++k) {
      examined.push_back(right.probes[k].slot);
    }
    std::sort(examined.begin(), examined.end());
    examined.erase(std::unique(examined.begin(), examined.end()),
                   examined.end());
    const std::vector<std::int32_t> free = freeSlots(keys);
    const std::string frees = free.size() == 1
                                  ? "the free slot is " + slotList(free)
                                  : "the free slots are " + slotList(free);

    Question reach;
    reach.kind = Kind::limit;
    reach.form = Form::yesNo;
    reach.prompt = "could a probe of " + quote(word) +
                   ", however late, reach a free slot (y/n)? ";
    reach.about = "whether a probe of " + quote(word) + " reaches a free slot";
    reach.right = reasons.beyondLimit > 0 ? "y" : "n";
    reach.working.push_back(line(
        reasons.beyondLimit > 0
            ? "a probe past the limit would reach a free slot"
        : reasons.freeSlots == 0 ? "the table is full"
                                 : "every slot that a probe of " + quote(word) +
                                       " reaches holds a word"));
    reach.hints.push_back(
        {"probe n examines the slot (home + n(n + 1) / 2) mod M, and n(n + "
         "1) / 2 mod M repeats: not every size gives every offset"});
    reach.hints.push_back({"from home bucket " + str(home) +
                           " the probes examine the slots " +
                           slotList(examined) + "; " + frees});
    questions.push_back(std::move(reach));

    Question why;
    why.kind = Kind::limit;
    why.form = Form::reason;
    why.preface = {
        "f: the table is full; u: no probe, however late, reaches a free "
        "slot; l: only probes past the limit would reach one"};
    why.prompt = "why (f/u/l)? ";
    why.about = "why " + quote(word) + " finds no free slot";
    why.right = reasons.beyondLimit > 0  ? "l"
                : reasons.freeSlots == 0 ? "f"
                                         : "u";
    for (const std::string& reason : reasonLines) {
      why.working.push_back(line(reason));
    }
    why.hints.push_back(
        {"the offsets of size " + str(M) + " are n(n + 1) / 2 mod " + str(M) +
         " for n = 0, 1, 2, ...: see which free slots they lead to"});
    why.hints.push_back(
        {"free slots: " + str(reasons.freeSlots) +
         "; reached by no offset: " + str(reasons.unreachable) +
         "; reached only past the limit: " + str(reasons.beyondLimit)});
    questions.push_back(std::move(why));
  }

  // What each variant answers, from the right state.
  const auto& all = catalogue();
  for (Question& q : questions) {
    q.word = word;
    q.mistaken.resize(all.size());
    q.why.resize(all.size());
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Seen corrected = tryStep(d_, corrected_[i], source_, at_);
    const Seen own = tryStep(d_, own_[i], source_, at_);
    const std::vector<std::int32_t> slots =
        probeSlots(d_, corrected_[i], source_, at_, corrected, asked);
    std::size_t probe = 0;
    for (Question& q : questions) {
      std::optional<std::string>& answer = q.mistaken[i];
      switch (q.kind) {
        case Kind::home:
          if (own.home) {
            answer = str(*own.home);
          }
          break;
        case Kind::probe:
          if (probe < slots.size()) {
            answer = str(slots[probe]);
          }
          ++probe;
          break;
        case Kind::loadFactor:
          if (corrected.slot) {
            answer = loadFactorOf(corrected.loadFactor);
          }
          break;
        case Kind::limit:
          if (q.form == Form::reason) {
            answer = q.right;
          } else if (corrected.slot) {
            answer = "y";
          } else if (!corrected.probes.empty()) {
            answer = "n";
          }
          break;
      }
      auto& differed = differed_[i][static_cast<std::size_t>(q.kind)];
      if (answer && !differed && !same(q, *answer, q.right)) {
        differed = true;
        const Scene scene{d_,      M,    number_,
                          word,    home, stored ? *right.slot : -1,
                          *answer, at_,  &source_};
        q.why[i] = all[i].why(scene);
      }
    }
  }

  // The items, with what happens between the questions.
  Step step;
  auto item = [&step](Question q) { step.items.push_back({std::move(q), {}}); };
  auto say = [&step](std::vector<Styled> lines) {
    step.items.push_back({std::nullopt, std::move(lines)});
  };
  say({line("word " + str(number_) + ": " + quote(word))});
  auto pending = questions.begin();
  item(std::move(*pending++));
  if (isFree(keys, home)) {
    Styled s = line("slot ");
    s.add(Style::home, str(home));
    s += " is free";
    say({s});
  } else {
    Styled s = line("slot ");
    s.add(Style::home, str(home));
    s += " holds " + quote(occupant(keys, home)) + ": a collision";
    say({s});
  }
  for (std::size_t k = 0; k < asked; ++k) {
    item(std::move(*pending++));
  }
  if (!stored) {
    const auto first = static_cast<std::int64_t>(asked) + 1;
    say({line(first < probeLimit - 1
                  ? "probes " + str(first) + " to " + str(probeLimit - 2) +
                        " of " + quote(word) +
                        " only come back to slots examined before, and "
                        "probe " +
                        str(probeLimit - 1) +
                        " is never examined: the probe counter reaches " +
                        str(probeLimit)
                  : "probe " + str(probeLimit - 1) + " of " + quote(word) +
                        " is never examined: the probe counter reaches " +
                        str(probeLimit)),
         tableRow(keys, -1)});
    item(std::move(*pending++));
    item(std::move(*pending++));
  }

  // The step for real.
  Input in(source_);
  in.seek(at_);
  Capture out;
  Onlooker nobody;
  const auto ending = insertNextWord(d_, {in, out, dialogue, nobody});
  at_ = in.offset();
  if (ending) {
    ended_ = true;
    step.last = true;
    say({line("no free slot for " + quote(word) +
              ": the dialogue stops at the probe limit, and so does the "
              "session")});
    return step;
  }
  say({line(quote(word) + " is stored in slot " + str(*right.slot)),
       tableRow(d_.keys, *right.slot)});
  item(std::move(*pending++));
  return step;
}
