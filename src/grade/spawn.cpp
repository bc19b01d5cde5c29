#include "grade/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "grade/init.h"
#include "grade/reaper.h"
#include "io/text.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// A case starts as posix_spawn starts a program: by a clone that shares
// this program's memory and waits until the child has called exec, so that
// no page table is copied, however large this program has grown. Until the
// exec the child runs on a stack of its own and makes system calls alone.
// What it execs is this program again, as the case's init (grade/init.h),
// which starts the learner's program as its child. Where the system allows
// it (as root, or in a user namespace of its own), the init is the first
// process of a PID namespace of its own, and every process of the case
// dies with it.

namespace grading {

std::string programName(const GradeOptions& options) {
  std::string text = visible(options.program.front());
  text.insert(text.begin(), '\'');
  return text + '\'';
}

namespace {

constexpr rlim_t fileSizeLimit = rlim_t{64} << 20;
constexpr std::size_t stackSize = std::size_t{256} << 10;

// What the child needs, made before it starts.
struct Setup {
  char* const* argv;  // the init's
  char* const* envp;
  const char* dir;
  int in;
  int out;
  int err;
  int events;  // the init's end of the pipe of events
  int report;  // where the child writes errno when it cannot exec
  pid_t parent;
  int parentFd;  // a pidfd of this program, or -1
  // In a user namespace of its own, the child maps its own user and group
  // into it, as they are outside.
  bool ownUsers;
  const char* userMap;
  const char* groupMap;
  rlimit cpu;
  rlimit fileSize;
  rlimit core;
};

// The child shares this program's memory and thread state: the sanitizers'
// bookkeeping must not run in it.
#define HASHPROBE_CHILD \
  __attribute__((no_sanitize("address", "undefined"), noinline))

// Why the child could not exec.
struct Failed {
  int error;
  bool inNamespace;  // making its namespaces: the next kind is tried
};

[[noreturn]] HASHPROBE_CHILD void childFailed(const Setup& s,
                                              bool inNamespace = false) {
  const Failed failed{errno, inNamespace};
  [[maybe_unused]] const ssize_t wrote =
      ::write(s.report, &failed, sizeof failed);
  ::_exit(127);
}

HASHPROBE_CHILD bool writeFile(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  std::size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  const bool wrote = ::write(fd, text, length) == static_cast<ssize_t>(length);
  return ::close(fd) == 0 && wrote;
}

// Whether this program is gone. In a namespace of its own the child has no
// parent it can name, but the pidfd tells.
HASHPROBE_CHILD bool parentGone(const Setup& s) {
  if (s.parentFd >= 0) {
    pollfd parent{s.parentFd, POLLIN, 0};
    return ::poll(&parent, 1, 0) != 0;
  }
  return ::getppid() != s.parent;
}

HASHPROBE_CHILD int childMain(void* arg) {
  const Setup& s = *static_cast<const Setup*>(arg);
  // Every signal takes its default action: this program's handlers and
  // what it ignores are its own. The mask, which holds every signal until
  // now, is emptied just before the exec.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) {
      ::sigaction(sig, &plain, nullptr);
    }
  }
  if (s.ownUsers && (!writeFile("/proc/self/setgroups", "deny") ||
                     !writeFile("/proc/self/uid_map", s.userMap) ||
                     !writeFile("/proc/self/gid_map", s.groupMap))) {
    childFailed(s, true);
  }
  // A session of its own: no controlling terminal, and no way into the
  // process group of anything outside it.
  if (::setsid() < 0) {
    childFailed(s);
  }
  // Killed when this program dies, however it dies; where it has died
  // already, not started at all.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || parentGone(s)) {
    ::_exit(127);
  }
  // The events go to descriptor 3, out of the way of the three.
  const int events = ::fcntl(s.events, F_DUPFD, eventsFd);
  if (events < 0 || ::dup2(s.in, STDIN_FILENO) < 0 ||
      ::dup2(s.out, STDOUT_FILENO) < 0 || ::dup2(s.err, STDERR_FILENO) < 0 ||
      (events != eventsFd && ::dup2(events, eventsFd) < 0)) {
    childFailed(s);
  }
  // No descriptor but those passes the exec, whatever this program was
  // given by whoever started it.
  constexpr unsigned firstClosed = eventsFd + 1;
  if (::syscall(SYS_close_range, firstClosed, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    rlimit open{};
    ::getrlimit(RLIMIT_NOFILE, &open);
    for (rlim_t fd = firstClosed; fd < open.rlim_cur && fd < (rlim_t{1} << 20);
         ++fd) {
      ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
  }
  if (::chdir(s.dir) != 0) {
    childFailed(s);
  }
  ::setrlimit(RLIMIT_CPU, &s.cpu);
  ::setrlimit(RLIMIT_FSIZE, &s.fileSize);
  ::setrlimit(RLIMIT_CORE, &s.core);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve("/proc/self/exe", s.argv, s.envp);
  childFailed(s);
}

char* childStack() {
  static char* const stack = [] {
    void* memory = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<char*>(memory);
  }();
  return stack;
}

}  // namespace

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

namespace {

// This program's own pidfd, made once: a child in a namespace of its own
// asks it whether this program is still there.
int ownPidfd() {
  static const int fd = pidfdOpen(::getpid());
  return fd;
}

// The namespaces a case is started in: first a PID namespace alone, then
// one in a user namespace of its own, then none; the first that works is
// kept for the cases that follow.
int namespaceFlags(int tried) {
  if (ownPidfd() < 0) {
    return 0;
  }
  switch (tried) {
    case -1:
      return CLONE_NEWPID;
    case CLONE_NEWPID:
      return CLONE_NEWPID | CLONE_NEWUSER;
    default:
      return 0;
  }
}

// Whatever a program left in its folder, unreadable folders too.
void makeRemovable(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(path, error))) {
    return;
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
  for (fs::directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    makeRemovable(it->path());
  }
}

}  // namespace

