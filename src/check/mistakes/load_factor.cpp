// How the load factor is counted and written, in the forms of languages.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/mistakes.h"
#include "check/mistakes/rooms.h"
#include "dialogue.h"
#include "hashing.h"
#include "io/text.h"
#include "show/working.h"
#include "table.h"

namespace {

using mistakes::ruled;
using mistakes::str;

std::string printed(const char* format, int precision, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, precision, value);
  return text;
}

// The shortest digits that read back as the value, in scientific form, as
// to_chars gives them: of two as short and as near, the even one. Rust takes
// the upper one: 65 / 512 as an f32 is 0.126953125 exactly, which to_chars
// writes 0.12695312 and Rust 0.12695313.
template <typename Real>
std::string shortest(Real value, bool tiesUp = false) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value,
                                 std::chars_format::scientific)
                       .ptr;
  std::string form(text, end);
  if (!tiesUp) {
    return form;
  }
  const std::size_t e = form.find('e');
  std::string digits = form.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  // Every binary fraction ends in decimal: 800 digits hold any float's or
  // double's exact value.
  char exact[1024];
  const auto exactEnd = std::to_chars(exact, exact + sizeof exact, value,
                                      std::chars_format::scientific, 800)
                            .ptr;
  std::string exactDigits(exact, std::find(exact, exactEnd, 'e'));
  exactDigits.erase(std::remove(exactDigits.begin(), exactDigits.end(), '.'),
                    exactDigits.end());
  exactDigits.erase(exactDigits.find_last_not_of('0') + 1);
  // A tie: the exact value lies halfway between the digits and the next
  // ones up, one digit further on.
  if (exactDigits.size() != digits.size() + 1 || exactDigits.back() != '5' ||
      exactDigits.compare(0, digits.size(), digits) != 0) {
    return form;
  }
  int exponent = std::stoi(form.substr(e + 1));
  std::size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') {
    digits[--i] = '0';
  }
  if (i == 0) {
    digits.insert(digits.begin(), '1');
    ++exponent;
  } else {
    ++digits[i - 1];
  }
  digits.erase(std::max<std::size_t>(1, digits.find_last_not_of('0') + 1));
  // Appended piece by piece: GCC 12 sees overlapping copies in a literal
  // joined to a string with operator+ (-Wrestrict, a false alarm).
  std::string up = digits.substr(0, 1);
  if (digits.size() > 1) {
    up += '.';
    up.append(digits, 1);
  }
  up += exponent < 0 ? "e-" : "e+";
  up += str(std::abs(exponent));
  return up;
}

// How a language writes a number by default, from its shortest digits:
// plain from 10^low up to 10^high, with the exponent written otherwise as
// Java writes it (1.0E-5), as Python and Go do (1e-05), as C# does (1E-05)
// or as JavaScript does (1e-7); integral values with ".0" or without.
struct Notation {
  int low;
  int high;
  bool pointZero;      // 1.0, not 1
  char e;              // 'e' or 'E'
  bool padded;         // a sign and at least two exponent digits: e-05
  bool mantissaPoint;  // 1.0E-5, not 1E-5
};

constexpr Notation javaNotation{-3, 7, true, 'E', false, true};
constexpr Notation pythonNotation{-4, 16, true, 'e', true, false};
constexpr Notation javaScriptNotation{-6, 21, false, 'e', false, false};
constexpr Notation goNotation{-4, 21, false, 'e', true, false};
constexpr Notation cSharpNotation{-4, 15, false, 'E', true, false};
// Rust's Display never writes an exponent.
constexpr Notation rustNotation{std::numeric_limits<int>::min(),
                                std::numeric_limits<int>::max(),
                                false,
                                'e',
                                false,
                                false};

// A number from its shortest scientific form, in a language's notation.
std::string languageForm(const std::string& scientific, const Notation& n) {
  const std::size_t e = scientific.find('e');
  std::string digits = scientific.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exponent = std::stoi(scientific.substr(e + 1));
  const std::string integral = n.pointZero ? ".0" : "";
  if (digits == "0") {
    return "0" + integral;
  }
  if (exponent < n.low || exponent >= n.high) {
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) {
      mantissa += "." + digits.substr(1);
    } else if (n.mantissaPoint) {
      mantissa += ".0";
    }
    const std::string sign = exponent < 0 ? "-" : n.padded ? "+" : "";
    const std::string power = str(std::abs(exponent));
    return mantissa + n.e + sign + (n.padded && power.size() < 2 ? "0" : "") +
           power;
  }
  if (exponent < 0) {
    return "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') +
           digits;
  }
  const auto point = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= point) {
    return digits + std::string(point - digits.size(), '0') + integral;
  }
  return digits.substr(0, point) + "." + digits.substr(point);
}

// The default form of a language's number, single or double precision.
struct Language {
  std::string_view name;
  bool single;
  Notation notation;
  bool tiesUp = false;

  std::string text(float used, std::int32_t M) const {
    return languageForm(
        single ? shortest(used / static_cast<float>(M), tiesUp)
               : shortest(static_cast<double>(used) / static_cast<double>(M),
                          tiesUp),
        notation);
  }
};

// In the order they are named where several write the same.
const std::vector<Language>& languages() {
  static const std::vector<Language> all = {
      {"Java's float", true, javaNotation},
      {"Python's float", false, pythonNotation},
      {"Java's double", false, javaNotation},
      {"a JavaScript number", false, javaScriptNotation},
      {"C#'s double", false, cSharpNotation},
      {"C#'s float", true, cSharpNotation},
      {"Go's float64", false, goNotation},
      {"Go's float32", true, goNotation},
      {"Rust's f64", false, rustNotation, true},
      {"Rust's f32", true, rustNotation, true},
  };
  return all;
}

