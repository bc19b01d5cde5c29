#include "check/transcript.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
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

}  // namespace

Transcript::Transcript(int fd, std::string name, int timeoutMs)
    : fd_(fd), name_(std::move(name)), timeoutMs_(timeoutMs) {
  struct stat file {};
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_size <= 0) {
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
    ::munmap(const_cast<char*>(mapped_), static_cast<std::size_t>(mappedSize_));
  }
}

void Transcript::splitMapping() {
  // The kernel maps a whole folio of the page cache at the first touch of
  // any of its pages, where the folio lies within one area of the mapping,
  // and a file written in large writes is cached in folios of up to two
  // mebibytes. Every other piece is marked to be left out of a core dump,
  // which changes nothing else but makes it an area of its own: a touch
  // then maps at most a piece. A mapping of many pieces is split into
  // fewer, larger ones, within the count of areas a process may have.
  constexpr std::uint64_t fewestBytes = 256 << 10;
  constexpr std::uint64_t mostPieces = 1 << 14;
  const std::uint64_t piece = std::bit_ceil(
      std::max(fewestBytes, (mappedSize_ + mostPieces - 1) / mostPieces));
  for (std::uint64_t at = piece; at + piece < mappedSize_; at += 2 * piece) {
    // Where it fails, the pages are still read, only more are kept.
    ::madvise(const_cast<char*>(mapped_ + at), static_cast<std::size_t>(piece),
              MADV_DONTDUMP);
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
  if (timeoutMs_ > 0) {
    pollfd ready{fd_, POLLIN, 0};
    int got = 0;
    do {
      got = ::poll(&ready, 1, timeoutMs_);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
      stalled_ = ended_ = true;
      return;
    }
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
