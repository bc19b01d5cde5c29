// The first process of a case: it starts the learner's program, tells
// --grade how it ended, reaps what is left to it, and dies with --grade.
// Where the system gives each case a PID namespace of its own, it is that
// namespace's init, and the kernel ends every process of the case when it
// dies, however far they moved from the program.
#ifndef HASHPROBE_GRADE_INIT_H
#define HASHPROBE_GRADE_INIT_H

#include <cstdint>

namespace grading {

// The name --grade gives this program when it starts it as a case's init:
// "hashprobe-case-init FILE ARG0 [ARG]...", with the program's environment,
// its standard input, output and error, and the events written on
// descriptor 3.
inline constexpr char initName[] = "hashprobe-case-init";
inline constexpr int eventsFd = 3;

// What the init tells, in one write each.
struct Event {
  enum Kind : std::int32_t {
    started,    // the program runs
    cannotRun,  // `value` is the errno of the exec
    exited,     // with status `value`
    killed,     // by signal `value`
    stopped,    // by signal `value`
  };
  std::int32_t kind;
  std::int32_t value;
};

// Whether this program was started as a case's init.
bool isCaseInit(int argc, char** argv);

// The init's life: never returns while the program runs.
int caseInit(int argc, char** argv);

}  // namespace grading

#endif  // HASHPROBE_GRADE_INIT_H
