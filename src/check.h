// --check: where a learner's transcript departs from the dialogue, and which
// known mistakes explain it.
#ifndef HASHPROBE_CHECK_H
#define HASHPROBE_CHECK_H

#include <string_view>

#include "style.h"

// The report of a check, and its exit status (0 or 1).
struct CheckReport {
  Styled text;
  int status = 0;
};

// Compares the transcript (a file, or standard input for "-") with the
// dialogue's output for the input file (the same), and gives the report, as
// checkTranscript writes it. Throws a Failure when a file cannot be read or
// holds the wrong thing.
CheckReport checkReport(std::string_view input, std::string_view transcript,
                        double timeout);

// Compares the transcript (a file, or standard input for "-") with the
// dialogue's output for the input file (the same), and writes a report on
// standard output, in colour as `color` says. A transcript that stops coming
// for `timeout` seconds ends there. Returns 0 when the transcript agrees, 1
// when it differs, and 2 when a file cannot be read or the reference cannot be
// produced.
int checkTranscript(std::string_view input, std::string_view transcript,
                    double timeout, Color color = Color::never);

// Reads a number of seconds from 0.1 to 86400.
bool parseSeconds(std::string_view text, double& seconds);

#endif  // HASHPROBE_CHECK_H
