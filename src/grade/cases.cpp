/*
 * Supplies the inputs that a graded program is run on, either from a table in the code or from a
 * folder of NAME.in files, and can write that table out as such a folder. Writing adds ".in" to a
 * case's name and reading takes it off, so a written folder reads back as the same names and
 * inputs, though sorted by name and without the descriptions, which go to a README that reading
 * passes over. Trouble is raised as an exception, and descriptors are closed before it leaves.
 */
#include "grade/cases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "io/io.h"
#include "io/text.h"

// Built on the first call and kept until the program ends, so the reference stays good. Names must
// be unique and fit for file names, as writeCases uses them so. Inputs come from string literals:
// a NUL byte would cut one short, and a hex escape swallows any hex digits after it, which is why
// "\xC3\xBC" is split from "ber".
const std::vector<Case>& builtInCases() {
  // The expected outputs are not kept: they are the dialogue's own.
  static const std::vector<Case> all{
      {"example",
       "the exercise's worked example: one collision, then a repeated word "
       "stored again",
       "10\ncat\nact\ncat\n"},
      {"size-1",
       "a table of one slot: a load factor of 1, and the second word reaches "
       "the probe limit",
       "1\na\nb\n"},
      {"size-3",
       "unreachable slots at a size that is not a power of two: the third word "
       "with home 0 never reaches slot 2, and stops at the probe limit",
       "3\nbee\ncat\nfox\n"},
      {"size-10",
       "collisions that name the word in the home slot, not the word read "
       "before, and probes past the first",
       "10\ncat\ndog\nact\nemu\nbee\nhen\ncat\n"},
      {"size-13",
       "a prime size, with capitals that a lower-cased word would hash "
       "elsewhere",
       "13\nTiger\ntiger\nLion\nAPE\nape\nBear\n"},
      {"full-16",
       "a power-of-two table filled slot by slot, then one word more reaches "
       "the probe limit",
       "16\nw01\nw02\nw03\nw04\nw05\nw06\nw07\nw08\nw09\nw10\nw11\nw12\nw13\nw1"
       "4\nw15\nw16\nw17\n"},
      {"probe-chain",
       "six words with one home in a table of 16: probes 1 to 5, whose offsets "
       "tell the probe rules apart",
       "16\na\nq\nA\nQ\n1\n!\n"},
      {"size-202",
       "a load factor of 1 / 202, which single precision writes as 0.00495049",
       "202\ncat\nact\ntac\n"},
      {"size-4096", "a table of 4096 slots, its listing a long line",
       "4096\nalpha\nbeta\ngamma\ndelta\nepsilon\n"},
      {"size-100000", "a table of 100000 slots, and a load factor of 1e-05",
       "100000\nalpha\nbeta\ngamma\n"},
      {"repeats",
       "a word repeated: each copy collides with the one before and is stored "
       "again",
       "7\nsun\nsun\nsun\nmoon\nsun\n"},
      {"utf8-10",
       "UTF-8 words, whose bytes of 0x80 and above are sign-extended, in a "
       "table of 10",
       "10\ncaf\xC3\xA9\nna\xC3\xAFve\n\xC3\xBC"
       "ber\n"},
      {"utf8-64", "UTF-8 words in a table of 64, a size that divides 256",
       "64\ncaf\xC3\xA9\n\xD0\xB6\xD1\x83\xD0\xBA\n\xE2\x82\xACuro\n"},
      {"raw-bytes-10",
       "bytes of 0x80 and above that are no UTF-8, in a table of 10",
       "10\n\xFF\n\x80\x81\n\xE9t\xE9\n\xFE\xFF\xFE\n"},
      {"raw-bytes-64",
       "bytes of 0x80 and above that are no UTF-8, in a table of 64",
       "64\n\xFF\n\x80\x81\n\xE9t\xE9\n\xFE\xFF\xFE\n"},
      {"long-words", "long words whose fold passes 2^31 and 2^32",
       "13\nextraordinarily\nzzzzzzzzzzzzzzzz\nsupercalifragilistic\n"},
      {"layout",
       "several words on a line, tabs and blank lines, and the size and the "
       "first words on one line",
       "10 cat dog\nact\tbee  fox\n\n\telk\n"},
      {"end-after-size", "the input ends right after the size", "10\n"},
      {"refused-size", "a size of 0 is refused", "0\n"},
  };
  return all;
}

namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& path) {
  std::string text = visible(path.string());
  text.insert(text.begin(), '\'');
  return text + '\'';
}

// The most that one case's input may hold.
constexpr std::size_t largestCase = std::size_t{16} << 20;

