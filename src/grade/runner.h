// Running a learner's program on one case of --grade: started, watched
// while the check reads what it writes, and ended with everything it
// started.
#ifndef HASHPROBE_GRADE_RUNNER_H
#define HASHPROBE_GRADE_RUNNER_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "grade/grade.h"
#include "grade/spawn.h"

namespace grading {

using Clock = std::chrono::steady_clock;

// Why the program was stopped, if it was.
enum class Stop : std::uint8_t {
  none,
  timeout,   // the wall clock ran out
  wroteOn,   // it wrote on after the check had its answer
  atAnswer,  // past the end of its input, once the check had its answer
  lingered,  // it did not end within the grace after the check's answer
  memory,    // its processes used more memory than the limit
  stopped,   // a signal stopped it, and nothing would resume it
};

// What the pump saw of one run.
struct Run {
  bool exited = false;  // with `status`, or killed by `signal`
  int status = 0;
  int signal = 0;
  Stop stop = Stop::none;
  int stoppedBy = 0;        // the signal that stopped it
  std::uint64_t bytes = 0;  // of standard output
  std::uint64_t lines = 0;
  std::uint64_t linesAtLast = 0;  // when it last wrote
  bool outClosed = false;         // it closed its standard output while it ran
  // At the timeout: seconds without output, and whether it used the CPU
  // all that while, or wrote on standard error.
  double idle = 0;
  bool busy = false;
  bool writingErrors = false;
  bool heldBack = false;  // it waited for the check to read its output
  std::string error;      // the first 4 KiB of standard error
  std::uint64_t errorBytes = 0;
};

// What the check found, as the pump needs it once the check has its answer.
struct Answer {
  std::uint64_t read = 0;     // the bytes of standard output it read
  bool stoppedEarly = false;  // before the output ended
  bool agreed = false;
};

// How long a program has to end by itself once the check has its answer.
inline constexpr double grace = 2;

// One program run on one case: started, with `input` as its standard input,
// when it is made; its standard output is passed on to `feed` for the check.
// `freeEnd` is whether the dialogue ends where its input ends, and
// `deadline` when the case's time runs out. Throws a Trouble when the
// program cannot be started.
class Running {
 public:
  Running(const GradeOptions& options, int input, Fd feed, bool freeEnd,
          Clock::time_point deadline);
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running();

  // The check has its answer.
  void answered(const Answer& answer);
  // Waits until the run has ended and every process of it is gone.
  Run finish();

 private:
  class Pump;
  Scratch scratch_;
  std::unique_ptr<Pump> pump_;
  Fd wake_;
  std::thread thread_;
  bool finished_ = false;
};

}  // namespace grading

#endif  // HASHPROBE_GRADE_RUNNER_H
