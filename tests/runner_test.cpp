// What a learner's program graded by --grade can reach: no terminal, no
// descriptor of the grader's, no variable it was not given, no process
// that outlives the grader; and the cases and folders --grade reads and
// writes. Then correct programs in other languages, started with the
// default limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using namespace harness;

const std::string misbehaving = MISBEHAVING;
const fs::path learners = LEARNERS;

std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  return argv;
}

// At a terminal that is its controlling terminal, with a descriptor of the
// shell's open, --grade starts a program that reports what it was given:
// it can open no terminal, holds only its three descriptors, and has only
// the variables it is given, each with the last value given, in a folder
// of its own that is gone after.
TEST(Runner, AProgramReachesNoTerminalDescriptorOrVariableOfTheGrader) {
  const Scratch scratch;
  const std::string cases = scratch.cases({{"one", "10\ncat\n"}});
  const fs::path seen = scratch.dir() / "seen";
  const fs::path out = scratch.dir() / "out";
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string side = ptsname(terminal);
  std::vector<std::string> args = {HASHPROBE_BINARY, "--grade",
                                   "--env",          "HASHPROBE_TEST_PASSED",
                                   "--env",          "HASHPROBE_TEST_SET=first",
                                   "--env",          "HASHPROBE_TEST_SET=a=b",
                                   "--cases",        cases,
                                   misbehaving,      "report",
                                   HASHPROBE_BINARY, "0",
                                   seen.string()};
  auto argv = argvOf(args);
  const pid_t grading = fork();
  if (grading == 0) {
    // A session whose controlling terminal is the pseudo-terminal, as a
    // shell's is.
    setsid();
    const int tty = open(side.c_str(), O_RDWR);
    const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(tty, 0);
    dup2(file, 1);
    dup2(tty, 2);
    // A descriptor the shell left open.
    const int extra = open("/dev/null", O_RDONLY);
    dup2(extra, 9);
    setenv("HASHPROBE_TEST_PASSED", "passed", 1);
    setenv("HASHPROBE_TEST_SECRET", "secret", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(grading, &status, 0), grading);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(slurp(out), "PASS  one\n\n1 of 1 cases pass\n");
  // Nothing reached the terminal.
  fcntl(terminal, F_SETFL, O_NONBLOCK);
  char byte = 0;
  EXPECT_LT(read(terminal, &byte, 1), 1);
  close(terminal);

  std::set<std::string> fds;
  std::set<std::string> names;
  std::string cwd;
  std::string tty;
  std::string home;
  for (const std::string& line : linesOf(slurp(seen))) {
    if (line.starts_with("fd ")) {
      fds.insert(line.substr(3));
    } else if (line.starts_with("env ")) {
      const std::string entry = line.substr(4);
      names.insert(entry.substr(0, entry.find('=')));
      if (entry.starts_with("HOME=")) {
        home = entry.substr(5);
      }
      if (entry.starts_with("HASHPROBE_TEST_") || entry.starts_with("LANG=") ||
          entry.starts_with("TERM=")) {
        names.insert(entry);
      }
    } else if (line.starts_with("cwd ")) {
      cwd = line.substr(4);
    } else if (line.starts_with("tty ")) {
      tty = line.substr(4);
    }
  }
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(names, (std::set<std::string>{
                       "HASHPROBE_TEST_PASSED", "HASHPROBE_TEST_SET", "HOME",
                       "LANG", "PATH", "TERM", "HASHPROBE_TEST_PASSED=passed",
                       "HASHPROBE_TEST_SET=a=b", "LANG=C.UTF-8", "TERM=dumb"}));
  EXPECT_EQ(tty, "No such device or address");
  EXPECT_EQ(home, cwd);
  EXPECT_NE(cwd.find("hashprobe-case-"), std::string::npos) << cwd;
  EXPECT_FALSE(fs::exists(cwd)) << cwd;
}

// A child that, once the program has gone, joins the process group of the
// process that took it in (the grader's, if the grader shared a session
// with it) is ended with the case all the same.
TEST(Runner, AChildThatJoinsTheGradersGroupIsEnded) {
  for (const Machine machine : machines()) {
    const Scratch scratch;
    const std::string cases = scratch.cases({{"one", "10\ncat\n"}});
    const fs::path pids = scratch.dir() / "pids";
    scratch.handTo(machine);
    const auto began = std::chrono::steady_clock::now();
    const Result r = grade({"--timeout", "10", "--cases", cases, misbehaving,
                            "grandchild", HASHPROBE_BINARY, "3", pids.string()},
                           machine);
    EXPECT_LT(std::chrono::steady_clock::now() - began,
              std::chrono::seconds(8));
    EXPECT_EQ(r.out, "PASS  one\n\n1 of 1 cases pass\n") << nameOf(machine);
    const auto left = pidsIn(pids);
    ASSERT_EQ(left.size(), 2U);
    for (const pid_t pid : left) {
      EXPECT_TRUE(gone(pid)) << pid << ' ' << nameOf(machine);
    }
  }
}

// The processes whose command line holds the text.
std::vector<pid_t> processesWith(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // A process may end while its command line is read: the read then
    // fails, and the process counts as gone.
    const int fd = open((entry.path() / "cmdline").c_str(), O_RDONLY);
    if (fd < 0) {
      continue;
    }
    std::string line;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
      line.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    if (got == 0 && line.find(text) != std::string::npos &&
        !gone(std::stoi(name))) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// The program runs in a scratch folder, so the command line that the
// teacher typed in their own folder is given to it with each relative path
// of a file or folder there made absolute. A command name without a '/' is
// still looked for on PATH, even where a file of that name is at hand, and
// options, texts that name nothing and absolute paths are given as typed.
TEST(Runner, RelativePathsOnTheCommandLineStillNameTheirFiles) {
  const Scratch scratch;
  const std::string cases = scratch.cases({{"one", "10\ncat\n"}});
  const fs::path seen = scratch.dir() / "seen";
  const std::string script = scratch.file(
      "args.sh", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" >'" + seen.string() +
                     "'\nexec '" + HASHPROBE_BINARY + "'\n");
  fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
  scratch.file("main.py", "");
  scratch.file("sh", "not the shell\n");
  fs::create_directories(scratch.dir() / "classes");
  const std::string dir = scratch.dir().string();
  const std::vector<std::string> given = {"./main.py", "-cp",
                                          "classes",   "not/a/file",
                                          "main.pyc",  "/absolute/../as/typed",
                                          ""};
  const std::vector<std::string> passed = {dir + "/main.py",
                                           "-cp",
                                           dir + "/classes",
                                           "not/a/file",
                                           "main.pyc",
                                           "/absolute/../as/typed",
                                           ""};
  // The script run by the shell, and run itself by its relative path.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"sh", "args.sh"},
        std::vector<std::string>{"./args.sh"}}) {
    Launch launch;
    launch.dir = scratch.dir();
    launch.args = {"--grade", "--cases", cases};
    launch.args.insert(launch.args.end(), command.begin(), command.end());
    launch.args.insert(launch.args.end(), given.begin(), given.end());
    const Result r = run(launch);
    EXPECT_EQ(r.out, "PASS  one\n\n1 of 1 cases pass\n")
        << command.front() << ": " << r.err;
    std::vector<std::string> expected = {dir + "/args.sh"};
    expected.insert(expected.end(), passed.begin(), passed.end());
    EXPECT_EQ(linesOf(slurp(seen)), expected) << command.front();
    fs::remove(seen);
  }
}

