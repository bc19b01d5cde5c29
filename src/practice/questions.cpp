/*
 * Builds the questions of one word's step and the lines said around them. Each question gets its
 * prompt, the right answer as text, the working shown after a mistake and two hints, the second
 * closer to the numbers than the first. The functions only read the table, which must be in its
 * state before the word is stored, except where tableRow shows the result. The session calls them
 * in the order of the dialogue's work and afterwards fills in the word and the answers of the
 * variants itself.
 */
#include "practice/questions.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialogue.h"
#include "io/text.h"
#include "show/explain.h"
#include "show/reach.h"
#include "show/style.h"
#include "show/working.h"
#include "table.h"

namespace practice {

namespace {

std::string str(std::int64_t value) {
  return std::to_string(value);
}

Styled styled(Style style, std::string_view text) {
  Styled s;
  s.add(style, text);
  return s;
}

// A word in the row of the table: made visible, and a long one cut.
std::string inRow(std::string_view word) {
  constexpr std::size_t shown = 16;
  // The cut comes before visible, so the limit counts the word's own bytes and does not split what
  // visible writes for one of them.
  return word.size() > shown ? visible(word.substr(0, shown)) + "..."
                             : visible(word);
}

// Slots named in a sentence, the first of them, then a count of the rest.
constexpr std::size_t namedSlots = 8;

std::string slotList(const std::vector<std::int32_t>& slots) {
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
  // The last "= " is the one before the result: "12 mod 10 = 2" becomes "12 mod 10 = ?". The sum
  // must contain one; without it the position wraps round and only the first character would be
  // kept.
  return text.substr(0, text.rfind("= ") + 2) + "?";
}

}  // namespace

Styled line(std::string_view text) {
  return styled(Style::plain, text);
}

// Pass -1 as marked for a row without brackets, since no slot has that number.
Styled tableRow(const Table& keys, std::int32_t marked) {
  Styled row;
  for (std::int32_t slot = 0; slot < keys.M; ++slot) {
    std::string cell = "  " + str(slot);
    if (isFree(keys, slot)) {
      std::int32_t end = slot;
      while (end + 1 < keys.M && isFree(keys, end + 1)) {
        ++end;
      }
      // A difference of 2 means three free slots. With 3, 4 and 5 free the row gets "3-5:-" and
      // slot moves to 5, from where the loop goes on to 6. With only 3 and 4 free, each is written
      // by itself.
      if (end - slot >= 2) {
        cell.append(1, '-').append(str(end));
        slot = end;
      }
      row += cell.append(":-");
      continue;
    }
    row += cell.append(1, ':');
    if (slot == marked) {
      row += "[";
      row.add(Style::free, inRow(occupant(keys, slot)));
      row += "]";
    } else {
      row += inRow(occupant(keys, slot));
    }
  }
  return row;
}

// Call this before the word is stored; afterwards its own presence in the home bucket would read
// as a collision.
Styled homeSlot(const Table& keys, std::int32_t home) {
  Styled s = line("slot ");
  s.add(Style::home, str(home));
  s += isFree(keys, home)
           ? std::string(" is free")
           : " holds " + quote(occupant(keys, home)) + ": a collision";
  return s;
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
  // Used twice: copied into the working here, then given a heading and an open last line and moved
  // into the second hint. The copying has to come first.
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

// The right answer is the slot passed in, while the second hint is worked out again from the
// counter, the home bucket and the size. The arguments must therefore all belong to the same
// probe. k counts from 1 and serves only to name it.
Question probeQuestion(const Table& keys, std::string_view word,
                       std::int32_t home, std::size_t k,
                       std::int32_t collisions, std::int32_t offset,
                       std::int32_t slot) {
  Question q;
  q.kind = Kind::probe;
  q.form = Form::slot;
  const std::string which =
      "probe " + str(static_cast<std::int64_t>(k)) + " of " + quote(word);
  q.prompt = which + ": which slot? ";
  q.about = which;
  q.right = str(slot);
  q.confirm = "slot " + str(slot) +
              (isFree(keys, slot) ? " is free"
                                  : " holds " + quote(occupant(keys, slot)));
  q.working.push_back(probeLine(keys, home, collisions, offset, slot));
  // With home bucket 7 and size 10, probe 1 examines slot 8 and probe 2 has offset 3, so it
  // examines (7 + 3) mod 10 = 0. Adding that offset to slot 8 instead would give 1.
  q.hints.push_back(
      {"probe n examines the slot (home + n(n + 1) / 2) mod M: the offset "
       "goes on the home bucket, not on the slot of the probe before"});
  const ProbeWorking working = probeWorking(collisions, home, keys.M);
  q.hints.push_back({"offset " + offsetShown(working) + "; slot " +
                     withoutResult(slotShown(working))});
  return q;
}

// bucketsUsed must already count this word, as the session does by passing one more than the
// table's current count.
Question loadFactorQuestion(std::string_view word, std::string_view written,
                            float bucketsUsed, std::int32_t M) {
  Question q;
  q.kind = Kind::loadFactor;
  q.form = Form::loadFactor;
  q.prompt = "load factor after " + quote(word) + "? ";
  q.about = "the load factor after " + quote(word);
  q.right = written;
  // Divided in float, like the working's quotient; the text in right is the caller's and is not
  // derived from this value.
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

// Relies on asked reaching the last probe that found a new slot; the claim that later ones only
// come back is not checked here.
Styled probesLeft(std::string_view word, std::size_t asked) {
  const auto first = static_cast<std::int64_t>(asked) + 1;
  const std::string never =
      " is never examined: the probe counter reaches " + str(probeLimit);
  // Probe probeLimit - 2 is the last one examined. When the first probe left is already probeLimit
  // - 1, there is no repeating range to tell of, only the probe that the limit cuts off.
  if (first < probeLimit - 1) {
    return line("probes " + str(first) + " to " + str(probeLimit - 2) + " of " +
                quote(word) +
                " only come back to slots examined before, and probe " +
                str(probeLimit - 1) + never);
  }
  return line("probe " + str(probeLimit - 1) + " of " + quote(word) + never);
}

Question reachQuestion(const Table& keys, std::string_view word,
                       std::int32_t home, std::vector<std::int32_t> examined) {
  const LimitReasons reasons = whyNoFreeSlot(keys, home);
  // unique drops only neighbouring duplicates, so the slots are sorted first: 7, 8, 0, 3, 7
  // becomes 0, 3, 7, 8. The vector is taken by value, which leaves the caller's order alone.
  std::sort(examined.begin(), examined.end());
  examined.erase(std::unique(examined.begin(), examined.end()), examined.end());
  const std::vector<std::int32_t> free = freeSlots(keys);
  const std::string frees = free.empty() ? "no slot is free"
                            : free.size() == 1
                                ? "the free slot is " + slotList(free)
                                : "the free slots are " + slotList(free);

  Question reach;
  reach.kind = Kind::limit;
  reach.form = Form::yesNo;
  reach.prompt = "could a probe of " + quote(word) +
                 ", however late, reach a free slot (y/n)? ";
  reach.about = "whether a probe of " + quote(word) + " reaches a free slot";
  // "n" covers two cases, a full table and free slots that no offset leads to; reasonQuestion then
  // has the learner tell them apart.
  reach.right = reasons.beyondLimit > 0 ? "y" : "n";
  reach.working.push_back(line(
      reasons.beyondLimit > 0 ? "a probe past the limit would reach a free slot"
      : reasons.freeSlots == 0 ? "the table is full"
                               : "every slot that a probe of " + quote(word) +
                                     " reaches holds a word"));
  reach.hints.push_back(
      {"probe n examines the slot (home + n(n + 1) / 2) mod M, and n(n + "
       "1) / 2 mod M repeats: not every size gives every offset"});
  reach.hints.push_back({"from home bucket " + str(home) +
                         " the probes examine " +
                         (examined.size() == 1 ? "the slot " : "the slots ") +
                         slotList(examined) + "; " + frees});
  return reach;
}

// Meant to follow reachQuestion and consistent with it: both test beyondLimit from the same call,
// so "l" here goes with "y" there, and "f" or "u" with "n".
Question reasonQuestion(const Table& keys, std::string_view word,
                        std::int32_t home) {
  const std::int32_t M = keys.M;
  const LimitReasons reasons = whyNoFreeSlot(keys, home);
  std::vector<std::string> reasonLines = limitReasons(keys, home);
  // Its first line, that no free slot was found, has been said.
  reasonLines.erase(reasonLines.begin());
  Question why;
  why.kind = Kind::limit;
  why.form = Form::reason;
  why.preface = {
      "f: the table is full; u: no probe, however late, reaches a free "
      "slot; l: only probes past the limit would reach one"};
  why.prompt = "why (f/u/l)? ";
  why.about = "why " + quote(word) + " finds no free slot";
  // The order decides mixed cases. With three free slots, two unreachable and one reached only
  // past the limit, the answer is "l"; "u" is left for free slots none of which any probe reaches.
  why.right = reasons.beyondLimit > 0  ? "l"
              : reasons.freeSlots == 0 ? "f"
                                       : "u";
  for (const std::string& reason : reasonLines) {
    why.working.push_back(line(reason));
  }
  why.hints.push_back(
      {"the offsets of size " + str(M) + " are n(n + 1) / 2 mod " + str(M) +
       " for n = 0, 1, 2, ...: see which free slots they lead to"});
  // These counts settle the letter: 4 free, 4 reached by no offset and 0 past the limit means "u".
  why.hints.push_back(
      {"free slots: " + str(reasons.freeSlots) +
       "; reached by no offset: " + str(reasons.unreachable) +
       "; reached only past the limit: " + str(reasons.beyondLimit)});
  return why;
}

}  // namespace practice
