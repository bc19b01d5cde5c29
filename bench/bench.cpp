// Benchmark of hashprobe against the cost of copying its own output.
//
// For each workload it runs the program with a generated input, then `cat`
// copying the program's output into a second file in the same folder: the
// floor that no program writing those bytes can beat by much. The two runs
// alternate, and each figure is the median over the runs. Peak memory is the
// program's largest resident set; write calls are the write system calls the
// kernel counted for it.
//
// Two more rows: the largest table, 2147483647 slots, whose 13 GB of output
// go to /dev/null under an address-space limit of 8 GiB, so it shows the
// memory alone; and --check reading back the sparse workload's output,
// against the cost of producing it.
//
// A second table gives the cost of --check on transcripts with known
// mistakes, made by the program itself with --mistakes, against producing
// the plain transcript; and the check's peak memory on a large table.
//
// With --against OLD, a third table runs OLD, an earlier build of the
// program, beside PROGRAM on every workload, to a file and to /dev/null,
// and gives the cpu time of OLD over PROGRAM's, the write calls of each,
// and whether the two wrote the same bytes.
//
// A fourth table times --grade on a correct learner's program, built with
// the benchmark, against that program run on the same cases by itself.
//
// Usage: hashprobe_bench PROGRAM [RUNS [FOLDER]] [--against OLD]
//                        [--grade-only | --long-step-only | --one-word-only |
//                         --check-only]
//
// With --grade-only it gives the fourth table alone; with --long-step-only,
// the check of one long step alone; with --check-only, the check's costs
// alone.
//
// The outputs go to FOLDER, by default bench-work in the current directory;
// it is made for the run and removed after it. The two largest tables run at
// most 3 times.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A correct learner's program, built beside the benchmark.
const std::string correct = HASHPROBE_CORRECT;

struct Workload {
  std::string name;
  std::string input;
  int expectedStatus;
  bool large = false;    // runs at most 3 times
  bool discard = false;  // output to /dev/null, under the address-space cap
};

// The cap of the workload that goes to /dev/null.
constexpr rlim_t addressSpace = rlim_t{8} << 30;

struct Sample {
  double cpu = 0;   // user + system seconds
  double wall = 0;  // seconds
  long peakKiB = 0;
  long writes = -1;  // write system calls; -1 if the kernel does not say
};

[[noreturn]] void quit(const std::string& problem) {
  std::cerr << "hashprobe_bench: " << problem << '\n';
  std::exit(1);
}

// Distinct pseudo-words of 3 to 12 lower-case letters, from a fixed seed.
std::vector<std::string> words(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::set<std::string> seen;
  std::vector<std::string> result;
  while (result.size() < count) {
    std::string word(3 + random() % 10, 'a');
    for (auto& c : word) {
      c = static_cast<char>('a' + random() % 26);
    }
    if (seen.insert(word).second) {
      result.push_back(word);
    }
  }
  return result;
}

std::string input(long size, const std::vector<std::string>& keys) {
  std::string text = std::to_string(size) + '\n';
  for (const auto& key : keys) {
    text += key + '\n';
  }
  return text;
}

// Starts argv with stdin from `in` and stdout into `out`, or into the
// descriptor `outFd` when that is not -1; stderr goes to /dev/null.
pid_t spawn(std::vector<std::string> args, const fs::path& in,
            const fs::path& out, int outFd, bool capped) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = open(in.c_str(), O_RDONLY);
    const int o = outFd >= 0
                      ? outFd
                      : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_WRONLY);
    if (i < 0 || o < 0 || null < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 ||
        dup2(null, 2) < 0) {
      _exit(127);
    }
    if (capped) {
      const rlimit limit = {addressSpace, addressSpace};
      setrlimit(RLIMIT_AS, &limit);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    quit("cannot run " + args[0]);
  }
  return pid;
}

void expect(const std::string& program, int status, int expectedStatus) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expectedStatus) {
    quit(program + " ended with status " + std::to_string(status) +
         ", expected exit " + std::to_string(expectedStatus));
  }
}

// The write system calls of a process that has ended and not been reaped,
// as the kernel counts them; -1 if it does not.
long writeCalls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long value = 0;
  while (io >> key >> value) {
    if (key == "syscw:") {
      return value;
    }
  }
  return -1;
}

// Runs argv with stdin from `in` and stdout into `out`, and measures it.
Sample measure(std::vector<std::string> args, const fs::path& in,
               const fs::path& out, int expectedStatus, bool capped = false) {
  // A fresh file each time: truncating last run's output would charge the
  // freeing of its pages to the run being measured.
  std::error_code ignored;
  if (out != "/dev/null") {
    fs::remove(out, ignored);
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn(args, in, out, -1, capped);
  // Wait for the end without reaping, to read the counts while they last.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    quit("cannot wait for " + args[0]);
  }
  const long writes = writeCalls(pid);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    quit("cannot wait for " + args[0]);
  }
  const auto stop = std::chrono::steady_clock::now();
  expect(args[0], status, expectedStatus);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime),
          std::chrono::duration<double>(stop - start).count(), usage.ru_maxrss,
          writes};
}

