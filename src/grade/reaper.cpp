#include "grade/reaper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

// The walk below uses system calls alone, with buffers on the stack and no
// allocation, so that a signal handler can take it too.

namespace grading {

namespace {

// "/proc/PID/task" into `path`, as a handler can write it.
void taskPath(pid_t pid, char (&path)[48]) {
  char digits[16];
  int n = 0;
  for (auto v = static_cast<unsigned>(pid); n == 0 || v != 0; v /= 10) {
    digits[n++] = static_cast<char>('0' + v % 10);
  }
  constexpr char head[] = "/proc/";
  std::size_t at = 0;
  for (const char c : head) {
    if (c != '\0') {
      path[at++] = c;
    }
  }
  while (n > 0) {
    path[at++] = digits[--n];
  }
  for (const char c : "/task") {
    path[at++] = c;
  }
}

// The entries of a folder of /proc, as getdents64 gives them.
struct Entry {
  std::uint64_t inode;
  std::int64_t next;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Calls `each(pid)` for every child of every thread of `pid`, as
// /proc/PID/task/TID/children lists them.
template <class Each>
void forEachChild(pid_t pid, Each&& each) {
  char path[48];
  taskPath(pid, path);
  const int tasks = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) {
    return;
  }
  alignas(8) char entries[512];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, tasks, entries, sizeof entries);
    if (got <= 0) {
      break;
    }
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const Entry*>(entries + at);
      at += entry->length;
      if (entry->name[0] < '0' || entry->name[0] > '9') {
        continue;
      }
      char children[48];
      std::size_t n = 0;
      for (const char* c = entry->name; *c != '\0' && n < 32; ++c) {
        children[n++] = *c;
      }
      for (const char c : "/children") {
        children[n++] = c;
      }
      const int list = ::openat(tasks, children, O_RDONLY | O_CLOEXEC);
      if (list < 0) {
        continue;
      }
      // Space-separated numbers, read a block at a time.
      char block[256];
      pid_t child = 0;
      for (;;) {
        const ssize_t read = ::read(list, block, sizeof block);
        if (read <= 0) {
          break;
        }
        for (ssize_t i = 0; i < read; ++i) {
          if (block[i] >= '0' && block[i] <= '9') {
            child = child * 10 + (block[i] - '0');
          } else if (child != 0) {
            each(child);
            child = 0;
          }
        }
      }
      if (child != 0) {
        each(child);
      }
      ::close(list);
    }
  }
  ::close(tasks);
}

// Kills the process and every process below it, those below first, so
// that none is left to be taken in by a parent that lives on. Gives how
// many were signalled, the process itself not counted where it is `spared`.
std::uint64_t killTree(pid_t pid, pid_t spared, int depth) {
  std::uint64_t killed = 0;
  // A chain deeper than this is reached again on the next pass, once the
  // processes above it are gone.
  if (depth < 64) {
    forEachChild(pid, [&killed, spared, depth](pid_t child) {
      killed += killTree(child, spared, depth + 1);
    });
  }
  if (::kill(pid, SIGKILL) == 0 && pid != spared) {
    ++killed;
  }
  return killed;
}

// One pass over the tree: kills everything below this process, and waits
// for the children that are gone. Gives how many were signalled.
std::uint64_t killPass(pid_t spared) {
  std::uint64_t killed = 0;
  forEachChild(::getpid(), [&killed, spared](pid_t child) {
    killed += killTree(child, spared, 1);
  });
  return killed;
}

void reapChildren(pid_t spared) {
  forEachChild(::getpid(), [spared](pid_t child) {
    if (child != spared) {
      int status = 0;
      ::waitpid(child, &status, WNOHANG);
    }
  });
}

// The running case's folder, for the signal handler: set only while the
// handler cannot run it, as it is read there.
char scratchPath[4096];
volatile std::sig_atomic_t scratchKept = 0;

