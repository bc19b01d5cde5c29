// The command line of hashprobe: the plain dialogue, or --check, --grade,
// --explain, --practice, --tally and the rest, as the arguments say.
#ifndef HASHPROBE_CLI_COMMAND_LINE_H
#define HASHPROBE_CLI_COMMAND_LINE_H

#include <string_view>
#include <vector>

namespace cli {

// Runs what the arguments (without the program's name) ask for, and
// returns the exit status. A usage error is told on standard error and
// gives 2.
int run(const std::vector<std::string_view>& args);

}  // namespace cli

#endif  // HASHPROBE_CLI_COMMAND_LINE_H
