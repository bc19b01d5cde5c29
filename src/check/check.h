// --check: where a learner's transcript departs from the dialogue, and which
// known mistakes explain it.
#ifndef HASHPROBE_CHECK_H
#define HASHPROBE_CHECK_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/io.h"
#include "show/style.h"

// Compares the transcript (a file, or standard input for "-") with the
// dialogue's output for the input file (the same), and writes a report on
// standard output, in colour as `color` says. A transcript that stops coming
// for `timeout` seconds ends there. Returns 0 when the transcript agrees, 1
// when it differs, and 2 when a file cannot be read or the reference cannot be
// produced.
int checkTranscript(std::string_view input, std::string_view transcript,
                    double timeout, Color color = Color::never);

// What a check of one transcript found, for whoever runs the program.
// A short input on which mistakes that wrote the same bytes on the
// learner's input write different ones: the program run on it settles
// which of them it has.
struct TellingInput {
  std::string input;  // as the program reads it
  std::string shown;  // as a report writes it: "10 / ab / ba"
  // Each choice of mistakes, and what the dialogue with it writes.
  std::vector<std::vector<std::string>> choices;
  std::vector<std::string> outputs;
};

// The choice whose output the program's is, on the question's input: the
// one it agrees with furthest, past where the choices part; nothing where
// that is none of them, or more than one.
std::optional<std::size_t> settle(const TellingInput& question,
                                  std::string_view output);

struct CheckResult {
  // The report as --check writes it, without its closing line on standard
  // error and exit status.
  Styled report;
  int status = 0;  // 0 when the transcript agrees, 1 when it differs
  // Each difference a known mistake explains: the sets of mistakes that fit
  // it equally well (one set, or several this input does not tell apart),
  // and where it is in the transcript, as LINE:COLUMN.
  struct Explained {
    std::vector<std::vector<std::string>> choices;
    std::string at;
  };
  std::vector<Explained> explained;
  // For each difference whose mistakes this input does not tell apart, an
  // input that does, where the search found one.
  std::vector<TellingInput> questions;
  std::vector<std::string> unexplained;  // as LINE:COLUMN
  // The kind of line each of those falls in, in the same order.
  std::vector<Piece> unexplainedPieces;
  // The transcript stopped coming for the timeout, after this many lines.
  bool stalled = false;
  std::uint64_t stalledAfterLine = 0;
  std::uint64_t bytesRead = 0;
  bool stoppedEarly = false;  // it stopped reading before the transcript ended
};

// Compares the transcript (a file, or standard input for "-") with the
// dialogue's output for the input file (the same), and gives what it found,
// with the report as checkTranscript writes it. Throws a Failure when a file
// cannot be read or holds the wrong thing.
CheckResult checkReport(std::string_view input, std::string_view transcript,
                        double timeout);

// Checks the transcript read from `transcriptFd` against the dialogue on
// `input`, held in memory. `inputName` and `transcriptName` are how the
// report names them. A timeout of 0 waits for the transcript as long as it
// takes. A failure to read is thrown as a Failure.
CheckResult checkInput(std::string_view input, std::string_view inputName,
                       int transcriptFd, std::string_view transcriptName,
                       double timeout);

// A file that holds `bytes`, open for reading at its start, with no name in
// any folder; closed on exec. Throws a Failure when it cannot be made.
int memoryFile(std::string_view bytes);

// Reads a number of seconds from 0.1 to 86400.
bool parseSeconds(std::string_view text, double& seconds);

#endif  // HASHPROBE_CHECK_H
