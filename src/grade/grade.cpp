#include "grade/grade.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "check/check.h"
#include "dialogue.h"
#include "io/io.h"
#include "io/text.h"

// How a case runs. The program is started in a process group of its own,
// with the case's input as its standard input and two pipes for its
// standard output and error. A pump, on a thread of its own, polls both
// pipes, the program's exit and the clock: it keeps the first 4 KiB of
// standard error, and passes standard output on through a pipe of its own
// to the check, which reads it as --check reads a transcript. The pump
// stops reading standard output while the check is behind, so memory does
// not grow with the output; standard error is always drained. When the
// program exits, or the wall clock runs out, or it writes on after the
// check has its answer, the whole group is killed. Every process of the
// group is waited for before the next case starts.

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t keptError = 4096;
constexpr std::size_t pumped = 64 << 10;
constexpr rlim_t fileSizeLimit = rlim_t{64} << 20;

// The process group of the case that runs, for the signal handler.
std::atomic<pid_t> runningGroup{0};

extern "C" void endGroupAndDie(int sig) {
  const pid_t group = runningGroup.load();
  if (group > 0) {
    ::killpg(group, SIGKILL);
  }
  // SA_RESETHAND has put the default action back: the signal, raised
  // again, ends this program as it would have without the handler.
  ::raise(sig);
}

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void installHandlers() {
  struct sigaction action {};
  action.sa_handler = endGroupAndDie;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (const int sig : endingSignals) {
    ::sigaction(sig, &action, nullptr);
  }
  // A pipe whose reader is gone is an error to handle, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  // Grandchildren whose parent dies become this program's children, so
  // that they can be waited for.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Blocks the ending signals while a child is started and its group noted.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : endingSignals) {
      sigaddset(&set, sig);
    }
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

// A file descriptor that is closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { close(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

std::pair<Fd, Fd> makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    failSystem("cannot make a pipe");
  }
  return {Fd(ends[0]), Fd(ends[1])};
}

std::string programName(const GradeOptions& options) {
  std::string text = visible(options.program.front());
  text.insert(text.begin(), '\'');
  return text + '\'';
}

// A program that cannot be started: exit status 2.
struct Trouble {
  Failure failure;
};

// Starts the program in a group of its own, with the three descriptors as
// its standard input, output and error.
pid_t start(const GradeOptions& options, int in, int out, int err) {
  std::vector<char*> argv;
  argv.reserve(options.program.size() + 1);
  for (const std::string& arg : options.program) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  const auto cpu = static_cast<rlim_t>(std::ceil(options.timeout)) + 1;
  auto [execRead, execWrite] = makePipe();

  const SignalsHeld held;
  const pid_t pid = ::fork();
  if (pid < 0) {
    failSystem("cannot start " + programName(options));
  }
  if (pid == 0) {
    // Only calls that are safe after fork from here on.
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::signal(SIGPIPE, SIG_DFL);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
        ::dup2(err, STDERR_FILENO) < 0) {
      const int error = errno;
      [[maybe_unused]] const ssize_t wrote =
          ::write(execWrite.get(), &error, sizeof error);
      ::_exit(127);
    }
    const rlimit cpuLimit{cpu, cpu + 1};
    const rlimit fileLimit{fileSizeLimit, fileSizeLimit};
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CPU, &cpuLimit);
    ::setrlimit(RLIMIT_FSIZE, &fileLimit);
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (options.memory > 0) {
      const rlimit memoryLimit{options.memory, options.memory};
      ::setrlimit(RLIMIT_AS, &memoryLimit);
    }
    ::execvp(argv[0], argv.data());
    const int error = errno;
    [[maybe_unused]] const ssize_t wrote =
        ::write(execWrite.get(), &error, sizeof error);
    ::_exit(127);
  }
  // Set here too, so that the group exists whichever runs first.
  ::setpgid(pid, pid);
  runningGroup.store(pid);
  execWrite.close();
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(execRead.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    runningGroup.store(0);
    throw Trouble{{"cannot run " + programName(options), std::strerror(error)}};
  }
  return pid;
}

