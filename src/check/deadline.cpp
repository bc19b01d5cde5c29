/*
 * Keeps one optional deadline per thread, which nested scopes replace and then restore.
 */
#include "check/deadline.h"

namespace {

thread_local std::optional<std::chrono::steady_clock::time_point> deadline;

}  // namespace

CheckDeadline::CheckDeadline(std::chrono::steady_clock::time_point when)
    : before_(deadline) {
  deadline = when;
}

CheckDeadline::~CheckDeadline() {
  deadline = before_;
}

void checkTimeLeft() {
  // Without a deadline nothing is thrown; the exact deadline instant already counts as passed.
  if (deadline && std::chrono::steady_clock::now() >= *deadline) {
    throw CheckOutOfTime{};
  }
}
