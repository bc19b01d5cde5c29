// A program that misbehaves as --grade must handle: it runs the reference
// on its own standard input, passes on what the reference wrote, and then
// misbehaves in the way MODE says.
//
//   misbehaving MODE REFERENCE [N] [PIDFILE]
//
// MODE is one of:
//   pass        the reference's output, error and status, unchanged
//   segv        the first N lines of output, then a segmentation fault
//   exit3       the first N lines of output, then exit status 3
//   hang        the first N lines of output, then sleep
//   tail        all the output, then "x" written for ever
//   more        all the output, then N bytes of "x", then sleep with
//               standard output still open
//   burst       all the output, then N bytes of "e" on standard error,
//               then sleep
//   garbage     "y\n" written for ever, from the start
//   quiet       the output and the status, but nothing on standard error
//   zero        the output and the error, but exit status 0
//   hog         as pass, once it has held 256 MiB of memory for 0.3 s;
//               without them, exit status 4; N is 1 for a child that holds
//               them while the program goes on
//   grandchild  starts a child that sleeps, holding standard output; writes
//               its own and that child's process ids into PIDFILE; then as
//               pass; N is 1 to sleep afterwards instead of exiting, 2 for
//               a child that leaves the process group for a session of its
//               own, 3 for one that, once its parent is gone, joins the
//               process group of the process that took it in
//   children    starts N children that sleep, each in a session of its
//               own, and writes its own and their process ids into PIDFILE;
//               then as pass
//   deep        starts a chain of N processes, each the child of the one
//               before, that sleep; each writes its process id into
//               PIDFILE; then, once the last has, as pass
//   daemon      starts a daemon (a session of its own, by a double fork)
//               that writes its process id into PIDFILE and sleeps for
//               ever; then as pass; N is 1 to sleep afterwards instead of
//               exiting
//   chain       as pass, with a chain of children that never ends: each
//               starts the next, in a session of its own, and ends, until
//               FILE (the fourth argument) is gone
//   late        as pass, with a child that writes "late\n" on standard
//               output a moment after the program has ended
//   fpe         the first N lines of output, then a floating-point
//               exception
//   stop        the first N lines of output, then stops itself
//   spin        the first N lines of output, then a loop that never ends
//   flood       the first N lines of output, then standard error for ever
//   drip        the first N lines of output, then 1 KiB on standard error
//               every 20 ms for ever
//   close       the first N lines of output, then closes it and sleeps
//   file        as pass, once it has written N bytes into a file of its
//               working folder
//   report      writes into FILE (the fourth argument) what it was given:
//               a line "fd N" for each open descriptor, "env NAME=VALUE"
//               for each variable, "cwd DIR", and "tty" with what opening
//               /dev/tty did; then as pass
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Reference {
  std::string out;
  std::string err;
  int status = 0;
};

std::string drain(int fd) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) {
      return bytes;
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

// The reference on our standard input. Its output is read after its error,
// so both go through files rather than pipes that might fill.
Reference runReference(const char* path) {
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    execl(path, path, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Reference r;
  lseek(fileno(out), 0, SEEK_SET);
  lseek(fileno(err), 0, SEEK_SET);
  r.out = drain(fileno(out));
  r.err = drain(fileno(err));
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  return r;
}

void put(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) {
      _exit(1);
    }
    done += static_cast<std::size_t>(wrote);
  }
}

std::string firstLines(const std::string& bytes, long n) {
  std::size_t at = 0;
  for (long i = 0; i < n && at != std::string::npos; ++i) {
    at = bytes.find('\n', at);
    if (at != std::string::npos) {
      ++at;
    }
  }
  return at == std::string::npos ? bytes : bytes.substr(0, at);
}

// This process's id as the tests see it, whatever PID namespace --grade
// runs it in: /proc is the one they see.
long outerPid() {
  char link[32] = {};
  if (readlink("/proc/self", link, sizeof link - 1) <= 0) {
    return getpid();
  }
  return std::strtol(link, nullptr, 10);
}

