// The reports of --grade: text for a reader, and the formats that
// autograders read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "grade/grade.h"
#include "io/text.h"
#include "show/page.h"
#include "show/style.h"

namespace {

std::size_t passes(const std::vector<CaseResult>& results) {
  return static_cast<std::size_t>(
      std::count_if(results.begin(), results.end(),
                    [](const CaseResult& r) { return r.passed; }));
}

std::string caseLine(const CaseResult& r) {
  std::string line = (r.passed ? "PASS  " : "FAIL  ") + r.name;
  if (!r.passed && !r.headline.empty()) {
    line += ": " + r.headline;
  }
  for (const std::string& note : r.notes) {
    line += " (note: " + note + ")";
  }
  return line + "\n";
}

// A case's name as an id and a fragment of the page: letters, digits, '-'
// and '_' as they are, every other byte as '.' and two hex digits, so that
// no two names meet.
std::string anchor(std::string_view name) {
  std::string id = "case-";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '_') {
      id += c;
    } else {
      constexpr char hex[] = "0123456789abcdef";
      id += '.';
      id += hex[byte >> 4];
      id += hex[byte & 15];
    }
  }
  return id;
}

std::string fixed(double value, int digits) {
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.*f", digits, value);
  return shown;
}

// A string in JSON. The texts are ASCII but for words of a teacher's own
// case names and sentences, which are passed through as they are.
std::string json(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Text in XML, as an attribute's value or an element's body. Control bytes
// other than tab and line break have no place in XML 1.0.
std::string xml(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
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
      case '\'':
        out += "&apos;";
        break;
      default:
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) {
          out += visible(std::string_view(&c, 1));
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The text of a failure, or of a pass, for a format's own field.
std::string caseOutput(const CaseResult& r) {
  if (r.passed) {
    std::string text =
        "PASS " + r.name + (r.about.empty() ? "" : ": ") + r.about + "\n";
    for (const std::string& note : r.notes) {
      text += "note: " + note + "\n";
    }
    return text;
  }
  return r.report.plain();
}

// What a class view of many reports reads of a case: the mistakes named,
// each difference that none explains with its kind of line, what else
// fails, and the size of the input.
std::string extraData(const CaseResult& r) {
  const auto list = [](const std::vector<std::string>& items) {
    std::string text = "[";
    for (const std::string& item : items) {
      text += (text.size() > 1 ? ", " : "") + json(item);
    }
    return text + "]";
  };
  std::string differences = "[";
  for (const auto& [at, line] : r.differences) {
    differences += (differences.size() > 1 ? ", " : "") +
                   std::string("{\"at\": ") + json(at) +
                   ", \"line\": " + json(line) + "}";
  }
  differences += "]";
  std::vector<std::string> endings;
  for (const std::string& u : r.unexplained) {
    if (u.find("difference") == std::string::npos) {
      endings.push_back(u);
    }
  }
  return "{\"mistakes\": " +
         list(r.passed ? std::vector<std::string>{} : r.named) +
         ", \"differences\": " + differences +
         ", \"endings\": " + list(endings) +
         ", \"input_bytes\": " + std::to_string(r.inputSize) + "}";
}

}  // namespace

std::string summary(const std::vector<CaseResult>& results) {
  std::string text = std::to_string(passes(results)) + " of " +
                     std::to_string(results.size()) + " cases pass\n";
  // Each mistake once, with the smallest case that shows it.
  std::vector<std::pair<std::string, const CaseResult*>> found;
  std::vector<std::string> unexplained;
  for (const CaseResult& r : results) {
    if (r.passed) {
      continue;
    }
    for (const std::string& named : r.named) {
      auto it = std::find_if(found.begin(), found.end(),
                             [&](const auto& f) { return f.first == named; });
      if (it == found.end()) {
        found.emplace_back(named, &r);
      } else if (r.inputSize < it->second->inputSize) {
        it->second = &r;
      }
    }
    for (const std::string& u : r.unexplained) {
      unexplained.push_back(r.name + ": " + u);
    }
  }
  // A tie that another case settles is named by the mistake found there.
  std::vector<std::string> settled;
  for (const auto& f : found) {
    if (f.first.find(' ') == std::string::npos) {
      settled.push_back(f.first);
    }
  }
  std::erase_if(found, [&settled](const auto& f) {
    return f.first.find(" or ") != std::string::npos &&
           std::any_of(settled.begin(), settled.end(),
                       [&f](const std::string& single) {
                         return f.first.find(single) != std::string::npos;
                       });
  });
  if (!found.empty()) {
    text += "mistakes found:\n";
    for (const auto& [named, r] : found) {
      text += "  " + named + ", smallest case " + r->name + "\n";
    }
  }
  if (!unexplained.empty()) {
    text += "what no known mistake explains:\n";
    for (const std::string& u : unexplained) {
      text += "  " + u + "\n";
    }
  }
  return text;
}

Styled textReport(const std::vector<CaseResult>& results) {
  Styled text;
  for (const CaseResult& r : results) {
    text += tagged(caseLine(r));
  }
  for (const CaseResult& r : results) {
    if (!r.passed) {
      text += "\n";
      text += r.report;
    }
  }
  text += "\n";
  text += tagged(summary(results));
  return text;
}

std::string htmlReport(const std::vector<CaseResult>& results) {
  const std::string verdict = std::to_string(passes(results)) + " of " +
                              std::to_string(results.size()) + " cases pass";
  std::string page = pageHead("hashprobe --grade: " + verdict);
  page += "<h1>" + escapeHtml(verdict) + "</h1>\n<table class=\"cases\">\n";
  page +=
      "<tr><th>case</th><th>verdict</th><th>what it tests</th>"
      "<th>why it fails</th></tr>\n";
  for (const CaseResult& r : results) {
    const std::string name = escapeHtml(r.name);
    page += r.passed ? "<tr class=\"pass\"><td>" : "<tr class=\"fail\"><td>";
    if (r.passed) {
      page += name;
    } else {
      page += "<a href=\"#";
      page += anchor(r.name);
      page += "\">";
      page += name;
      page += "</a>";
    }
    page += r.passed ? "</td><td>PASS</td><td>" : "</td><td>FAIL</td><td>";
    page += escapeHtml(r.about);
    page += "</td><td>";
    page += r.passed ? std::string() : html(tagged(r.headline));
    page += "</td></tr>\n";
  }
  page += "</table>\n";
  // Each failure with its report: the windows of both sides, with the
  // bytes that differ marked.
  for (const CaseResult& r : results) {
    if (!r.passed) {
      page += "<section id=\"" + anchor(r.name) + "\">\n<h2>FAIL " +
              escapeHtml(r.name) + "</h2>\n<pre class=\"report\">" +
              html(r.report) + "</pre>\n</section>\n";
    }
  }
  page += "<h2>Summary</h2>\n<pre class=\"report\">" +
          html(tagged(summary(results))) + "</pre>\n";
  return page + std::string(pageFoot());
}

// Gradescope's results.json: one test a case, worth one point.
std::string jsonReport(const std::vector<CaseResult>& results) {
  std::string text = "{\n  \"score\": " + std::to_string(passes(results)) +
                     ",\n  \"output\": " + json(summary(results)) +
                     ",\n  \"tests\": [";
  bool first = true;
  for (const CaseResult& r : results) {
    text += first ? "\n" : ",\n";
    first = false;
    text += "    {\"name\": " + json(r.name) +
            ", \"score\": " + (r.passed ? "1" : "0") +
            ", \"max_score\": 1, \"status\": " +
            (r.passed ? "\"passed\"" : "\"failed\"") +
            ",\n     \"output\": " + json(caseOutput(r)) +
            ",\n     \"extra_data\": " + extraData(r) + "}";
  }
  return text + "\n  ]\n}\n";
}

// One testsuite, one testcase a case; the report is the failure's body,
// as GitLab shows the body and not the message.
std::string junitReport(const std::vector<CaseResult>& results) {
  double total = 0;
  for (const CaseResult& r : results) {
    total += r.seconds;
  }
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuite name=\"hashprobe --grade\" tests=\"" +
      std::to_string(results.size()) + "\" failures=\"" +
      std::to_string(results.size() - passes(results)) +
      "\" errors=\"0\" skipped=\"0\" time=\"" + fixed(total, 3) + "\">\n";
  for (const CaseResult& r : results) {
    text += "  <testcase name=\"" + xml(r.name) +
            "\" classname=\"hashprobe.grade\" time=\"" + fixed(r.seconds, 3) +
            "\"";
    if (r.passed) {
      text += "/>\n";
      continue;
    }
    text += ">\n    <failure message=\"" + xml(r.headline) +
            "\" type=\"failure\">" + xml(r.report.plain()) +
            "</failure>\n  </testcase>\n";
  }
  return text + "</testsuite>\n";
}

namespace {

// A line of a YAML block scalar holds anything; each is indented.
std::string yamlBlock(std::string_view text, std::string_view indent) {
  std::string out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out += std::string(indent) + std::string(text.substr(0, end)) + "\n";
    text.remove_prefix(end == text.npos ? text.size() : end + 1);
  }
  return out;
}

// A description holds no '#', which would begin a directive.
std::string tapDescription(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c == '#' ? std::string("\\#") : std::string(1, c);
  }
  return out;
}

}  // namespace

// TAP version 13, with a YAML block for each failure. Perl's TAP parser,
// which prove uses, refuses version 14.
std::string tapReport(const std::vector<CaseResult>& results) {
  std::string text =
      "TAP version 13\n1.." + std::to_string(results.size()) + "\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const CaseResult& r = results[i];
    text += (r.passed ? "ok " : "not ok ") + std::to_string(i + 1) + " - " +
            tapDescription(r.name) + "\n";
    if (r.passed) {
      continue;
    }
    text += "  ---\n  message: " + json(r.headline) +
            "\n  severity: fail\n  data:\n    report: |\n" +
            yamlBlock(r.report.plain(), "      ") + "  ...\n";
  }
  return text + yamlBlock(summary(results), "# ");
}