// Opens the folder `name` in `at` to read, giving it back to its owner
// first where its program took the rights away; -1 where it is none, or a
// link. It calls only what a signal handler may.
int openFolder(int at, const char* name) {
  const int path =
      ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (path < 0) {
    return -1;
  }
  char proc[32] = "/proc/self/fd/";
  char digits[12];
  int n = 0;
  for (int v = path; n == 0 || v > 0; v /= 10) {
    digits[n++] = static_cast<char>('0' + v % 10);
  }
  std::size_t end = 14;
  while (n > 0) {
    proc[end++] = digits[--n];
  }
  proc[end] = '\0';
  ::chmod(proc, S_IRWXU);
  const int dir = ::openat(path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(path);
  return dir;
}

// Removes what the open folder `dir` holds, with only the calls that a
// signal handler may make; a folder nested deeper than this is left.
void emptyFolder(int dir, int depth) {
  alignas(dirent64) char entries[4096];
  // Entries go while the folder is read: it is read again from its start
  // until a pass removes nothing more.
  for (bool removed = true; removed;) {
    removed = false;
    ::lseek(dir, 0, SEEK_SET);
    for (;;) {
      const ssize_t got = ::getdents64(dir, entries, sizeof entries);
      if (got <= 0) {
        break;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' &&
            (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
          continue;
        }
        if (::unlinkat(dir, name, 0) == 0) {
          removed = true;
          continue;
        }
        if (depth >= 64) {
          continue;
        }
        if (const int sub = openFolder(dir, name); sub >= 0) {
          emptyFolder(sub, depth + 1);
          ::close(sub);
        }
        removed = ::unlinkat(dir, name, AT_REMOVEDIR) == 0 || removed;
      }
    }
  }
}

extern "C" void endCaseAndDie(int sig) {
  const int saved = errno;
  endCase();
  errno = saved;
  // SA_RESETHAND has put the default action back: the signal, raised
  // again, ends this program as it would have without the handler.
  ::raise(sig);
}

// The fields of /proc/PID/stat that tell what the process uses.
struct Stat {
  double cpu = 0;
  std::uint64_t residentPages = 0;
};

bool readStat(pid_t pid, Stat& stat) {
  char path[48];
  taskPath(pid, path);
  // "/proc/PID/task" becomes "/proc/PID/stat".
  std::size_t end = 0;
  while (path[end] != '\0') {
    ++end;
  }
  constexpr char tail[] = "stat";
  for (std::size_t i = 0; i < 5; ++i) {
    path[end - 4 + i] = tail[i];
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char text[1024];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) {
    return false;
  }
  text[got] = '\0';
  // The name, in parentheses, may hold anything: the fields follow the
  // last ')'.
  const char* at = nullptr;
  for (ssize_t i = 0; i < got; ++i) {
    if (text[i] == ')') {
      at = text + i + 1;
    }
  }
  if (at == nullptr) {
    return false;
  }
  // The fields from the third, the state, on: utime and stime are the
  // 14th and 15th, rss the 24th.
  std::uint64_t field[25] = {};
  int index = 2;
  for (; *at != '\0' && index < 25; ++at) {
    if (*at == ' ') {
      ++index;
    } else if (*at >= '0' && *at <= '9') {
      field[index] = field[index] * 10 + static_cast<std::uint64_t>(*at - '0');
    }
  }
  static const long ticks = ::sysconf(_SC_CLK_TCK);
  stat.cpu = static_cast<double>(field[14] + field[15]) /
             static_cast<double>(ticks > 0 ? ticks : 100);
  stat.residentPages = field[24];
  return true;
}

void addUse(pid_t pid, pid_t spared, TreeUse& use, int depth) {
  Stat stat;
  if (pid != spared && readStat(pid, stat)) {
    use.cpu += stat.cpu;
    static const long page = ::sysconf(_SC_PAGESIZE);
    use.resident += stat.residentPages * static_cast<std::uint64_t>(page);
  }
  if (depth < 64) {
    forEachChild(pid, [&use, spared, depth](pid_t child) {
      addUse(child, spared, use, depth + 1);
    });
  }
}

}  // namespace

void endCase() {
  killPass(0);
  if (scratchKept != 0) {
    if (const int dir = openFolder(AT_FDCWD, scratchPath); dir >= 0) {
      emptyFolder(dir, 1);
      ::close(dir);
    }
    ::rmdir(scratchPath);
  }
}

void removeOnSignal(const char* path) {
  scratchKept = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::size_t size = 0;
  while (path != nullptr && size < sizeof scratchPath && path[size] != '\0') {
    ++size;
  }
  if (path == nullptr || size == sizeof scratchPath) {
    return;
  }
  std::memcpy(scratchPath, path, size + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  scratchKept = 1;
}

void installHandlers() {
  struct sigaction action {};
  action.sa_handler = endCaseAndDie;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    ::sigaction(sig, &action, nullptr);
  }
  // A pipe whose reader is gone is an error to handle, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  // Grandchildren whose parent dies become this program's children, so
  // that they can be found, ended and waited for.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

TreeUse treeUse(pid_t spared) {
  TreeUse use;
  forEachChild(::getpid(),
               [&use, spared](pid_t child) { addUse(child, spared, use, 1); });
  return use;
}

bool endTree(pid_t program, double seconds) {
  const auto until =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds));
  for (;;) {
    const std::uint64_t killed = killPass(program);
    reapChildren(program);
    if (killed == 0) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace grading