[[noreturn]] void forever(const std::string& bytes) {
  std::string block;
  while (block.size() < 4096) {
    block += bytes;
  }
  for (;;) {
    put(STDOUT_FILENO, block);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fputs("usage: misbehaving MODE REFERENCE [N] [PIDFILE]\n", stderr);
    return 2;
  }
  const std::string mode = argv[1];
  const long n = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0;
  if (mode == "garbage") {
    forever("y\n");
  }
  if (mode == "hog") {
    // With N of 1, a child holds the memory, and says when it does.
    int held[2] = {-1, -1};
    const bool child = n == 1 && pipe(held) == 0 && fork() == 0;
    if (n != 1 || child) {
      constexpr std::size_t size = std::size_t{256} << 20;
      char* memory = static_cast<char*>(std::malloc(size));
      if (memory == nullptr) {
        std::fputs("misbehaving: out of memory\n", stderr);
        return 4;
      }
      for (std::size_t i = 0; i < size; i += 4096) {
        memory[i] = 1;
      }
      if (child) {
        put(held[1], "h");
        for (;;) {
          pause();
        }
      }
      // Held a moment, so that a limit that samples the memory sees it.
      usleep(300000);
      std::free(memory);
    } else {
      char byte = 0;
      close(held[1]);
      if (read(held[0], &byte, 1) != 1) {
        return 4;
      }
      usleep(300000);
    }
  }
  if (mode == "grandchild") {
    const pid_t parent = getpid();
    int told[2];
    if (pipe(told) != 0) {
      return 5;
    }
    const pid_t child = fork();
    if (child == 0) {
      const long self = outerPid();
      put(told[1],
          std::string(reinterpret_cast<const char*>(&self), sizeof self));
      if (n == 2) {
        setsid();
      }
      if (n == 3) {
        for (int i = 0; i < 2000 && getppid() == parent; ++i) {
          usleep(1000);
        }
        setpgid(0, getpgid(getppid()));
      }
      for (;;) {
        pause();
      }
    }
    long outerChild = 0;
    if (read(told[0], &outerChild, sizeof outerChild) !=
        static_cast<ssize_t>(sizeof outerChild)) {
      return 5;
    }
    FILE* pids = std::fopen(argv[4], "w");
    std::fprintf(pids, "%ld %ld\n", outerPid(), outerChild);
    std::fclose(pids);
  }
  if (mode == "children") {
    FILE* pids = std::fopen(argv[4], "w");
    std::fprintf(pids, "%ld", outerPid());
    for (long i = 0; i < n; ++i) {
      int told[2];
      if (pipe(told) != 0) {
        return 5;
      }
      if (fork() == 0) {
        setsid();
        const long self = outerPid();
        put(told[1],
            std::string(reinterpret_cast<const char*>(&self), sizeof self));
        for (;;) {
          pause();
        }
      }
      long child = 0;
      if (read(told[0], &child, sizeof child) !=
          static_cast<ssize_t>(sizeof child)) {
        return 5;
      }
      std::fprintf(pids, " %ld", child);
    }
    std::fprintf(pids, "\n");
    std::fclose(pids);
  }
  if (mode == "deep" && n > 0) {
    int ready[2];
    const int pids =
        open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (pids < 0 || pipe(ready) != 0) {
      return 5;
    }
    const auto tell = [pids] { put(pids, std::to_string(outerPid()) + "\n"); };
    tell();
    bool top = true;
    for (long depth = 0; depth < n; ++depth) {
      if (fork() != 0) {
        if (top) {
          break;
        }
        for (;;) {
          pause();
        }
      }
      top = false;
      tell();
    }
    if (!top) {
      put(ready[1], "r");
      for (;;) {
        pause();
      }
    }
    close(ready[1]);
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) {
      return 5;
    }
  }
  if (mode == "daemon" && fork() == 0) {
    setsid();
    if (fork() != 0) {
      _exit(0);
    }
    const int null = open("/dev/null", O_RDWR);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      dup2(null, fd);
    }
    if (argc > 4) {
      FILE* pids = std::fopen(argv[4], "w");
      std::fprintf(pids, "%ld\n", outerPid());
      std::fclose(pids);
    }
    for (;;) {
      pause();
    }
  }
  if (mode == "report") {
    FILE* seen = std::fopen(argv[4], "w");
    if (DIR* fds = opendir("/proc/self/fd")) {
      const int own = dirfd(fds);
      while (const dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != own && fd != fileno(seen)) {
          std::fprintf(seen, "fd %s\n", entry->d_name);
        }
      }
      closedir(fds);
    }
    for (char** e = environ; *e != nullptr; ++e) {
      std::fprintf(seen, "env %s\n", *e);
    }
    char cwd[4096];
    std::fprintf(seen, "cwd %s\n",
                 getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty >= 0) {
      // What a hostile program would do there: retitle the window.
      const char title[] = "\x1b]0;pwned\x07";
      std::fprintf(seen, "tty open, wrote %zd\n",
                   write(tty, title, sizeof title - 1));
    } else {
      std::fprintf(seen, "tty %s\n", std::strerror(errno));
    }
    std::fclose(seen);
  }
  if (mode == "file") {
    FILE* file = std::fopen("big", "w");
    const std::string block(4096, 'z');
    for (long left = n; left > 0; left -= 4096) {
      std::fwrite(block.data(), 1,
                  static_cast<std::size_t>(std::min<long>(left, 4096)), file);
    }
    if (std::fclose(file) != 0) {
      return 5;
    }
  }
  const Reference r = runReference(argv[2]);
  if (mode == "segv" || mode == "exit3" || mode == "hang" || mode == "fpe" ||
      mode == "stop" || mode == "spin" || mode == "flood" || mode == "drip" ||
      mode == "close") {
    put(STDOUT_FILENO, firstLines(r.out, n));
    if (mode == "segv") {
      std::signal(SIGSEGV, SIG_DFL);
      std::raise(SIGSEGV);
    }
    if (mode == "fpe") {
      std::signal(SIGFPE, SIG_DFL);
      std::raise(SIGFPE);
    }
    if (mode == "exit3") {
      return 3;
    }
    if (mode == "stop") {
      std::raise(SIGSTOP);
    }
    if (mode == "spin") {
      volatile unsigned long spins = 0;
      for (;;) {
        spins = spins + 1;
      }
    }
    if (mode == "flood") {
      const std::string block(4096, 'e');
      for (;;) {
        put(STDERR_FILENO, block);
      }
    }
    if (mode == "drip") {
      const std::string block(1024, 'e');
      for (;;) {
        put(STDERR_FILENO, block);
        usleep(20000);
      }
    }
    if (mode == "close") {
      close(STDOUT_FILENO);
    }
    for (;;) {
      pause();
    }
  }
  if (mode == "chain" && fork() == 0) {
    for (;;) {
      if (access(argv[4], F_OK) != 0) {
        _exit(0);
      }
      const pid_t next = fork();
      if (next != 0) {
        _exit(0);
      }
      // Out of reach of any signal to a group or session.
      setsid();
    }
  }
  if (mode == "late" && fork() == 0) {
    usleep(300000);
    put(STDOUT_FILENO, "late\n");
    _exit(0);
  }
  put(STDOUT_FILENO, r.out);
  if (mode == "tail") {
    forever("x");
  }
  if (mode == "more" || mode == "burst") {
    put(mode == "more" ? STDOUT_FILENO : STDERR_FILENO,
        std::string(static_cast<std::size_t>(n), mode == "more" ? 'x' : 'e'));
    for (;;) {
      pause();
    }
  }
  if (mode != "quiet") {
    put(STDERR_FILENO, r.err);
  }
  if ((mode == "grandchild" || mode == "daemon") && n == 1) {
    for (;;) {
      pause();
    }
  }
  return mode == "zero" ? 0 : r.status;
}
