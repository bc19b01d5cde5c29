#include "grade/spawn.h"

#include <fcntl.h>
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

#include "grade/reaper.h"
#include "io/text.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// A program is started as posix_spawn starts one: by a clone that shares
// this program's memory and waits until the child has called exec, so that
// no page table is copied, however large this program has grown. Until the
// exec the child runs on a stack of its own and makes system calls alone.

namespace grading {

namespace {

constexpr rlim_t fileSizeLimit = rlim_t{64} << 20;
constexpr std::size_t stackSize = std::size_t{256} << 10;

std::string programName(const GradeOptions& options) {
  std::string text = visible(options.program.front());
  text.insert(text.begin(), '\'');
  return text + '\'';
}

// What the child needs, made before it starts.
struct Setup {
  const char* file;
  char* const* argv;
  char* const* envp;
  const char* dir;
  int in;
  int out;
  int err;
  int report;  // where the child writes errno when it cannot exec
  pid_t parent;
  rlimit cpu;
  rlimit fileSize;
  rlimit core;
};

// The child shares this program's memory and thread state: the sanitizers'
// bookkeeping must not run in it.
#define HASHPROBE_CHILD \
  __attribute__((no_sanitize("address", "undefined"), noinline))

[[noreturn]] HASHPROBE_CHILD void childFailed(const Setup& s) {
  const int error = errno;
  [[maybe_unused]] const ssize_t wrote =
      ::write(s.report, &error, sizeof error);
  ::_exit(127);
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
  // A session of its own: no controlling terminal, and no way into the
  // process group of anything outside it.
  if (::setsid() < 0) {
    childFailed(s);
  }
  // Killed when this program dies, however it dies; where it has died
  // already, not started at all.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != s.parent) {
    ::_exit(127);
  }
  if (::dup2(s.in, STDIN_FILENO) < 0 || ::dup2(s.out, STDOUT_FILENO) < 0 ||
      ::dup2(s.err, STDERR_FILENO) < 0) {
    childFailed(s);
  }
  // No descriptor but the three passes the exec, whatever this program was
  // given by whoever started it.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    rlimit open{};
    ::getrlimit(RLIMIT_NOFILE, &open);
    for (rlim_t fd = 3; fd < open.rlim_cur && fd < (rlim_t{1} << 20); ++fd) {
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
  ::execvpe(s.file, s.argv, s.envp);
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

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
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
}

Scratch::~Scratch() {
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
  argv.reserve(options.program.size() + 1);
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
  auto [reportRead, reportWrite] = makePipe();
  const Setup setup{argv[0],
                    argv.data(),
                    envp.data(),
                    dir.c_str(),
                    in,
                    out,
                    err,
                    reportWrite.get(),
                    ::getpid(),
                    {cpu, cpu + 1},
                    {fileSizeLimit, fileSizeLimit},
                    {0, 0}};
  char* const stack = childStack();
  if (stack == nullptr) {
    failSystem("cannot start " + programName(options));
  }

  // Every signal is held until the child has its own handlers: none of
  // this program's may run in it.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &saved);
  int pidfd = -1;
  void* const arg = const_cast<Setup*>(&setup);
  pid_t pid =
      ::clone(childMain, stack + stackSize,
              CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, arg, &pidfd);
  if (pid < 0 && errno == EINVAL) {
    // A system that predates pidfds from clone.
    pidfd = -1;
    pid = ::clone(childMain, stack + stackSize,
                  CLONE_VM | CLONE_VFORK | SIGCHLD, arg);
  }
  const int cloneError = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) {
    errno = cloneError;
    failSystem("cannot start " + programName(options));
  }
  Fd handle(pidfd);
  reportWrite.close();
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(reportRead.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw Trouble{{"cannot run " + programName(options), std::strerror(error)}};
  }
  if (!handle.open()) {
    handle = Fd(pidfdOpen(pid));
  }
  return {pid, std::move(handle)};
}

}  // namespace grading
