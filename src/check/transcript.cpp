#include "check/transcript.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "io/io.h"

namespace check {

namespace {

// Pages of a mapped transcript kept in memory beyond those read now, on
// either side; more than this read since, and the rest are let go.
constexpr std::uint64_t residentSpan = 128 << 10;

constexpr std::uint64_t pageSize = 4096;

// The address space set aside for a transcript kept in a file of its own,
// and so the most of it that is read.
constexpr std::uint64_t spoolBytes = std::uint64_t{64} << 30;

// The bytes read from a pipe at a time.
constexpr std::size_t spoolChunk = 256 << 10;

// The kernel maps a whole folio of the page cache at the first touch of any
// of its pages, where the folio lies within one area of the mapping, and a
// file written in large writes is cached in folios of up to two mebibytes.
// A mapping is made of pieces, every other one marked to be left out of a
// core dump, which changes nothing else but makes it an area of its own: a
// touch then maps at most a piece. Pieces grow with the offset, so that a
// long file takes a few thousand areas for each doubling of its length,
// well within the count a process may have.
std::uint64_t pieceAt(std::uint64_t offset) {
  return std::max<std::uint64_t>(256 << 10, std::bit_floor(offset / 4096));
}

}  // namespace

Transcript::Transcript(int fd, std::string name, int timeoutMs)
    : fd_(fd), name_(std::move(name)), timeoutMs_(timeoutMs) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) {
    return;
  }
  if (!S_ISREG(file.st_mode)) {
    startSpool();
    return;
  }
  if (file.st_size <= 0) {
    return;
  }
  // A mapping from where the file is read now, on a page boundary: what
  // comes before that offset was never the transcript's.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at == 0) {
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(file.st_size),
                          PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      // Pages of the file one at a time: a huge page mapped at once would
      // hold two mebibytes of it, where the window keeps a few pages.
      ::madvise(mapped, static_cast<std::size_t>(file.st_size),
                MADV_NOHUGEPAGE);
      mapped_ = static_cast<const char*>(mapped);
      mappedSize_ = static_cast<std::uint64_t>(file.st_size);
      splitMapping();
      return;
    }
  }
  // Room for a file whole, up to a bound, taken at once: the window would
  // otherwise move to ever larger buffers as it grows.
  bytes_.reserve(
      static_cast<std::size_t>(std::clamp<off_t>(file.st_size, 0, 64 << 20)));
}

Transcript::~Transcript() {
  if (mapped_ != nullptr) {
    ::munmap(const_cast<char*>(mapped_),
             static_cast<std::size_t>(spool_ >= 0 ? spoolBytes : mappedSize_));
  }
  if (spool_ >= 0) {
    ::close(spool_);
  }
}

