/*
 * Merges the JSON reports given by path into one Tally and writes it as text, CSV or HTML. For
 * each path, tally() reads the file, takes the submission's name from the path and passes both to
 * addReport(), which checks the report and merges it into a copy that replaces the total only at
 * the end. A Failure thrown on the way therefore costs that one report and sets the exit status to
 * 1. The rows stay in first-seen order while reports are added. Each of the three writers works on
 * its own sorted copy, so the order of display never affects the merging.
 */
#include "tally/tally.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/io.h"
#include "io/text.h"
#include "show/page.h"
#include "show/style.h"
#include "tally/json.h"

// The match is exact and case-sensitive. On false, `format` keeps the value it had.
bool parseTallyFormat(std::string_view text, TallyFormat& format) {
  if (text == "text") {
    format = TallyFormat::text;
  } else if (text == "csv") {
    format = TallyFormat::csv;
  } else if (text == "html") {
    format = TallyFormat::html;
  } else {
    return false;
  }
  return true;
}

namespace {

// A report bigger than this is no report of --grade's.
constexpr std::size_t largestReport = std::size_t{256} << 20;

// Being [[noreturn]], it lets callers go on after their check as if the value were good, without a
// return of their own.
[[noreturn]] void notReport(std::string_view path, const std::string& why) {
  throw Failure{"'" + visible(path) + "'",
                "not a report of --grade --format=json: " + why};
}

// A member that is absent and one of another kind end the same way, in a Failure. The result
// refers into `object`, so it is valid only while the parsed report lives. `where` begins the
// message, as in "the report has no tests of the right kind".
const JsonValue& field(const JsonValue& object, std::string_view name,
                       JsonValue::Kind kind, std::string_view path,
                       std::string_view where) {
  const JsonValue* value = object.member(name);
  if (value == nullptr || value->kind != kind) {
    notReport(path, std::string(where) + " has no " + std::string(name) +
                        " of the right kind" +
                        (name == "extra_data"
                             ? " (write the reports with this version's "
                               "--grade --format=json)"
                             : ""));
  }
  return *value;
}

// Gives copies, which do not depend on the parsed report. The first item that is no string rejects
// the whole report.
std::vector<std::string> strings(const JsonValue& array, std::string_view path,
                                 std::string_view where) {
  std::vector<std::string> out;
  for (const JsonValue& item : array.items) {
    if (item.kind != JsonValue::Kind::string) {
      notReport(path, std::string(where) + " holds a value that is no string");
    }
    out.push_back(item.text);
  }
  return out;
}

// Keeps the names distinct and in the order added, so the list's size is the count shown: a
// submission that makes one mistake in five cases counts once.
void addTo(std::vector<std::string>& submissions, const std::string& name) {
  if (std::find(submissions.begin(), submissions.end(), name) ==
      submissions.end()) {
    submissions.push_back(name);
  }
}

std::string joined(const std::vector<std::string>& items,
                   std::string_view between) {
  std::string text;
  for (const std::string& item : items) {
    text += (text.empty() ? "" : std::string(between)) + item;
  }
  return text;
}

// The noun agrees with `all`, not with `count`: "1 of 3 submissions", but "1 of 1 submission".
std::string ofAll(std::size_t count, int all) {
  return std::to_string(count) + " of " + std::to_string(all) +
         (all == 1 ? " submission" : " submissions");
}

// A CSV field, quoted where it must be; one that a spreadsheet would take
// for a formula is written with a ' before it.
std::string csv(std::string_view text) {
  // The ' goes in before the quoting is decided, so that it lands inside the quotes: =1,2 becomes
  // "'=1,2".
  std::string field(text);
  // The test for empty must come first, as front() of an empty string is undefined.
  if (!field.empty() && std::strchr("=+-@\t\r", field.front()) != nullptr) {
    field.insert(0, "'");
  }
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    return field;
  }
  std::string quoted = "\"";
  for (const char c : field) {
    // A quote inside a quoted field is doubled: a"b is written "a""b".
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  }
  return quoted + "\"";
}

// Reads to the end of the file without asking for its size first, and closes the descriptor on
// every way out once it is open.
std::string readReport(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw Failure{"cannot open '" + visible(path) + "'", std::strerror(errno)};
  }
  std::string text;
  char block[65536];
  while (true) {
    const ssize_t got = ::read(fd, block, sizeof block);
    // A signal that came before any byte was read is no error, so the read is tried again.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      // close() may change errno, so the error of the read is saved before it.
      const int error = errno;
      ::close(fd);
      throw Failure{"cannot read '" + visible(path) + "'",
                    std::strerror(error)};
    }
    if (got == 0) {
      break;
    }
    text.append(block, static_cast<std::size_t>(got));
    // Tested after each block, so the text never grows more than one block of 64 KiB past the
    // limit. A report of exactly 256 MiB is still taken.
    if (text.size() > largestReport) {
      ::close(fd);
      notReport(path, "it is larger than 256 MiB");
    }
  }
  ::close(fd);
  return text;
}

