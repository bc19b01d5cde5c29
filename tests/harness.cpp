/*
 * Runs the program at HASHPROBE_BINARY in a child process under chosen conditions and returns its
 * exit status and output. A Launch describes one run: run() writes the input to a temporary
 * folder, forks, redirects the standard descriptors, applies limits, and calls become() just
 * before execv. The grade() and two-argument run() calls fill in a Launch and pass it on, while
 * runFlushes() captures output write by write. modelDialogue() computes a dialogue without
 * starting a process, split into the same kind of pieces. Scratch owns a folder for a test's
 * files, and handTo() must follow the writing of files that an ordinary user needs to own.
 */
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "hashing.h"

namespace harness {

namespace fs = std::filesystem;

const std::string header =
    "Hash Table - Quadratdic (Practice - solved)\n"
    "Enter an INTEGER SIZE for your hash table "
    "(ex: M=10, then 8, 16, 32, etc.): ";
const std::string prompt = "\nEnter a key word to insert: ";
const std::string trace = "probing after collision... \n";

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is destroyed at the end of the statement, which flushes the text before the
// caller goes on to fork a reader.
void spit(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string repeat(const std::string& text, std::size_t times) {
  std::string result;
  result.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    result += text;
  }
  return result;
}

namespace {

// mkdtemp replaces the six X characters inside the string itself, so the returned path is the
// folder it made. The folder has mode 0700, which is why other users need handTo() first.
fs::path scratchDir() {
  std::string dir = fs::temp_directory_path() / "hashprobe-test-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a scratch folder";
  }
  return dir;
}

// Moves fd onto target in the child, or ends the child.
void place(int fd, int target) {
  if (fd < 0 || dup2(fd, target) < 0) {
    _exit(127);
  }
  close(fd);
}

// The pointers refer to the strings in args, so args must outlive the result and stay unmodified
// until execv. The closing null marks the end of the list for execv.
std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  return argv;
}

// Waits for the child and folds both endings into one number, as a shell does: exit code 3 gives
// 3, and death by signal 9 gives 128 + 9 = 137. A failed fork arrives here as a negative pid and
// gives -1.
int statusOf(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot run " << HASHPROBE_BINARY;
    return -1;
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

}  // namespace

// A final newline adds no extra entry, but blank lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

Scratch::Scratch() : dir_(scratchDir()) {}

Scratch::~Scratch() {
  fs::remove_all(dir_);
}

std::string Scratch::file(const std::string& name,
                          const std::string& text) const {
  spit(dir_ / name, text);
  return dir_ / name;
}

// Repeated calls share the one folder, so a name used again overwrites its earlier file. The name
// "one" becomes "one.in".
std::string Scratch::cases(
    const std::vector<std::pair<std::string, std::string>>& named) const {
  const fs::path folder = dir_ / "cases";
  fs::create_directories(folder);
  for (const auto& [name, input] : named) {
    spit(folder / (name + ".in"), input);
  }
  return folder;
}

namespace {

// The text must go out in a single write, because the kernel takes a user namespace's id map in
// one piece. Without O_CREAT, a missing path is a failure.
bool writeFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool wrote =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && wrote;
}

}  // namespace

// Changes the calling process for good, so call it only in a forked child. It returns false as
// soon as one step fails, possibly with earlier steps already in effect.
bool become(Machine machine) {
  if (machine == Machine::ordinaryUser) {
    // Groups go first and the user id last, since giving up root also gives up the right to change
    // groups.
    return geteuid() == 0 && setgroups(0, nullptr) == 0 &&
           setresgid(ordinaryUser, ordinaryUser, ordinaryUser) == 0 &&
           setresuid(ordinaryUser, ordinaryUser, ordinaryUser) == 0;
  }
  if (machine == Machine::asItIs) {
    return true;
  }
  // The ids are read before unshare, because in a new user namespace they show as the overflow id
  // until the maps are written. Likewise, setgroups must be denied before an unprivileged process
  // may write gid_map.
  const std::string user = std::to_string(geteuid());
  const std::string group = std::to_string(getegid());
  // The limits of a user namespace bind it and every namespace below it.
  return unshare(CLONE_NEWUSER) == 0 &&
         writeFile("/proc/self/setgroups", "deny") &&
         writeFile("/proc/self/uid_map", user + ' ' + user + " 1") &&
         writeFile("/proc/self/gid_map", group + ' ' + group + " 1") &&
         writeFile("/proc/sys/user/max_pid_namespaces", "0") &&
         writeFile("/proc/sys/user/max_user_namespaces", "0");
}

