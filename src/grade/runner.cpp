#include "grade/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

namespace grading {

namespace {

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

std::string programName(const GradeOptions& options) {
  std::string text = visible(options.program.front());
  text.insert(text.begin(), '\'');
  return text + '\'';
}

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

}  // namespace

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

std::pair<Fd, Fd> makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    failSystem("cannot make a pipe");
  }
  return {Fd(ends[0]), Fd(ends[1])};
}

// Drives one run: see the comment at the top.
class Running::Pump {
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

Running::Running(const GradeOptions& options, int input, Fd feed,
                 bool freeEnd) {
  auto [outRead, outWrite] = makePipe();
  auto [errRead, errWrite] = makePipe();
  auto [wakeRead, wakeWrite] = makePipe();
  // The pump neither reads nor writes with a wait; the program and the
  // check do as they like.
  for (const Fd* fd : {&outRead, &errRead, &feed}) {
    ::fcntl(fd->get(), F_SETFL, O_NONBLOCK);
  }
  pid_ = start(options, input, outWrite.get(), errWrite.get());
  outWrite.close();
  errWrite.close();
  pump_ = std::make_unique<Pump>(pid_, std::move(outRead), std::move(errRead),
                                 std::move(feed), std::move(wakeRead),
                                 options.timeout);
  pump_->freeEnd = freeEnd;
  wake_ = std::move(wakeWrite);
  thread_ = std::thread(std::ref(*pump_));
}

Running::~Running() {
  if (thread_.joinable()) {
    finish();
  }
}

void Running::answered(const Answer& answer) {
  pump_->checkRead.store(answer.read);
  pump_->checkStoppedEarly.store(answer.stoppedEarly);
  pump_->checkAgreed.store(answer.agreed);
}

Run Running::finish() {
  const char byte = 1;
  while (::write(wake_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  reapGroup(pid_);
  runningGroup.store(0);
  return pump_->run();
}

}  // namespace grading