// The name of a submission: its report's file name, less ".json".
std::string submissionName(std::string_view path) {
  // For "class/ann.json" the name is "ann".
  std::string_view name = path;
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  // A file called just ".json" keeps its name, which would otherwise be empty.
  if (name.size() > 5 && name.ends_with(".json")) {
    name.remove_suffix(5);
  }
  return visible(name);
}

}  // namespace

// Works in two stages. The loop over the tests checks every field and gathers what this report
// shows in `seen` and `unexplained`; only then are they merged into the rows. The merge has to
// wait, because a choice between mistakes can be settled by a later case.
void addReport(Tally& total, std::string_view name, std::string_view json,
               std::string_view path) {
  // Nothing of a report that turns out wrong is kept.
  Tally tally = total;
  JsonValue report;
  try {
    report = parseJson(json);
  } catch (const JsonError& e) {
    // The line and column of the error, counted from 1 as editors do.
    std::size_t line = 1;
    std::size_t column = 1;
    // Counts bytes up to the error. For an error at offset 3 of "{\n x", the brace moves to 1:2,
    // the line break to 2:1 and the space to 2:2. The bound on json.size() covers an error at the
    // very end of the text.
    for (std::size_t i = 0; i < e.at && i < json.size(); ++i) {
      column = json[i] == '\n' ? 1 : column + 1;
      line += json[i] == '\n' ? 1 : 0;
    }
    throw Failure{"'" + visible(path) + "':" + std::to_string(line) + ":" +
                      std::to_string(column),
                  "not JSON: " + e.why};
  }
  if (report.kind != JsonValue::Kind::object) {
    notReport(path, "it is no JSON object");
  }
  const JsonValue& tests =
      field(report, "tests", JsonValue::Kind::array, path, "the report");
  // The submission's mistakes, each once, and the cases that show them.
  struct Seen {
    std::string label;
    std::string caseName;
    double bytes;
  };
  std::vector<Seen> seen;
  std::vector<Tally::Unexplained> unexplained;
  // One failed test clears it for good. A report with an empty "tests" array leaves it true and
  // counts as passing.
  bool passing = true;
  for (const JsonValue& test : tests.items) {
    if (test.kind != JsonValue::Kind::object) {
      notReport(path, "a test is no JSON object");
    }
    // The name in its visible form is the key that matches a case across reports, in `cases` and
    // in the unexplained rows alike.
    const std::string caseName = visible(
        field(test, "name", JsonValue::Kind::string, path, "a test").text);
    const std::string where = "the test " + caseName;
    const JsonValue& status =
        field(test, "status", JsonValue::Kind::string, path, where);
    if (status.text != "passed" && status.text != "failed") {
      notReport(path, where + " is neither passed nor failed");
    }
    passing = passing && status.text == "passed";
    // Needed of a passed test as much as of a failed one: without it the report is rejected.
    const JsonValue& extra =
        field(test, "extra_data", JsonValue::Kind::object, path, where);
    const double bytes =
        field(extra, "input_bytes", JsonValue::Kind::number, path, where)
            .number;
    // Every case is listed, even one that shows no trouble, since sorted() ranks the unexplained
    // rows by their place in this list.
    if (std::find(tally.cases.begin(), tally.cases.end(), caseName) ==
        tally.cases.end()) {
      tally.cases.push_back(caseName);
    }
    for (const std::string& label :
         strings(field(extra, "mistakes", JsonValue::Kind::array, path, where),
                 path, where)) {
      seen.push_back({visible(label), caseName, bytes});
    }
    for (const JsonValue& d :
         field(extra, "differences", JsonValue::Kind::array, path, where)
             .items) {
      if (d.kind != JsonValue::Kind::object) {
        notReport(path, where + " has a difference that is no JSON object");
      }
      // The list of submissions stays empty here and is filled in the merged row below. A line
      // that differs twice in one case gives two entries, which the merge folds into one.
      unexplained.push_back(
          {caseName,
           visible(field(d, "line", JsonValue::Kind::string, path, where).text),
           {}});
    }
    // Only whether there are any endings matters: one or several give a single "its ending" row
    // for the case, and their contents are not read.
    if (!field(extra, "endings", JsonValue::Kind::array, path, where)
             .items.empty()) {
      unexplained.push_back({caseName, "its ending", {}});
    }
  }

  // A choice between mistakes ("[a] or [b]") is left out where one of them
  // is named alone in another case, as the summary of --grade does.
  std::vector<std::string> singles;
  // The single labels are copied out in a pass of their own, so that the removal below also sees
  // those that come after a choice and does not depend on entries it is shifting.
  for (const Seen& s : seen) {
    if (s.label.find(" or ") == std::string::npos) {
      singles.push_back(s.label);
    }
  }
  // With "[a] or [b]" in one case and "[a]" in another, "[a]" is found inside the choice and the
  // choice goes. If no case names either alone, the choice stays and gets a row of its own.
  std::erase_if(seen, [&singles](const Seen& s) {
    return s.label.find(" or ") != std::string::npos &&
           std::any_of(singles.begin(), singles.end(),
                       [&s](const std::string& single) {
                         return s.label.find(single) != std::string::npos;
                       });
  });
  // Counted even where nothing was found, as this is the total that every "N of M" is measured
  // against.
  ++tally.submissions;
  tally.passing += passing ? 1 : 0;
  const std::string submission(name);
  for (const Seen& s : seen) {
    auto it = std::find_if(
        tally.mistakes.begin(), tally.mistakes.end(),
        [&s](const Tally::Mistake& m) { return m.label == s.label; });
    if (it == tally.mistakes.end()) {
      // A new row starts with this case as its smallest and with no submissions; addTo() below
      // adds the first.
      tally.mistakes.push_back({s.label, {}, s.caseName, s.bytes});
      // push_back may move the rows elsewhere in memory, which makes the old iterator invalid.
      it = std::prev(tally.mistakes.end());
    } else if (s.bytes < it->smallestBytes) {
      // The smallest case is taken over all submissions. On a tie the first seen stays: after 40
      // bytes, another 40 changes nothing, while 12 takes its place.
      it->smallestCase = s.caseName;
      it->smallestBytes = s.bytes;
    }
    addTo(it->submissions, submission);
  }
  for (const Tally::Unexplained& u : unexplained) {
    auto it =
        std::find_if(tally.unexplained.begin(), tally.unexplained.end(),
                     [&u](const Tally::Unexplained& row) {
                       // A row is one line in one case, so the same line in two cases makes two
                       // rows.
                       return row.caseName == u.caseName && row.line == u.line;
                     });
    if (it == tally.unexplained.end()) {
      tally.unexplained.push_back({u.caseName, u.line, {}});
      it = std::prev(tally.unexplained.end());
    }
    addTo(it->submissions, submission);
  }
  // The only write to `total`. Every throw above leaves it as it was.
  total = std::move(tally);
}