Sample median(std::vector<Sample> samples) {
  const auto mid = samples.size() / 2;
  Sample m;
  const auto pick = [&](auto field) {
    std::sort(
        samples.begin(), samples.end(),
        [&](const Sample& a, const Sample& b) { return a.*field < b.*field; });
    return samples[mid].*field;
  };
  m.cpu = pick(&Sample::cpu);
  m.wall = pick(&Sample::wall);
  m.peakKiB = pick(&Sample::peakKiB);
  m.writes = pick(&Sample::writes);
  return m;
}

// Fills `buffer` from fd up to its end; how many bytes came before the end
// of the stream.
std::size_t readFull(int fd, std::vector<char>& buffer) {
  std::size_t have = 0;
  while (have < buffer.size()) {
    const ssize_t got = read(fd, buffer.data() + have, buffer.size() - have);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    have += static_cast<std::size_t>(got);
  }
  return have;
}

// Changes the first byte of the last `word` in the file, a word and its
// separator, to another letter; false where the file holds none.
bool changeLastWord(const fs::path& file, const std::string& word) {
  const int fd = open(file.c_str(), O_RDWR);
  if (fd < 0) {
    return false;
  }
  const auto size = static_cast<std::uint64_t>(fs::file_size(file));
  std::vector<char> block(1 << 20);
  bool changed = false;
  // Backwards a block at a time, each overlapping the next by a word.
  for (std::uint64_t end = size; end > 0 && !changed;) {
    const std::uint64_t begin = end > block.size() ? end - block.size() : 0;
    const auto got =
        pread(fd, block.data(), end - begin, static_cast<off_t>(begin));
    if (got <= 0) {
      break;
    }
    const std::string_view seen(block.data(), static_cast<std::size_t>(got));
    const std::size_t at = seen.rfind(word);
    if (at != seen.npos) {
      const char other = word[0] == 'z' ? 'y' : static_cast<char>(word[0] + 1);
      changed = pwrite(fd, &other, 1, static_cast<off_t>(begin + at)) == 1;
      break;
    }
    end = begin == 0 ? 0 : begin + word.size();
  }
  close(fd);
  return changed;
}

// How many bytes the program writes for `in`, counted through a pipe, so
// that even the largest table's output needs no disk.
double outputBytes(const std::string& program, const fs::path& in,
                   bool capped) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    quit("cannot make a pipe");
  }
  const pid_t pid = spawn({program}, in, {}, ends[1], capped);
  close(ends[1]);
  std::vector<char> buffer(1 << 20);
  double bytes = 0;
  for (std::size_t got = 0; (got = readFull(ends[0], buffer)) > 0;) {
    bytes += static_cast<double>(got);
  }
  close(ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return bytes;
}

// The floor of writing the output of a table with a few words from memory:
// as many bytes, written with writev from one shared mebibyte of blank
// separators, 1024 of them a call. Run as `hashprobe_bench --writev-floor
// BYTES`, so that its time and memory are measured as a program's are.
int writevFloor(double bytes) {
  constexpr std::size_t block = std::size_t{1} << 20;
  static char blank[block];
  for (std::size_t i = 0; i < block; i += 2) {
    blank[i] = ',';
    blank[i + 1] = ' ';
  }
  std::vector<iovec> vector(1024, iovec{blank, block});
  auto left = static_cast<std::uint64_t>(bytes);
  while (left > 0) {
    std::size_t count = 0;
    std::uint64_t asked = 0;
    for (; count < vector.size() && asked < left; ++count) {
      vector[count].iov_len = static_cast<std::size_t>(
          std::min<std::uint64_t>(block, left - asked));
      asked += vector[count].iov_len;
    }
    const ssize_t wrote = writev(1, vector.data(), static_cast<int>(count));
    if (wrote <= 0) {
      return 1;
    }
    left -= static_cast<std::uint64_t>(wrote);
  }
  return 0;
}

