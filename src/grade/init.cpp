#include "grade/init.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

// --grade starts this with every signal at its default action, none held,
// and PR_SET_PDEATHSIG set: it dies when --grade dies. The program
// is its child; when it ends, the init tells how and ends too, and with it
// (in a namespace of its own) every process the program left behind.

namespace grading {

namespace {

void tell(Event::Kind kind, int value) {
  const Event event{kind, value};
  ssize_t wrote = 0;
  do {
    wrote = ::write(eventsFd, &event, sizeof event);
  } while (wrote < 0 && errno == EINTR);
}

// In a PID namespace of its own, the program would be PID 2 in every case,
// and what programs keep by their PID in a place that cases share meets
// across cases: a JVM's /tmp/hsperfdata_USER/PID above all, which a JVM
// that finds it locked by another complains of on standard output. So the
// program takes the PID that this init has outside the namespace, which no
// other process has while the case runs. Where the namespace's last PID
// cannot be set, the program has the next one.
void takeOuterPid() {
  // /proc is the grader's, so /proc/self names this init by its PID there.
  char link[32] = {};
  if (::getpid() != 1 || ::readlink("/proc/self", link, sizeof link - 1) <= 0) {
    return;
  }
  const long outer = std::strtol(link, nullptr, 10);
  const int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  if (outer > 2) {
    const std::string last = std::to_string(outer - 1);
    [[maybe_unused]] const ssize_t wrote =
        ::write(fd, last.data(), last.size());
  }
  ::close(fd);
}

}  // namespace

bool isCaseInit(int argc, char** argv) {
  return argc >= 3 && std::strcmp(argv[0], initName) == 0;
}

int caseInit(int /*argc*/, char** argv) {
  const pid_t self = ::getpid();
  takeOuterPid();
  int failed[2];
  if (::pipe2(failed, O_CLOEXEC) != 0) {
    tell(Event::cannotRun, errno);
    return 127;
  }
  const pid_t program = ::fork();
  if (program < 0) {
    tell(Event::cannotRun, errno);
    return 127;
  }
  if (program == 0) {
    // The program dies with its init, where no namespace ends it, and leads
    // a session of its own, as the init did; nothing of the init's is
    // left to it but the three descriptors and the environment.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != self) {
      ::_exit(127);
    }
    ::setsid();
    ::close(eventsFd);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvp(argv[1], argv + 2);
    const int error = errno;
    [[maybe_unused]] const ssize_t wrote =
        ::write(failed[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(failed[1]);
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(failed[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(failed[0]);
  if (got > 0) {
    int status = 0;
    while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    tell(Event::cannotRun, error);
    return 127;
  }
  tell(Event::started, 0);
  // The program's pipes are the program's: once it closes them, they are
  // closed.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    ::close(fd);
  }
  // Orphans taken in are reaped as they end, until the program ends.
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, WUNTRACED);
    if (ended < 0 && errno != EINTR) {
      return 1;
    }
    if (ended != program) {
      continue;
    }
    if (WIFSTOPPED(status)) {
      tell(Event::stopped, WSTOPSIG(status));
      continue;
    }
    // Returning ends the namespace, where there is one: the kernel kills
    // whatever the program left.
    const bool exited = WIFEXITED(status);
    tell(exited ? Event::exited : Event::killed,
         exited ? WEXITSTATUS(status) : WTERMSIG(status));
    return 0;
  }
}

}  // namespace grading