// The static is initialised once, so the probes fork only on the first call. The machine as it is
// comes first and needs no probe.
const std::vector<Machine>& machines() {
  static const std::vector<Machine> all = [] {
    std::vector<Machine> found = {Machine::asItIs};
    // Where none can be made, it is this one as it is.
    const auto canBeMade = [](Machine machine) {
      const pid_t child = fork();
      if (child == 0) {
        // An ordinary user must reach the scratch folders, made in the
        // folder for temporary files, as the grader's own are, and run the
        // program under test, which a clone in a private folder hides.
        const std::string temporary = fs::temp_directory_path().string();
        // For the machine without namespaces, success means that both unshare calls fail after
        // become(). The child leaves through _exit, so it runs none of the test program's exit
        // handlers.
        _exit(become(machine) &&
                      (machine == Machine::ordinaryUser
                           ? access(temporary.c_str(), W_OK | X_OK) == 0 &&
                                 access(HASHPROBE_BINARY, X_OK) == 0
                           : unshare(CLONE_NEWPID) != 0 &&
                                 unshare(CLONE_NEWUSER) != 0)
                  ? 0
                  : 1);
      }
      int status = 0;
      return waitpid(child, &status, 0) == child && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0;
    };
    for (const Machine machine :
         {Machine::withoutNamespaces, Machine::ordinaryUser}) {
      if (canBeMade(machine)) {
        found.push_back(machine);
      }
    }
    return found;
  }();
  return all;
}

const char* nameOf(Machine machine) {
  switch (machine) {
    case Machine::withoutNamespaces:
      return "without namespaces";
    case Machine::ordinaryUser:
      return "as an ordinary user";
    case Machine::asItIs:
      break;
  }
  return "on this machine as it is";
}

// Only files that exist at the time of the call change owner. The folder itself is included, since
// its 0700 mode would otherwise keep the new user out.
void Scratch::handTo(Machine machine) const {
  if (machine != Machine::ordinaryUser) {
    return;
  }
  const auto give = [](const fs::path& path) {
    // lchown changes a symbolic link itself and leaves its target alone.
    if (lchown(path.c_str(), ordinaryUser, ordinaryUser) != 0) {
      ADD_FAILURE() << "cannot give " << path << " to user " << ordinaryUser;
    }
  };
  give(dir_);
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    give(entry.path());
  }
}

Result grade(std::vector<std::string> args, Machine machine) {
  Launch launch;
  launch.args = std::move(args);
  launch.args.insert(launch.args.begin(), "--grade");
  launch.machine = machine;
  return run(launch);
}

// A zombie counts as gone: it has ended and merely awaits its parent.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) {
    return true;
  }
  // The command name stands in parentheses and may contain some itself, so the search runs from
  // the end. In "42 (a) b) Z 1" the last ')' is followed by a space and then the state letter Z.
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() &&
         text[close + 2] == 'Z';
}

// Reading stops at the first thing that is not a number; a file that cannot be opened gives an
// empty list.
std::vector<pid_t> pidsIn(const fs::path& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (pid_t pid = 0; in >> pid;) {
    pids.push_back(pid);
  }
  return pids;
}