// Whether two programs write the same bytes for `in` and end with the same
// status: both run at once, each into a pipe, and the two streams are
// compared as they come, so even the largest table needs no disk.
bool sameOutput(const std::string& one, const std::string& other,
                std::vector<std::string> tail, const fs::path& in,
                bool capped) {
  int a[2];
  int b[2];
  if (pipe2(a, O_CLOEXEC) != 0 || pipe2(b, O_CLOEXEC) != 0) {
    quit("cannot make a pipe");
  }
  std::vector<std::string> argsA = {one};
  std::vector<std::string> argsB = {other};
  argsA.insert(argsA.end(), tail.begin(), tail.end());
  argsB.insert(argsB.end(), tail.begin(), tail.end());
  const pid_t pa = spawn(argsA, in, {}, a[1], capped);
  const pid_t pb = spawn(argsB, in, {}, b[1], capped);
  close(a[1]);
  close(b[1]);
  std::vector<char> ba(1 << 16);
  std::vector<char> bb(1 << 16);
  bool same = true;
  for (;;) {
    const std::size_t na = readFull(a[0], ba);
    const std::size_t nb = readFull(b[0], bb);
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) {
      same = false;
    }
    if (na < ba.size() || nb < bb.size()) {
      // One has ended: drain the other, so that it can end too.
      while (readFull(a[0], ba) > 0) {
        same = false;
      }
      while (readFull(b[0], bb) > 0) {
        same = false;
      }
      break;
    }
  }
  close(a[0]);
  close(b[0]);
  int sa = 0;
  int sb = 0;
  if (waitpid(pa, &sa, 0) != pa || waitpid(pb, &sb, 0) != pb) {
    quit("cannot wait for " + one);
  }
  return same && sa == sb;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double mb(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

std::string count(long writes) {
  return writes < 0 ? "-" : std::to_string(writes);
}

// The tags of each transcript with known mistakes, one mistake more a row,
// each showing at a step of its own; then three where two show at one step.
// Each is seen on both workloads. (double-load-factor is not: on a table of
// a power of two slots a float and a double quotient print alike.)
const std::vector<std::string> mistakeRows = {
    "",
    "separators",
    "separators,trailing-space",
    "separators,trailing-space,crlf",
    "separators,trailing-space,probe-from-zero",
};

std::vector<std::string> split(const std::string& tags) {
  std::vector<std::string> result;
  std::stringstream in(tags);
  std::string tag;
  while (std::getline(in, tag, ',')) {
    result.push_back(tag);
  }
  return result;
}

// Whether the check's report names these mistakes, and no other difference.
bool namesAll(const std::string& report, const std::vector<std::string>& tags) {
  const std::string summary = std::to_string(tags.size()) +
                              (tags.size() == 1 ? " mistake: " : " mistakes: ");
  if (report.find(summary) == std::string::npos ||
      report.find("byte for byte") == std::string::npos) {
    return false;
  }
  return std::all_of(tags.begin(), tags.end(), [&](const std::string& t) {
    return report.find("[" + t + "]") != std::string::npos;
  });
}

}  // namespace

// --grade on a correct program, against running that program on the same
// cases itself: the built-in suite, and the sparse workload as one case.
// One long step: a transcript cut in the middle of the listing of a long
// word, where every variant of the search takes the step again, against
// producing the whole transcript; and the check of the whole.
void longStepTable(const std::string& program, const fs::path& dir, int runs) {
  std::printf(
      "\n--check of a transcript cut in the middle of one long step, against "
      "producing it\n\n");
  std::printf("%-24s %9s %9s %9s %7s %7s\n", "step", "check", "agrees",
              "produce", "ratio", "agreed");
  const std::vector<std::pair<std::string, std::string>> longSteps = {
      {"a 4 MB word", "10\n" + std::string(4000000, 'a') + "\n"},
      {"20 MB of blanks, a word",
       "10\n" + std::string(std::size_t{20} * 1000 * 1000, ' ') + "cat\n"},
  };
  for (const auto& [name, text] : longSteps) {
    const fs::path in = dir / "long.in";
    const fs::path plain = dir / "long.out";
    const fs::path cut = dir / "long.cut";
    std::ofstream(in, std::ios::binary) << text;
    measure({program}, in, plain, 0);
    const std::string whole = slurp(plain);
    const std::size_t loadFactor = whole.rfind("Table load factor");
    const std::size_t listing = whole.rfind('\n', loadFactor - 2) + 1;
    std::ofstream(cut, std::ios::binary)
        << whole.substr(0, listing + (loadFactor - listing) / 2);
    std::vector<Sample> produce, checks, agreeing;
    for (int r = 0; r < std::min(runs, 3); ++r) {
      produce.push_back(measure({program}, in, plain, 0));
      checks.push_back(measure({program, "--check", in.string(), cut.string()},
                               "/dev/null", "/dev/null", 1));
      agreeing.push_back(
          measure({program, "--check", in.string(), plain.string()},
                  "/dev/null", "/dev/null", 0));
    }
    const Sample p = median(produce);
    const Sample c = median(checks);
    const Sample a = median(agreeing);
    std::printf("%-24s %8.3fs %8.3fs %8.3fs %7.1f %7.1f\n", name.c_str(), c.cpu,
                a.cpu, p.cpu, c.cpu / p.cpu, c.cpu / a.cpu);
    fs::remove(cut);
    fs::remove(plain);
    fs::remove(in);
  }
  std::printf(
      "\nratio: cpu of the check of the cut transcript over cpu of producing "
      "the whole; agreed: over cpu of the check of the whole\n");
}

const Workload& named(const std::vector<Workload>& workloads,
                      const std::string& name) {
  return *std::find_if(workloads.begin(), workloads.end(),
                       [&](const Workload& w) { return w.name == name; });
}

// How many times a workload runs: the largest at most 3.
int runsOf(const Workload& w, int runs) {
  return w.large ? std::min(runs, 3) : runs;
}

