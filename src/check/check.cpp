#include "check/check.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "check/account.h"
#include "check/match.h"
#include "check/mistakes.h"
#include "check/pickup.h"
#include "check/recorded.h"
#include "check/search.h"
#include "check/sentence.h"
#include "check/tell.h"
#include "check/transcript.h"
#include "dialogue.h"
#include "io/io.h"
#include "io/text.h"
#include "show/style.h"
#include "table.h"

// How the check works. The dialogue runs on INPUT under a set of rules, at
// first its own, and writes into a matcher: an output that compares every
// piece with the transcript where it stands. That is a runner (match.h).
// The transcript is read once, through a window that keeps only what a
// runner may still need: the bytes from the start of the step it is in
// (transcript.h).
//
// When a step writes other bytes than the transcript holds, the search
// (search.h) tries the known mistakes as variants of the dialogue. The first
// of those that explain the difference is adopted, and the comparison goes
// on from its own next difference, so that a second mistake is found in the
// same run, and a third. The account (account.h) puts each difference in
// words, with what explains it, and gathers them in the report.
//
// Every difference is told in the dialogue's terms (sentence.h). One that no
// variant explains is reported as such, and the comparison picks up again
// at the next line whose kind the dialogue's structure fixes, taking the
// learner's lines as the learner's state (pickup.h): their hash report as
// the home bucket, their listing as the table. Where no such line follows
// within reach, it picks up at the next word prompt.

namespace check {
namespace {

// How many ", " the transcript holds from `from` to `to`, read a run at a
// time, so that a long listing is not held whole.
std::int64_t separatorsIn(Transcript& t, std::uint64_t from, std::uint64_t to) {
  std::int64_t count = 0;
  bool comma = false;  // the run before ended with a comma
  for (std::uint64_t at = from; at < to;) {
    const std::string_view run = t.view(at, std::min(to, at + (256 << 10)));
    if (run.empty()) {
      break;
    }
    count += comma && run.front() == ' ' ? 1 : 0;
    for (std::size_t i = run.find(", "); i != run.npos;
         i = run.find(", ", i + 2)) {
      ++count;
    }
    comma = run.back() == ',';
    at += run.size();
  }
  return count;
}

class Check {
 public:
  Check(Source& input, Transcript& transcript, std::string timeout,
        std::string inputName, std::string transcriptName)
      : input_(input),
        transcript_(transcript),
        timeout_(std::move(timeout)),
        inputName_(std::move(inputName)),
        transcriptName_(std::move(transcriptName)),
        main_(input) {}

  // Compares the whole transcript; gives the report and the exit status.
  std::pair<Styled, int> run();
  // What the run found, beside its report.
  void found(CheckResult& result) const;

 private:
  bool explain(const Snapshot& before, Finding& finding,
               const std::vector<PieceAt>& pieces, const StepFacts& facts);
  // Of the listing that the step writes, the slot whose part holds the
  // byte at `offset`, where the byte after it is in a slot too; nothing
  // where the separators alone do not tell its slots apart.
  std::optional<SlotAt> listedSlot(const Snapshot& before,
                                   std::uint64_t offset);
  std::string sentenceOf(const Snapshot& before, std::uint64_t at,
                         const std::vector<PieceAt>& pieces,
                         const StepFacts& facts);
  bool resync(const Snapshot& before, const Finding& finding);
  bool listingDisagrees(const Snapshot& before, std::uint64_t at);
  void remember(const Snapshot& before, std::uint64_t at,
                const std::vector<PieceAt>& pieces, const StepFacts& facts);
  bool trimmed(const Snapshot& before, std::uint64_t at);
  void learnerSearch(std::uint64_t from, std::uint64_t to,
                     std::optional<Table>& keys, std::string_view word);

  Source& input_;
  Transcript& transcript_;
  std::string timeout_;
  std::string inputName_;
  std::string transcriptName_;
  Runner main_;
  Account account_;
  bool unreadable_ = false;  // the transcript is no program's bytes
  History history_;
  // A mistake adopted, and what the steps after it have shown of its rule.
  struct Adoption {
    Variant variant;
    std::size_t finding;  // the one it explained
    std::int64_t words;   // before that step
    bool confirmed;       // a later step shows its rule
  };
  std::vector<Adoption> adoptions_;
  // The learner's trace lines so far, while they are counted.
  std::optional<std::int64_t> traces_ = 0;
  // The searches for a free slot that the transcript showed, kept at most.
  static constexpr std::size_t keptSearches = 64;
  // Steps after its own in which an adopted mistake may still be withdrawn.
  static constexpr std::int64_t trial = 64;
  // The bytes of a step compared to see a mistake's rule.
  static constexpr std::size_t compared = 1 << 20;