// Waits for every process left in the group, once it has been killed.
void reapGroup(pid_t group) {
  ::killpg(group, SIGKILL);
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(-group, &status, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      break;
    }
  }
}

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

enum class Stop : std::uint8_t { none, timeout, wroteOn, atAnswer };

// What the pump saw of one run.
struct Run {
  bool exited = false;  // with `status`, or killed by `signal`
  int status = 0;
  int signal = 0;
  Stop stop = Stop::none;
  std::uint64_t bytes = 0;  // of standard output
  std::uint64_t lines = 0;
  std::uint64_t linesAtLast = 0;  // when it last wrote
  double idle = 0;                // seconds without output, at the timeout
  std::string error;              // its first 4 KiB
  std::uint64_t errorBytes = 0;
};

// Drives one run: see the comment at the top.
class Pump {
 public:
  Pump(pid_t pid, Fd out, Fd err, Fd feed, Fd wake, double timeout)
      : pid_(pid),
        out_(std::move(out)),
        err_(std::move(err)),
        feed_(std::move(feed)),
        wake_(std::move(wake)),
        pidfd_(pidfdOpen(pid)),
        deadline_(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeout))),
        last_(Clock::now()) {}

  // Set before the wake: the check read this far, and stopped before the
  // end of the output; and whether the reference ended at its input's end.
  std::atomic<std::uint64_t> checkRead{0};
  std::atomic<bool> checkStoppedEarly{false};
  std::atomic<bool> checkAgreed{false};
  bool freeEnd = false;

  void operator()() {
    try {
      loop();
    } catch (...) {
      kill(Stop::none);
      // The check must not wait for a feed that will never come.
      feed_.close();
      while (!reaped_) {
        reap(0);
      }
    }
  }

  Run& run() { return run_; }

 private:
  void loop() {
    while (!reaped_ || out_.open() || err_.open() || feed_.open()) {
      std::vector<pollfd> fds;
      const auto watch = [&fds](const Fd& fd, short events) {
        fds.push_back({fd.open() ? fd.get() : -1, events, 0});
      };
      watch(out_, buffer_.size() < pumped ? POLLIN : 0);
      watch(err_, POLLIN);
      watch(feed_, buffer_.empty() ? 0 : POLLOUT);
      watch(wake_, POLLIN);
      fds.push_back({reaped_ ? -1 : pidfd_.get(), POLLIN, 0});
      // Until the limit; once the group is killed, until its pipes have
      // had time to drain.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                            (killed_ ? drained_ : deadline_) - Clock::now())
                            .count();
      int wait = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
      if (!reaped_ && !pidfd_.open()) {
        wait = std::min(wait, 20);
      }
      const int got = ::poll(fds.data(), fds.size(), wait);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        failSystem("cannot wait for the program");
      }
      const auto ready = [&fds](std::size_t i) {
        return fds[i].fd >= 0 &&
               (fds[i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) != 0;
      };
      if (ready(3)) {
        checkDone();
      }
      if (ready(1)) {
        readError();
      }
      if (ready(0)) {
        readOutput();
      }
      if (ready(2)) {
        feed();
      }
      if (!reaped_ && (ready(4) || !pidfd_.open())) {
        reap(WNOHANG);
      }
      if (!killed_ && Clock::now() >= deadline_) {
        run_.idle = std::chrono::duration<double>(Clock::now() - last_).count();
        kill(Stop::timeout);
      } else if (killed_ && reaped_ && Clock::now() >= drained_) {
        // A process that left the group may hold the pipes open: what it
        // writes is not the program's.
        out_.close();
        err_.close();
        buffer_.clear();
        feed_.close();
      }
    }
  }

  void kill(Stop why) {
    if (!killed_) {
      killed_ = true;
      drained_ = Clock::now() + std::chrono::seconds(2);
      if (!reaped_) {
        run_.stop = why;
      }
      ::killpg(pid_, SIGKILL);
    }
  }

  void reap(int flags) {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, flags);
    if (got < 0 && errno == EINTR) {
      return;
    }
    if (got == 0) {
      return;
    }
    reaped_ = true;
    pidfd_.close();
    if (got > 0 && WIFEXITED(status)) {
      run_.exited = true;
      run_.status = WEXITSTATUS(status);
    } else if (got > 0 && WIFSIGNALED(status)) {
      run_.signal = WTERMSIG(status);
    }
    // The case ends with its program: the rest of the group goes too.
    if (!killed_) {
      killed_ = true;
      drained_ = Clock::now() + std::chrono::seconds(2);
    }
    ::killpg(pid_, SIGKILL);
  }

  void readOutput() {
    char chunk[pumped];
    const ssize_t got = ::read(out_.get(), chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      return;
    }
    if (got <= 0) {
      out_.close();
      if (buffer_.empty()) {
        feed_.close();
      }
      return;
    }
    const std::string_view bytes(chunk, static_cast<std::size_t>(got));
    run_.bytes += bytes.size();
    run_.lines += static_cast<std::uint64_t>(
        std::count(bytes.begin(), bytes.end(), '\n'));
    run_.linesAtLast = run_.lines;
    last_ = Clock::now();
    if (done_) {
      // The check has its answer: a program that writes on is stopped.
      kill(Stop::wroteOn);
      return;
    }
    buffer_.append(bytes);
  }

  void readError() {
    char chunk[4096];
    const ssize_t got = ::read(err_.get(), chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      return;
    }
    if (got <= 0) {
      err_.close();
      return;
    }
    const auto n = static_cast<std::size_t>(got);
    run_.errorBytes += n;
    if (run_.error.size() < keptError) {
      run_.error.append(chunk, std::min(n, keptError - run_.error.size()));
    }
  }

  void feed() {
    const ssize_t wrote = ::write(feed_.get(), buffer_.data(), buffer_.size());
    if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) {
      return;
    }
    if (wrote < 0) {
      // The check stopped reading; the wake says so too.
      buffer_.clear();
      feed_.close();
      return;
    }
    buffer_.erase(0, static_cast<std::size_t>(wrote));
    if (buffer_.empty() && !out_.open()) {
      feed_.close();
    }
  }

  void checkDone() {
    done_ = true;
    wake_.close();
    feed_.close();
    const bool unread = !buffer_.empty() || run_.bytes > checkRead.load();
    buffer_.clear();
    if (reaped_) {
      return;
    }
    const bool early = checkStoppedEarly.load();
    if (unread || (early && freeEnd && checkAgreed.load())) {
      // The check stopped reading before the output ended: where the
      // transcript agreed through the end of the input, it read 4 KiB past
      // it.
      kill(Stop::wroteOn);
    } else if (early && freeEnd) {
      // Past the end of its input a program does as it likes; there is
      // nothing more to judge.
      kill(Stop::atAnswer);
    }
  }

  pid_t pid_;
  Fd out_;
  Fd err_;
  Fd feed_;
  Fd wake_;
  Fd pidfd_;
  Clock::time_point deadline_;
  Clock::time_point drained_;
  Clock::time_point last_;
  std::string buffer_;
  bool reaped_ = false;
  bool killed_ = false;
  bool done_ = false;
  Run run_;
};

