// Every process a case started, wherever it went: --grade is the reaper of
// its orphans, so each process that a learner's program starts stays below
// --grade in the process tree, whatever group or session it moves to, and
// /proc's lists of children find it.
#ifndef HASHPROBE_GRADE_REAPER_H
#define HASHPROBE_GRADE_REAPER_H

#include <sys/types.h>

#include <cstdint>

namespace grading {

// Makes this program the reaper of its orphans, and the ending signals
// (interrupt, terminate, hang-up, quit) end every process of the running
// case before they end this program.
void installHandlers();

// The folder of the running case, which an ending signal removes too, once
// the case's processes are ended; none where `path` is null. The path is
// copied, and must be shorter than 4096 bytes to be kept.
void removeOnSignal(const char* path);

// Ends the running case at once: kills every process below this one and
// removes the case's folder, with only the calls that a signal handler, or
// a program out of memory, may make.
void endCase();

// What the processes below this one use, all together, but for what
// `spared` uses itself.
struct TreeUse {
  std::uint64_t resident = 0;  // bytes of memory
  double cpu = 0;              // seconds
};
TreeUse treeUse(pid_t spared);

// Kills every process below this one and waits for those that were its
// children, until none is left or `seconds` have passed. `program`, when
// it is among them, is not waited for: its status is the caller's. Gives
// whether none is left.
bool endTree(pid_t program, double seconds);

}  // namespace grading

#endif  // HASHPROBE_GRADE_REAPER_H
