#include "io/io.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <system_error>
#include <utility>

void fail(std::string what, std::string why) {
  throw Failure{std::move(what), std::move(why)};
}

void failSystem(std::string what) {
  fail(std::move(what), errno != 0 ? std::strerror(errno) : "unknown error");
}

void report(const Failure& failure) {
  std::cerr << "hashprobe: " << failure.what << ": " << failure.why << '\n';
}

Output& Output::operator<<(std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  buffer_.append(digits, end);
  return *this;
}

Output& Output::operator<<(double value) {
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value,
                                 std::chars_format::general, 6)
                       .ptr;
  buffer_.append(digits, end);
  return *this;
}

void Output::flush(Piece piece) {
  send(piece, buffer_);
  buffer_.clear();
}

void Output::flush(Piece piece, std::string_view text) {
  if (buffer_.empty()) {
    send(piece, text);
    return;
  }
  buffer_.append(text);
  flush(piece);
}

void Output::flush(Piece piece, std::span<const std::string_view> parts) {
  if (buffer_.empty()) {
    sendParts(piece, parts);
    return;
  }
  for (const std::string_view part : parts) {
    buffer_.append(part);
  }
  flush(piece);
}

void Output::sendParts(Piece piece, std::span<const std::string_view> parts) {
  if (parts.size() == 1) {
    send(piece, parts.front());
    return;
  }
  for (const std::string_view part : parts) {
    buffer_.append(part);
  }
  flush(piece);
}

void Output::freeLine(std::string_view words) {
  *this << words << '\n';
  flush(Piece::message);
}

void writeAll(int fd, std::string_view bytes, const std::string& what) {
  // Without the vector of parts, which costs a flushed line more than
  // writing it does.
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      failSystem(what);
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

void writeAll(int fd, std::span<const std::string_view> parts,
              const std::string& what) {
  // As many parts a call as the system takes (IOV_MAX on Linux).
  constexpr std::size_t most = 1024;
  std::array<iovec, most> vector;  // filled as far as each call takes
  std::size_t next = 0;            // the first part not all written
  std::size_t written = 0;         // of its bytes
  for (;;) {
    // Past the parts written whole, and into the one written in part.
    while (next < parts.size() && written == parts[next].size()) {
      written = 0;
      ++next;
    }
    if (next == parts.size()) {
      return;
    }
    const std::size_t count = std::min(most, parts.size() - next);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view part =
          parts[next + i].substr(i == 0 ? written : 0);
      // writev does not write through its pointers.
      vector[i] = {const_cast<char*>(part.data()), part.size()};
    }
    // A lone run goes with write, which costs the system less.
    const ssize_t wrote =
        count == 1 ? ::write(fd, vector[0].iov_base, vector[0].iov_len)
                   : ::writev(fd, vector.data(), static_cast<int>(count));
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      failSystem(what);
    }
    for (auto left = static_cast<std::size_t>(wrote); left > 0;) {
      const std::size_t taken = std::min(left, parts[next].size() - written);
      left -= taken;
      written += taken;
      if (written == parts[next].size()) {
        written = 0;
        ++next;
      }
    }
  }
}

namespace {

const std::string& cannotWrite() {
  static const std::string what = "cannot write standard output";
  return what;
}

}  // namespace

void FileOutput::send(Piece /*piece*/, std::string_view bytes) {
  writeAll(fd_, bytes, cannotWrite());
}

void FileOutput::sendParts(Piece /*piece*/,
                           std::span<const std::string_view> parts) {
  writeAll(fd_, parts, cannotWrite());
}

int Source::at(std::uint64_t offset) {
  assert(offset >= base_);
  while (offset >= base_ + bytes_.size()) {
    if (ended_ || !readMore()) {
      return -1;
    }
  }
  return static_cast<unsigned char>(bytes_[offset - base_]);
}

std::string_view Source::from(std::uint64_t offset) {
  return at(offset) < 0 ? std::string_view()
                        : std::string_view(bytes_).substr(offset - base_);
}

std::optional<std::uint64_t> Source::runEnd(bool space,
                                            std::uint64_t offset) const {
  const std::optional<Run>& run = space ? lastSpace_ : lastWord_;
  if (!keep_ || !run || offset < run->from || offset >= run->to) {
    return std::nullopt;
  }
  return run->to;
}

