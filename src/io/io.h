// The dialogue's input and output, and how a failure is reported.
#ifndef HASHPROBE_IO_H
#define HASHPROBE_IO_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "io/word.h"

// What a flushed piece of the dialogue is. The dialogue names the piece at
// every flush point, so that whoever receives it knows what it holds.
enum class Piece : std::uint8_t {
  header,  // the banner and the size prompt
  range,
  prompt,
  hash,
  collision,
  trace,
  listing,
  loadFactor,
  message,  // a line in a program's own words (only a mistaken one writes it)
  echo,     // input echoed by a terminal
  working,  // a line of --explain
  end,      // the line break after the last prompt
};

// Where the dialogue writes. Bytes gather in a buffer and leave as one piece
// at each flush point, so every flush is one write.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  virtual ~Output() = default;

  Output& operator<<(std::string_view text) {
    buffer_.append(text);
    return *this;
  }
  Output& operator<<(const char* text) {
    return *this << std::string_view(text);
  }
  Output& operator<<(char c) {
    buffer_ += c;
    return *this;
  }
  // In decimal.
  Output& operator<<(std::int64_t value);
  Output& operator<<(std::int32_t value) {
    return *this << static_cast<std::int64_t>(value);
  }
  // In the stream's default floating-point form: general notation with 6
  // significant digits and no trailing zeros, as printf's %g.
  Output& operator<<(double value);
  Output& operator<<(float value) {
    return *this << static_cast<double>(value);
  }

  // Sends what was written since the last flush as one piece.
  void flush(Piece piece);

  // Writes `text` and flushes it with what is pending; a long text goes out
  // without a copy when nothing is pending.
  void flush(Piece piece, std::string_view text);

  // The same for a piece given in parts, one after the other, as a listing
  // is: when nothing is pending, the parts go out as they are.
  void flush(Piece piece, std::span<const std::string_view> parts);

  // A line in the program's own words, which holds `words`. The dialogue
  // fixes nothing else of it: this writes the words alone.
  virtual void freeLine(std::string_view words);

 protected:
  virtual void send(Piece piece, std::string_view bytes) = 0;

  // Sends a piece given in parts. This one gathers them and sends the
  // whole, for an output that needs a piece in one run; one that can take
  // the parts as they come sends them on itself.
  virtual void sendParts(Piece piece, std::span<const std::string_view> parts);

 private:
  std::string buffer_;
};

// Output to a file descriptor, every write checked; a piece in parts leaves
// with writev.
class FileOutput : public Output {
 public:
  explicit FileOutput(int fd) : fd_(fd) {}

 protected:
  void send(Piece piece, std::string_view bytes) override;
  void sendParts(Piece piece, std::span<const std::string_view> parts) override;

 private:
  int fd_;
};

// The bytes of a file read in order, from a file descriptor. Several
// readers may share one source, each at its own offset, when the source
// keeps everything it has read.
class Source {
 public:
  // `name` is how messages name it: "standard input", or 'mine.txt'.
  Source(int fd, std::string name, bool keep)
      : fd_(fd), name_(std::move(name)), keep_(keep) {}
  // The bytes of a text held in memory, kept whole.
  Source(std::string bytes, std::string name)
      : fd_(-1),
        name_(std::move(name)),
        keep_(true),
        bytes_(std::move(bytes)),
        ended_(true) {}

  const std::string& name() const { return name_; }
  bool keeps() const { return keep_; }
  // The byte at `offset`, or -1 at the end; reads on as needed. Without
  // `keep`, only offsets at or after the last one asked for can be read.
  int at(std::uint64_t offset);
  // What has been read and kept, from offset 0 (with `keep`).
  std::string_view kept() const { return bytes_; }
  // The bytes from `offset` that have been read and are held at once,
  // reading on when none are; empty at the end. Valid until the next call.
  std::string_view from(std::uint64_t offset);

  // Where the run of whitespace, or of bytes that are not, that holds
  // `offset` ends, where it is the last run of that kind read from this
  // source and the source keeps its bytes: the check's variants of one step
  // read the same long word again and again, and take it whole.
  std::optional<std::uint64_t> runEnd(bool space, std::uint64_t offset) const;
  void ranTo(bool space, std::uint64_t from, std::uint64_t to);
  // The last long word that a reader made of the bytes from an offset on,
  // as a token or as a line, and where its reading ended: the variants
  // that read it alike share that one copy of it.
  enum class Reading : std::uint8_t { token, line };
  struct KeptWord {
    Word word;
    std::uint64_t end;
  };
  std::optional<KeptWord> wordAt(Reading reading, std::uint64_t from) const;
  void madeWord(Reading reading, std::uint64_t from, std::uint64_t end,
                const Word& word);