  bool onTrial(const Adoption& a) const {
    return !a.confirmed && main_.words - a.words <= trial;
  }
  Rules rulesWithout(const Variant& v) const;
  // A step as the rules without a mistake write it.
  struct Untested {
    Rules rules;
    Recorded step;
  };
  std::vector<Untested> untested();
  bool contradicts(const Snapshot& before, std::uint64_t at,
                   const History& searched);
  History searchedIn(const Snapshot& before, std::string_view word);
  bool writtenWithout(std::size_t i, const Snapshot& before, std::uint64_t at,
                      bool since);
  std::optional<Runner> replayed(const Rules& rules,
                                 const std::vector<Variant>& adopted,
                                 const Snapshot& before);
  void withdraw(std::size_t adoption, const std::string& why);
  void retake(const Snapshot& before);
};

std::pair<Styled, int> Check::run() {
  // Every step of the check, and every variant tried, shares what it makes
  // of a long word.
  const SharedWork shared;
  for (;;) {
    if (main_.started && !main_.shownHighest && transcript_.holds(0)) {
      // The highest bucket that the learner's range line shows.
      const std::string range(
          rewritten(main_.rules.rewrites, Piece::range, rangeReport));
      const std::string_view start = transcript_.view(0, 4096);
      const std::size_t at = start.find(range);
      if (at != start.npos) {
        main_.shownHighest =
            endingNumber(start.substr(at, start.find('\n', at) == start.npos
                                              ? start.npos
                                              : start.find('\n', at) - at + 1));
      }
    }
    const Snapshot before = snapshot(main_);
    std::string after;
    std::vector<PieceAt> pieces;
    HashedAt hashed(main_);
    // The table before the word, while searches are still kept.
    constexpr std::size_t searches = 32;
    constexpr std::int32_t small = 4096;
    std::optional<Table> keys;
    if (before.started && main_.state.M <= small &&
        history_.searches.size() < searches) {
      keys = main_.state.keys;
    }
    // The step as the rules without each mistake on trial write it.
    const std::vector<Untested> without = untested();
    main_.evidence = &history_.evidence;
    const StepResult r = step(main_, transcript_, &after, &pieces, hashed);
    main_.evidence = nullptr;
    if (!r.diverged) {
      if (r.outcome) {
        account_.ended = r.outcome;
        break;
      }
      // Where the rules without a mistake write the step otherwise, the
      // transcript shows its rule.
      std::size_t k = 0;
      for (Adoption& a : adoptions_) {
        if (k < without.size() && onTrial(a)) {
          // Compared as far as `compared` bytes of theirs.
          const Untested& u = without[k++];
          Flat theirs(u.step, u.rules.rewrites);
          Flat taken(transcript_, before.at, main_.at);
          const Compared c = compareFlat(theirs, taken, compared);
          const bool cut = c.a >= compared;
          if ((!cut && c.a != c.b) || c.same < std::min(c.a, c.b)) {
            a.confirmed = true;
          }
        }
      }
      if (!main_.plan.empty()) {
        // The learner's own lines stood in for some of the step: what they
        // show of its search is theirs, not the dialogue's.
        learnerSearch(before.at, main_.at, keys, main_.state.myWord);
      } else {
        if (keys && hashed.seen && hashed.probes > 0 && hashed.slot >= 0) {
          history_.searches.push_back({std::move(*keys), hashed.seen->home,
                                       before.collisions, hashed.probes,
                                       hashed.slot});
        }
        if (traces_) {
          *traces_ += hashed.probes;
        }
      }
      const std::int32_t size = main_.state.M;
      commit(main_, transcript_);
      if (main_.state.M != size) {
        // The learner's table has the slots of their listing, as their
        // range line says: a mistake of the range line was none.
        for (std::size_t i = adoptions_.size(); i-- > 0;) {
          Rules rules;
          adoptions_[i].variant.apply(rules);
          if (rules.highestBucket != lastBucket) {
            withdraw(i, "your listings have " + std::to_string(main_.state.M) +
                            " slots, and with a table of " +
                            std::to_string(main_.state.M) +
                            " your range line is the dialogue's");
          }
        }
      }
      transcript_.forget(main_.at);
      continue;
    }
    restore(main_, before);
    if (!main_.plan.empty() && r.at < main_.plan.back().to) {
      // What the learner's lines said changed the step before them: pick up
      // at the next prompt instead.
      if (!resync(before, account_.findings.back())) {
        break;
      }
      continue;
    }
    if (transcript_.at(r.at) < 0 && !transcript_.stalled() &&
        trimmed(before, r.at)) {
      account_.trimmed = true;
      break;
    }
    // A copy from a terminal loses the space of the last prompt too, where
    // the program ended the line once its input ended.
    const bool copied =
        std::any_of(main_.adopted.begin(), main_.adopted.end(),
                    [](const Variant& v) { return v.rule == "stripped"; });
    if (copied && transcript_.view(r.at, r.at + 2) == "\n" &&
        transcript_.at(r.at + 1) < 0 && trimmed(before, r.at)) {
      main_.at = r.at;
      break;
    }
    // Where the learner's listing was taken as the table, and the step
    // goes further on the dialogue's own, the listing was not the table.
    if (main_.shadow && listingDisagrees(before, r.at)) {
      continue;
    }
    const StepFacts facts = takeStep(main_);
    restore(main_, before);
    history_.hashed =
        hashed.seen && hashed.seen->at < r.at ? hashed.seen : std::nullopt;
    Finding f = describe(transcript_, before, r.at, pieces, after, facts,
                         {input_.kept(), inputName_}, timeout_);
    f.sentence = sentenceOf(before, r.at,
                            r.ended ? std::vector<PieceAt>{} : pieces, facts);
    if (transcript_.at(r.at) < 0 && !transcript_.stalled()) {
      if (const auto lost = lostEnd(main_, transcript_, before, r.at)) {
        f.causes.push_back({"lost-output", lostOutputWhy(*lost)});
        f.choices = {{"lost-output"}};
        account_.findings.push_back(std::move(f));
        account_.ended = Outcome{Ending::probeLimit, ""};
        break;
      }
    }
    const std::uint64_t slipEnd = transcript_.reach(r.at + 256);
    History::Slip slip{r.at - before.at,
                       transcript_.keepsAll()
                           ? std::string()
                           : std::string(transcript_.view(before.at, slipEnd)),
                       before.at, slipEnd - before.at};
    // The search for a free slot that the learner's lines of the step show
    // holds whatever explains the step.
    History searched = searchedIn(before, facts.word);
    if (explain(before, f, pieces, facts)) {
      for (Probed& p : searched.searches) {
        if (history_.searches.size() < keptSearches) {
          history_.searches.push_back(std::move(p));
        }
      }
      // The steps that the explanation took are not counted.
      traces_.reset();
      account_.findings.push_back(std::move(f));
      if (account_.ended || unreadable_) {
        break;
      }
      continue;
    }
    // A mistake on trial whose rule the learner departs from, where nothing
    // else explains the step with it, is withdrawn, and the step taken
    // again without it.
    if (contradicts(before, r.at, searched)) {
      continue;
    }
    remember(before, r.at, pieces, facts);
    crashNotes(f, transcript_, before, facts, main_);
    account_.findings.push_back(std::move(f));
    if (!history_.slip && before.started) {
      history_.slip = std::move(slip);
    }
    history_.replayable = std::min(history_.replayable, before.words);
    const std::uint64_t bound =
        r.at + std::max<std::uint64_t>(4 * facts.bytes, 1 << 20);
    // Each difference is searched for from the start of its step: a step
    // that differs in line after line, where no mistake explains one, is
    // followed a line at a time only so far, and then from its next prompt.
    if (main_.plan.size() + 1 >= linesFollowed) {
      account_.leftSteps.push_back(account_.findings.size() - 1);
    } else if (auto pickUp =
                   pickUpAt(transcript_, main_, r.at, pieces, bound)) {
      main_.plan.push_back(std::move(*pickUp));
      continue;
    }
    if (!resync(before, account_.findings.back())) {
      break;
    }
  }
  account_.words = main_.words;
  if (account_.ended && account_.ended->ending == Ending::inputEnded) {
    account_.endNote = endNote(transcript_, main_);
  }
  return {report(account_, transcriptName_, timeout_),
          account_.findings.empty() ? 0 : 1};
}

void Check::found(CheckResult& result) const {
  for (const Finding& f : account_.findings) {
    if (f.stalled) {
      result.stalled = true;
      result.stalledAfterLine = f.line - 1;
    } else if (f.causes.empty()) {
      result.unexplained.push_back(position(f));
      result.unexplainedPieces.push_back(f.piece);
    } else {
      result.explained.push_back({f.choices, position(f)});
      if (f.question) {
        result.questions.push_back(*f.question);
      }
    }
  }
  result.bytesRead = transcript_.size();
  result.stoppedEarly = !transcript_.ended();
}

// The difference in the dialogue's terms.
std::string Check::sentenceOf(const Snapshot& before, std::uint64_t at,
                              const std::vector<PieceAt>& pieces,
                              const StepFacts& facts) {
  Moment m{main_.state,
           main_.rules,
           before.started,
           before.words + 1,
           facts.word,
           facts.M,
           facts.seen.home,
           std::any_of(main_.plan.begin(), main_.plan.end(),
                       [](const PickUp& p) { return p.home.has_value(); }),
           facts.seen.slot,
           facts.seen.probes,
           facts.outcome,
           {},
           0,
           1,
           {},
           false,
           transcript_.stalled()};
  if (!pieces.empty() && pieces.back().at + pieces.back().size == at) {
    const PieceAt& differs = pieces.back();
    m.ours = piecesFrom(transcript_, main_, differs.at, differs.piece, 4096);
    m.into = at - differs.at;
    // The learner's own lines that a pick-up put before a trace line are
    // not one of the dialogue's.
    m.nth = static_cast<std::size_t>(
        std::count_if(pieces.begin(), pieces.end(), [this](const PieceAt& p) {
          return p.piece == Piece::trace &&
                 std::none_of(main_.plan.begin(), main_.plan.end(),
                              [&p](const PickUp& u) {
                                return !u.drops && u.from == p.at &&
                                       u.piece == Piece::trace;
                              });
        }));
    constexpr std::uint64_t past = 64 << 10;
    // Far into a listing, the learner's line is read from the slot before
    // the difference: up to it, it is the dialogue's.
    std::uint64_t from = differs.at;
    if (differs.piece == Piece::listing && m.into > past &&
        main_.plan.empty() && !rewrites(main_.rules.rewrites, Piece::listing)) {
      if (const auto slot = listedSlot(before, m.into - 1)) {
        from += slot->begin;
        m.into -= slot->begin;
        m.slotsBefore = slot->slot;
      }
    }
    m.yours = transcript_.view(from, at + past);
    m.yoursEnded = m.yours.size() < at + past - from &&
                   transcript_.at(from + m.yours.size()) < 0;
  }
  return sentence(m);
}

std::optional<SlotAt> Check::listedSlot(const Snapshot& before,
                                        std::uint64_t offset) {
  takeStep(main_);
  const Table& after = main_.state.keys;
  std::optional<SlotAt> slot = slotAt(after, offset);
  if (const auto next = slotAt(after, offset + 1);
      !next || next->slot >= after.M) {
    slot.reset();
  }
  restore(main_, before);
  return slot;
}

// Whether a known mistake explains the difference; if one does, the finding
// names it and the check adopts it.
bool Check::explain(const Snapshot& before, Finding& finding,
                    const std::vector<PieceAt>& pieces,
                    const StepFacts& facts) {
  // What is no learner's text at all: UTF-16 parts from the banner at its
  // first byte, or, without a byte-order mark, at its second.
  if (finding.at <= 1) {
    if (auto cause = utf16(transcript_.view(0, 4))) {
      finding.choices = {{cause->tag}};
      finding.causes.push_back(std::move(*cause));
      unreadable_ = true;
      return true;
    }
  }
  // A listing of as many slots as the learner's range line says, other
  // than the size read: the learner's table has them, and no mistake of
  // the listing's text explains it.
  if (finding.piece == Piece::listing && main_.shownHighest) {
    const std::string_view rest =
        transcript_.view(finding.at, finding.at + (1 << 20));
    const std::uint64_t from = pieces.empty() ? finding.at : pieces.back().at;
    if (const std::size_t lineBreak = rest.find('\n'); lineBreak != rest.npos) {
      const std::uint64_t end = finding.at + lineBreak + 1;
      const std::int64_t slots = separatorsIn(transcript_, from, end);
      if (transcript_.view(std::max(from, end - 3), end) == ", \n" &&
          slots != facts.M && *main_.shownHighest == slots - 1) {
        return false;
      }
    }
  }
  Search search(input_, transcript_, main_, history_);
  std::optional<Explanation> found =
      search.explain(before, finding.at, pieces, facts);
  if (!found) {
    history_.refuted.insert(history_.refuted.end(), search.refuted().begin(),
                            search.refuted().end());
    return false;
  }
  // Each sentence is told the state before the step, which the winner then
  // took on from.
  Dialogue after;
  after.bucketsUsed = main_.state.bucketsUsed + 1;
  const Scene scene{main_.state,
                    facts.M,
                    before.words + 1,
                    facts.word,
                    facts.seen.home,
                    facts.seen.slot,
                    transcript_.view(finding.at, finding.at + 256),
                    before.inputAt,
                    &input_,
                    found->runner.rules.counted(after)};
  nameCauses(finding, found->sets, scene);
  if (finding.undecided) {
    // Each choice as the dialogue under it, to find an input that parts
    // them.
    std::vector<Rules> rules;
    std::vector<std::vector<std::string>> choices;
    for (const Mistakes& set : found->sets) {
      std::vector<std::string> tags;
      Rules r = main_.rules;
      for (const Variant& v : set) {
        v.apply(r);
        tags.insert(tags.end(), v.tags.begin(), v.tags.end());
      }
      if (std::find(choices.begin(), choices.end(), tags) == choices.end()) {
        choices.push_back(std::move(tags));
        rules.push_back(std::move(r));
      }
    }
    finding.question = tellApart(rules, choices, facts.M, facts.word);
  }
  const std::size_t adopted = main_.adopted.size();
  main_ = std::move(found->runner);
  account_.ended = found->outcome;
  for (std::size_t i = adopted; i < main_.adopted.size(); ++i) {
    adoptions_.push_back({main_.adopted[i], account_.findings.size(),
                          before.words, found->confirmed});
  }
  return true;
}

Rules Check::rulesWithout(const Variant& v) const {
  Rules rules;
  for (const Variant& a : main_.adopted) {
    if (identity(a) != identity(v)) {
      a.apply(rules);
    }
  }
  return rules;
}

// The next step as the rules without each mistake on trial write it, where
// the step has no pick-ups yet: a step that the transcript holds, which
// they write otherwise, shows the mistake.
std::vector<Check::Untested> Check::untested() {
  std::vector<Untested> steps;
  if (!main_.plan.empty()) {
    return steps;
  }
  for (const Adoption& a : adoptions_) {
    if (onTrial(a)) {
      Rules rules = rulesWithout(a.variant);
      Recorded step = tryRecorded(main_, rules);
      steps.push_back({std::move(rules), std::move(step)});
    }
  }
  return steps;
}

// Whether the learner departs, at `at`, from the rule of a mistake on
// trial, right where its rule makes the step other than the rules without
// it do, or searches for a free slot otherwise, as `searched` shows, than a
// mistake of probing does: then it is withdrawn.
bool Check::contradicts(const Snapshot& before, std::uint64_t at,
                        const History& searched) {
  const std::uint64_t most = at - before.at + 1;
  std::optional<Recorded> mine;
  for (std::size_t i = 0; i < adoptions_.size(); ++i) {
    if (!onTrial(adoptions_[i])) {
      continue;
    }
    if (writtenWithout(i, before, at, false) ||
        writtenWithout(i, before, at, true)) {
      return true;
    }
    const Variant& v = adoptions_[i].variant;
    if (changesOf({v}).probing &&
        againstEvidence({v}, rulesWithout(v), searched)) {
      withdraw(i,
               "your transcript searches for a free slot otherwise in a "
               "later step");
      retake(before);
      return true;
    }
    if (!mine) {
      mine = tryRecorded(main_, main_.rules, most);
    }
    const Rules without = rulesWithout(adoptions_[i].variant);
    const Recorded theirs = tryRecorded(main_, without, most);
    Flat a(*mine, main_.rules.rewrites);
    Flat b(theirs, without.rewrites);
    const Compared c = compareFlat(a, b, most);
    const std::uint64_t parts = c.same;
    // Where the transcript stops at the difference, it parts from the rule
    // only if the dialogue without it ends just there.
    const bool parted =
        transcript_.at(at) >= 0 || (theirs.ended && c.b == parts);
    if (parts < at - before.at) {
      adoptions_[i].confirmed = true;  // its rule wrote the learner's bytes
    } else if (parts == at - before.at && parts < std::max(c.a, c.b) &&
               parted) {
      withdraw(i, "your transcript parts from its rule in a later step");
      retake(before);
      return true;
    }
  }
  return false;
}

// Takes the step at `before` again from its start, after a mistake is
// withdrawn: the differences found in it so far, which no mistake explains,
// were told under rules that no longer hold, so they are found again.
void Check::retake(const Snapshot& before) {
  restore(main_, before);
  main_.plan.clear();
  for (std::size_t k = account_.findings.size(); k-- > 0;) {
    const Finding& f = account_.findings[k];
    if (f.at < before.at) {
      break;
    }
    if (!f.causes.empty() || !f.notes.empty()) {
      continue;
    }
    account_.findings.erase(account_.findings.begin() +
                            static_cast<std::ptrdiff_t>(k));
    for (Adoption& a : adoptions_) {
      a.finding -= a.finding > k ? 1 : 0;
    }
  }
}

// The search for a free slot that the learner's own lines of the step at
// `before` show, whole, as the one search of a history; none where they
// show none.
History Check::searchedIn(const Snapshot& before, std::string_view word) {
  History searched;
  constexpr std::uint64_t most = 1 << 20;
  constexpr std::int32_t small = 4096;
  if (!before.started || main_.state.M > small ||
      !transcript_.holds(before.at)) {
    return searched;
  }
  const std::string_view rest = transcript_.view(before.at, before.at + most);
  const std::string prompt(
      rewritten(main_.rules.rewrites, Piece::prompt, wordPrompt));
  const std::size_t next = rest.find(prompt, 1);
  if (next == rest.npos &&
      (rest.size() >= most || transcript_.at(before.at + rest.size()) >= 0)) {
    return searched;
  }
  Shown shown =
      shownSearch(rest.substr(0, next), main_.rules, main_.state.keys, word,
                  static_cast<std::int32_t>(std::min<std::int64_t>(
                      1 + traces_.value_or(0), probeLimit)));
  if (shown.search) {
    shown.search->counterKnown = traces_.has_value();
    searched.searches.push_back(std::move(*shown.search));
  }
  return searched;
}

// Whether the rules without the mistake on trial `i`, or, `since`, without
// it and those adopted since, write the learner's step through the line
// that differs at `at`, where the rules with them part from it: a mistake
// that the learner's line parts from, or one that only a later one made
// fit, explained nothing. Then they are withdrawn, and the findings of this
// step that the later ones explained go, as the step is taken again.
bool Check::writtenWithout(std::size_t i, const Snapshot& before,
                           std::uint64_t at, bool since) {
  const std::string_view rest = transcript_.view(at, at + 4096);
  const std::size_t end = rest.find('\n');
  if (rest.empty() ||
      (end == rest.npos && transcript_.at(at + rest.size()) >= 0)) {
    return false;
  }
  const std::uint64_t through =
      at + (end == rest.npos ? rest.size() : end + 1) - before.at;
  std::vector<std::string> gone;
  for (std::size_t j = i; j < adoptions_.size(); ++j) {
    if (j == i ||
        (since && (onTrial(adoptions_[j]) ||
                   account_.findings[adoptions_[j].finding].at >= before.at))) {
      gone.push_back(identity(adoptions_[j].variant));
    }
  }
  if (since && gone.size() == 1) {
    return false;
  }
  Rules rules;
  std::vector<Variant> kept;
  bool sized = false;
  for (const Variant& v : main_.adopted) {
    if (std::find(gone.begin(), gone.end(), identity(v)) == gone.end()) {
      v.apply(rules);
      kept.push_back(v);
    } else {
      sized = sized || v.rule == "size";
    }
  }
  // A table of another size was made at the start: the words before are
  // stored again in the table of the size read.
  std::optional<Runner> fresh;
  if (sized) {
    fresh = replayed(rules, kept, before);
    if (!fresh) {
      return false;
    }
  }
  const Recorded theirs = tryRecorded(fresh ? *fresh : main_, rules);
  Flat a(theirs, rules.rewrites);
  Flat taken(transcript_, before.at, before.at + through);
  if (compareFlat(a, taken, through).same < through) {
    return false;
  }
  std::vector<std::size_t> stale;
  for (std::size_t j = adoptions_.size(); j-- > i;) {
    const std::string id = identity(adoptions_[j].variant);
    if (std::find(gone.begin(), gone.end(), id) == gone.end()) {
      continue;
    }
    const std::size_t finding = adoptions_[j].finding;
    withdraw(j, j == i ? "your transcript parts from its rule in a later step"
                       : "it fitted only beside [" +
                             std::string(adoptions_[i].variant.tags.front()) +
                             "], which your transcript parts from");
    if (account_.findings[finding].at >= before.at &&
        account_.findings[finding].causes.empty()) {
      stale.push_back(finding);
    }
  }
  if (fresh) {
    fresh->rules = main_.rules;
    fresh->adopted = main_.adopted;
    main_ = std::move(*fresh);
  } else {
    restore(main_, before);
  }
  std::sort(stale.begin(), stale.end());
  stale.erase(std::unique(stale.begin(), stale.end()), stale.end());
  for (std::size_t k = stale.size(); k-- > 0;) {
    account_.findings.erase(account_.findings.begin() +
                            static_cast<std::ptrdiff_t>(stale[k]));
    for (Adoption& a2 : adoptions_) {
      a2.finding -= a2.finding > stale[k] ? 1 : 0;
    }
  }
  return true;
}

// The dialogue under the rules from the start, up to the step at `before`;
// nothing where that is too many words to run again.
std::optional<Runner> Check::replayed(const Rules& rules,
                                      const std::vector<Variant>& adopted,
                                      const Snapshot& before) {
  constexpr std::int64_t most = 16;
  if (!before.started || before.words > most) {
    return std::nullopt;
  }
  Runner r(input_);
  r.rules = rules;
  r.adopted = adopted;
  while (!r.started || r.words < before.words) {
    if (takeRecorded(r).ended) {
      return std::nullopt;
    }
  }
  r.at = before.at;
  r.shownHighest = main_.shownHighest;
  return r;
}

// Takes an adopted mistake back: the finding it explained names it no more,
// and the rules go on without it.
void Check::withdraw(std::size_t adoption, const std::string& why) {
  const Adoption a = adoptions_[adoption];
  adoptions_.erase(adoptions_.begin() + static_cast<std::ptrdiff_t>(adoption));
  history_.withdrawn.push_back(identity(a.variant));
  history_.replayable = std::min(history_.replayable, a.words);
  Finding& f = account_.findings[a.finding];
  const auto names = [&a](const std::string& tag) {
    return std::find(a.variant.tags.begin(), a.variant.tags.end(), tag) !=
           a.variant.tags.end();
  };
  std::erase_if(f.choices, [&names](const std::vector<std::string>& choice) {
    return std::any_of(choice.begin(), choice.end(), names);
  });
  std::erase_if(f.causes, [&](const Cause& c) {
    return std::none_of(f.choices.begin(), f.choices.end(),
                        [&c](const std::vector<std::string>& choice) {
                          return std::find(choice.begin(), choice.end(),
                                           c.tag) != choice.end();
                        });
  });
  f.undecided = f.choices.size() > 1;
  if (f.causes.empty()) {
    f.notes.push_back("note [withdrawn]: [" +
                      std::string(a.variant.tags.front()) +
                      "] wrote this line, but " + why + ", so it is not named");
  }
  std::erase_if(main_.adopted, [&a](const Variant& v) {
    return identity(v) == identity(a.variant);
  });
  main_.rules = rulesWithout(a.variant);
  // A mistake adopted beside it, for the same line, that no choice left
  // names and no later step has shown, explained nothing on its own: it
  // goes too, or the rules would keep a mistake that the report never names.
  for (std::size_t j = adoptions_.size(); j-- > 0;) {
    const Adoption& b = adoptions_[j];
    if (b.finding != a.finding || b.confirmed || b.variant.rule == "size") {
      continue;
    }
    const bool named = std::any_of(
        f.choices.begin(), f.choices.end(),
        [&b](const std::vector<std::string>& choice) {
          return std::any_of(b.variant.tags.begin(), b.variant.tags.end(),
                             [&choice](std::string_view tag) {
                               return std::find(choice.begin(), choice.end(),
                                                tag) != choice.end();
                             });
        });
    if (!named) {
      withdraw(j, "it fitted only beside [" +
                      std::string(a.variant.tags.front()) +
                      "], which your transcript parts from");
      j = std::min(j, adoptions_.size());
    }
  }
}

// Picks up again after a difference that no mistake explains, at the next
// word prompt; false where there is none to pick up at.
bool Check::resync(const Snapshot& before, const Finding& finding) {
  // The step as the dialogue takes it; the table after it is the learner's
  // own, as its listing shows it.
  main_.plan.clear();
  std::optional<Table> keys;
  if (before.started && main_.state.M <= 4096) {
    keys = main_.state.keys;
  }
  const StepFacts taken = takeStep(main_);
  if (taken.outcome) {
    return false;
  }
  const std::string prompt(
      rewritten(main_.rules.rewrites, Piece::prompt, wordPrompt));
  const std::uint64_t bound =
      finding.at + std::max<std::uint64_t>(4 * taken.bytes, 1 << 20);
  std::uint64_t found = 0;
  // A prompt where the difference is belongs to the next step, unless the
  // difference is in this step's own prompt.
  for (std::uint64_t from =
           finding.at + (finding.piece == Piece::prompt ? 1 : 0);
       found == 0;) {
    const std::string_view seen = transcript_.view(from, from + (1 << 20));
    const std::size_t at = seen.find(prompt);
    if (at != seen.npos) {
      found = from + at;
    } else if (seen.size() < prompt.size()) {
      return false;
    } else if (from + seen.size() >= bound) {
      account_.unfollowed = bound - finding.at;
      return false;
    } else {
      from += seen.size() - prompt.size() + 1;
    }
  }
  const std::uint64_t start =
      transcript_.holds(before.at) ? before.at : finding.at;
  learnerSearch(before.at, found, keys, taken.word);
  // The step's last line that lists a table of M slots, from its end back;
  // a long line is read a block at a time, and no further than it can be
  // one.
  const auto listed = [this](std::uint64_t begin,
                             std::uint64_t end) -> std::optional<Table> {
    if (end - begin < 3 || transcript_.view(end - 3, end) != ", \n") {
      return std::nullopt;
    }
    return listedIn(transcript_, begin, end, main_.state.M);
  };
  for (std::uint64_t end = found; end > start;) {
    std::uint64_t begin = start;
    if (end - start >= 2) {
      if (const auto lineBreak = transcript_.lastBreak(start, end - 2)) {
        begin = *lineBreak + 1;
      }
    }
    if (auto keys = listed(begin, end)) {
      main_.state.keys = std::move(*keys);
      main_.state.stored = -1;
      break;
    }
    if (begin == start) {
      break;
    }
    end = begin;
  }
  main_.at = found;
  return true;
}

// Keeps the search that the learner's own lines of a step show, from `from`
// to `to` in the transcript, on the table `keys` before the word, and counts
// their trace lines.
void Check::learnerSearch(std::uint64_t from, std::uint64_t to,
                          std::optional<Table>& keys, std::string_view word) {
  constexpr std::uint64_t most = 1 << 20;
  if (to - from > most || !transcript_.holds(from)) {
    traces_.reset();
    return;
  }
  const std::int64_t before = traces_.value_or(0);
  Shown shown = shownSearch(transcript_.view(from, to), main_.rules,
                            keys ? *keys : Table{}, word,
                            static_cast<std::int32_t>(std::min<std::int64_t>(
                                1 + before, probeLimit)));
  if (keys && shown.search && history_.searches.size() < keptSearches) {
    shown.search->counterKnown = traces_.has_value();
    history_.searches.push_back(std::move(*shown.search));
  }
  if (traces_) {
    *traces_ += shown.traces;
  }
}

// Keeps the learner's line where no mistake explains a hash report or a
// load factor line, for the mistakes tried later to agree with.
void Check::remember(const Snapshot& before, std::uint64_t at,
                     const std::vector<PieceAt>& pieces,
                     const StepFacts& facts) {
  constexpr std::size_t kept = 256;
  if (pieces.empty() || !before.started || facts.M <= 0 ||
      history_.evidence.size() >= kept) {
    return;
  }
  const PieceAt& differs = pieces.back();
  if (differs.piece != Piece::hash && differs.piece != Piece::loadFactor) {
    return;
  }
  const std::string_view seen = transcript_.view(differs.at, at + 256);
  const std::size_t lineBreak = seen.find('\n');
  if (lineBreak == seen.npos) {
    return;
  }
  // Where the word went home, a hash report left out shows too.
  const bool home = differs.piece == Piece::hash && facts.seen.probes.empty() &&
                    facts.seen.slot >= 0;
  const std::optional<Piece> kind = Anchors(main_.rules).kindAt(seen, 0, true);
  if (kind != differs.piece && !(home && kind == Piece::listing)) {
    return;
  }
  history_.evidence.push_back(
      {differs.piece, facts.word, facts.M, main_.state.bucketsUsed + 1, "",
       std::string(seen.substr(0, lineBreak + 1)), home});
}

// Whether the step, which parts from the transcript at `at` on the table
// that the learner's last listing showed, goes further on the dialogue's own
// table. Then the listing and the lines after it disagree: the check goes on
// with the dialogue's table, and the listing's finding says where they part.
bool Check::listingDisagrees(const Snapshot& before, std::uint64_t at) {
  Table theirs = std::move(main_.state.keys);
  main_.state.keys = std::move(*main_.shadow);
  main_.shadow.reset();
  Onlooker nobody;
  const StepResult r = step(main_, transcript_, nullptr, nullptr, nobody);
  restore(main_, before);
  if (r.diverged && r.at <= at) {
    main_.state.keys = std::move(theirs);
    return false;
  }
  const StepFacts facts = takeStep(main_);
  restore(main_, before);
  std::vector<std::int32_t> examined = {facts.seen.home};
  examined.insert(examined.end(), facts.seen.probes.begin(),
                  facts.seen.probes.end());
  const auto listing =
      std::find_if(account_.findings.rbegin(), account_.findings.rend(),
                   [](const Finding& f) { return f.piece == Piece::listing; });
  if (listing == account_.findings.rend()) {
    return true;
  }
  std::string note =
      "note [listing]: the lines after your listing follow the dialogue's "
      "table, not the listing";
  for (std::size_t k = 0; k < examined.size(); ++k) {
    const std::int32_t slot = examined[k];
    if (slot >= 0 && slot < theirs.M && isFree(theirs, slot) &&
        !isFree(main_.state.keys, slot)) {
      note =
          "note [listing]: your listing and the lines after it disagree: "
          "it shows slot " +
          std::to_string(slot) + " free, yet " +
          (k == 0 ? "your " + quote(facts.word) + " collided there"
                  : "your probe " + std::to_string(k) + " of " +
                        quote(facts.word) + " found it taken");
      break;
    }
  }
  listing->notes.push_back(note +
                           "; the check goes on with the dialogue's "
                           "table");
  return true;
}

// Whether the transcript, which ends at `at`, agrees but for whitespace
// that the reference writes at its very end.
bool Check::trimmed(const Snapshot& before, std::uint64_t at) {
  class Tail : public Output {
   public:
    Tail(const Rules& rules, std::uint64_t skip) : rules_(rules), skip_(skip) {}

   protected:
    void send(Piece piece, std::string_view bytes) override {
      for (const char c : rewritten(rules_.rewrites, piece, bytes)) {
        if (skip_ > 0) {
          --skip_;
        } else if (!isSpace(c) || ++spaces_ > 4096) {
          throw Diverged{};
        }
      }
    }

   private:
    const Rules& rules_;
    std::uint64_t skip_;
    std::uint64_t spaces_ = 0;
  };
  Tail out(main_.rules, at - before.at);
  Onlooker nobody;
  bool ends = false;
  try {
    std::optional<Outcome> outcome;
    for (int steps = 0; !outcome && steps < 64; ++steps) {
      outcome = takeStepInto(main_, out, main_.rules, nobody);
    }
    ends = outcome && (outcome->ending == Ending::inputEnded ||
                       outcome->ending == Ending::probeLimit);
    if (ends) {
      account_.ended = outcome;
    }
  } catch (const Diverged&) {
  }
  if (!ends) {
    restore(main_, before);
  }
  return ends;
}

}  // namespace
}  // namespace check

