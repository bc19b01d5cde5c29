// A word as the dialogue holds it.
#ifndef HASHPROBE_IO_WORD_H
#define HASHPROBE_IO_WORD_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// The bytes of a word, which never change once it is made, and which its
// copies share: the check takes one step under many rules, and those that
// read a long word alike hold the one copy that the input made of it.
class Word {
 public:
  Word() = default;
  explicit Word(std::string bytes)
      : bytes_(std::make_shared<const std::string>(std::move(bytes))),
        view_(*bytes_) {}

  std::string_view view() const { return view_; }
  // A word reads as its bytes.
  operator std::string_view() const { return view_; }
  bool empty() const { return view_.empty(); }
  std::size_t size() const { return view_.size(); }

  // Whether `bytes` are these bytes. Bytes at the same place as these, as
  // many, are these: this copy lives as long as the word and never changes.
  bool holds(std::string_view bytes) const {
    return bytes.size() == view_.size() &&
           (bytes.data() == view_.data() || bytes == view_);
  }

  friend bool operator==(const Word& a, const Word& b) {
    return a.holds(b.view_);
  }

 private:
  std::shared_ptr<const std::string> bytes_;
  // As a std::string's, the bytes are followed by a NUL, which a reader
  // past the end of an empty word finds too.
  static constexpr char nul[] = "";
  std::string_view view_{nul};
};

#endif  // HASHPROBE_IO_WORD_H
