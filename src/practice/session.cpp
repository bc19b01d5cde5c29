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
#include "practice/questions.h"
#include "show/explain.h"
#include "show/reach.h"
#include "show/style.h"
#include "show/working.h"
#include "table.h"

namespace practice {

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
  Word myWord;
  Word previousWord;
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

// The questions of a word's step, in the order the dialogue works: the
// home bucket, the probes asked, then the load factor, or where the probe
// limit comes whether a free slot is in reach and why not.
std::vector<Question> questionsOf(const Table& keys, const Seen& right,
                                  std::size_t asked, float bucketsUsed) {
  const std::int32_t M = keys.M;
  const std::string& word = right.word;
  const std::int32_t home = *right.home;
  std::vector<Question> questions;
  questions.push_back(homeQuestion(word, M, home));
  for (std::size_t k = 1; k <= asked; ++k) {
    const Probe& p = right.probes[k - 1];
    questions.push_back(
        probeQuestion(keys, word, home, k, p.collisions, p.offset, p.slot));
  }
  if (right.slot) {
    questions.push_back(loadFactorQuestion(word, loadFactorOf(right.loadFactor),
                                           bucketsUsed, M));
  } else {
    std::vector<std::int32_t> examined = {home};
    for (std::size_t k = 0; k < asked; ++k) {
      examined.push_back(right.probes[k].slot);
    }
    questions.push_back(reachQuestion(keys, word, home, std::move(examined)));
    questions.push_back(reasonQuestion(keys, word, home));
  }

  for (Question& q : questions) {
    q.word = word;
  }
  return questions;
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

void Session::answerAsVariants(std::vector<Question>& questions,
                               std::int32_t home, std::int32_t slot,
                               std::size_t asked) {
  const auto& all = catalogue();
  for (Question& q : questions) {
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
            answer.emplace("y");
          } else if (!corrected.probes.empty()) {
            answer.emplace("n");
          }
          break;
      }
      auto& differed = differed_[i][static_cast<std::size_t>(q.kind)];
      if (answer && !differed && !same(q, *answer, q.right)) {
        differed = true;
        // The load factor line counts the insertion, as the variant's
        // rules count it.
        Dialogue after = d_;
        after.bucketsUsed += 1;
        const Scene scene{
            d_,   d_.M,    number_, q.word,   home,
            slot, *answer, at_,     &source_, corrected_[i].counted(after)};
        q.why[i] = all[i].why(scene);
      }
    }
  }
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
  const std::string& word = right.word;
  const std::int32_t home = *right.home;
  const Table& keys = d_.keys;
  const bool stored = right.slot.has_value();

  const std::size_t asked =
      stored ? right.probes.size() : lastNewProbe(home, right.probes);
  std::vector<Question> questions =
      questionsOf(keys, right, asked, d_.bucketsUsed + 1);
  answerAsVariants(questions, home, stored ? *right.slot : -1, asked);

  // The items, with what happens between the questions.
  Step step;
  auto item = [&step](Question q) { step.items.push_back({std::move(q), {}}); };
  auto say = [&step](std::vector<Styled> lines) {
    step.items.push_back({std::nullopt, std::move(lines)});
  };
  say({line("word " + str(number_) + ": " + quote(word))});
  auto pending = questions.begin();
  item(std::move(*pending++));
  say({homeSlot(keys, home)});
  for (std::size_t k = 0; k < asked; ++k) {
    item(std::move(*pending++));
  }
  if (!stored) {
    say({probesLeft(word, asked), tableRow(keys, -1)});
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

}  // namespace practice