bool parseSeconds(std::string_view text, double& seconds) {
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() ||
      !(value >= 0.1 && value <= 86400)) {
    return false;
  }
  seconds = value;
  return true;
}

namespace {

CheckResult checkSource(Source& source, int transcriptFd,
                        std::string transcriptLabel, double timeout,
                        std::string inputName, std::string transcriptName) {
  char shown[32];
  std::snprintf(shown, sizeof shown, "%g s", timeout);
  check::Transcript t(transcriptFd, std::move(transcriptLabel),
                      static_cast<int>(std::lround(timeout * 1000)));
  check::Check check(source, t, shown, std::move(inputName),
                     std::move(transcriptName));
  CheckResult result;
  std::tie(result.report, result.status) = check.run();
  check.found(result);
  return result;
}

}  // namespace

int memoryFile(std::string_view bytes) {
  const int fd = ::memfd_create("hashprobe-input", MFD_CLOEXEC);
  if (fd < 0) {
    failSystem("cannot hold the input");
  }
  try {
    writeAll(fd, bytes, "cannot hold the input");
    if (::lseek(fd, 0, SEEK_SET) < 0) {
      failSystem("cannot hold the input");
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

CheckResult checkInput(std::string_view input, std::string_view inputName,
                       int transcriptFd, std::string_view transcriptName,
                       double timeout) {
  const int fd = memoryFile(input);
  struct Closer {
    int fd;
    explicit Closer(int fd_) : fd(fd_) {}
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    ~Closer() { ::close(fd); }
  } closer(fd);
  Source source(fd, std::string(inputName), true);
  return checkSource(source, transcriptFd, std::string(transcriptName), timeout,
                     std::string(inputName), std::string(transcriptName));
}

CheckResult checkReport(std::string_view input, std::string_view transcript,
                        double timeout) {
  // Standard input is checked before anything is opened: a file opened
  // while it is closed would take its place.
  if ((input == "-" || transcript == "-") &&
      ::fcntl(STDIN_FILENO, F_GETFD) < 0) {
    failSystem("cannot read standard input");
  }
  const auto open = [](std::string_view name) {
    if (name == "-") {
      return STDIN_FILENO;
    }
    const int fd = ::open(std::string(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      failSystem("cannot open '" + visible(name) + "'");
    }
    return fd;
  };
  const auto label = [](std::string_view name) {
    if (name == "-") {
      return std::string("standard input");
    }
    std::string quoted = "'";
    quoted += visible(name);
    return quoted += "'";
  };
  // The files opened here are closed again, so that one run may check many
  // transcripts.
  struct Closing {
    std::vector<int> fds;
    Closing() = default;
    Closing(const Closing&) = delete;
    Closing& operator=(const Closing&) = delete;
    ~Closing() {
      for (const int fd : fds) {
        ::close(fd);
      }
    }
  } opened;
  const auto keep = [&opened](int fd) {
    if (fd != STDIN_FILENO) {
      opened.fds.push_back(fd);
    }
    return fd;
  };
  const int inputFd = keep(open(input));
  const int transcriptFd = keep(open(transcript));
  Source source(inputFd, label(input), true);
  if (source.at(0) >= 0) {
    std::string head;
    for (std::uint64_t i = 0; i < 10 && source.at(i) >= 0; ++i) {
      head += static_cast<char>(source.at(i));
    }
    if (head == banner.substr(0, 10)) {
      fail(label(input) + " holds a transcript, not input",
           "give INPUT first: hashprobe --check INPUT TRANSCRIPT");
    }
  }
  CheckResult result =
      checkSource(source, transcriptFd, label(transcript), timeout,
                  std::string(input), std::string(transcript));
  result.report +=
      "your program's standard error and exit status are not checked\n";
  return result;
}

int checkTranscript(std::string_view input, std::string_view transcript,
                    double timeout, Color color) {
  try {
    const CheckResult checked = checkReport(input, transcript, timeout);
    FileOutput out(STDOUT_FILENO);
    out << rendered(checked.report, colorFor(color, STDOUT_FILENO));
    out.flush(Piece::message);
    return checked.status;
  } catch (const Failure& failure) {
    report(failure);
  } catch (const std::bad_alloc&) {
    report({"cannot check the transcript", "out of memory"});
  }
  return 2;
}
