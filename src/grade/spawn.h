// Starting a learner's program on one case of --grade: in a session of
// its own, with no terminal, none of this program's descriptors, a small
// fixed environment, a scratch folder of its own and the case's limits.
#ifndef HASHPROBE_GRADE_SPAWN_H
#define HASHPROBE_GRADE_SPAWN_H

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "grade/grade.h"
#include "io/io.h"

namespace grading {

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

// A folder made for one case, its program's working folder and home, and
// removed with everything in it when it goes.
class Scratch {
 public:
  Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The environment a program is given: PATH as this program has it, HOME in
// the scratch folder, LANG=C.UTF-8 and TERM=dumb; then each of `passed`,
// NAME as this program has it (left out where it is unset) or NAME=VALUE.
std::vector<std::string> environmentFor(const std::vector<std::string>& passed,
                                        const std::string& home);

// The command line as the program is given it in its scratch folder:
// PROGRAM, where it is a path, and each ARG that names a file or folder of
// this program's working folder, made absolute.
std::vector<std::string> inScratch(const std::vector<std::string>& program);

// A case's init, which has started the program (grade/init.h).
struct Started {
  pid_t pid = 0;  // the init's
  Fd pidfd;       // the init's, or none where the system has no pidfd
  Fd events;      // what the init tells of the program
};

// A pidfd of the process, or -1.
int pidfdOpen(pid_t pid);

// The program's name, as the messages about it give it.
std::string programName(const GradeOptions& options);

// Starts the program, by way of a case's init, with the three descriptors
// as its standard input, output and error, in `dir`; each leads a session
// of its own, and both are killed if this program dies, with every process
// of the case where a namespace could be had. Throws a Trouble when the
// program cannot be started. The kernel sends that signal when the thread
// that started the init ends, so it is started on the thread that lives
// longest: the main one.
Started start(const GradeOptions& options,
              const std::vector<std::string>& environment,
              const std::string& dir, int in, int out, int err);

}  // namespace grading

#endif  // HASHPROBE_GRADE_SPAWN_H
