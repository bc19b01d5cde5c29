/*
 * Renders raw bytes, lists and numbers as short readable text; quote escapes through visible,
 * while listed joins its values as they stand, so a caller must escape them first where needed.
 */
#include "io/text.h"

#include <cstdio>

std::string visible(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  for (const char c : bytes) {
    // Unsigned, so that 0xC3 passes the 0x7F test and prints as \xC3 even where plain char is
    // signed.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\\':
        shown += "\\\\";
        break;
      case '"':
        shown += "\\\"";
        break;
      default:
        if (byte < 0x20 || byte >= 0x7F) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          shown += hex;
        } else {
          shown += c;
        }
    }
  }
  return shown;
}

std::string quote(std::string_view word, std::size_t limit) {
  if (word.size() <= limit) {
    return '"' + visible(word) + '"';
  }
  // The cut counts raw bytes, before escaping, so the shown text can run to four times the limit.
  return '"' + visible(word.substr(0, limit)) + "...\" (" +
         std::to_string(word.size()) + " bytes)";
}

std::string listed(const std::vector<std::string>& values, std::size_t most) {
  const std::size_t count = values.size();
  std::string text;
  const std::size_t named = count > most ? most : count;
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) {
      // The last "and" is kept for the remainder when values are left out: three values with most
      // = 2 give "a, b and 1 more".
      text += i + 1 == named && named == count ? " and " : ", ";
    }
    text += values[i];
  }
  if (named < count) {
    text += " and " + std::to_string(count - named) + " more";
  }
  return text;
}

std::string hex32(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The result views the caller's bytes, line breaks included; n = 0 gives an empty view.
std::string_view lines(std::string_view bytes, int n) {
  std::size_t end = 0;
  for (int i = 0; i < n; ++i) {
    const std::size_t lineBreak = bytes.find('\n', end);
    if (lineBreak == std::string_view::npos) {
      return bytes;
    }
    end = lineBreak + 1;
  }
  return bytes.substr(0, end);
}