// In a PID namespace of its own, every case's program would have the same
// PID, and programs that keep files by their PID in /tmp, as a JVM does,
// would meet there: JVMs of cases graded side by side warned on standard
// output that the file of their PID was locked by another. Each case's
// program has a PID that no other case's program has, nor the grader.
TEST(Runner, EachCasesProgramHasAPidOfItsOwn) {
  const Scratch scratch;
  const std::string cases = scratch.cases(
      {{"one", "10\ncat\n"}, {"two", "10\ncat\n"}, {"three", "10\ncat\n"}});
  const std::string pids = scratch.file("pids", "");
  const std::string program =
      scratch.file("pid.sh", "echo \"$$\" >>'" + pids + "'\nexec '" +
                                 std::string(HASHPROBE_BINARY) + "'\n");
  const Result r = grade({"--cases", cases, "/bin/sh", program});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<pid_t> seen = pidsIn(pids);
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(std::set<pid_t>(seen.begin(), seen.end()).size(), 3U);
  for (const pid_t pid : seen) {
    EXPECT_GT(pid, 2) << "the first process of a namespace's init";
  }
}

// A chain of processes, each of which starts the next and ends, is always
// on the move: the sweep goes on until none is left.
TEST(Runner, AChainOfProcessesOnTheMoveIsEnded) {
  for (const Machine machine : machines()) {
    const Scratch scratch;
    const std::string cases = scratch.cases({{"one", "10\ncat\n"}});
    const std::string token = scratch.file("chain", "");
    scratch.handTo(machine);
    const Result r = grade(
        {"--cases", cases, misbehaving, "chain", HASHPROBE_BINARY, "0", token},
        machine);
    EXPECT_EQ(r.out, "PASS  one\n\n1 of 1 cases pass\n") << nameOf(machine);
    const auto left = processesWith(token);
    EXPECT_TRUE(left.empty()) << left.size() << " left " << nameOf(machine)
                              << ", such as " << left[0];
    // Whatever is left ends once the file is gone.
    fs::remove(token);
  }
}