// The check's costs: --check of transcripts made with --mistakes, against
// producing the plain transcript; a row is marked where its report does not
// name exactly the mistakes of its transcript.
void checkTable(const std::string& program, const fs::path& dir, int runs,
                const std::vector<Workload>& workloads) {
  const auto find = [&](const std::string& name) -> const Workload& {
    return named(workloads, name);
  };
  const auto times = [&](const Workload& w) { return runsOf(w, runs); };
  // The check's cost with 0 to 3 mistakes in the transcript, on the sparse
  // and the fill workload, against producing the plain transcript into a
  // file; and its memory on a large table with one mistake. Each
  // transcript with mistakes is made once, by the program with --mistakes.
  std::printf(
      "\n--check INPUT TRANSCRIPT, TRANSCRIPT made with --mistakes TAGS, "
      "against producing the plain transcript into a file\n\n");
  std::printf("%-8s %-45s %10s %9s %9s %7s %7s %10s %10s\n", "", "mistakes",
              "transcript", "check", "produce", "ratio", "at most",
              "check peak", "plain peak");
  struct CheckRow {
    std::string base;
    std::vector<std::string> tagRows;
  };
  // The large table with its first word again, which collides with it:
  // every mistake of the rows shows there.
  std::vector<std::string> colliding = words(3, 3);
  colliding.push_back(colliding.front());
  const Workload collide{"collide", input(10000000, colliding), 0, true};
  const std::vector<CheckRow> checkRows = {
      {"sparse", mistakeRows},
      {"fill", mistakeRows},
      {"collide", mistakeRows},
  };
  bool allNamed = true;
  for (const auto& c : checkRows) {
    const Workload& w = c.base == collide.name ? collide : find(c.base);
    const fs::path in = dir / (w.name + ".in");
    const fs::path plain = dir / (w.name + ".out");
    const fs::path report = dir / (w.name + ".report");
    std::ofstream(in, std::ios::binary) << w.input;
    std::vector<fs::path> transcripts;
    for (std::size_t k = 0; k < c.tagRows.size(); ++k) {
      const fs::path t = dir / (w.name + ".m" + std::to_string(k));
      if (c.tagRows[k].empty()) {
        measure({program}, in, t, w.expectedStatus);
      } else {
        measure({program, "--mistakes", c.tagRows[k]}, in, t, w.expectedStatus);
      }
      transcripts.push_back(t);
    }
    std::vector<Sample> produce;
    std::vector<std::vector<Sample>> checks(c.tagRows.size());
    std::vector<bool> named(c.tagRows.size(), true);
    for (int r = 0; r < times(w); ++r) {
      produce.push_back(measure({program}, in, plain, w.expectedStatus));
      for (std::size_t k = 0; k < c.tagRows.size(); ++k) {
        const bool agrees = c.tagRows[k].empty();
        checks[k].push_back(
            measure({program, "--check", in.string(), transcripts[k].string()},
                    "/dev/null", report, agrees ? 0 : 1));
        if (!agrees && r == 0) {
          named[k] = namesAll(slurp(report), split(c.tagRows[k]));
        }
      }
    }
    const Sample p = median(produce);
    for (std::size_t k = 0; k < c.tagRows.size(); ++k) {
      const Sample s = median(checks[k]);
      const std::size_t mistakes = split(c.tagRows[k]).size();
      const std::string tags =
          c.tagRows[k].empty() ? "none" : c.tagRows[k] + (named[k] ? "" : " !");
      allNamed = allNamed && named[k];
      std::printf(
          "%-8s %-45s %8.1fMB %8.3fs %8.3fs %7.2f %7zu %8.1fMB %8.1fMB\n",
          w.name.c_str(), tags.c_str(),
          static_cast<double>(fs::file_size(transcripts[k])) / 1e6, s.cpu,
          p.cpu, s.cpu / p.cpu, mistakes == 0 ? 2 : mistakes + 2, mb(s.peakKiB),
          mb(p.peakKiB));
    }
    for (const auto& t : transcripts) {
      fs::remove(t);
    }
    fs::remove(plain);
    fs::remove(report);
    fs::remove(in);
  }
  std::printf(
      "\nratio: cpu of the check over cpu of producing the plain transcript; "
      "at most: the aim, k + 2 for k mistakes, 2 for none\ncollide: 3 words "
      "and the first again into 10,000,000 slots\n");
  if (!allNamed) {
    std::printf(
        "!: the check's report did not name exactly these mistakes as "
        "explaining the whole transcript\n");
  }
}