struct LoadFactorForm {
  std::string_view tag;
  std::string name;
  std::function<std::string(float bucketsUsed, std::int32_t M)> text;
  const Language* language = nullptr;  // a language's default form
};

// The languages other than `language` whose default form writes the value
// as it does: "C#'s float, Go's float32 and Rust's f32".
std::string alike(const Language& language, float used, std::int32_t M) {
  const std::string text = language.text(used, M);
  std::vector<std::string> names;
  for (const Language& other : languages()) {
    if (&other != &language && other.text(used, M) == text) {
      names.emplace_back(other.name);
    }
  }
  return listed(names, names.size());
}

std::vector<LoadFactorForm> loadFactorForms() {
  std::vector<LoadFactorForm> forms;
  forms.push_back({"double-load-factor", "", [](float used, std::int32_t M) {
                     return printed(
                         "%.*g", 6,
                         static_cast<double>(used) / static_cast<double>(M));
                   }});
  forms.push_back({"integer-load-factor", "", [](float used, std::int32_t M) {
                     return str(static_cast<std::int64_t>(used) / M);
                   }});
  for (const Language& language : languages()) {
    forms.push_back({"load-factor-format", std::string(language.name),
                     [&language](float used, std::int32_t M) {
                       return language.text(used, M);
                     },
                     &language});
  }
  struct Printf {
    const char* format;
    std::string_view name;
  };
  const Printf notations[] = {
      {"%.*f", "fixed notation"},
      {"%.*e", "scientific notation"},
      {"%.*g", "general notation"},
      {"%#.*g", "general notation with trailing zeros"},
  };
  for (const Printf& notation : notations) {
    for (int precision = 1; precision <= 9; ++precision) {
      if (std::string_view(notation.format) == "%.*g" && precision == 6) {
        continue;  // the dialogue's own form
      }
      // printf's %f and std::to_string() write 6 decimals.
      const bool byDefault =
          std::string_view(notation.format) == "%.*f" && precision == 6;
      forms.push_back(
          {"load-factor-format",
           std::string(notation.name) + " with precision " + str(precision) +
               (byDefault ? ", as printf's %f and std::to_string() write it"
                          : ""),
           [format = notation.format, precision](float used, std::int32_t M) {
             return printed(format, precision,
                            static_cast<double>(used / static_cast<float>(M)));
           }});
    }
  }
  return forms;
}

std::string quotientOf(const Scene& s) {
  return str(static_cast<std::int64_t>(s.before.bucketsUsed) + 1) + " / " +
         str(s.M);
}

std::string rightLoadFactor(const Scene& s) {
  return printed("%.*g", 6,
                 static_cast<double>((s.before.bucketsUsed + 1) /
                                     static_cast<float>(s.M)));
}

// [late-load-factor] The load factor written before the word is counted,
// one insertion behind.
float countedAfter(const Dialogue& d) {
  return d.bucketsUsed - 1;
}

std::string lateLoadFactorWhy(const Scene& s) {
  const auto before = static_cast<std::int64_t>(s.before.bucketsUsed);
  return "the load factor was written before word " + str(s.number) + ", " +
         quote(s.word) + ", was counted: it shows " + str(before) + " / " +
         str(s.M) + "; the dialogue counts the insertion first and writes " +
         quotientOf(s) + " = " + rightLoadFactor(s);
}

Variant loadFactorVariant(const LoadFactorForm& form) {
  Variant v;
  v.tags = {form.tag};
  v.rule = "load factor";
  const auto text = form.text;
  v.apply = [text](Rules& rules) {
    rules.loadFactor = [text](Output& out, float bucketsUsed, std::int32_t M) {
      out << loadFactorReport << text(bucketsUsed, M) << '\n';
      out.flush(Piece::loadFactor);
    };
  };
  const std::string name = form.name;
  const std::string_view tag = form.tag;
  const Language* language = form.language;
  v.why = [text, name, tag, language](const Scene& s) {
    const std::string yours = text(s.counted, s.M);
    const std::string right = rightLoadFactor(s);
    // Where the count is the dialogue's own, the quotient is the same.
    const std::string written =
        str(static_cast<std::int64_t>(s.counted)) + " / " + str(s.M);
    if (tag == "double-load-factor" || tag == "integer-load-factor") {
      return written +
             (tag == "double-load-factor"
                  ? " was divided in double precision, which prints "
                  : " was divided as whole numbers, which gives ") +
             yours + "; the dialogue divides " +
             (written == quotientOf(s) ? "" : quotientOf(s) + " ") +
             "in single precision (float), which prints " + right;
    }
    const std::string dialogue =
        written == quotientOf(s)
            ? "; the dialogue writes it in the stream's default form, " + right
            : "; the dialogue writes " + quotientOf(s) +
                  " in the stream's default form, " + right;
    if (language != nullptr) {
      const std::string others = alike(*language, s.counted, s.M);
      return "the load factor " + written + " is written as " + yours +
             ", the default form of " + name +
             (others.empty() ? ""
              : others.find(" and ") == std::string::npos
                  ? " (so does " + others + ", for this value)"
                  : " (so do " + others + ", for this value)") +
             dialogue;
    }
    return "the load factor " + written + " is written as " + yours + ", in " +
           name + dialogue;
  };
  return v;
}

}  // namespace

std::vector<Variant> mistakes::loadFactors() {
  std::vector<Variant> all;
  for (const LoadFactorForm& form : loadFactorForms()) {
    all.push_back(loadFactorVariant(form));
  }
  all.push_back(ruled(
      "late-load-factor", "count",
      [](Rules& rules) { rules.counted = countedAfter; }, lateLoadFactorWhy));
  return all;
}
