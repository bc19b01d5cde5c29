// Benchmark of hashprobe against the cost of copying its own output.
//
// For each workload it runs the program with a generated input, then `cat`
// copying the program's output into a second file in the same folder: the
// floor that no program writing those bytes can beat by much. The two runs
// alternate, and each figure is the median over the runs.
//
// Usage: hashprobe_bench PROGRAM [RUNS [FOLDER]]
//
// The outputs go to FOLDER, by default bench-work in the current directory;
// it is made for the run and removed after it.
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
};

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
               const fs::path& out, int expectedStatus) {
  // A fresh file each time: truncating last run's output would charge the
  // freeing of its pages to the run being measured.
  std::error_code ignored;
  fs::remove(out, ignored);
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
  };

  std::printf("median of %d alternating runs; cpu = user + system\n\n", runs);
  std::printf("%-7s %12s %9s %9s %10s %9s %9s %10s %10s\n", "", "output", "cpu",
              "wall", "peak", "cat cpu", "cat wall", "cpu ratio", "wall ratio");
  for (const auto& w : workloads) {
    const fs::path in = dir / (w.name + ".in");
    const fs::path out = dir / (w.name + ".out");
    const fs::path copy = dir / (w.name + ".copy");
    std::ofstream(in, std::ios::binary) << w.input;
    std::vector<Sample> own, floor;
    for (int r = 0; r < runs; ++r) {
      own.push_back(measure({program}, in, out, w.expectedStatus));
      floor.push_back(measure({"/bin/cat"}, out, copy, 0));
    }
    const Sample p = median(own), c = median(floor);
    const auto bytes = fs::file_size(out);
    std::printf(
        "%-7s %10.1fMB %8.3fs %8.3fs %8.1fMB %8.3fs %8.3fs %10.2f %10.2f\n",
        w.name.c_str(), static_cast<double>(bytes) / 1e6, p.cpu, p.wall,
        static_cast<double>(p.peakKiB) / 1024.0, c.cpu, c.wall, p.cpu / c.cpu,
        p.wall / c.wall);
    fs::remove(in);
    fs::remove(out);
    fs::remove(copy);
  }
  fs::remove(dir);
  return 0;
}
