// The learner's transcript. A transcript in a regular file is mapped, as it
// stands when it is opened: its bytes stay where they are, and only those
// read lately are kept in memory. One read from a pipe is written to a
// temporary file as it comes and mapped from there in the same way. Where
// neither can be, it is read once through a window that keeps only the
// bytes the check may still need.
#ifndef HASHPROBE_CHECK_TRANSCRIPT_H
#define HASHPROBE_CHECK_TRANSCRIPT_H

#include <algorithm>
#include <cstdint>
#include <optional>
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
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;
  ~Transcript();

  const std::string& name() const { return name_; }
  bool stalled() const { return stalled_; }
  bool ended() const { return ended_; }
  // How many bytes have been read.
  std::uint64_t size() const {
    return mapped_ != nullptr ? reached_ : base_ + bytes_.size();
  }

  // The byte at `offset`, or -1 past the end, and below the window, which
  // holds it no more.
  int at(std::uint64_t offset) {
    return holds(offset) && reach(offset + 1) > offset
               ? static_cast<unsigned char>(*byteAt(offset))
               : -1;
  }

  // Reads on until the window holds the bytes up to `end`, or the
  // transcript has ended; gives how far it now reaches.
  std::uint64_t reach(std::uint64_t end) {
    if (mapped_ != nullptr) {
      while (spool_ >= 0 && mappedSize_ < end && !ended_) {
        spoolMore(end - mappedSize_);
      }
      ended_ = ended_ || end > mappedSize_;
      reached_ = std::max(reached_, std::min(end, mappedSize_));
      return std::min(end, mappedSize_);
    }
    while (base_ + bytes_.size() < end && !ended_) {
      readMore(end - (base_ + bytes_.size()));
    }
    return std::min(end, base_ + bytes_.size());
  }

  // The bytes from `from` to `to`, as far as there are; `from` must still
  // be in the window, unless the transcript keeps all its bytes.
  std::string_view view(std::uint64_t from, std::uint64_t to) {
    if (mapped_ == nullptr) {
      from = std::max(from, base_);
    }
    to = reach(to);
    if (to <= from) {
      return {};
    }
    if (mapped_ != nullptr) {
      keepResident(from, to);
    }
    return {byteAt(from), static_cast<std::size_t>(to - from)};
  }

  // The last line break from `from` to `upTo`, both in the window, read
  // back a block at a time; nothing if there is none.
  std::optional<std::uint64_t> lastBreak(std::uint64_t from,
                                         std::uint64_t upTo);

  // Whether the window still holds `offset`.
  bool holds(std::uint64_t offset) const {
    return mapped_ != nullptr || offset >= base_;
  }
  // Whether every byte read stays there to be read again: a mapped file's
  // do.
  bool keepsAll() const { return mapped_ != nullptr; }

  // Bytes before `offset` are no longer needed.
  void forget(std::uint64_t offset);

  // The line and column of `offset`, from 1; the offset must be in the
  // window.
  std::pair<std::uint64_t, std::uint64_t> position(std::uint64_t offset);

 private:
  void readMore(std::uint64_t wanted);
  // Waits for the next bytes as long as the timeout lets it; false, with
  // the transcript ended as stalled, once it has waited longer.
  bool waitForBytes();
  // A transcript that is not a file, read from a pipe, is kept in a file of
  // its own as it is read, and mapped from there as a file is: memory holds
  // the bytes read lately, as it does of a file.
  void startSpool();
  // Reads on into that file.
  void spoolMore(std::uint64_t wanted);
  const char* byteAt(std::uint64_t offset) const {
    return mapped_ != nullptr ? mapped_ + offset
                              : bytes_.data() + (offset - base_);
  }
  // Makes the mapping of a file areas of a few pages each, so that a
  // touch maps no more than one of them.
  void splitMapping();
  // Of a mapped file, lets the pages go that lie well away from the bytes
  // read now: read again, they come back from the file.
  void keepResident(std::uint64_t from, std::uint64_t to);
  // Counts the line breaks from the window's start up to `to` onto
  // `lines`, and sets `lineStart` after the last of them.
  void countLines(std::uint64_t to, std::uint64_t& lines,
                  std::uint64_t& lineStart);

  int fd_;
  std::string name_;
  int timeoutMs_;
  std::string bytes_;
  std::uint64_t base_ = 0;
  bool ended_ = false;
  bool stalled_ = false;
  std::uint64_t linesBefore_ = 0;
  std::uint64_t lineStart_ = 0;
  // A mapped file: its bytes, how many, how far they have been read, and
  // the span of its pages that may be in memory.
  const char* mapped_ = nullptr;
  std::uint64_t mappedSize_ = 0;
  std::uint64_t reached_ = 0;
  std::uint64_t residentFrom_ = 0;
  std::uint64_t residentTo_ = 0;
  // The file a piped transcript is kept in, how far it is mapped, and in
  // how many pieces.
  int spool_ = -1;
  std::uint64_t mappedTo_ = 0;
  std::uint64_t pieces_ = 0;
};

}  // namespace check

#endif  // HASHPROBE_CHECK_TRANSCRIPT_H
