#include "grade/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "grade/init.h"
#include "grade/reaper.h"

// How a case runs. The program is started in a session of its own, with
// the case's input as its standard input and two pipes for its standard
// output and error. A pump, on a thread of its own, polls both pipes, the
// program's exit and the clock: it keeps the first 4 KiB of standard error,
// and passes standard output on through a pipe of its own to the check,
// which reads it as --check reads a transcript. The pump stops reading
// standard output while the check is behind, so memory does not grow with
// the output; standard error is always drained. Every 10 ms it adds up the
// memory and the time that the program and whatever it started use.
//
// Once the check has its answer, the program has a short grace to end by
// itself, and a few KiB more to write. It is stopped when the wall clock
// runs out, when it uses more memory than its limit, when a signal stops
// it, when it writes on past the answer, or when the grace runs out. When
// it ends, however it ends, every process it started is killed and waited
// for before the next case starts, and what they wrote after that is not
// the program's. Each wait is bounded: the pump gives up a second after
// the deadline, whatever it waits for.

namespace grading {

namespace {

constexpr std::size_t keptError = 4096;
constexpr std::size_t pumped = 64 << 10;
// What a program may write past the point where the check has its answer.
constexpr std::uint64_t pastAnswer = 4096;
constexpr auto sampling = std::chrono::milliseconds(10);
constexpr auto draining = std::chrono::milliseconds(500);
constexpr auto beyondDeadline = std::chrono::milliseconds(900);
constexpr int initEnding = 100;  // ms
constexpr double sweeping = 2;   // seconds to end what the program started

Clock::duration after(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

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
  Pump(Started started, Fd out, Fd err, Fd feed, Fd wake,
       const GradeOptions& options, bool freeEnd, Clock::time_point deadline)
      : init_(started.pid),
        initFd_(std::move(started.pidfd)),
        events_(std::move(started.events)),
        out_(std::move(out)),
        err_(std::move(err)),
        feed_(std::move(feed)),
        wake_(std::move(wake)),
        memory_(options.memory),
        freeEnd_(freeEnd),
        deadline_(deadline),
        giveUp_(deadline + beyondDeadline),
        last_(Clock::now()),
        nextSample_(last_ + sampling) {}

  // Set before the wake.
  std::atomic<std::uint64_t> checkRead{0};
  std::atomic<bool> checkStoppedEarly{false};
  std::atomic<bool> checkAgreed{false};
  std::atomic<bool> abandoned{false};  // the check failed: end at once

  void operator()() {
    try {
      loop();
    } catch (...) {
      stop(Stop::none);
    }
    // The check must not wait for a feed that will never come.
    feed_.close();
    // Killed by now; a zombie within moments.
    const auto until = Clock::now() + std::chrono::seconds(1);
    while (!reaped_ && Clock::now() < until) {
      stop(Stop::none);
      reap();
      if (!reaped_) {
        ::usleep(1000);
      }
    }
  }

  Run& run() { return run_; }

 private:
  void loop() {
    while (!reaped_ || out_.open() || err_.open() || feed_.open()) {
      Clock::time_point now = Clock::now();
      if (now >= giveUp_) {
        return;
      }
      std::vector<pollfd> fds;
      const auto watch = [&fds](const Fd& fd, short events) {
        fds.push_back({fd.open() ? fd.get() : -1, events, 0});
      };
      watch(out_, buffer_.size() < pumped ? POLLIN : 0);
      watch(err_, POLLIN);
      watch(feed_, buffer_.empty() ? 0 : POLLOUT);
      watch(wake_, POLLIN);
      watch(events_, POLLIN);
      Clock::time_point next = giveUp_;
      if (!killed_) {
        next = std::min(next,
                        answered_ ? std::min(deadline_, graceEnd_) : deadline_);
      } else {
        next = std::min(next, drainEnd_);
      }
      if (!reaped_) {
        next = std::min(next, nextSample_);
      }
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      const int wait = static_cast<int>(std::clamp<long long>(left, 0, 1000));
      const int got = ::poll(fds.data(), fds.size(), wait);
      if (got < 0 && errno != EINTR) {
        failSystem("cannot wait for the program");
      }
      const auto ready = [&fds, got](std::size_t i) {
        return got > 0 && fds[i].fd >= 0 &&
               (fds[i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) != 0;
      };
      if (ready(3)) {
        answer();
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
      if (!reaped_) {
        reap();
      }
      now = Clock::now();
      if (!reaped_ && now >= nextSample_) {
        sample();
        nextSample_ = now + sampling;
      }
      if (!killed_ && now >= deadline_) {
        run_.idle = std::chrono::duration<double>(now - last_).count();
        sample();
        run_.busy = lastCpu_ - cpuAtLast_ >= run_.idle / 2;
        run_.heldBack = buffer_.size() >= pumped;
        run_.writingErrors =
            run_.errorBytes > 0 && now - lastError_ < std::chrono::seconds(1);
        stop(Stop::timeout);
      } else if (!killed_ && answered_ && now >= graceEnd_) {
        stop(freeAndAgreed_ ? Stop::atAnswer : Stop::lingered);
      } else if (killed_ && reaped_ && now >= drainEnd_) {
        // A process that could not be ended may hold the pipes open: what
        // it writes is not the program's.
        out_.close();
        err_.close();
        buffer_.clear();
        feed_.close();
      }
    }
  }

  // Stops the program and everything it started; the reason is kept where
  // the program had not ended by itself before.
  void stop(Stop why) {
    if (!killed_) {
      killed_ = true;
      drainEnd_ = Clock::now() + draining;
      if (!reaped_) {
        run_.stop = why;
      }
    }
    // The init ends the program as it dies: by the namespace, or by the
    // program's PR_SET_PDEATHSIG. Once it is gone, reap() ends whatever it
    // started.
    ::kill(init_, SIGKILL);
  }

  // Takes what the init has told of the program.
  void reap() {
    while (events_.open()) {
      Event event{};
      const ssize_t got = ::read(events_.get(), &event, sizeof event);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
      }
      if (got != static_cast<ssize_t>(sizeof event)) {
        // The init is gone, killed, and its program with it.
        events_.close();
        if (!reaped_) {
          run_.signal = SIGKILL;
          ended();
        }
        return;
      }
      if (event.kind == Event::stopped) {
        // Nothing will resume it: its own processes are all that could.
        run_.stoppedBy = event.value;
        stop(Stop::stopped);
      } else if (event.kind == Event::exited) {
        run_.exited = true;
        run_.status = event.value;
        ended();
      } else if (event.kind == Event::killed) {
        run_.signal = event.value;
        ended();
      }
    }
  }

  // The case ends with its program: whatever it started goes too. With
  // every writer gone, what the pipes hold is read to their end, however
  // long a busy machine keeps the pump waiting; a process that could not
  // be ended may hold them open, and is given a moment only.
  void ended() {
    reaped_ = true;
    killed_ = true;
    // The init ends as soon as it has told: a moment for it, and no pass
    // of the sweep is needed.
    if (initFd_.open()) {
      pollfd init{initFd_.get(), POLLIN, 0};
      ::poll(&init, 1, initEnding);
      initFd_.close();
    }
    const bool allEnded = endTree(0, sweeping);
    drainEnd_ = allEnded ? giveUp_ : Clock::now() + draining;
  }

  void sample() {
    const TreeUse use = treeUse(init_);
    lastCpu_ = use.cpu;
    if (memory_ > 0 && use.resident > memory_ && !killed_) {
      stop(Stop::memory);
    }
  }

  void readOutput() {
    char chunk[pumped];
    const ssize_t got = ::read(out_.get(), chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      return;
    }
    if (got <= 0) {
      out_.close();
      run_.outClosed = !reaped_ && !killed_;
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
    cpuAtLast_ = lastCpu_;
    if (answered_) {
      past_ += bytes.size();
      if (past_ > pastAnswer && !killed_) {
        stop(Stop::wroteOn);
      }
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
    lastError_ = Clock::now();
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

  void answer() {
    answered_ = true;
    wake_.close();
    feed_.close();
    const std::uint64_t read = std::min(checkRead.load(), run_.bytes);
    // What the check did not read was written past its answer.
    past_ = run_.bytes - read;
    buffer_.clear();
    buffer_.shrink_to_fit();
    graceEnd_ = Clock::now() + after(grace);
    if (reaped_ || killed_) {
      return;
    }
    if (abandoned.load()) {
      stop(Stop::none);
      return;
    }
    freeAndAgreed_ = freeEnd_ && checkAgreed.load();
    // Where the transcript agreed through the end of the input, the check
    // read 4 KiB past it before it stopped.
    if ((freeAndAgreed_ && checkStoppedEarly.load()) || past_ > pastAnswer) {
      stop(Stop::wroteOn);
    }
  }

  pid_t init_;
  Fd initFd_;
  Fd events_;
  Fd out_;
  Fd err_;
  Fd feed_;
  Fd wake_;
  std::uint64_t memory_;
  bool freeEnd_;
  Clock::time_point deadline_;
  Clock::time_point giveUp_;
  Clock::time_point last_;
  Clock::time_point lastError_;
  Clock::time_point nextSample_;
  Clock::time_point graceEnd_;
  Clock::time_point drainEnd_;
  double lastCpu_ = 0;    // seconds of CPU at the last sample
  double cpuAtLast_ = 0;  // at the last output
  std::string buffer_;
  std::uint64_t past_ = 0;
  bool reaped_ = false;
  bool killed_ = false;
  bool answered_ = false;
  bool freeAndAgreed_ = false;
  Run run_;
};

Running::Running(const GradeOptions& options, int input, Fd feed, bool freeEnd,
                 Clock::time_point deadline) {
  auto [outRead, outWrite] = makePipe();
  auto [errRead, errWrite] = makePipe();
  auto [wakeRead, wakeWrite] = makePipe();
  // The pump neither reads nor writes with a wait; the program and the
  // check do as they like.
  for (const Fd* fd : {&outRead, &errRead, &feed}) {
    ::fcntl(fd->get(), F_SETFL, O_NONBLOCK);
  }
  const std::vector<std::string> environment =
      environmentFor(options.env, scratch_.path());
  Started started = start(options, environment, scratch_.path(), input,
                          outWrite.get(), errWrite.get());
  outWrite.close();
  errWrite.close();
  ::fcntl(started.events.get(), F_SETFL, O_NONBLOCK);
  // Unwatched, the program is ended at once, with all it started.
  try {
    pump_ = std::make_unique<Pump>(
        std::move(started), std::move(outRead), std::move(errRead),
        std::move(feed), std::move(wakeRead), options, freeEnd, deadline);
    wake_ = std::move(wakeWrite);
    thread_ = std::thread(std::ref(*pump_));
  } catch (const std::system_error& error) {
    endTree(0, sweeping);
    fail("cannot watch " + programName(options), error.code().message());
  } catch (...) {
    endTree(0, sweeping);
    throw;
  }
}

Running::~Running() {
  if (!finished_) {
    finish();
  }
}

void Running::answered(const Answer& answer) {
  pump_->checkRead.store(answer.read);
  pump_->checkStoppedEarly.store(answer.stoppedEarly);
  pump_->checkAgreed.store(answer.agreed);
  const char byte = 1;
  while (::write(wake_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  wake_.close();
}

Run Running::finish() {
  finished_ = true;
  if (wake_.open()) {
    pump_->abandoned.store(true);
    const char byte = 1;
    while (::write(wake_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    wake_.close();
  }
  thread_.join();
  endTree(0, sweeping);
  return pump_->run();
}

}  // namespace grading
