// Starting, watching and ending a learner's program on one case of --grade.
#ifndef HASHPROBE_GRADE_RUNNER_H
#define HASHPROBE_GRADE_RUNNER_H

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "grade/grade.h"
#include "io/io.h"

namespace grading {

using Clock = std::chrono::steady_clock;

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

std::pair<Fd, Fd> makePipe();

// A program that cannot be started: exit status 2.
struct Trouble {
  Failure failure;
};

// Makes the ending signals take the running case with them, and this
// program the reaper of its orphans.
void installHandlers();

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

// What the check found, as the pump needs it once the check has its answer.
struct Answer {
  std::uint64_t read = 0;     // the bytes of standard output it read
  bool stoppedEarly = false;  // before the output ended
  bool agreed = false;
};

// One program run on one case: started, with `input` as its standard input,
// when it is made; its standard output is passed on to `feed` for the check.
// `freeEnd` is whether the dialogue ends where its input ends. Throws a
// Trouble when the program cannot be started.
class Running {
 public:
  Running(const GradeOptions& options, int input, Fd feed, bool freeEnd);
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running();

  // The check has its answer.
  void answered(const Answer& answer);
  // Waits until the run has ended and every process of it is gone.
  Run finish();

 private:
  class Pump;
  pid_t pid_ = 0;
  std::unique_ptr<Pump> pump_;
  Fd wake_;
  std::thread thread_;
};

}  // namespace grading

#endif  // HASHPROBE_GRADE_RUNNER_H
