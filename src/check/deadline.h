// A time by which the checks made on one thread must have their answer, for
// a caller that has promised one by then, as --grade promises a case's
// verdict within its timeout. Each step that the check takes of the dialogue,
// or of a variant of it, first asks whether the time has run out; past it,
// the check gives up with a CheckOutOfTime.
#ifndef HASHPROBE_CHECK_DEADLINE_H
#define HASHPROBE_CHECK_DEADLINE_H

#include <chrono>
#include <optional>

struct CheckOutOfTime {};

// Sets the deadline of the checks of this thread while it lives.
class CheckDeadline {
 public:
  explicit CheckDeadline(std::chrono::steady_clock::time_point when);
  CheckDeadline(const CheckDeadline&) = delete;
  CheckDeadline& operator=(const CheckDeadline&) = delete;
  ~CheckDeadline();

 private:
  std::optional<std::chrono::steady_clock::time_point> before_;
};

// Throws a CheckOutOfTime where the deadline of this thread has passed.
void checkTimeLeft();

#endif  // HASHPROBE_CHECK_DEADLINE_H