class Discard : public Output {
 protected:
  void send(Piece /*piece*/, std::string_view /*bytes*/) override {}
};

// How the dialogue itself ends on the input.
Ending referenceEnding(const std::string& input) {
  const Fd fd(memoryFile(input));
  Source source(fd.get(), "the input", false);
  Input in(source);
  Discard out;
  const Rules rules;
  Onlooker nobody;
  return runDialogue({in, out, rules, nobody}).ending;
}

struct Ran {
  Run run;
  CheckResult check;
  Ending reference = Ending::inputEnded;
};

Ran runCase(const Case& c, const GradeOptions& options) {
  Ran ran;
  ran.reference = referenceEnding(c.input);
  const Fd input(memoryFile(c.input));
  auto [outRead, outWrite] = makePipe();
  auto [errRead, errWrite] = makePipe();
  auto [feedRead, feedWrite] = makePipe();
  auto [wakeRead, wakeWrite] = makePipe();
  // The pump neither reads nor writes with a wait; the program and the
  // check do as they like.
  for (const Fd* fd : {&outRead, &errRead, &feedWrite}) {
    ::fcntl(fd->get(), F_SETFL, O_NONBLOCK);
  }
  const pid_t pid = start(options, input.get(), outWrite.get(), errWrite.get());
  outWrite.close();
  errWrite.close();
  Pump pump(pid, std::move(outRead), std::move(errRead), std::move(feedWrite),
            std::move(wakeRead), options.timeout);
  pump.freeEnd = ran.reference == Ending::inputEnded;
  std::thread pumping(std::ref(pump));
  const int wake = wakeWrite.get();
  const auto finish = [&pumping, wake, pid] {
    const char byte = 1;
    while (::write(wake, &byte, 1) < 0 && errno == EINTR) {
    }
    pumping.join();
    reapGroup(pid);
    runningGroup.store(0);
  };
  try {
    ran.check =
        checkInput(c.input, c.name + ".in", feedRead.get(), c.name + ".out", 0);
  } catch (...) {
    feedRead.close();
    finish();
    throw;
  }
  pump.checkRead.store(ran.check.bytesRead);
  pump.checkStoppedEarly.store(ran.check.stoppedEarly);
  pump.checkAgreed.store(ran.check.status == 0);
  feedRead.close();
  finish();
  ran.run = pump.run();
  return ran;
}

