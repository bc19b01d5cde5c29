// Text with styles, written as ANSI colour at a terminal or as HTML in a
// page: a report is built once as runs of text, each with a style, and
// either renderer writes it. Without styles the text is the plain report.
#ifndef HASHPROBE_STYLE_H
#define HASHPROBE_STYLE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a run of text is. The kinds combine: a whitespace mark among the
// bytes that differ is both.
enum class Style : std::uint8_t {
  plain = 0,
  differ = 1,         // bytes where a transcript departs from the reference
  mark = 2,           // a mark for bytes that are not shown as themselves
  marker = 4,         // the caret under a difference
  tag = 8,            // a mistake's or a note's [tag]
  home = 16,          // the home bucket
  probe = 32,         // a slot a probe examined
  free = 64,          // the free slot found, where the word is stored
  unreachable = 128,  // a free slot that no probe reaches
};

constexpr Style operator|(Style a, Style b) {
  return static_cast<Style>(static_cast<std::uint8_t>(a) |
                            static_cast<std::uint8_t>(b));
}
constexpr bool has(Style style, Style kind) {
  return (static_cast<std::uint8_t>(style) & static_cast<std::uint8_t>(kind)) !=
         0;
}

struct Run {
  Style style = Style::plain;
  std::string text;
};

class Styled {
 public:
  Styled() = default;

  // Plain text.
  Styled& operator+=(std::string_view text) { return add(Style::plain, text); }
  Styled& operator+=(const Styled& other);
  Styled& add(Style style, std::string_view text);

  const std::vector<Run>& runs() const { return runs_; }
  // The text without its styles, and its length in bytes.
  std::string plain() const;
  std::size_t size() const { return size_; }

 private:
  std::vector<Run> runs_;
  std::size_t size_ = 0;
};

// The bytes as visible() shows them, with every escape (\n, \r, \t, \xNN,
// \\ and \") marked as such; the bytes themselves take `style`.
Styled visibleStyled(std::string_view bytes, Style style = Style::plain);

// The text with every [tag] in it, a lower-case word in square brackets,
// styled as a tag.
Styled tagged(std::string_view text);

// With ANSI colour escapes; every styled run is closed by a reset, so that
// no colour runs past it.
std::string ansi(const Styled& text);

// As HTML: escaped, every styled run in a <span> whose classes name its
// kinds ("differ mark"); styleSheet() colours them.
std::string html(const Styled& text);

// The text escaped for HTML, as element content or a quoted attribute.
std::string escapeHtml(std::string_view text);

// The CSS rules for the spans of html().
std::string_view styleSheet();

// Either renderer, or none: with `color`, ANSI; without, the plain text.
std::string rendered(const Styled& text, bool color);

// --color=WHEN.
enum class Color : std::uint8_t { automatic, always, never };

// "auto", "always" or "never".
std::optional<Color> parseColor(std::string_view when);

// Whether output on the file descriptor gets colour: always, never, or
// automatically when it is a terminal, NO_COLOR is unset or empty, and TERM
// is not "dumb".
bool colorFor(Color when, int fd);

#endif  // HASHPROBE_STYLE_H
