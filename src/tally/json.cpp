/*
 * Reads a JSON text by recursive descent, in one pass over a view and a single position. parseJson
 * starts the parser, whose parse() picks a reader by the first byte of a value and calls itself
 * for what arrays and objects hold. Each reader leaves the position just past what it took, and
 * the next one goes on from there. A mismatch throws at the current position, which ends the whole
 * parse, so no partial tree is returned.
 */
#include "tally/json.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

// Pairs keys[i] with items[i] and scans from the front, so the first of two equal names wins. The
// pointer is into this value's own items and lasts only as long as they do.
const JsonValue* JsonValue::member(std::string_view name) const {
  if (kind != Kind::object) {
    return nullptr;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == name) {
      return &items[i];
    }
  }
  return nullptr;
}

namespace {

// Bounds the recursion of parse(), and so the stack a hostile or broken text can use. The
// outermost value has depth 0, so 64 arrays inside one another pass and a 65th is refused.
constexpr int maxDepth = 64;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonValue document() {
    JsonValue value = parse(0);
    space();
    if (at_ != text_.size()) {
      error("more after the end of the document");
    }
    return value;
  }

 private:
  // Reports at_ as it stands, so a caller that has already stepped over the offending byte must
  // step back first.
  [[noreturn]] void error(std::string why) const {
    throw JsonError{at_, std::move(why)};
  }

  void space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                  text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  void expect(char c) {
    if (!take(c)) {
      error(at_ == text_.size() ? std::string("the document ends early")
                                : std::string("expected '") + c + "'");
    }
  }

  // Near the end of the text substr gives a shorter piece, which then differs. Only the letters
  // are compared: in "truex" the x is left for the caller, which finds it where a separator or the
  // end should be.
  void word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) {
      error("not a JSON value");
    }
    at_ += w.size();
  }

  JsonValue parse(int depth) {
    space();
    if (at_ == text_.size()) {
      error("the document ends early");
    }
    JsonValue value;
    switch (text_[at_]) {
      case '{':
        if (depth == maxDepth) {
          error("nested too deep");
        }
        ++at_;
        value.kind = JsonValue::Kind::object;
        space();
        if (!take('}')) {
          do {
            space();
            std::string key = string();
            space();
            expect(':');
            // Each name goes in together with its value, which keeps both vectors in step for
            // member().
            value.keys.push_back(std::move(key));
            value.items.push_back(parse(depth + 1));
            space();
          } while (take(','));
          expect('}');
        }
        break;
      case '[':
        if (depth == maxDepth) {
          error("nested too deep");
        }
        ++at_;
        value.kind = JsonValue::Kind::array;
        space();
        if (!take(']')) {
          do {
            // After a comma a value has to follow, so "[1,]" fails here when parse() meets the
            // bracket.
            value.items.push_back(parse(depth + 1));
            space();
          } while (take(','));
          expect(']');
        }
        break;
      case '"':
        value.kind = JsonValue::Kind::string;
        value.text = string();
        break;
      case 't':
        word("true");
        value.kind = JsonValue::Kind::boolean;
        value.boolean = true;
        break;
      case 'f':
        word("false");
        value.kind = JsonValue::Kind::boolean;
        break;
      case 'n':
        word("null");
        break;
      default:
        // Whatever starts no other value lands here, and number() rejects it unless it begins with
        // a minus or a digit.
        value.kind = JsonValue::Kind::number;
        value.number = number();
    }
    return value;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  double number() {
    const std::size_t start = at_;
    take('-');
    // A leading zero stands alone: of "01" only the 0 is taken, and the 1 is left over for the
    // caller to refuse.
    if (take('0')) {
    } else if (at_ < text_.size() && digit(text_[at_])) {
      while (at_ < text_.size() && digit(text_[at_])) {
        ++at_;
      }
    } else {
      error("not a JSON value");
    }
    const auto digits = [this] {
      if (at_ == text_.size() || !digit(text_[at_])) {
        error("a digit must follow");
      }
      while (at_ < text_.size() && digit(text_[at_])) {
        ++at_;
      }
    };
    if (take('.')) {
      digits();
    }
    if (take('e') || take('E')) {
      if (!take('+')) {
        take('-');
      }
      digits();
    }
    // strtod needs a terminated string, which a view does not promise. As the grammar is checked
    // first, forms that strtod alone would take, such as "0x10" or "inf", never reach it whole.
    const std::string shown(text_.substr(start, at_ - start));
    return std::strtod(shown.c_str(), nullptr);
  }

  unsigned hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_ == text_.size()) {
        error("the document ends early");
      }
      const char c = text_[at_++];
      value <<= 4;
      if (digit(c)) {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        error("\\u takes four hexadecimal digits");
      }
    }
    return value;
  }

  // Puts six bits in each trailing byte and the rest in the first: 0xE9 becomes C3 A9.
  static void utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  std::string string() {
    if (!take('"')) {
      error(at_ == text_.size() ? "the document ends early"
                                : "expected a string");
    }
    std::string out;
    while (true) {
      if (at_ == text_.size()) {
        error("the string does not end");
      }
      const char c = text_[at_++];
      if (c == '"') {
        return out;
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
      // text would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        --at_;
        error("a control character in a string");
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ == text_.size()) {
        error("the string does not end");
      }
      switch (text_[at_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t code = hex4();
          // A high surrogate joins with a low one right after it: D83D and DE00 give 0x10000 +
          // (0x3D << 10) + 0x200 = 0x1F600.
          if (code >= 0xD800 && code < 0xDC00 &&
              text_.substr(at_, 2) == "\\u") {
            const std::size_t back = at_;
            at_ += 2;
            const std::uint32_t low = hex4();
            if (low >= 0xDC00 && low < 0xE000) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              at_ = back;
            }
          }
          // A lone surrogate stands for no character.
          utf8(out, code >= 0xD800 && code < 0xE000 ? 0xFFFD : code);
          break;
        }
        default:
          --at_;
          error("an unknown escape in a string");
      }
    }
  }

  std::string_view text_;
  // Never passes text_.size(), which the substr calls rely on, as they throw beyond it.
  std::size_t at_ = 0;
};

}  // namespace

JsonValue parseJson(std::string_view text) {
  return Parser(text).document();
}