std::string plural(std::uint64_t n, std::string_view one) {
  return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

// To a tenth of a second.
std::string seconds(double s) {
  char shown[32];
  std::snprintf(shown, sizeof shown, "%g", std::round(s * 10) / 10);
  return shown;
}

// How the program ended, in words.
std::string ending(const Run& run, double timeout) {
  switch (run.stop) {
    case Stop::timeout:
      if (run.idle >= std::min(1.0, timeout / 2)) {
        if (run.bytes == 0) {
          return "no output at all for " + seconds(run.idle) +
                 " s: is it waiting for input?";
        }
        return "no output for " + seconds(run.idle) + " s after line " +
               std::to_string(run.linesAtLast) + ": is it waiting for input?";
      }
      return "still writing after " + seconds(timeout) +
             " s; stopped after writing " + plural(run.lines, "line");
    case Stop::wroteOn:
      return "went on writing after the check had its answer; stopped after "
             "writing " +
             plural(run.lines, "line");
    case Stop::atAnswer:
      return "stopped once the check had its answer, after writing " +
             plural(run.lines, "line");
    case Stop::none:
      break;
  }
  if (run.exited) {
    return "exited with status " + std::to_string(run.status);
  }
  const char* name = ::strsignal(run.signal);
  return "killed by signal " + std::to_string(run.signal) + " (" +
         (name != nullptr ? name : "unknown") + ") after writing " +
         plural(run.lines, "line");
}

// Bytes shown as lines of a report, each made visible and indented.
std::string shownLines(std::string_view bytes, std::size_t most) {
  std::string text;
  std::size_t count = 0;
  while (!bytes.empty() && count < most) {
    const std::size_t end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    text += "  | " + visible(line) + "\n";
    bytes.remove_prefix(end == bytes.npos ? bytes.size() : end + 1);
    ++count;
  }
  if (!bytes.empty()) {
    const auto rest = static_cast<std::uint64_t>(
        std::count(bytes.begin(), bytes.end(), '\n') +
        (bytes.ends_with('\n') ? 0 : 1));
    text += "  | ... and " + plural(rest, "more line") + "\n";
  }
  return text;
}

std::string label(const std::vector<std::vector<std::string>>& choices) {
  std::string named;
  for (const auto& choice : choices) {
    std::vector<std::string> tags;
    tags.reserve(choice.size());
    for (const std::string& tag : choice) {
      tags.push_back("[" + tag + "]");
    }
    std::string one = listed(tags, tags.size());
    if (choices.size() > 1 && tags.size() > 1) {
      std::string wrapped(1, '(');
      wrapped += one;
      wrapped += ')';
      one = std::move(wrapped);
    }
    named += (named.empty() ? "" : " or ") + one;
  }
  return named;
}

// The kind of line of the dialogue that a difference falls in.
std::string lineKind(Piece piece) {
  switch (piece) {
    case Piece::header:
      return "the banner or the size prompt";
    case Piece::range:
      return "the range line";
    case Piece::prompt:
    case Piece::echo:
      return "the word prompt";
    case Piece::hash:
      return "the hash report";
    case Piece::collision:
      return "the collision report";
    case Piece::trace:
      return "a trace line";
    case Piece::listing:
      return "the listing";
    case Piece::loadFactor:
      return "the load factor line";
    case Piece::message:
    case Piece::working:
      return "a line of the program's own";
    case Piece::end:
      break;
  }
  return "the end of the dialogue";
}

CaseResult judge(const Case& c, const Ran& ran, const GradeOptions& options,
                 double took) {
  CaseResult r;
  r.name = visible(c.name);
  r.about = c.about;
  r.inputSize = c.input.size();
  r.seconds = took;
  const Run& run = ran.run;
  const CheckResult& check = ran.check;
  const auto name = [&r](const std::string& named) {
    if (std::find(r.named.begin(), r.named.end(), named) == r.named.end()) {
      r.named.push_back(named);
    }
  };
  for (const auto& e : check.explained) {
    // Mistakes found together are each a mistake of their own; those that
    // this input does not tell apart are named as one.
    if (e.choices.size() == 1) {
      for (const std::string& tag : e.choices.front()) {
        name("[" + tag + "]");
      }
    } else {
      name(label(e.choices));
    }
  }
  for (std::size_t i = 0; i < check.unexplained.size(); ++i) {
    r.differences.emplace_back(check.unexplained[i],
                               i < check.unexplainedPieces.size()
                                   ? lineKind(check.unexplainedPieces[i])
                                   : "");
  }
  if (check.unexplained.size() == 1) {
    r.unexplained.push_back("a difference at " + check.unexplained.front());
  } else if (!check.unexplained.empty()) {
    r.unexplained.push_back(std::to_string(check.unexplained.size()) +
                            " differences, the first at " +
                            check.unexplained.front());
  }
  const std::string ended = ending(run, options.timeout);
  const bool normalEnd = run.stop == Stop::none;
  std::vector<std::string> problems;
  switch (ran.reference) {
    case Ending::probeLimit:
      if (!normalEnd || !run.exited) {
        problems.push_back(ended + " where the probe limit ends the dialogue");
        break;
      }
      if (run.errorBytes == 0) {
        problems.emplace_back(
            "its standard error was empty where the probe-limit message "
            "belongs");
      }
      if (run.status == 0) {
        problems.emplace_back(
            "exited with status 0 where the probe limit ends the dialogue "
            "with a non-zero status");
      }
      break;
    case Ending::invalidSize:
      if (!normalEnd || !run.exited) {
        problems.push_back(ended + " where a refused size ends the dialogue");
      } else if (run.status == 0) {
        problems.emplace_back(
            "exited with status 0 where a refused size ends the dialogue "
            "with a non-zero status");
      }
      break;
    case Ending::inputEnded:
    case Ending::crashed:
    case Ending::endless:
      // What a program does past the end of its input is its own choice.
      if (run.stop == Stop::wroteOn && check.status == 0) {
        r.notes.emplace_back(
            "went on writing after its input ended; stopped after 4 KiB");
      } else if (run.stop == Stop::timeout && check.status == 0) {
        r.notes.push_back(ended);
      }
      break;
  }
  // Only where the transcript agrees is the ending the reason.
  if (check.status == 0) {
    r.unexplained.insert(r.unexplained.end(), problems.begin(), problems.end());
  }
  r.passed = check.status == 0 && problems.empty();
  if (r.passed) {
    return r;
  }

  // A crash or a hang explains where the transcript stops better than the
  // difference does.
  const bool abnormal =
      run.stop == Stop::timeout || (run.stop == Stop::none && !run.exited);
  if (abnormal && check.status != 0 && !check.unexplained.empty()) {
    r.unexplained = {ended};
    r.differences.clear();
  }
  std::vector<std::string> reasons = r.named;
  for (const std::string& u : r.unexplained) {
    reasons.push_back(u.find("difference") != std::string::npos
                          ? "no known mistake explains " + u
                          : u);
  }
  if (reasons.empty()) {
    reasons.push_back(ended);
  }
  r.headline = listed(reasons, reasons.size());

  Styled& text = r.report;
  text += "FAIL " + r.name + (r.about.empty() ? "" : ": " + r.about) + "\n";
  text += check.report;
  text += "ending: " + ended + "\n";
  for (const std::string& p : problems) {
    if (!p.starts_with(ended)) {
      text += p + "\n";
    }
  }
  for (const std::string& note : r.notes) {
    text += "note: " + note + "\n";
  }
  if (run.errorBytes == 0) {
    text += "standard error: empty\n";
  } else {
    text +=
        "standard error (" + plural(run.errorBytes, "byte") +
        (run.errorBytes > run.error.size() ? ", the first 4 KiB shown" : "") +
        "):\n" + shownLines(run.error, 20);
  }
  text += "input (" + r.name + ".in):\n" + shownLines(c.input, 20);
  return r;
}

}  // namespace