void Transcript::startSpool() {
  // An unnamed file, gone when it is closed, and the address space for
  // mapping it as it grows. Where either cannot be had, the window keeps
  // what is read.
  const char* dir = std::getenv("TMPDIR");
  const int spool = ::open(dir != nullptr && *dir != '\0' ? dir : "/tmp",
                           O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (spool < 0) {
    return;
  }
  void* reserved =
      ::mmap(nullptr, static_cast<std::size_t>(spoolBytes), PROT_NONE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) {
    ::close(spool);
    return;
  }
  spool_ = spool;
  mapped_ = static_cast<const char*>(reserved);
}

void Transcript::spoolMore(std::uint64_t wanted) {
  if (!waitForBytes()) {
    return;
  }
  bytes_.clear();
  if (appendRead(fd_, bytes_,
                 static_cast<std::size_t>(std::min<std::uint64_t>(
                     std::max<std::uint64_t>(wanted, 64 << 10), spoolChunk)),
                 name_) == 0) {
    ended_ = true;
    return;
  }
  const std::uint64_t end = mappedSize_ + bytes_.size();
  if (end > spoolBytes) {
    fail(name_,
         "a transcript read through a pipe is checked up to its "
         "first 64 GiB");
  }
  for (std::string_view left = bytes_; !left.empty();) {
    const ssize_t wrote = ::pwrite(spool_, left.data(), left.size(),
                                   static_cast<off_t>(end - left.size()));
    if (wrote < 0 && errno != EINTR) {
      failSystem("cannot keep " + name_ + " in a temporary file");
    }
    left.remove_prefix(static_cast<std::size_t>(std::max<ssize_t>(wrote, 0)));
  }
  for (; mappedTo_ < end; ++pieces_) {
    const std::uint64_t piece = pieceAt(mappedTo_);
    char* const at = const_cast<char*>(mapped_ + mappedTo_);
    if (::mmap(at, static_cast<std::size_t>(piece), PROT_READ,
               MAP_SHARED | MAP_FIXED, spool_,
               static_cast<off_t>(mappedTo_)) == MAP_FAILED) {
      failSystem("cannot map " + name_ + " from its temporary file");
    }
    ::madvise(at, static_cast<std::size_t>(piece), MADV_NOHUGEPAGE);
    if (pieces_ % 2 == 1) {
      ::madvise(at, static_cast<std::size_t>(piece), MADV_DONTDUMP);
    }
    mappedTo_ += piece;
  }
  mappedSize_ = end;
}

bool Transcript::waitForBytes() {
  if (timeoutMs_ > 0) {
    pollfd ready{fd_, POLLIN, 0};
    int got = 0;
    do {
      got = ::poll(&ready, 1, timeoutMs_);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
      stalled_ = ended_ = true;
      return false;
    }
  }
  return true;
}

void Transcript::splitMapping() {
  std::uint64_t at = 0;
  for (bool apart = false; at < mappedSize_; apart = !apart) {
    const std::uint64_t piece = pieceAt(at);
    if (apart) {
      // Where it fails, the pages are still read, only more are kept.
      ::madvise(const_cast<char*>(mapped_ + at),
                static_cast<std::size_t>(std::min(piece, mappedSize_ - at)),
                MADV_DONTDUMP);
    }
    at += piece;
  }
}

void Transcript::keepResident(std::uint64_t from, std::uint64_t to) {
  residentFrom_ = std::min(residentFrom_, from);
  residentTo_ = std::max(residentTo_, to);
  if (residentTo_ - residentFrom_ <= 4 * residentSpan) {
    return;
  }
  const std::uint64_t keepFrom =
      (from - std::min(from, residentSpan)) / pageSize * pageSize;
  const std::uint64_t keepTo = std::min(
      mappedSize_, (to + residentSpan + pageSize - 1) / pageSize * pageSize);
  const auto release = [this](std::uint64_t begin, std::uint64_t end) {
    begin = (begin + pageSize - 1) / pageSize * pageSize;
    end = end / pageSize * pageSize;
    if (begin < end) {
      ::madvise(const_cast<char*>(mapped_ + begin),
                static_cast<std::size_t>(end - begin), MADV_DONTNEED);
    }
  };
  release(residentFrom_, keepFrom);
  release(keepTo, residentTo_);
  residentFrom_ = keepFrom;
  residentTo_ = keepTo;
}

void Transcript::countLines(std::uint64_t to, std::uint64_t& lines,
                            std::uint64_t& lineStart) {
  // A block at a time, as a mapped file is read.
  for (std::uint64_t at = base_; at < to;) {
    const std::string_view seen = view(at, std::min(to, at + residentSpan));
    if (seen.empty()) {
      break;
    }
    // Line breaks are far apart in a listing: each is looked for with
    // memchr.
    const char* const end = seen.data() + seen.size();
    for (const char* p = seen.data();
         (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) !=
         nullptr;
         ++p) {
      ++lines;
      lineStart = at + static_cast<std::uint64_t>(p - seen.data()) + 1;
    }
    at += seen.size();
  }
}

void Transcript::forget(std::uint64_t offset) {
  if (offset <= base_ + (64 << 10)) {
    return;  // not worth moving the rest for
  }
  countLines(offset, linesBefore_, lineStart_);
  if (mapped_ == nullptr) {
    bytes_.erase(0, static_cast<std::size_t>(offset - base_));
  }
  base_ = offset;
}

std::optional<std::uint64_t> Transcript::lastBreak(std::uint64_t from,
                                                   std::uint64_t upTo) {
  for (std::uint64_t end = upTo + 1; end > from;) {
    const std::uint64_t begin = end - std::min(end - from, residentSpan);
    const std::string_view seen = view(begin, end);
    const std::size_t at = seen.rfind('\n');
    if (at != seen.npos) {
      return begin + at;
    }
    end = begin;
  }
  return std::nullopt;
}

std::pair<std::uint64_t, std::uint64_t> Transcript::position(
    std::uint64_t offset) {
  offset = std::max(offset, base_);
  std::uint64_t lines = linesBefore_;
  std::uint64_t start = lineStart_;
  countLines(offset, lines, start);
  return {lines + 1, offset - start + 1};
}

void Transcript::readMore(std::uint64_t wanted) {
  if (!waitForBytes()) {
    return;
  }
  std::size_t chunk = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(wanted, 64 << 10, 16 << 20));
  // Into the room there is, before the window grows.
  const std::size_t room = bytes_.capacity() - bytes_.size();
  if (room >= (64 << 10)) {
    chunk = std::min(chunk, room);
  }
  ended_ = appendRead(fd_, bytes_, chunk, name_) == 0;
}

}  // namespace check