Result run(const Launch& launch) {
  const fs::path dir = scratchDir();
  const fs::path in = dir / "in", out = dir / "out", err = dir / "err";
  spit(in, launch.input);
  std::vector<std::string> args = {HASHPROBE_BINARY};
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv = argvOf(args);
  int reader[2] = {-1, -1};
  if (launch.out == Stdout::pipe && pipe(reader) != 0) {
    ADD_FAILURE() << "cannot make a pipe";
  }

  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir((launch.dir.empty() ? dir : launch.dir).c_str()) != 0) {
      _exit(127);
    }
    if (launch.in == Stdin::closed) {
      // Descriptor 0 is now the lowest free one, so the next open may receive it. place() moves
      // that file to its target and closes 0 again, so the program still starts with it closed.
      close(0);
    } else {
      const auto& from = launch.in == Stdin::directory ? dir : in;
      place(open(from.c_str(), O_RDONLY), 0);
    }
    place(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    // Ignored signals stay ignored across execv, so the default is restored here in case the test
    // runner ignores SIGPIPE. The two pipe cases below ignore it again, so that a write fails with
    // an error and does not kill the program.
    signal(SIGPIPE, SIG_DFL);
    switch (launch.out) {
      case Stdout::file:
        place(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        break;
      case Stdout::devFull:
        place(open("/dev/full", O_WRONLY), 1);
        break;
      case Stdout::discard:
        place(open("/dev/null", O_WRONLY), 1);
        break;
      case Stdout::closed:
        close(1);
        break;
      case Stdout::brokenPipe: {
        int ends[2];
        if (pipe(ends) != 0) {
          _exit(127);
        }
        // With no reader left, the first write to the pipe fails.
        close(ends[0]);
        place(ends[1], 1);
        signal(SIGPIPE, SIG_IGN);
        break;
      }
      case Stdout::pipe:
        close(reader[0]);
        place(reader[1], 1);
        signal(SIGPIPE, SIG_IGN);
        break;
    }
    // The cap makes a table too large for memory fail at once, whatever the
    // machine has and however it overcommits.
    if (launch.addressSpace != 0) {
      const rlimit limit = {launch.addressSpace, launch.addressSpace};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (launch.fileSize != 0) {
      // Ignoring SIGXFSZ turns a write past the limit into an error; by default the signal would
      // end the program.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {launch.fileSize, launch.fileSize};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (launch.stack != 0) {
      const rlimit limit = {launch.stack, launch.stack};
      setrlimit(RLIMIT_STACK, &limit);
    }
    if (launch.descriptors != 0) {
      const rlimit limit = {launch.descriptors, launch.descriptors};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    for (const std::string& entry : launch.environment) {
      // putenv keeps the pointer and makes no copy. The strings live in the child's copy of launch
      // until execv, which is long enough.
      putenv(const_cast<char*>(entry.c_str()));
    }
    // The program has its three descriptors, whatever ran the tests left
    // open.
    if (!become(launch.machine) || syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  Result result;
  if (launch.out == Stdout::pipe) {
    // The parent must drop its own write end, or read would never report the end of output once
    // the child exits.
    close(reader[1]);
    // At most readBeforeClose bytes are taken before the read end closes, so later writes by the
    // program meet a broken pipe. With zero, it closes without reading.
    std::vector<char> buffer(launch.readBeforeClose);
    std::size_t got = 0;
    while (got < buffer.size()) {
      const ssize_t n =
          read(reader[0], buffer.data() + got, buffer.size() - got);
      if (n <= 0) {
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    close(reader[0]);
    result.out.assign(buffer.data(), got);
  }
  // The output files are read only after the child has ended, when they are complete. If standard
  // output did not go to the file, slurp finds none and gives an empty string.
  result.status = statusOf(pid);
  if (launch.out != Stdout::pipe) {
    result.out = slurp(out);
  }
  result.err = slurp(err);
  fs::remove_all(dir);
  return result;
}

Result run(const std::string& input, std::vector<std::string> args) {
  Launch launch;
  launch.input = input;
  launch.args = std::move(args);
  return run(launch);
}

std::vector<std::string> runFlushes(const std::string& input,
                                    std::vector<std::string> args) {
  const fs::path dir = scratchDir();
  const fs::path in = dir / "in";
  spit(in, input);
  args.insert(args.begin(), HASHPROBE_BINARY);
  std::vector<char*> argv = argvOf(args);
  int ends[2];
  // A SOCK_SEQPACKET socket keeps message boundaries, so each write by the program arrives as one
  // recv. A pipe would run them together.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) {
    ADD_FAILURE() << "cannot make a socket pair";
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    place(open(in.c_str(), O_RDONLY), 0);
    place(open("/dev/null", O_WRONLY), 2);
    place(ends[1], 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Once the child ends and no write end remains, recv returns 0 and the loop stops.
  close(ends[1]);
  std::vector<std::string> flushes;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = recv(ends[0], buffer.data(), buffer.size(), 0);
    if (got <= 0) {
      break;
    }
    flushes.emplace_back(buffer.data(), static_cast<std::size_t>(got));
  }
  close(ends[0]);
  statusOf(pid);
  fs::remove_all(dir);
  return flushes;
}

// M must be positive, since it sizes the table and divides the offsets. An empty string marks a
// free slot. Each piece goes into flushes and is also appended to out, so out is their
// concatenation.
Modelled modelDialogue(std::int32_t M, const std::vector<std::string>& words) {
  Modelled model;
  const auto flush = [&model](const std::string& piece) {
    model.flushes.push_back(piece);
    model.out += piece;
  };
  flush(header);
  flush("Your hash function will create values from zero to " +
        std::to_string(M - 1) + "\n");
  std::vector<std::string> keys(static_cast<std::size_t>(M));
  float used = 0;
  for (const auto& word : words) {
    flush(prompt);
    const std::int64_t home = myHash(word, M);
    flush("Your key word hashed to " + std::to_string(home) + "\n");
    std::int64_t slot = home;
    if (!keys[home].empty()) {
      flush("COLLISION - " + word + " collides with " + keys[home] + "\n");
      for (std::int64_t n = 1; !keys[slot].empty(); ++n) {
        flush(trace);
        // Offsets from home are the triangular numbers 1, 3, 6 and so on. With M = 8 and home = 3,
        // the probes visit slots 4, 6 and then 1.
        slot = (home + (n * n + n) / 2 % M) % M;
        // Reached at n = 9999, after as many trace lines. This can happen with slots still free:
        // for M = 10 the offsets only reach 0, 1, 3, 5, 6 and 8. The model then ends without
        // storing the word or adding the closing prompt.
        if (n + 1 == 10000) {
          model.stopped = true;
          return model;
        }
      }
    }
    keys[slot] = word;
    used += 1;
    std::string listing;
    // Free slots are listed too, so M = 3 with "cat" in slot 1 gives ", cat, , ".
    for (const auto& key : keys) {
      listing += key + ", ";
    }
    flush(listing + "\n");
    std::ostringstream loadFactor;
    // The stream's default format gives six significant digits: 3 of 8 prints 0.375, and 1 of 3
    // prints 0.333333.
    loadFactor << "Table load factor = " << used / static_cast<float>(M)
               << '\n';
    flush(loadFactor.str());
  }
  // One more prompt follows the last word, since the dialogue asks again before it finds the input
  // at its end.
  flush(prompt);
  flush("\n");
  return model;
}

}  // namespace harness
