/*
 * Text is collected as runs, each a style and its bytes, and turned into terminal escapes, HTML or
 * plain text only at the end. Both visibleStyled() and tagged() split raw text into such runs, and
 * every append goes through add(), which holds the rules for the run list. The renderers ansi()
 * and html() walk the finished runs and read a style as a set of bits, so one run can carry
 * several kinds. Whether colour is wanted is settled apart from the text, by parseColor() and then
 * colorFor().
 */
#include "show/style.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "io/text.h"

Styled& Styled::add(Style style, std::string_view text) {
  if (text.empty()) {
    return *this;
  }
  // Equal neighbours merge and empty text is dropped above, so no run is empty and no two adjacent
  // runs share a style; each styled stretch then gets one escape pair or one span.
  if (!runs_.empty() && runs_.back().style == style) {
    runs_.back().text.append(text);
  } else {
    runs_.push_back({style, std::string(text)});
  }
  size_ += text.size();
  return *this;
}

Styled& Styled::operator+=(const Styled& other) {
  for (const Run& run : other.runs_) {
    add(run.style, run.text);
  }
  return *this;
}

std::string Styled::plain() const {
  std::string text;
  text.reserve(size_);
  for (const Run& run : runs_) {
    text += run.text;
  }
  return text;
}

Styled visibleStyled(std::string_view bytes, Style style) {
  Styled shown;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string escaped = visible(bytes.substr(i, 1));
    // One byte is passed at a time, so a result longer than one byte means that it was escaped.
    // For a, tab, b the runs are "a", the marked "\t" and "b"; between two adjacent escapes the
    // slice is empty and add() drops it.
    if (escaped.size() > 1) {
      shown.add(style, bytes.substr(start, i - start));
      shown.add(style | Style::mark, escaped);
      start = i + 1;
    }
  }
  shown.add(style, bytes.substr(start));
  return shown;
}

Styled tagged(std::string_view text) {
  Styled styled;
  std::size_t done = 0;
  for (std::size_t open = text.find('['); open != std::string_view::npos;
       open = text.find('[', open + 1)) {
    std::size_t end = open + 1;
    while (end < text.size() &&
           ((text[end] >= 'a' && text[end] <= 'z') ||
            (text[end] >= '0' && text[end] <= '9') || text[end] == '-')) {
      ++end;
    }
    // Empty brackets, a missing "]" or a foreign character leave the text for a later plain
    // append, as done does not move. In "[a[b]" the first bracket fails at the second one, the
    // search goes on from there, and "[a" stays plain while "[b]" becomes the tag.
    if (end == open + 1 || end == text.size() || text[end] != ']') {
      continue;
    }
    styled += text.substr(done, open - done);
    styled.add(Style::tag, text.substr(open, end + 1 - open));
    done = end + 1;
  }
  styled += text.substr(done);
  return styled;
}

namespace {

// The SGR parameters of a style. A difference takes a red background, so
// that a differing space shows too.
std::string sgr(Style style) {
  std::string codes;
  const auto add = [&codes](std::string_view code) {
    codes += codes.empty() ? "" : ";";
    codes += code;
  };
  if (has(style, Style::differ)) {
    add("1");
    // A mark inside a difference changes only the foreground here, since its usual 36 would
    // replace the colour chosen for the red background.
    add(has(style, Style::mark) ? "93" : "97");
    add("41");
  } else if (has(style, Style::mark)) {
    add("36");
  }
  if (has(style, Style::marker)) {
    add("1;31");
  }
  if (has(style, Style::tag)) {
    add("1;35");
  }
  if (has(style, Style::home)) {
    add("1;34");
  }
  if (has(style, Style::probe)) {
    add("33");
  }
  if (has(style, Style::free)) {
    add("1;32");
  }
  if (has(style, Style::unreachable)) {
    add("2");
  }
  return codes;
}

// The order here is the order of the names in the class attribute.
constexpr std::array<std::pair<Style, std::string_view>, 8> classNames = {{
    {Style::differ, "differ"},
    {Style::mark, "mark"},
    {Style::marker, "marker"},
    {Style::tag, "tag"},
    {Style::home, "home"},
    {Style::probe, "probe"},
    {Style::free, "free"},
    {Style::unreachable, "unreachable"},
}};

}  // namespace

std::string ansi(const Styled& text) {
  std::string out;
  for (const Run& run : text.runs()) {
    if (run.style == Style::plain) {
      out += run.text;
    } else {
      out += "\x1b[" + sgr(run.style) + "m" + run.text + "\x1b[0m";
    }
  }
  return out;
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass over the input keeps the "&" of an entity just written from being escaped again.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string html(const Styled& text) {
  std::string out;
  for (const Run& run : text.runs()) {
    if (run.style == Style::plain) {
      out += escapeHtml(run.text);
      continue;
    }
    std::string classes;
    for (const auto& [kind, name] : classNames) {
      if (has(run.style, kind)) {
        classes += classes.empty() ? "" : " ";
        classes += name;
      }
    }
    out +=
        "<span class=\"" + classes + "\">" + escapeHtml(run.text) + "</span>";
  }
  return out;
}

std::string_view styleSheet() {
  // The rule for .differ.mark outweighs .mark by its two classes, whatever their order.
  return ".differ { background: #c62828; color: #fff; font-weight: bold; }\n"
         ".mark { color: #00838f; }\n"
         ".differ.mark { color: #ffeb3b; }\n"
         ".marker { color: #c62828; font-weight: bold; }\n"
         ".tag { color: #8e24aa; font-weight: bold; }\n"
         ".home { color: #1565c0; font-weight: bold; }\n"
         ".probe { color: #ef6c00; }\n"
         ".free { color: #2e7d32; font-weight: bold; }\n"
         ".unreachable { color: #757575; }\n";
}

std::string rendered(const Styled& text, bool color) {
  return color ? ansi(text) : text.plain();
}

std::optional<Color> parseColor(std::string_view when) {
  if (when == "auto") {
    return Color::automatic;
  }
  if (when == "always") {
    return Color::always;
  }
  if (when == "never") {
    return Color::never;
  }
  return std::nullopt;
}

bool colorFor(Color when, int fd) {
  switch (when) {
    case Color::always:
      return true;
    case Color::never:
      return false;
    case Color::automatic:
      break;
  }
  // The environment is consulted for automatic only; an explicit always or never has returned
  // already.
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && *noColor != '\0') {
    return false;
  }
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") {
    return false;
  }
  return ::isatty(fd) == 1;
}