// A case's input: a regular file, read whole. A FIFO or a device would
// keep the grader waiting, or fill its memory.
std::string readCase(const fs::path& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before its type could
  // be checked. O_NOCTTY keeps a terminal from becoming the controlling one. Symbolic links are
  // followed, unlike in writeFile.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    failSystem("cannot open " + shown(path));
  }
  std::string bytes;
  try {
    struct stat info {};
    // Asks about the open descriptor, not the path, so what is checked is what gets read even if
    // the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
      failSystem("cannot read " + shown(path));
    }
    if (!S_ISREG(info.st_mode)) {
      fail("cannot read " + shown(path), "it is not a regular file");
    }
    // Reads up to one byte past the limit to tell a file that just fits from one too large. With
    // 16777216 bytes held it still asks for 1: getting none accepts the file, getting one fails it
    // below. The size from fstat is not relied on, as the file may grow.
    while (bytes.size() <= largestCase &&
           appendRead(fd, bytes, largestCase + 1 - bytes.size(), shown(path)) >
               0) {
    }
    if (bytes.size() > largestCase) {
      fail("cannot read " + shown(path),
           "it holds more than 16 MiB, the most a case may hold");
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  // The cases are held in memory together, so spare capacity left from growing is offered back.
  bytes.shrink_to_fit();
  return bytes;
}

// Writes a file of the folder; an existing one only where `force` says so,
// and never through a symbolic link.
void writeFile(int folder, const fs::path& dir, const std::string& name,
               std::string_view bytes, bool force) {
  const fs::path path = dir / name;
  // The name is resolved against the open folder; the path serves only the messages. O_EXCL makes
  // the open fail if the name exists at all, while O_TRUNC empties an existing file. O_NONBLOCK
  // makes a FIFO without a reader fail instead of hanging.
  const int fd = ::openat(folder, name.c_str(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK |
                              O_CLOEXEC | (force ? O_TRUNC : O_EXCL),
                          0666);
  if (fd < 0 && errno == EEXIST) {
    fail("cannot write " + shown(path),
         "it exists: give --force to replace it");
  }
  // Comes up under force: without it, O_EXCL already reports a link as EEXIST.
  if (fd < 0 && errno == ELOOP) {
    fail("cannot write " + shown(path),
         "it is a symbolic link, which --write-cases never follows");
  }
  if (fd < 0) {
    failSystem("cannot write " + shown(path));
  }
  try {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      failSystem("cannot write " + shown(path));
    }
    // With force the open can succeed on a device, or on a FIFO that has a reader, so the type is
    // checked before any byte is written.
    if (!S_ISREG(info.st_mode)) {
      fail("cannot write " + shown(path), "it is not a regular file");
    }
    writeAll(fd, bytes, "cannot write " + shown(path));
  } catch (...) {
    ::close(fd);
    throw;
  }
  // A delayed write error may surface only at close, so the result counts here. This close is
  // outside the try block, so a failure does not close the descriptor twice.
  if (::close(fd) != 0) {
    failSystem("cannot write " + shown(path));
  }
}

}  // namespace

std::vector<Case> readCases(std::string_view folder) {
  const fs::path dir{std::string(folder)};
  std::vector<Case> cases;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) {
    fail("cannot read the folder " + shown(dir), error.message());
  }
  for (const fs::directory_entry& entry : it) {
    const fs::path& path = entry.path();
    // A directory called x.in is skipped, but a FIFO or a dangling link of that name goes on to
    // readCase, whose failure ends the whole read. Only the last extension comes off: a.b.in gives
    // the case a.b.
    if (path.extension() != ".in" || path.stem().empty() ||
        entry.is_directory(error)) {
      continue;
    }
    cases.push_back({path.stem().string(), "", readCase(path)});
  }
  if (cases.empty()) {
    fail("no case in " + shown(dir), "it holds no NAME.in file");
  }
  // Directory order is unspecified, so sorting makes runs repeatable. Names compare byte by byte,
  // which puts size-10 before size-3.
  std::sort(cases.begin(), cases.end(),
            [](const Case& a, const Case& b) { return a.name < b.name; });
  return cases;
}

void writeCases(std::string_view folder, bool force) {
  const fs::path dir{std::string(folder)};
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) {
    fail("cannot create the folder " + shown(dir), error.message());
  }
  std::string readme =
      "The built-in cases of hashprobe --grade, one NAME.in file a case: the\n"
      "input that the program is given. Its expected output is hashprobe's\n"
      "own dialogue on that input. Change them or add more, and run them\n"
      "with: hashprobe --grade --cases FOLDER PROGRAM\n\n";
  // The second member only views its bytes: the inputs belong to the static table, and the README
  // text to the string above, which must outlive this list.
  std::vector<std::pair<std::string, std::string_view>> files;
  for (const Case& c : builtInCases()) {
    files.emplace_back(c.name + ".in", c.input);
    readme += c.name + ": " + c.about + "\n";
  }
  // Added only once the text is complete, since appending to it could move its buffer and leave
  // the view dangling.
  files.emplace_back("README", readme);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    failSystem("cannot open the folder " + shown(dir));
  }
  try {
    // Nothing is written where any file is in the way.
    for (const auto& [name, bytes] : files) {
      struct stat info {};
      // Not following links makes even a dangling one count as in the way. A file that appears
      // after this pass is still caught by O_EXCL in writeFile. With force there is no such pass,
      // and a failure midway leaves the files already written.
      if (!force &&
          ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        fail("cannot write " + shown(dir / name),
             "it exists: give --force to replace it");
      }
    }
    for (const auto& [name, bytes] : files) {
      writeFile(fd, dir, name, bytes, force);
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}