 private:
  bool readMore();

  int fd_;
  std::string name_;
  bool keep_;
  std::string bytes_;
  std::uint64_t base_ = 0;  // the offset of bytes_[0]
  bool ended_ = false;
  struct Run {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
  };
  std::optional<Run> lastSpace_;
  std::optional<Run> lastWord_;
  struct Made {
    std::uint64_t from;
    KeptWord kept;
  };
  std::optional<Made> madeToken_;
  std::optional<Made> madeLine_;
};

// Reads at most `most` bytes onto the end of `bytes`, and gives how many; 0
// at the end of the file. A read that fails is "cannot read NAME: why".
std::size_t appendRead(int fd, std::string& bytes, std::size_t most,
                       const std::string& name);

// A reader of a source at an offset of its own.
class Input {
 public:
  explicit Input(Source& source) : source_(&source) {}

  int peek() { return echoed(source_->at(offset_)); }
  int get() {
    const int c = peek();
    if (c >= 0) {
      ++offset_;
    }
    return c;
  }
  std::uint64_t offset() const { return offset_; }
  // Back to an offset read before, on a source that keeps its bytes.
  void seek(std::uint64_t offset) {
    offset_ = offset;
    echoedTo_ = offset;
  }
  Source& source() const { return *source_; }

  // As a terminal does, echo every line on `out` when it is first read,
  // from a source that keeps its bytes.
  void echoTo(Output* out) { echo_ = out; }

  // Reads on over the bytes for which `take` holds, a run at a time, and
  // appends them to `to` where it is given. Stops before the first byte for
  // which it does not, or at the end.
  template <class Take>
  void readWhile(Take take, std::string* to = nullptr);

  // The same over a run of whitespace, or of bytes that are not; a run read
  // before from the same source is taken whole.
  void readRun(bool space, std::string* to = nullptr);

  // The run of bytes that are not whitespace, as a word.
  Word readWord();

  // The rest of the line, as a word, and its line break.
  Word readLine();

 private:
  int echoed(int c);
  // What `read` makes of the bytes from here on, as a word; or the word
  // that the same reading made of them before, read no further.
  template <class Read>
  Word readShared(Source::Reading reading, Read read);

  Source* source_;
  std::uint64_t offset_ = 0;
  Output* echo_ = nullptr;
  std::uint64_t echoedTo_ = 0;
};

template <class Take>
void Input::readWhile(Take take, std::string* to) {
  // Each run starts with a peek, which echoes a line where one starts; a
  // run under echo ends with its line, so that the next line starts a run.
  while (peek() >= 0) {
    std::string_view run = source_->from(offset_);
    if (const std::size_t end = run.find('\n');
        echo_ != nullptr && end != std::string_view::npos) {
      run = run.substr(0, end + 1);
    }
    std::size_t taken = 0;
    while (taken < run.size() && take(run[taken])) {
      ++taken;
    }
    if (to != nullptr) {
      to->append(run.substr(0, taken));
    }
    offset_ += taken;
    if (taken < run.size()) {
      return;
    }
  }
}

// Whitespace as formatted input skips it: space, \t, \n, \v, \f and \r.
inline bool isSpace(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool isSpaceByte(char c) {
  return isSpace(static_cast<unsigned char>(c));
}

// Skips whitespace, as formatted input does before a value.
inline void skipSpace(Input& in) {
  in.readRun(true);
}

// Reads the bytes up to the next whitespace onto the end of `word`, as
// formatted input reads a string.
inline void readWordBytes(Input& in, std::string& word) {
  in.readRun(false, &word);
}

// An input or output failure, reported as "hashprobe: what: why".
struct Failure {
  std::string what;
  std::string why;
};

// Ends the program with the failure: main reports it, and exits with status
// 1 (2 under --check).
[[noreturn]] void fail(std::string what, std::string why);

// The same, with the reason of the system call that just failed.
[[noreturn]] void failSystem(std::string what);

// Writes all of `bytes` to the file descriptor, again where a write is
// interrupted or short; a write that fails is `what`, with the system's
// reason.
void writeAll(int fd, std::string_view bytes, const std::string& what);

// The same for the parts, in order, a few write calls for many parts.
void writeAll(int fd, std::span<const std::string_view> parts,
              const std::string& what);

// Writes "hashprobe: what: why" on standard error.
void report(const Failure& failure);

#endif  // HASHPROBE_IO_H