void Source::ranTo(bool space, std::uint64_t from, std::uint64_t to) {
  // A short run costs no more to read again than to look up, and would put
  // a long one out.
  constexpr std::uint64_t longRun = 4096;
  if (keep_ && to - from >= longRun) {
    (space ? lastSpace_ : lastWord_) = Run{from, to};
  }
}

std::optional<Source::KeptWord> Source::wordAt(Reading reading,
                                               std::uint64_t from) const {
  const std::optional<Made>& made =
      reading == Reading::token ? madeToken_ : madeLine_;
  if (!made || made->from != from) {
    return std::nullopt;
  }
  return made->kept;
}

void Source::madeWord(Reading reading, std::uint64_t from, std::uint64_t end,
                      const Word& word) {
  // A short word costs no more to read again than to look up.
  constexpr std::size_t longWord = 4096;
  if (keep_ && word.size() >= longWord) {
    (reading == Reading::token ? madeToken_ : madeLine_) =
        Made{from, {word, end}};
  }
}

bool Source::readMore() {
  constexpr std::size_t chunk = 64 << 10;
  if (!keep_) {
    base_ += bytes_.size();
    bytes_.clear();
  }
  ended_ = appendRead(fd_, bytes_, chunk, name_) == 0;
  return !ended_;
}

std::size_t appendRead(int fd, std::string& bytes, std::size_t most,
                       const std::string& name) {
  const std::size_t size = bytes.size();
  bytes.resize(size + most);
  ssize_t got = 0;
  do {
    got = ::read(fd, bytes.data() + size, most);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    const int error = errno;
    bytes.resize(size);
    errno = error;
    failSystem("cannot read " + name);
  }
  bytes.resize(size + static_cast<std::size_t>(got));
  return static_cast<std::size_t>(got);
}

void Input::readRun(bool space, std::string* to) {
  // The peek echoes the line where the run starts one; a run of whitespace
  // under echo may hold the start of others, and is read as it comes.
  if (peek() < 0) {
    return;
  }
  const std::uint64_t from = offset_;
  if (const auto end = source_->runEnd(space, from);
      end && (!space || echo_ == nullptr)) {
    if (to != nullptr) {
      to->append(source_->kept().substr(from, *end - from));
    }
    offset_ = *end;
    return;
  }
  if (space) {
    readWhile([](char c) { return isSpaceByte(c); }, to);
  } else {
    readWhile([](char c) { return !isSpaceByte(c); }, to);
  }
  source_->ranTo(space, from, offset_);
}

Word Input::readWord() {
  return readShared(Source::Reading::token, [this] {
    std::string bytes;
    readRun(false, &bytes);
    return bytes;
  });
}

Word Input::readLine() {
  return readShared(Source::Reading::line, [this] {
    std::string line;
    while (peek() >= 0) {
      const std::string_view run = source_->from(offset_);
      const std::size_t end = std::min(run.find('\n'), run.size());
      line.append(run.substr(0, end));
      offset_ += end;
      if (end < run.size()) {
        get();
        break;
      }
    }
    return line;
  });
}

template <class Read>
Word Input::readShared(Source::Reading reading, Read read) {
  if (peek() < 0) {
    return {};
  }
  const std::uint64_t from = offset_;
  if (auto kept = source_->wordAt(reading, from)) {
    offset_ = kept->end;
    return std::move(kept->word);
  }
  Word word(read());
  source_->madeWord(reading, from, offset_, word);
  return word;
}

int Input::echoed(int c) {
  if (echo_ == nullptr || c < 0 || offset_ < echoedTo_) {
    return c;
  }
  const bool lineStart = offset_ == 0 || source_->at(offset_ - 1) == '\n';
  if (!lineStart) {
    return c;
  }
  // The line, through its line break, as it stands in the source, which
  // keeps its bytes where its reader echoes: a long line that the output
  // parts from at once is not gathered first.
  assert(source_->keeps());
  std::uint64_t end = offset_;
  for (std::string_view run = source_->from(end); !run.empty();
       run = source_->from(end)) {
    const std::size_t lineBreak = run.find('\n');
    if (lineBreak != run.npos) {
      end += lineBreak + 1;
      break;
    }
    end += run.size();
  }
  echoedTo_ = end;
  echo_->flush(Piece::echo, source_->kept().substr(offset_, end - offset_));
  return c;
}
