// A reader of JSON, for the reports that --tally reads: a whole document
// into a tree of values, with the place of the first error where it is not
// JSON.
#ifndef HASHPROBE_TALLY_JSON_H
#define HASHPROBE_TALLY_JSON_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0;
  std::string text;  // a string's bytes, its escapes undone, as UTF-8
  std::vector<JsonValue> items;   // of an array, or an object's values
  std::vector<std::string> keys;  // an object's names, one a value

  // The member of an object with this name; nullptr where there is none,
  // or where this is no object.
  [[nodiscard]] const JsonValue* member(std::string_view name) const;
};

// Where a document is not JSON: the byte offset, and why.
struct JsonError {
  std::size_t at = 0;
  std::string why;
};

// Parses a whole document. Throws a JsonError where it is not JSON, or
// where arrays and objects nest deeper than 64.
JsonValue parseJson(std::string_view text);

#endif  // HASHPROBE_TALLY_JSON_H
