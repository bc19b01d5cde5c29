// How one case of --grade went, in words: from what the program did and
// what the check found.
#ifndef HASHPROBE_GRADE_JUDGE_H
#define HASHPROBE_GRADE_JUDGE_H

#include "check/check.h"
#include "dialogue.h"
#include "grade/cases.h"
#include "grade/grade.h"
#include "grade/runner.h"

namespace grading {

struct Ran {
  Run run;
  CheckResult check;
  Ending reference = Ending::inputEnded;
  bool outOfTime = false;  // the check had no answer by the deadline
};

CaseResult judge(const Case& c, const Ran& ran, const GradeOptions& options,
                 double took);

}  // namespace grading

#endif  // HASHPROBE_GRADE_JUDGE_H