// A transcript whose last listing differs from the plain one in a single
// word, which no mistake explains: the check's peak against the plain
// dialogue's, on a large table and on one of 2^28 slots.
void oneWordTable(const std::string& program, const fs::path& dir, int runs) {
  std::printf(
      "\n--check of a transcript with one word changed in its last listing, "
      "against producing the plain one\n\n");
  std::printf("%-10s %10s %9s %9s %10s %10s %7s %8s\n", "slots", "transcript",
              "check", "produce", "check peak", "plain peak", "ratio",
              "at most");
  for (const long size : {10000000L, 268435456L}) {
    const std::vector<std::string> keys = words(3, 3);
    const fs::path in = dir / "differing.in";
    const fs::path plain = dir / "differing.out";
    const fs::path mine = dir / "differing.mine";
    std::ofstream(in, std::ios::binary) << input(size, keys);
    measure({program}, in, plain, 0);
    const double bytes = static_cast<double>(fs::file_size(plain));
    if (static_cast<double>(fs::space(dir).available) < 1.5 * bytes) {
      std::printf("%-10ld left out: it needs %.1f GB free in %s\n", size,
                  1.5 * bytes / 1e9, dir.c_str());
      fs::remove(plain);
      fs::remove(in);
      continue;
    }
    // Written as a program writes it, not copied: how the kernel caches a
    // file, and so what a mapping of it costs, follows how it was written.
    measure({program}, in, mine, 0);
    if (!changeLastWord(mine, keys.back() + ", ")) {
      quit("cannot find the last word in " + mine.string());
    }
    std::vector<Sample> produce, checks;
    for (int r = 0; r < std::min(runs, 3); ++r) {
      produce.push_back(measure({program}, in, plain, 0));
      checks.push_back(measure({program, "--check", in.string(), mine.string()},
                               "/dev/null", "/dev/null", 1));
    }
    const Sample p = median(produce);
    const Sample c = median(checks);
    std::printf("%-10ld %8.1fMB %8.3fs %8.3fs %8.1fMB %8.1fMB %7.2f %8s\n",
                size, bytes / 1e6, c.cpu, p.cpu, mb(c.peakKiB), mb(p.peakKiB),
                static_cast<double>(c.peakKiB) / static_cast<double>(p.peakKiB),
                "2");
    fs::remove(mine);
    fs::remove(plain);
    fs::remove(in);
  }
  std::printf("\nratio: the check's peak memory over the plain dialogue's\n");
}

void gradeTable(const std::string& program, const fs::path& dir, int runs,
                const std::string& sparseInput) {
  std::printf(
      "\n--grade on a correct program (%s), against running it on the same "
      "cases itself, each case from its input file into a file\n\n",
      fs::path(correct).filename().c_str());
  std::printf("%-12s %6s %10s %9s %9s %9s %9s %9s %9s %8s %9s\n", "", "cases",
              "output", "grade cpu", "own cpu", "cpu ratio", "grade wall",
              "own wall", "wall ratio", "grade pk", "wall/case");
  struct Suite {
    std::string name;
    std::vector<std::pair<std::string, std::string>> cases;  // name, input
  };
  std::vector<Suite> suites;
  {
    const fs::path builtIn = dir / "built-in";
    const pid_t pid = spawn({program, "--write-cases", builtIn.string()},
                            "/dev/null", "/dev/null", -1, false);
    int status = 0;
    waitpid(pid, &status, 0);
    expect(program, status, 0);
    Suite suite{"built-in", {}};
    std::set<fs::path> files;
    for (const auto& entry : fs::directory_iterator(builtIn)) {
      if (entry.path().extension() == ".in") {
        files.insert(entry.path());
      }
    }
    for (const fs::path& f : files) {
      suite.cases.emplace_back(f.stem().string(), slurp(f));
    }
    fs::remove_all(builtIn);
    suites.push_back(std::move(suite));
    suites.push_back({"sparse", {{"sparse", sparseInput}}});
    // Many small cases: the cost of a case must not grow with their
    // number.
    for (const int count : {500, 2000, 10000}) {
      Suite small{"small-" + std::to_string(count), {}};
      for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "c%05d", i);
        small.cases.emplace_back(name, "10\ncat\nact\n");
      }
      suites.push_back(std::move(small));
    }
  }
  for (const Suite& suite : suites) {
    const fs::path cases = dir / ("grade-" + suite.name);
    fs::create_directories(cases);
    for (const auto& [name, text] : suite.cases) {
      std::ofstream(cases / (name + ".in"), std::ios::binary) << text;
    }
    const fs::path report = dir / "grade.report";
    const fs::path out = dir / "grade.out";
    std::vector<Sample> grades;
    std::vector<Sample> owns;
    double bytes = 0;
    const int n = suite.name == "sparse"             ? std::min(runs, 3)
                  : suite.name.starts_with("small-") ? 1
                                                     : runs;
    for (int r = 0; r < n; ++r) {
      grades.push_back(measure({program, "--grade", "--timeout", "3600",
                                "--cases", cases.string(), correct},
                               "/dev/null", report, 0));
      Sample own;
      bytes = 0;
      for (const auto& c : suite.cases) {
        const fs::path in = cases / (c.first + ".in");
        // The correct program ends at a refused size with status 1, and at
        // the probe limit.
        const Sample s = [&] {
          const pid_t pid = spawn({correct}, in, out, -1, false);
          int status = 0;
          rusage usage{};
          const auto start = std::chrono::steady_clock::now();
          wait4(pid, &status, 0, &usage);
          const auto stop = std::chrono::steady_clock::now();
          const auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) +
                   static_cast<double>(t.tv_usec) / 1e6;
          };
          return Sample{seconds(usage.ru_utime) + seconds(usage.ru_stime),
                        std::chrono::duration<double>(stop - start).count(),
                        usage.ru_maxrss, -1};
        }();
        bytes += static_cast<double>(fs::file_size(out));
        own.cpu += s.cpu;
        own.wall += s.wall;
        own.peakKiB = std::max(own.peakKiB, s.peakKiB);
      }
      owns.push_back(own);
    }
    const Sample g = median(grades);
    const Sample o = median(owns);
    std::printf(
        "%-12s %6zu %8.1fMB %8.3fs %8.3fs %9.2f %9.3fs %8.3fs %9.2f "
        "%6.1fMB %7.2fms\n",
        suite.name.c_str(), suite.cases.size(), bytes / 1e6, g.cpu, o.cpu,
        g.cpu / o.cpu, g.wall, o.wall, g.wall / o.wall, mb(g.peakKiB),
        g.wall * 1000 / static_cast<double>(suite.cases.size()));
    fs::remove_all(cases);
    fs::remove(report);
    fs::remove(out);
  }
  std::printf(
      "\ngrade cpu: hashprobe --grade and the program it runs, together; own "
      "cpu: the program alone, summed over the cases;\ngrade pk: the peak "
      "memory of --grade or of the program, the larger; wall/case: grade "
      "wall over the cases\n");
}

