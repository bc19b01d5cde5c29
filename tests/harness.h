// Runs the built program as a user would, and a plain model of its dialogue
// to compare it with.
#ifndef HASHPROBE_TESTS_HARNESS_H
#define HASHPROBE_TESTS_HARNESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// Where the program's standard input comes from, and its output goes.
enum class Stdin { file, directory, closed };
// A pipe whose reader takes `readBeforeClose` bytes, then closes it.
enum class Stdout { file, devFull, closed, brokenPipe, pipe, discard };

// The kinds of machine that the program is run on: this one as it is; one
// where no namespace can be made, as in many a container; and one where
// it runs as an ordinary user, who can make a PID namespace only in a user
// namespace of its own.
enum class Machine { asItIs, withoutNamespaces, ordinaryUser };

struct Launch {
  std::vector<std::string> args;
  std::string input;  // standard input, as a file
  Stdin in = Stdin::file;
  Stdout out = Stdout::file;
  rlim_t addressSpace = 0;  // RLIMIT_AS in bytes, or 0 for none
  rlim_t fileSize = 0;      // RLIMIT_FSIZE with SIGXFSZ ignored, or 0
  rlim_t stack = 0;         // RLIMIT_STACK in bytes, or 0 to leave it
  rlim_t descriptors = 0;   // RLIMIT_NOFILE, or 0 to leave it
  std::vector<std::string> environment;  // NAME=VALUE, set for the program
  std::size_t readBeforeClose = 0;
  std::filesystem::path dir;  // the working folder, or a fresh one
  Machine machine = Machine::asItIs;
};

struct Result {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 plus the signal
};

Result run(const Launch& launch);

// In a child about to exec: makes it run as on the machine. Without
// namespaces, it is put in a user namespace of its own, mapped to its own
// user and group, where neither it nor anything it starts can make a PID
// or user namespace; as an ordinary user, root becomes user and group
// `ordinaryUser`. Gives whether it could.
bool become(Machine machine);
inline constexpr unsigned ordinaryUser = 65534;
// The machines that a test of processes runs the program on: this one as
// it is, and each of the others that can be made of it here.
const std::vector<Machine>& machines();
const char* nameOf(Machine machine);
Result run(const std::string& input, std::vector<std::string> args = {});
// Runs `hashprobe --grade ARGS` on the machine.
Result grade(std::vector<std::string> args, Machine machine = Machine::asItIs);
// Whether the process is gone, or is a zombie that nobody waits for.
bool gone(pid_t pid);
// The PIDs written in the file, one after another.
std::vector<pid_t> pidsIn(const std::filesystem::path& file);

// Runs the program with standard output on a socket that keeps the
// boundary of every write: the pieces are what each flush sent.
std::vector<std::string> runFlushes(const std::string& input,
                                    std::vector<std::string> args = {});

std::string slurp(const std::filesystem::path& path);
void spit(const std::filesystem::path& path, const std::string& text);
std::string repeat(const std::string& text, std::size_t times);
// The lines of a text, without their line breaks.
std::vector<std::string> linesOf(const std::string& text);

// A scratch folder of the test's own, removed at the end of the test.
class Scratch {
 public:
  Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();

  const std::filesystem::path& dir() const { return dir_; }
  // Writes a file of that name in the folder; gives its path.
  std::string file(const std::string& name, const std::string& text) const;
  // A folder "cases" in it, with a NAME.in for each of `named`.
  std::string cases(
      const std::vector<std::pair<std::string, std::string>>& named) const;
  // Gives the folder and what is in it to the user that the machine runs
  // the program as.
  void handTo(Machine machine) const;

 private:
  std::filesystem::path dir_;
};

// The program's own texts, written out again.
extern const std::string header;  // the banner and the size prompt
extern const std::string prompt;  // a word prompt
extern const std::string trace;   // a trace line

// The dialogue, restated slot by slot: every listing is rebuilt from a
// vector of words. `flushes` holds the output cut where the dialogue must
// flush it.
struct Modelled {
  std::string out;
  std::vector<std::string> flushes;
  bool stopped = false;  // at the probe limit
};

Modelled modelDialogue(std::int32_t M, const std::vector<std::string>& words);

}  // namespace harness

#endif  // HASHPROBE_TESTS_HARNESS_H
