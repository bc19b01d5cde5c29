// The cases that --grade runs a program on: the built-in suite, or a
// teacher's own folder of NAME.in files.
#ifndef HASHPROBE_CASES_H
#define HASHPROBE_CASES_H

#include <string>
#include <string_view>
#include <vector>

struct Case {
  std::string name;   // short, as a file name: letters, digits and '-'
  std::string about;  // a sentence saying what it tests
  std::string input;
};

// The built-in suite. Together its cases show every mistake that the check
// knows.
const std::vector<Case>& builtInCases();

// Every NAME.in file of the folder, in name order; throws a Failure when the
// folder or a file cannot be read, or holds no case. A case is a regular
// file of at most 16 MiB.
std::vector<Case> readCases(std::string_view folder);

// Writes the built-in suite into the folder, one NAME.in file a case, with
// the sentences in README; creates the folder if it is missing. A file that
// is there already is replaced only with `force`, and a symbolic link never
// followed. Throws a Failure when a file cannot be written, or is in the way.
void writeCases(std::string_view folder, bool force);

#endif  // HASHPROBE_CASES_H
