// --tally: the --grade JSON reports of a class, one a submission, read
// together, so that a teacher sees which mistakes are common and what no
// known mistake explains.
#ifndef HASHPROBE_TALLY_H
#define HASHPROBE_TALLY_H

#include <string>
#include <string_view>
#include <vector>

enum class TallyFormat { text, csv, html };

// Reads "text", "csv" or "html".
bool parseTallyFormat(std::string_view text, TallyFormat& format);

// What the reports of a class show.
struct Tally {
  int submissions = 0;
  int passing = 0;  // that pass every case
  struct Mistake {
    std::string label;  // "[crlf]", or "[a] or [b]"
    std::vector<std::string> submissions;
    std::string smallestCase;
    double smallestBytes = 0;  // the size of that case's input
  };
  std::vector<Mistake> mistakes;  // the most common first
  struct Unexplained {
    std::string caseName;
    std::string line;  // the kind of line, or "its ending"
    std::vector<std::string> submissions;
  };
  std::vector<Unexplained> unexplained;  // by case, then line
  std::vector<std::string> cases;        // every case, in the order first seen
};

// Adds one report to the tally, the JSON text of --grade --format=json,
// under the submission's name. Throws a Failure where it is no such report.
void addReport(Tally& total, std::string_view name, std::string_view json,
               std::string_view path);

std::string tallyText(const Tally& given);
std::string tallyCsv(const Tally& given);
std::string tallyHtml(const Tally& given);

// Reads the reports at `paths`, each named by its file name less ".json",
// and writes the tally on standard output. A report that cannot be read is
// reported on standard error and left out. Returns 0, or 1 when a report
// was left out.
int tally(const std::vector<std::string>& paths, TallyFormat format);

#endif  // HASHPROBE_TALLY_H
