// Benchmark of hashprobe against the cost of copying its own output.
//
// For each workload it runs the program with a generated input, then `cat`
// copying the program's output into a second file in the same folder: the
// floor that no program writing those bytes can beat by much. The two runs
// alternate, and each figure is the median over the runs. Peak memory is the
// program's largest resident set.
//
// Two more rows: the largest table, 2147483647 slots, whose 13 GB of output
// go to /dev/null under an address-space limit of 8 GiB, so it shows the
// memory alone; and --check reading back the sparse workload's output,
// against the cost of producing it.
//
// Usage: hashprobe_bench PROGRAM [RUNS [FOLDER]]
//
// The outputs go to FOLDER, by default bench-work in the current directory;
// it is made for the run and removed after it. The two largest tables run at
// most 3 times.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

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
};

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

// Runs argv with stdin from `in` and stdout into `out`, and measures it.
Sample measure(std::vector<std::string> args, const fs::path& in,
               const fs::path& out, int expectedStatus, bool capped = false) {
  // A fresh file each time: truncating last run's output would charge the
  // freeing of its pages to the run being measured.
  std::error_code ignored;
  if (out != "/dev/null") {
    fs::remove(out, ignored);
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = open(in.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
    std::cerr << "hashprobe_bench: cannot run " << args[0] << '\n';
    std::exit(1);
  }
  const auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expectedStatus) {
    std::cerr << "hashprobe_bench: " << args[0] << " ended with status "
              << status << ", expected exit " << expectedStatus << '\n';
    std::exit(1);
  }
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime),
          std::chrono::duration<double>(stop - start).count(), usage.ru_maxrss};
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
  return m;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2 || argc > 4) {
    std::cerr << "usage: hashprobe_bench PROGRAM [RUNS [FOLDER]]\n";
    return 2;
  }
  const std::string program = fs::absolute(argv[1]);
  const int runs = argc >= 3 ? std::max(3, std::atoi(argv[2])) : 5;
  const fs::path dir = fs::absolute(argc == 4 ? argv[3] : "bench-work");
  fs::create_directories(dir);

  const std::vector<Workload> workloads = {
      {"sparse", input(65536, words(3000, 1)), 0},
      {"fill", input(8192, words(8192, 2)), 0},
      {"limit", input(1, {"first", "second"}), 1},
      {"large", input(10000000, words(3, 3)), 0},
      {"huge", input(100000000, words(3, 3)), 0, true},
      {"largest", input(2147483647, words(3, 3)), 0, true, true},
  };

  std::printf("median of %d alternating runs; cpu = user + system\n\n", runs);
  std::printf("%-8s %12s %9s %9s %10s %9s %9s %10s %10s\n", "", "output", "cpu",
              "wall", "peak", "cat cpu", "cat wall", "cpu ratio", "wall ratio");
  const auto row = [](const std::string& name, double bytes, const Sample& p,
                      const Sample* c) {
    std::printf("%-8s %10.1fMB %8.3fs %8.3fs %8.1fMB", name.c_str(),
                bytes / 1e6, p.cpu, p.wall,
                static_cast<double>(p.peakKiB) / 1024.0);
    if (c != nullptr) {
      std::printf(" %8.3fs %8.3fs %10.2f %10.2f", c->cpu, c->wall,
                  p.cpu / c->cpu, p.wall / c->wall);
    }
    std::printf("\n");
  };
  for (const auto& w : workloads) {
    const fs::path in = dir / (w.name + ".in");
    const fs::path out =
        w.discard ? fs::path("/dev/null") : dir / (w.name + ".out");
    const fs::path copy = dir / (w.name + ".copy");
    std::ofstream(in, std::ios::binary) << w.input;
    const int times = w.large ? std::min(runs, 3) : runs;
    std::vector<Sample> own, floor, checks;
    for (int r = 0; r < times; ++r) {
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
      "address-space limit of 8 GiB\n");
  fs::remove(dir);
  return 0;
}