Scratch::Scratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  pattern += "/hashprobe-case-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    failSystem("cannot make a scratch folder for the program");
  }
  path_ = std::move(pattern);
  removeOnSignal(path_.c_str());
}

Scratch::~Scratch() {
  removeOnSignal(nullptr);
  // A folder left empty goes without a descriptor, which a grader that has
  // run out of them has not got.
  if (::rmdir(path_.c_str()) == 0) {
    return;
  }
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  if (error) {
    makeRemovable(path_);
    error.clear();
    std::filesystem::remove_all(path_, error);
  }
  if (error) {
    report({"cannot remove the scratch folder '" + visible(path_) + "'",
            error.message()});
  }
}

std::vector<std::string> environmentFor(const std::vector<std::string>& passed,
                                        const std::string& home) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> environment = {
      std::string("PATH=") +
          (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin"),
      "HOME=" + home, "LANG=C.UTF-8", "TERM=dumb"};
  for (const std::string& pass : passed) {
    const std::size_t equals = pass.find('=');
    const std::string name = pass.substr(0, equals);
    std::erase_if(environment, [&name](const std::string& entry) {
      return entry.size() > name.size() && entry[name.size()] == '=' &&
             entry.starts_with(name);
    });
    if (equals != std::string::npos) {
      environment.push_back(pass);
    } else if (const char* value = std::getenv(name.c_str())) {
      environment.push_back(name + "=" + value);
    }
  }
  return environment;
}

std::vector<std::string> inScratch(const std::vector<std::string>& program) {
  std::vector<std::string> resolved = program;
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    std::string& arg = resolved[i];
    struct stat info {};
    const bool path = i == 0 ? arg.find('/') != std::string::npos
                             : !arg.empty() && arg.front() != '-' &&
                                   ::lstat(arg.c_str(), &info) == 0;
    if (path && arg.front() != '/') {
      std::error_code error;
      const std::filesystem::path absolute =
          std::filesystem::absolute(arg, error);
      if (!error) {
        arg = absolute.lexically_normal().string();
      }
    }
  }
  return resolved;
}

Started start(const GradeOptions& options,
              const std::vector<std::string>& environment,
              const std::string& dir, int in, int out, int err) {
  std::vector<char*> argv;
  argv.reserve(options.program.size() + 3);
  argv.push_back(const_cast<char*>(initName));
  argv.push_back(const_cast<char*>(options.program.front().c_str()));
  for (const std::string& arg : options.program) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);
  const auto cpu = static_cast<rlim_t>(std::ceil(options.timeout)) + 1;
  const std::string userMap =
      std::to_string(::geteuid()) + ' ' + std::to_string(::geteuid()) + " 1";
  const std::string groupMap =
      std::to_string(::getegid()) + ' ' + std::to_string(::getegid()) + " 1";
  char* const stack = childStack();
  if (stack == nullptr) {
    failSystem("cannot start " + programName(options));
  }
  static int chosen = -1;  // the namespaces that worked
  int flags = chosen >= 0 ? chosen : namespaceFlags(-1);
  for (;;) {
    auto [reportRead, reportWrite] = makePipe();
    auto [eventsRead, eventsWrite] = makePipe();
    const Setup setup{argv.data(),
                      envp.data(),
                      dir.c_str(),
                      in,
                      out,
                      err,
                      eventsWrite.get(),
                      reportWrite.get(),
                      ::getpid(),
                      flags != 0 ? ownPidfd() : -1,
                      (flags & CLONE_NEWUSER) != 0,
                      userMap.c_str(),
                      groupMap.c_str(),
                      {cpu, cpu + 1},
                      {fileSizeLimit, fileSizeLimit},
                      {0, 0}};
    // Every signal is held until the child has its own handlers: none of
    // this program's may run in it.
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &saved);
    void* const arg = const_cast<Setup*>(&setup);
    const pid_t pid = ::clone(childMain, stack + stackSize,
                              CLONE_VM | CLONE_VFORK | SIGCHLD | flags, arg);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    const bool retry = chosen < 0 && flags != 0;
    if (pid < 0 && retry) {
      flags = namespaceFlags(flags);
      continue;
    }
    if (pid < 0) {
      errno = cloneError;
      failSystem("cannot start " + programName(options));
    }
    reportWrite.close();
    eventsWrite.close();
    Failed failed{};
    ssize_t got = 0;
    do {
      got = ::read(reportRead.get(), &failed, sizeof failed);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (failed.inNamespace && retry) {
        flags = namespaceFlags(flags);
        continue;
      }
      throw Trouble{
          {"cannot run " + programName(options), std::strerror(failed.error)}};
    }
    chosen = flags;
    // The init tells whether the program runs.
    Event event{Event::cannotRun, 0};
    do {
      got = ::read(eventsRead.get(), &event, sizeof event);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof event) ||
        event.kind != Event::started) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      throw Trouble{{"cannot run " + programName(options),
                     std::strerror(event.value != 0 ? event.value : ECHILD)}};
    }
    return {pid, Fd(pidfdOpen(pid)), std::move(eventsRead)};
  }
}

}  // namespace grading
