// The account of a transcript: each difference in words, with what explains
// it, and the report that gathers them.
#ifndef HASHPROBE_CHECK_ACCOUNT_H
#define HASHPROBE_CHECK_ACCOUNT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "check/match.h"
#include "check/mistakes.h"
#include "check/transcript.h"
#include "dialogue.h"
#include "show/style.h"

namespace check {

struct Cause {
  std::string tag;
  std::string why;
};

// A difference, and what explains it.
struct Finding {
  std::uint64_t at = 0;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::string headline;
  std::string where;
  Piece piece = Piece::end;  // the kind of piece the difference falls in
  Styled refShown;
  Styled yoursShown;
  std::size_t caret = 0;
  // What the learner's line shows against the dialogue's working there.
  std::string sentence;
  std::vector<Cause> causes;
  // The sets of mistakes that fit equally well: one, or several when this
  // input does not tell them apart.
  std::vector<std::vector<std::string>> choices;
  bool undecided = false;
  // An input that tells the choices apart, where the search found one.
  std::optional<TellingInput> question;
  bool stalled = false;  // the transcript stopped coming
  std::vector<std::string> notes;
};

// Where the finding is, as LINE:COLUMN.
std::string position(const Finding& f);

// What the check knows of the input, to name it.
struct InputSeen {
  std::string_view kept;  // the bytes read so far
  std::string_view name;
};

// The difference at `at`, in the step that began at `before`: where it is
// in the dialogue, and both sides around it. `after` is what the dialogue
// writes from there; `facts` the step as the dialogue takes it.
Finding describe(Transcript& t, const Snapshot& before, std::uint64_t at,
                 const std::vector<PieceAt>& pieces, const std::string& after,
                 const StepFacts& facts, const InputSeen& input,
                 std::string_view timeout);

// A transcript that is no program's bytes but a copy in UTF-16, from its
// first bytes.
std::optional<Cause> utf16(std::string_view head);

// Names the sets of mistakes that explain the finding, each with why it
// fits in the numbers of the scene.
void nameCauses(Finding& f, const std::vector<std::vector<Variant>>& sets,
                const Scene& scene);

// Where a transcript stops early, what may have crashed the program, where
// the numbers point there: the learner's hash report outside the table, a
// signed reduction that the transcript showed before, or a table too large
// to make. `main` is the dialogue under the rules adopted so far.
void crashNotes(Finding& f, Transcript& t, const Snapshot& before,
                const StepFacts& facts, const Runner& main);

// What the program wrote after its input ended, from where the dialogue
// under `main`'s rules ended.
std::string endNote(Transcript& t, const Runner& main);

// All the check found, for the report.
struct Account {
  std::vector<Finding> findings;
  // Where the dialogue under the rules adopted ended, if it did.
  std::optional<Outcome> ended;
  std::int64_t words = 0;  // compared
  bool trimmed = false;    // the transcript lacks whitespace at its end
  // How far past the last difference the check looked in vain for a word
  // prompt to pick up again at, where the transcript went on.
  std::optional<std::uint64_t> unfollowed;
  // The findings after which the rest of their step was not compared: each
  // the last of `linesFollowed` in one step that no mistake explains.
  std::vector<std::size_t> leftSteps;
  std::string endNote;  // where the input ended
};

// The differences of one step that no mistake explains that the check
// follows a line at a time: each is searched for from the step's start.
inline constexpr std::size_t linesFollowed = 32;

// The report: each difference in full, up to a number, then the rest
// counted, and the summary.
Styled report(const Account& account, std::string_view transcriptName,
              std::string_view timeout);

}  // namespace check

#endif  // HASHPROBE_CHECK_ACCOUNT_H