namespace {

// The rows as they are shown: the most common mistakes first, and what no
// mistake explains in the order of the cases.
Tally sorted(Tally tally) {
  // Stable, so that equally common mistakes keep the order first seen: counts of 2, 5 and 2 become
  // 5, then the two 2s as they stood.
  std::stable_sort(tally.mistakes.begin(), tally.mistakes.end(),
                   [](const Tally::Mistake& a, const Tally::Mistake& b) {
                     return a.submissions.size() > b.submissions.size();
                   });
  // The rank of a case is its index in `cases`. addReport() lists a case before it makes a row for
  // it, so the name is found. The sort below moves only the unexplained rows, so ranks hold still
  // meanwhile.
  const auto order = [&tally](const std::string& name) {
    return std::find(tally.cases.begin(), tally.cases.end(), name) -
           tally.cases.begin();
  };
  std::stable_sort(
      tally.unexplained.begin(), tally.unexplained.end(),
      [&order](const Tally::Unexplained& a, const Tally::Unexplained& b) {
        return order(a.caseName) < order(b.caseName);
      });
  return tally;
}

// Noun and verb each follow their own number: "1 submission, 0 pass every case", "3 submissions, 1
// passes every case".
std::string verdict(const Tally& tally) {
  return std::to_string(tally.submissions) +
         (tally.submissions == 1 ? " submission, " : " submissions, ") +
         std::to_string(tally.passing) +
         (tally.passing == 1 ? " passes" : " pass") + " every case";
}

}  // namespace