bool parseFormat(std::string_view text, Format& format) {
  constexpr std::pair<std::string_view, Format> names[] = {
      {"text", Format::text},
      {"json", Format::json},
      {"junit", Format::junit},
      {"tap", Format::tap},
      {"html", Format::html}};
  for (const auto& [name, value] : names) {
    if (text == name) {
      format = value;
      return true;
    }
  }
  return false;
}

bool parseBytes(std::string_view text, std::uint64_t& bytes) {
  std::uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) {
    return false;
  }
  const std::string_view unit(end, text.data() + text.size() - end);
  int shift = 0;
  if (unit == "K") {
    shift = 10;
  } else if (unit == "M") {
    shift = 20;
  } else if (unit == "G") {
    shift = 30;
  } else if (!unit.empty()) {
    return false;
  }
  if (value > (std::uint64_t{1} << 50) >> shift) {
    return false;
  }
  bytes = value << shift;
  return true;
}

int grade(const GradeOptions& options) {
  // A closed standard descriptor would be taken by a pipe or an input, and
  // the program would read or write the wrong one: each is held by
  // /dev/null, read-only, so that writing a closed standard output still
  // fails.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) < 0) {
      ::open("/dev/null", O_RDONLY);
    }
  }
  std::vector<CaseResult> results;
  try {
    const std::vector<Case> cases =
        options.cases ? readCases(*options.cases) : builtInCases();
    installHandlers();
    for (const Case& c : cases) {
      const auto began = Clock::now();
      const Ran ran = runCase(c, options);
      const double took =
          std::chrono::duration<double>(Clock::now() - began).count();
      results.push_back(judge(c, ran, options, took));
    }
  } catch (const Trouble& trouble) {
    report(trouble.failure);
    return 2;
  } catch (const Failure& failure) {
    report(failure);
    return 2;
  } catch (const std::bad_alloc&) {
    report({"cannot grade", "out of memory"});
    return 2;
  }
  // The report goes out as the dialogue's output does: a reader that goes
  // away ends the program by SIGPIPE.
  ::signal(SIGPIPE, SIG_DFL);
  std::string text;
  switch (options.format) {
    case Format::text:
      text =
          rendered(textReport(results), colorFor(options.color, STDOUT_FILENO));
      break;
    case Format::json:
      text = jsonReport(results);
      break;
    case Format::junit:
      text = junitReport(results);
      break;
    case Format::tap:
      text = tapReport(results);
      break;
    case Format::html:
      text = htmlReport(results);
      break;
  }
  try {
    FileOutput out(STDOUT_FILENO);
    out << text;
    out.flush(Piece::message);
  } catch (const Failure& failure) {
    report(failure);
    return 2;
  }
  const bool all = std::all_of(results.begin(), results.end(),
                               [](const CaseResult& r) { return r.passed; });
  return all ? 0 : 1;
}
