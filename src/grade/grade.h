// --grade: runs a learner's program on a suite of cases, with limits, and
// judges each case by the check, the program's standard error and its exit
// status; reports as a teacher or an autograder reads it.
#ifndef HASHPROBE_GRADE_H
#define HASHPROBE_GRADE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grade/cases.h"
#include "show/style.h"

enum class Format : std::uint8_t { text, json, junit, tap, html };

struct GradeOptions {
  double timeout = 10;  // seconds of wall clock a case
  // The memory that the program and whatever it starts may hold at once,
  // in bytes; 0: no limit.
  std::uint64_t memory = std::uint64_t{1} << 30;
  Format format = Format::text;
  Color color = Color::automatic;    // of the text report
  std::optional<std::string> cases;  // a folder of NAME.in files
  std::vector<std::string> env;      // --env NAME or NAME=VALUE, in order
  std::vector<std::string> program;  // PROGRAM [ARG]...
};

// Grades the program on the cases and writes the report on standard output.
// Returns 0 when every case passes, 1 when any fails, and 2 on trouble: a
// program that cannot be started, or cases that cannot be read.
int grade(const GradeOptions& given);

// "text", "json", "junit", "tap" or "html".
bool parseFormat(std::string_view text, Format& format);

// A whole number of bytes, with an optional K, M or G for 2^10, 2^20 or
// 2^30, up to 2^50; 0 is no limit.
bool parseBytes(std::string_view text, std::uint64_t& bytes);

// The least memory limit: a small program in most languages starts in it.
inline constexpr std::uint64_t smallestMemory = std::uint64_t{16} << 20;

// How one case went.
struct CaseResult {
  std::string name;
  std::string about;
  std::size_t inputSize = 0;
  bool passed = false;
  // The mistakes named, each as a label: "[crlf]", or "[a] or [b]" where
  // this input does not tell them apart.
  std::vector<std::string> named;
  // What fails that no known mistake names: a difference, or the ending.
  std::vector<std::string> unexplained;
  // Each difference that no known mistake explains: where it is in the
  // transcript, as LINE:COLUMN, and the kind of line it falls in.
  std::vector<std::pair<std::string, std::string>> differences;
  std::vector<std::string> notes;  // on a case that passes too
  std::string headline;  // the reason on the case's line: labels, or words
  Styled report;         // the full report of a failure
  double seconds = 0;
};

// The reports, from the results of every case.
Styled textReport(const std::vector<CaseResult>& results);
std::string jsonReport(const std::vector<CaseResult>& results);
std::string junitReport(const std::vector<CaseResult>& results);
std::string tapReport(const std::vector<CaseResult>& results);
// One self-contained HTML page, as --explain=html writes.
std::string htmlReport(const std::vector<CaseResult>& results);

// "14 of 20 cases pass", the mistakes found, each once with the smallest
// case that shows it, and what no known mistake explains.
std::string summary(const std::vector<CaseResult>& results);

#endif  // HASHPROBE_GRADE_H