std::string tallyText(const Tally& given) {
  const Tally tally = sorted(given);
  std::string text = verdict(tally) + "\n";
  // A section without rows is left out with its heading, so a class without mistakes or
  // unexplained lines gets the verdict alone.
  if (!tally.mistakes.empty()) {
    text += "\nmistakes, the most common first:\n";
    for (const Tally::Mistake& m : tally.mistakes) {
      text += "  " + m.label + ": " +
              ofAll(m.submissions.size(), tally.submissions) +
              ", smallest case " + m.smallestCase + "\n    " +
              joined(m.submissions, ", ") + "\n";
    }
  }
  if (!tally.unexplained.empty()) {
    text += "\nwhat no known mistake explains, by case and line:\n";
    for (const Tally::Unexplained& u : tally.unexplained) {
      text += "  " + u.caseName + ", " + u.line + ": " +
              ofAll(u.submissions.size(), tally.submissions) + "\n    " +
              joined(u.submissions, ", ") + "\n";
    }
  }
  return text;
}

// Both kinds of row share one header, which is written even when no rows follow. "what" holds the
// mistake's label or the unexplained line, and "case" the smallest case or the case itself.
std::string tallyCsv(const Tally& given) {
  const Tally tally = sorted(given);
  std::string text = "kind,what,case,count,of,submissions\r\n";
  const std::string of = std::to_string(tally.submissions);
  for (const Tally::Mistake& m : tally.mistakes) {
    text += "mistake," + csv(m.label) + "," + csv(m.smallestCase) + "," +
            std::to_string(m.submissions.size()) + "," + of + "," +
            csv(joined(m.submissions, " ")) + "\r\n";
  }
  for (const Tally::Unexplained& u : tally.unexplained) {
    text += "unexplained," + csv(u.line) + "," + csv(u.caseName) + "," +
            std::to_string(u.submissions.size()) + "," + of + "," +
            csv(joined(u.submissions, " ")) + "\r\n";
  }
  return text;
}

std::string tallyHtml(const Tally& given) {
  const Tally tally = sorted(given);
  const std::string head = verdict(tally);
  std::string page = pageHead("hashprobe --tally: " + head);
  page += "<h1>" + escapeHtml(head) + "</h1>\n";
  // Gives finished markup with each name escaped, so the rows below insert it as it is; escaping
  // it again would show the entities themselves.
  const auto names = [](const std::vector<std::string>& submissions) {
    std::string cell;
    for (const std::string& s : submissions) {
      cell += (cell.empty() ? "" : ", ") + escapeHtml(s);
    }
    return cell;
  };
  if (!tally.mistakes.empty()) {
    page +=
        "<h2>Mistakes, the most common first</h2>\n<table class=\"cases\">\n"
        "<tr><th>mistake</th><th>submissions</th><th>smallest case</th>"
        "<th>who</th></tr>\n";
    for (const Tally::Mistake& m : tally.mistakes) {
      page += "<tr><td>" + escapeHtml(m.label) + "</td><td>" +
              escapeHtml(ofAll(m.submissions.size(), tally.submissions)) +
              "</td><td>" + escapeHtml(m.smallestCase) + "</td><td>" +
              names(m.submissions) + "</td></tr>\n";
    }
    page += "</table>\n";
  }
  if (!tally.unexplained.empty()) {
    page +=
        "<h2>What no known mistake explains</h2>\n<table class=\"cases\">\n"
        "<tr><th>case</th><th>line</th><th>submissions</th><th>who</th></tr>"
        "\n";
    for (const Tally::Unexplained& u : tally.unexplained) {
      page += "<tr><td>" + escapeHtml(u.caseName) + "</td><td>" +
              escapeHtml(u.line) + "</td><td>" +
              escapeHtml(ofAll(u.submissions.size(), tally.submissions)) +
              "</td><td>" + names(u.submissions) + "</td></tr>\n";
    }
    page += "</table>\n";
  }
  return page + std::string(pageFoot());
}

int tally(const std::vector<std::string>& paths, TallyFormat format) {
  Tally tally;
  int status = 0;
  for (const std::string& path : paths) {
    try {
      // The temporary strings made here live until addReport() returns, which is as long as its
      // string views need them.
      addReport(tally, submissionName(path), readReport(path), path);
    } catch (const Failure& failure) {
      report(failure);
      status = 1;
    }
  }
  // Written even when reports were left out. If all of them were, the text is "0 submissions, 0
  // pass every case".
  const std::string text = format == TallyFormat::csv    ? tallyCsv(tally)
                           : format == TallyFormat::html ? tallyHtml(tally)
                                                         : tallyText(tally);
  writeAll(STDOUT_FILENO, text, "cannot write standard output");
  return status;
}
