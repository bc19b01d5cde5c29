#include "check/transcript.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "io/io.h"

namespace check {

Transcript::Transcript(int fd, std::string name, int timeoutMs)
    : fd_(fd), name_(std::move(name)), timeoutMs_(timeoutMs) {
  // Room for a file whole, up to a bound, taken at once: the window would
  // otherwise move to ever larger buffers as it grows.
  struct stat file {};
  if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
    bytes_.reserve(
        static_cast<std::size_t>(std::clamp<off_t>(file.st_size, 0, 64 << 20)));
  }
}

void Transcript::forget(std::uint64_t offset) {
  if (offset <= base_ + (64 << 10)) {
    return;  // not worth moving the rest for
  }
  const std::size_t n = static_cast<std::size_t>(offset - base_);
  const char* begin = bytes_.data();
  const char* last = nullptr;
  for (const char* p = begin;
       (p = static_cast<const char*>(std::memchr(p, '\n', begin + n - p))) !=
       nullptr;
       ++p) {
    ++linesBefore_;
    last = p;
  }
  if (last != nullptr) {
    lineStart_ = base_ + static_cast<std::uint64_t>(last - begin) + 1;
  }
  bytes_.erase(0, n);
  base_ = offset;
}

std::pair<std::uint64_t, std::uint64_t> Transcript::position(
    std::uint64_t offset) {
  reach(offset);
  const std::string_view seen =
      std::string_view(bytes_).substr(0, offset - base_);
  const auto lines =
      static_cast<std::uint64_t>(std::count(seen.begin(), seen.end(), '\n'));
  const std::size_t lastBreak = seen.rfind('\n');
  const std::uint64_t start =
      lastBreak == seen.npos ? lineStart_ : base_ + lastBreak + 1;
  return {linesBefore_ + lines + 1, offset - start + 1};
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
