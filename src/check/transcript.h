// The learner's transcript, read once through a window that keeps only the
// bytes the check may still need.
#ifndef HASHPROBE_CHECK_TRANSCRIPT_H
#define HASHPROBE_CHECK_TRANSCRIPT_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace check {

class Transcript {
 public:
  // Reads the file descriptor, named `name` in messages. A read that waits
  // longer than `timeoutMs` ends the transcript there, as stalled; 0 waits
  // as long as it takes.
  Transcript(int fd, std::string name, int timeoutMs);

  const std::string& name() const { return name_; }
  bool stalled() const { return stalled_; }
  bool ended() const { return ended_; }
  // How many bytes have been read.
  std::uint64_t size() const { return base_ + bytes_.size(); }

  // The byte at `offset`, or -1 past the end.
  int at(std::uint64_t offset) {
    return reach(offset + 1) > offset
               ? static_cast<unsigned char>(bytes_[offset - base_])
               : -1;
  }

  // Reads on until the window holds the bytes up to `end`, or the
  // transcript has ended; gives how far it now reaches.
  std::uint64_t reach(std::uint64_t end) {
    while (base_ + bytes_.size() < end && !ended_) {
      readMore(end - (base_ + bytes_.size()));
    }
    return std::min(end, base_ + bytes_.size());
  }

  // The bytes from `from` to `to`, as far as there are; `from` must still
  // be in the window.
  std::string_view view(std::uint64_t from, std::uint64_t to) {
    from = std::max(from, base_);
    to = reach(to);
    if (to <= from) {
      return {};
    }
    return std::string_view(bytes_).substr(from - base_, to - from);
  }

  // Whether the window still holds `offset`.
  bool holds(std::uint64_t offset) const { return offset >= base_; }

  // Bytes before `offset` are no longer needed.
  void forget(std::uint64_t offset);

  // The line and column of `offset`, from 1; the offset must be in the
  // window.
  std::pair<std::uint64_t, std::uint64_t> position(std::uint64_t offset);

 private:
  void readMore(std::uint64_t wanted);

  int fd_;
  std::string name_;
  int timeoutMs_;
  std::string bytes_;
  std::uint64_t base_ = 0;
  bool ended_ = false;
  bool stalled_ = false;
  std::uint64_t linesBefore_ = 0;
  std::uint64_t lineStart_ = 0;
};

}  // namespace check

#endif  // HASHPROBE_CHECK_TRANSCRIPT_H