// Whether the machine gives a process a PID namespace of its own: as
// root, or in a user namespace of its own.
bool namespacesCanBeHad(Machine machine) {
  const pid_t child = fork();
  if (child == 0) {
    _exit(become(machine) && (unshare(CLONE_NEWPID) == 0 ||
                              unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0)
              ? 0
              : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Killed outright, --grade can catch nothing: the program it runs dies
// with it all the same, and so does a daemon that the program started,
// in a session of its own, by a double fork.
TEST(Runner, NothingOutlivesAGraderKilledOutright) {
  for (const Machine machine : machines()) {
    const bool inNamespace = namespacesCanBeHad(machine);
    for (const std::string mode : {"grandchild", "daemon"}) {
      const Scratch scratch;
      const std::string cases = scratch.cases({{"one", "10\ncat\n"}});
      const std::string token = scratch.file("token", "");
      scratch.handTo(machine);
      std::vector<std::string> args = {
          HASHPROBE_BINARY, "--grade", "--timeout",      "60", "--cases", cases,
          misbehaving,      mode,      HASHPROBE_BINARY, "1",  token};
      auto argv = argvOf(args);
      const pid_t grading = fork();
      if (grading == 0) {
        // Killed outright, the grader cannot remove the case's scratch
        // folder: it is made in this test's own.
        setenv("TMPDIR", scratch.dir().c_str(), 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if (!become(machine)) {
          _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
      }
      // The grader, the case's init, the program and its child or daemon,
      // which writes into the token file once it is there.
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (pidsIn(token).empty() &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const std::size_t running = processesWith(token).size();
      kill(grading, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(grading, &status, 0), grading);
      // A fork that has not yet become the program it runs counts as well.
      EXPECT_GE(running, 4U) << mode << ' ' << nameOf(machine);
      const auto most =
          std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (processesWith(token).size() > (inNamespace ? 0 : 1) &&
             std::chrono::steady_clock::now() < most) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const auto left = processesWith(token);
      if (inNamespace) {
        EXPECT_TRUE(left.empty())
            << mode << ' ' << nameOf(machine) << ": " << left.size() << " left";
      } else {
        // Without a namespace, what the program started is out of reach.
        EXPECT_EQ(left.size(), 1U) << mode << ' ' << nameOf(machine);
        for (const pid_t pid : left) {
          kill(pid, SIGKILL);
        }
      }
    }
  }
  if (!namespacesCanBeHad(Machine::asItIs)) {
    GTEST_SKIP() << "no PID namespace can be had here: what the program "
                    "started outlives a grader killed outright";
  }
}

// A program may leave in its scratch folder a folder that nobody may read
// or write: the folder goes all the same, whoever grades.
TEST(Runner, AFolderThatNobodyMayWriteInIsRemovedWithTheCase) {
  for (const Machine machine : machines()) {
    const Scratch scratch;
    const std::string cases = scratch.cases({{"one", "10\ncat\n"}});
    const fs::path tmp = scratch.dir() / "tmp";
    fs::create_directories(tmp);
    scratch.handTo(machine);
    Launch launch;
    launch.args = {"--grade",
                   "--cases",
                   cases,
                   "/bin/sh",
                   "-c",
                   "mkdir -p locked/inner && : >locked/inner/file && "
                   "chmod 0 locked/inner locked && exec '" +
                       std::string(HASHPROBE_BINARY) + "'"};
    launch.environment = {"TMPDIR=" + tmp.string()};
    launch.machine = machine;
    const Result r = run(launch);
    EXPECT_EQ(r.out, "PASS  one\n\n1 of 1 cases pass\n") << nameOf(machine);
    EXPECT_EQ(r.err, "") << nameOf(machine);
    EXPECT_TRUE(fs::is_empty(tmp)) << nameOf(machine);
  }
}

// A grader that runs out of descriptors, wherever it does, says so and
// ends with status 2, and leaves no scratch folder and no process behind;
// with enough of them, the case passes.
TEST(Runner, AGraderShortOfDescriptorsSaysSoAndLeavesNothingBehind) {
  const Scratch scratch;
  const std::string cases = scratch.cases({{"one", "10\ncat\n"}});
  const fs::path tmp = scratch.dir() / "tmp";
  fs::create_directories(tmp);
  bool passed = false;
  // A sanitized build's runtime tells whether memory can be read through a
  // pipe of its own, and takes a pipe it cannot make for a broken object:
  // it starts with the two descriptors that pipe needs.
#ifdef HASHPROBE_SANITIZED
  constexpr rlim_t fewest = 6;
#else
  constexpr rlim_t fewest = 4;
#endif
  for (rlim_t descriptors = fewest; !passed && descriptors < 64;
       ++descriptors) {
    const std::string at = std::to_string(descriptors) + " descriptors";
    const fs::path pids = scratch.dir() / ("pids-" + at);
    Launch launch;
    launch.args = {"--grade",    "--cases",        cases, misbehaving,
                   "grandchild", HASHPROBE_BINARY, "0",   pids.string()};
    launch.descriptors = descriptors;
    launch.environment = {"TMPDIR=" + tmp.string()};
    const Result r = run(launch);
    passed = r.status == 0;
    if (passed) {
      EXPECT_EQ(r.out, "PASS  one\n\n1 of 1 cases pass\n") << at;
    } else {
      EXPECT_EQ(r.status, 2) << at;
      EXPECT_EQ(r.out, "") << at;
      EXPECT_TRUE(r.err.starts_with("hashprobe: ") &&
                  r.err.ends_with(": Too many open files\n") &&
                  std::count(r.err.begin(), r.err.end(), '\n') == 1)
          << at << ": " << r.err;
    }
    EXPECT_TRUE(fs::is_empty(tmp)) << at;
    for (const pid_t pid : pidsIn(pids)) {
      EXPECT_TRUE(gone(pid)) << at << ": " << pid;
    }
  }
  EXPECT_TRUE(passed);
}

// Short of memory, the grader says so and stops, wherever it runs out: in
// the check of a long word, in starting the program, or in starting the
// thread that watches it. It never aborts, and leaves no folder behind.
TEST(Runner, AGraderShortOfMemorySaysSoAndLeavesNothingBehind) {
#ifdef HASHPROBE_SANITIZED
  GTEST_SKIP() << "a sanitized build reserves more address space than any "
                  "limit here";
#endif
  const Scratch scratch;
  const std::string cases =
      scratch.cases({{"long", "10\n" + std::string(8000000, 'a') + "\n"}});
  const fs::path tmp = scratch.dir() / "tmp";
  fs::create_directories(tmp);
  bool graded = false;
  for (rlim_t mib = 16; mib <= 256 && !graded; mib += 2) {
    const std::string at = std::to_string(mib) + " MiB";
    Launch launch;
    launch.args = {"--grade", "--cases", cases, "/bin/cat", "/dev/null"};
    launch.addressSpace = mib << 20;
    launch.environment = {"TMPDIR=" + tmp.string()};
    const Result r = run(launch);
    graded = r.status == 1;
    if (graded) {
      EXPECT_TRUE(r.out.starts_with("FAIL  long: ")) << at << ": " << r.out;
      EXPECT_EQ(r.err, "") << at;
    } else {
      EXPECT_EQ(r.status, 2) << at << ": " << r.err;
      EXPECT_EQ(r.out, "") << at;
      EXPECT_TRUE(r.err.starts_with("hashprobe: ") &&
                  std::count(r.err.begin(), r.err.end(), '\n') == 1)
          << at << ": " << r.err;
    }
    EXPECT_TRUE(fs::is_empty(tmp)) << at;
  }
  EXPECT_TRUE(graded);
}

// A case is a regular file, and not too large: a FIFO would keep the
// grader waiting, a device fill its memory.
TEST(Runner, CasesThatAreNoRegularFileOrTooLargeAreRefused) {
  const Scratch scratch;
  const fs::path folder = scratch.dir() / "cases";
  fs::create_directories(folder);
  ASSERT_EQ(mkfifo((folder / "fifo.in").c_str(), 0600), 0);
  const fs::path device = scratch.dir() / "device";
  fs::create_directories(device);
  fs::create_symlink("/dev/zero", device / "zero.in");
  const fs::path large = scratch.dir() / "large";
  fs::create_directories(large);
  spit(large / "big.in", "10\n" + std::string((16 << 20) - 2, 'a'));
  const std::vector<std::pair<fs::path, std::string>> rows = {
      {folder, "fifo.in': it is not a regular file"},
      {device, "zero.in': it is not a regular file"},
      {large, "big.in': it holds more than 16 MiB, the most a case may hold"},
  };
  for (const auto& [dir, why] : rows) {
    const Result r = grade({"--cases", dir.string(), "true"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "hashprobe: cannot read '" + dir.string() + "/" + why + "\n");
    EXPECT_EQ(r.status, 2);
  }
  // Folders, and files that are not NAME.in, are no cases.
  const fs::path mixed = scratch.dir() / "mixed";
  fs::create_directories(mixed / "sub.in");
  spit(mixed / ".in", "0\n");
  spit(mixed / "README", "0\n");
  spit(mixed / "one.in", "10\ncat\n");
  EXPECT_EQ(
      grade({"--cases", mixed.string(), learners / "learner_correct"}).out,
      "PASS  one\n\n1 of 1 cases pass\n");
  // 16 MiB itself is a case.
  spit(large / "big.in", "10\n" + std::string((16 << 20) - 3, 'a'));
  const Result r = grade({"--timeout", "2", "--cases", large.string(), "true"});
  EXPECT_TRUE(r.out.starts_with("FAIL  big: ")) << r.out.substr(0, 200);
  EXPECT_EQ(r.status, 1);
}

// --write-cases replaces nothing without --force, and writes through no
// symbolic link even with it.
TEST(Runner, WriteCasesReplacesNothingUnaskedAndFollowsNoLink) {
  const Scratch scratch;
  const fs::path folder = scratch.dir() / "suite";
  ASSERT_EQ(run("", {"--write-cases", folder.string()}).status, 0);
  spit(folder / "example.in", "10\nmine\n");
  const Result again = run("", {"--write-cases", folder.string()});
  EXPECT_EQ(again.err, "hashprobe: cannot write '" + folder.string() +
                           "/example.in': it exists: give --force to "
                           "replace it\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(slurp(folder / "example.in"), "10\nmine\n");

  const Result forced = run("", {"--write-cases", folder.string(), "--force"});
  EXPECT_EQ(forced.err, "");
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(slurp(folder / "example.in"), "10\ncat\nact\ncat\n");
  // Files as any other program makes them, under the umask.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(folder / "README").permissions()),
            0666 & ~mask);

  // What cannot be written is said so.
  fs::remove(folder / "size-3.in");
  fs::create_directories(folder / "size-3.in");
  const Result folderInTheWay =
      run("", {"--write-cases", folder.string(), "--force"});
  EXPECT_EQ(folderInTheWay.err, "hashprobe: cannot write '" + folder.string() +
                                    "/size-3.in': Is a directory\n");
  EXPECT_EQ(folderInTheWay.status, 1);
  fs::remove(folder / "size-3.in");

  const fs::path outside = scratch.dir() / "outside";
  spit(outside, "kept\n");
  fs::remove(folder / "size-1.in");
  fs::create_symlink(outside, folder / "size-1.in");
  for (const bool force : {false, true}) {
    std::vector<std::string> args = {"--write-cases", folder.string()};
    if (force) {
      args.emplace_back("--force");
    }
    const Result r = run("", args);
    // Without --force, the first file in the way is named.
    EXPECT_EQ(r.err, "hashprobe: cannot write '" + folder.string() +
                         (force ? "/size-1.in': it is a symbolic link, which "
                                  "--write-cases never follows"
                                : "/example.in': it exists: give --force to "
                                  "replace it") +
                         "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(slurp(outside), "kept\n");
  }

  // A folder that can be written in but not read is no place for them:
  // only an ordinary user is held to its rights.
  const auto& all = machines();
  if (std::find(all.begin(), all.end(), Machine::ordinaryUser) != all.end()) {
    const fs::path unreadable = scratch.dir() / "unreadable";
    fs::create_directories(unreadable);
    scratch.handTo(Machine::ordinaryUser);
    fs::permissions(unreadable, fs::perms::owner_write | fs::perms::owner_exec);
    Launch launch;
    launch.args = {"--write-cases", unreadable.string()};
    launch.machine = Machine::ordinaryUser;
    const Result r = run(launch);
    EXPECT_EQ(r.err, "hashprobe: cannot open the folder '" +
                         unreadable.string() + "': Permission denied\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_empty(unreadable));
  }
}

// A correct program in each language passes the built-in suite with the
// default limits: the memory limit counts what a program holds, not the
// address space that a JVM, Node or a sanitizer reserves.
struct Language {
  std::string name;
  std::string runtime;  // looked for on PATH, or a path
  std::vector<std::string> command;
};

std::string found(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return access(program.c_str(), X_OK) == 0 ? program : "";
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    std::string candidate = dirs.substr(at, end - at);
    candidate += "/";
    candidate += program;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    at = end + 1;
  }
  return "";
}

void passesWithTheDefaults(const std::vector<std::string>& command) {
  const Result r = grade(command);
  EXPECT_TRUE(r.out.ends_with("\n19 of 19 cases pass\n")) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The correct submissions of the autograder kits' tests.
const fs::path sources = fs::path(FIXTURES) / "submissions";

TEST(Languages, PythonPassesWithTheDefaults) {
  const std::string python = found("/usr/bin/python3");
  if (python.empty()) {
    GTEST_SKIP() << "python3 is not installed";
  }
  passesWithTheDefaults({python, (sources / "python" / "main.py").string()});
}

TEST(Languages, NodePassesWithTheDefaults) {
  const std::string node = found("node");
  if (node.empty()) {
    GTEST_SKIP() << "node is not installed";
  }
  passesWithTheDefaults({node, (sources / "javascript" / "main.js").string()});
}

TEST(Languages, JavaPassesWithTheDefaults) {
  const std::string javac = found("javac");
  const std::string java = found("java");
  if (javac.empty() || java.empty()) {
    GTEST_SKIP() << "a JDK (java and javac) is not installed";
  }
  const Scratch scratch;
  const std::string compile = javac + " -d " + scratch.dir().string() + " " +
                              (sources / "java" / "Main.java").string();
  ASSERT_EQ(std::system(compile.c_str()), 0) << compile;
  passesWithTheDefaults({java, "-cp", scratch.dir().string(), "Main"});
}

TEST(Languages, AnAddressSanitizerBuildPassesWithTheDefaults) {
  const fs::path built = learners / "learner_correct_asan";
  if (!fs::exists(built)) {
    GTEST_SKIP() << "the compiler builds no AddressSanitizer program";
  }
  passesWithTheDefaults({built.string()});
}

}  // namespace