int main(int argc, char* argv[]) {
  if (argc == 3 && std::string(argv[1]) == "--writev-floor") {
    return writevFloor(std::atof(argv[2]));
  }
  std::vector<std::string> positional;
  std::optional<std::string> against;
  bool gradeOnly = false;
  bool longStepOnly = false;
  bool oneWordOnly = false;
  bool checkOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--against" && i + 1 < argc) {
      against = fs::absolute(argv[++i]);
    } else if (arg == "--grade-only") {
      gradeOnly = true;
    } else if (arg == "--long-step-only") {
      longStepOnly = true;
    } else if (arg == "--one-word-only") {
      oneWordOnly = true;
    } else if (arg == "--check-only") {
      checkOnly = true;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 3) {
    std::cerr << "usage: hashprobe_bench PROGRAM [RUNS [FOLDER]] "
                 "[--against OLD] [--grade-only | --long-step-only | "
                 "--one-word-only | --check-only]\n";
    return 2;
  }
  const std::string program = fs::absolute(positional[0]);
  const int runs = positional.size() >= 2
                       ? std::max(3, std::atoi(positional[1].c_str()))
                       : 5;
  const fs::path dir =
      fs::absolute(positional.size() == 3 ? positional[2] : "bench-work");
  fs::create_directories(dir);

  const std::vector<Workload> workloads = {
      {"sparse", input(65536, words(3000, 1)), 0},
      {"fill", input(8192, words(8192, 2)), 0},
      {"limit", input(1, {"first", "second"}), 1},
      {"large", input(10000000, words(3, 3)), 0},
      {"huge", input(100000000, words(3, 3)), 0, true},
      {"largest", input(2147483647, words(3, 3)), 0, true, true},
  };
  const auto find = [&](const std::string& name) -> const Workload& {
    return named(workloads, name);
  };
  const auto times = [&](const Workload& w) { return runsOf(w, runs); };

  std::printf("median of %d alternating runs; cpu = user + system\n", runs);
  if (gradeOnly) {
    gradeTable(program, dir, runs, find("sparse").input);
    fs::remove(dir);
    return 0;
  }
  if (longStepOnly) {
    longStepTable(program, dir, runs);
    fs::remove(dir);
    return 0;
  }
  if (oneWordOnly) {
    oneWordTable(program, dir, runs);
    fs::remove(dir);
    return 0;
  }
  if (checkOnly) {
    checkTable(program, dir, runs, workloads);
    fs::remove(dir);
    return 0;
  }
  std::printf("\n");
  std::printf("%-8s %12s %9s %9s %10s %9s %9s %10s %10s %8s\n", "", "output",
              "cpu", "wall", "peak", "cat cpu", "cat wall", "cpu ratio",
              "wall ratio", "writes");
  const auto row = [](const std::string& name, double bytes, const Sample& p,
                      const Sample* c) {
    std::printf("%-8s %10.1fMB %8.3fs %8.3fs %8.1fMB", name.c_str(),
                bytes / 1e6, p.cpu, p.wall, mb(p.peakKiB));
    if (c != nullptr) {
      std::printf(" %8.3fs %8.3fs %10.2f %10.2f", c->cpu, c->wall,
                  p.cpu / c->cpu, p.wall / c->wall);
    } else {
      std::printf(" %9s %9s %10s %10s", "", "", "", "");
    }
    std::printf(" %8s\n", count(p.writes).c_str());
  };
  for (const auto& w : workloads) {
    const fs::path in = dir / (w.name + ".in");
    const fs::path out =
        w.discard ? fs::path("/dev/null") : dir / (w.name + ".out");
    const fs::path copy = dir / (w.name + ".copy");
    std::ofstream(in, std::ios::binary) << w.input;
    std::vector<Sample> own, floor, checks;
    for (int r = 0; r < times(w); ++r) {
      own.push_back(measure({program}, in, out, w.expectedStatus, w.discard));
      if (!w.discard) {
        floor.push_back(measure({"/bin/cat"}, out, copy, 0));
      }
      if (w.name == "sparse") {
        checks.push_back(
            measure({program, "--check", in.string(), out.string()},
                    "/dev/null", "/dev/null", 0));
      }
    }
    const Sample p = median(own);
    if (w.discard) {
      // Three listings of 2M + 1 bytes each, and a few lines.
      row(w.name, 3.0 * (2.0 * 2147483647.0 + 1.0), p, nullptr);
    } else {
      const Sample c = median(floor);
      const auto bytes = static_cast<double>(fs::file_size(out));
      row(w.name, bytes, p, &c);
      if (!checks.empty()) {
        // The check against producing the same bytes: the "cat" columns
        // hold the program's own run.
        row("check", bytes, median(checks), &p);
      }
      fs::remove(out);
      fs::remove(copy);
    }
    fs::remove(in);
  }
  std::printf(
      "\ncheck: --check reading the sparse output back; its ratios are to "
      "producing it\nlargest: 13 GB of output to /dev/null under an "
      "address-space limit of 8 GiB\nwrites: write system calls of the "
      "program's median run\n");

  // The large tables against writing as many bytes from memory, to
  // /dev/null; the largest into a file too, against cat, where the folder
  // has the room.
  std::printf(
      "\nto /dev/null, against writev of as many bytes from one shared "
      "mebibyte (the floor)\n\n");
  std::printf("%-8s %12s %9s %9s %9s %10s %10s %8s %10s %8s\n", "", "output",
              "cpu", "floor cpu", "ratio", "at most", "peak", "at most",
              "floor peak", "writes");
  const std::string self = fs::canonical("/proc/self/exe");
  for (const std::string name : {"huge", "largest"}) {
    const Workload& w = find(name);
    const fs::path in = dir / (w.name + ".in");
    std::ofstream(in, std::ios::binary) << w.input;
    const double bytes = outputBytes(program, in, w.discard);
    char asText[32];
    std::snprintf(asText, sizeof asText, "%.0f", bytes);
    std::vector<Sample> own, floor;
    for (int r = 0; r < times(w); ++r) {
      own.push_back(
          measure({program}, in, "/dev/null", w.expectedStatus, w.discard));
      floor.push_back(measure({self, "--writev-floor", asText}, "/dev/null",
                              "/dev/null", 0));
    }
    const Sample p = median(own);
    const Sample f = median(floor);
    const double mostMiB = w.name == "huge" ? 8 : 32;
    std::printf(
        "%-8s %10.1fMB %8.4fs %8.4fs %9.2f %10s %8.1fMB %6.0fMB %8.1fMB %8s\n",
        w.name.c_str(), bytes / 1e6, p.cpu, f.cpu, p.cpu / f.cpu,
        w.name == "largest" ? "1.5" : "", mb(p.peakKiB), mostMiB, mb(f.peakKiB),
        count(p.writes).c_str());
    if (w.name == "largest") {
      const fs::space_info room = fs::space(dir);
      if (static_cast<double>(room.available) < 2.5 * bytes) {
        std::printf(
            "largest into a file: left out, it needs %.1f GB free in %s\n",
            2.5 * bytes / 1e9, dir.c_str());
      } else {
        const fs::path out = dir / "largest.out";
        const fs::path copy = dir / "largest.copy";
        std::vector<Sample> toFile, copied;
        for (int r = 0; r < times(w); ++r) {
          toFile.push_back(measure({program}, in, out, w.expectedStatus, true));
          copied.push_back(measure({"/bin/cat"}, out, copy, 0));
          fs::remove(copy);
        }
        const Sample p = median(toFile);
        const Sample c = median(copied);
        std::printf(
            "largest into a file: %.3fs of cpu, cat %.3fs: %.2f, at most 1; "
            "wall %.3fs against %.3fs\n",
            p.cpu, c.cpu, p.cpu / c.cpu, p.wall, c.wall);
        fs::remove(out);
      }
    }
    fs::remove(in);
  }

  // --explain=html draws the same 3000 words into 100 times the slots.
  std::printf("\n--explain=html of the same 3000 words, into a file\n\n");
  std::printf("%-8s %10s %9s %9s %10s\n", "slots", "page", "cpu", "peak",
              "ratio");
  double pageCpu = 0;
  for (const long size : {100000L, 10000000L}) {
    const fs::path in = dir / "page.in";
    const fs::path out = dir / "page.html";
    std::ofstream(in, std::ios::binary) << input(size, words(3000, 1));
    std::vector<Sample> pages;
    pages.reserve(static_cast<std::size_t>(runs));
    for (int r = 0; r < runs; ++r) {
      pages.push_back(measure({program, "--explain=html"}, in, out, 0));
    }
    const Sample p = median(pages);
    if (pageCpu == 0) {
      pageCpu = p.cpu;
    }
    std::printf("%-8ld %8.1fMB %8.3fs %7.1fMB %10.2f%s\n", size,
                static_cast<double>(fs::file_size(out)) / 1e6, p.cpu,
                mb(p.peakKiB), p.cpu / pageCpu,
                size == 100000L ? "" : ", at most 3");
    fs::remove(out);
    fs::remove(in);
  }

  checkTable(program, dir, runs, workloads);

  oneWordTable(program, dir, runs);

  longStepTable(program, dir, runs);

  gradeTable(program, dir, runs, find("sparse").input);

  if (!against) {
    fs::remove(dir);
    return 0;
  }

  // OLD beside PROGRAM: the two alternate, each run to a file and to
  // /dev/null, and the order within a round swaps from round to round.
  std::printf(
      "\nagainst %s: cpu of OLD over cpu of PROGRAM, median of %d "
      "alternating runs (3 for huge and largest)\n\n",
      against->c_str(), runs);
  std::printf("%-8s | %8s %8s %7s | %8s %8s %7s | %9s %9s | %9s %9s | %s\n", "",
              "old", "new", "old/new", "old", "new", "old/new", "old", "new",
              "old peak", "new peak", "same");
  std::printf("%-8s | %-25s | %-25s | %-19s |\n", "", "to a file",
              "to /dev/null", "write calls");
  bool allSame = true;
  const auto compared = [&](const std::string& name, const Workload& w,
                            const std::vector<std::string>& tail, bool toFile) {
    const fs::path in = dir / (w.name + ".in");
    const fs::path out = dir / (name + ".out");
    std::vector<Sample> oldFile, newFile, oldNull, newNull;
    std::vector<std::string> oldArgs = {*against};
    std::vector<std::string> newArgs = {program};
    oldArgs.insert(oldArgs.end(), tail.begin(), tail.end());
    newArgs.insert(newArgs.end(), tail.begin(), tail.end());
    const bool capped = w.discard;
    for (int r = 0; r < times(w); ++r) {
      const auto round = [&](bool oldFirst) {
        for (int i = 0; i < 2; ++i) {
          const bool isOld = (i == 0) == oldFirst;
          const auto& args = isOld ? oldArgs : newArgs;
          if (toFile) {
            (isOld ? oldFile : newFile)
                .push_back(measure(args, in, out, w.expectedStatus, capped));
          }
        }
        for (int i = 0; i < 2; ++i) {
          const bool isOld = (i == 0) == oldFirst;
          const auto& args = isOld ? oldArgs : newArgs;
          (isOld ? oldNull : newNull)
              .push_back(
                  measure(args, in, "/dev/null", w.expectedStatus, capped));
        }
      };
      round(r % 2 == 0);
    }
    const bool same = sameOutput(*against, program, tail, in, capped);
    allSame = allSame && same;
    const Sample on = median(oldNull);
    const Sample nn = median(newNull);
    std::printf("%-8s |", name.c_str());
    if (toFile) {
      const Sample of = median(oldFile);
      const Sample nf = median(newFile);
      std::printf(" %7.3fs %7.3fs %7.2f |", of.cpu, nf.cpu, of.cpu / nf.cpu);
    } else {
      std::printf(" %8s %8s %7s |", "", "", "");
    }
    std::printf(" %7.3fs %7.3fs %7.2f | %9s %9s | %7.1fMB %7.1fMB | %s\n",
                on.cpu, nn.cpu, on.cpu / nn.cpu, count(on.writes).c_str(),
                count(nn.writes).c_str(), mb(on.peakKiB), mb(nn.peakKiB),
                same ? "yes" : "NO");
    std::error_code ignored;
    fs::remove(out, ignored);
  };
  for (const auto& w : workloads) {
    const fs::path in = dir / (w.name + ".in");
    std::ofstream(in, std::ios::binary) << w.input;
    compared(w.name, w, {}, !w.discard);
    if (w.name == "sparse") {
      // Both check the transcript PROGRAM makes; the output is the report.
      const fs::path transcript = dir / "sparse.transcript";
      measure({program}, in, transcript, 0);
      compared("check", w, {"--check", in.string(), transcript.string()},
               false);
      fs::remove(transcript);
    }
    fs::remove(in);
  }
  std::printf(
      "\nold/new above 1: PROGRAM is the faster; write calls of the median "
      "run to /dev/null;\nsame: both wrote the same bytes and ended with the "
      "same status; check: --check on sparse's\noutput, whose output is its "
      "report, so only /dev/null\n");
  if (!allSame) {
    std::printf("NO: OLD and PROGRAM wrote different output\n");
  }
  fs::remove(dir);
  return 0;
}
