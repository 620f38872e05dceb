// How much of the machine a program's threads take.
//
// On a machine that other programs keep busy, workers beyond the free
// processors gain nothing: they wait for a processor, and every hand-over
// between them (a finished loop, a joined thread) waits for a scheduler turn
// on a processor another program holds.  So the default worker counts follow
// the processors that are free when a program starts, and a program's
// threads ask the scheduler for short turns, which it gives sooner after a
// thread wakes; their share of the processors stays what it was.
#pragma once

#include <string>

#include <sched.h>

namespace base {

// The processors this process may run on: its affinity mask (taskset, a
// container's cpuset), else the hardware's thread count; at least 1.
int usableProcessors();

// The threads runnable on the whole machine at the moment /proc/loadavg's
// text was read (the number before the slash of its fourth field, the
// reader counted).  False when the text has no such field.
bool parseRunnableThreads(const std::string &loadavgText, int *runnable);

// The processors left to this process when `others` runnable threads of
// other programs share the machine's `online` processors evenly and it may
// use `usable` of them: at least 1, at most `usable`.
int freeOf(int usable, int online, double others);

// freeOf() for this moment: usableProcessors(), the online processors and
// the runnable threads other than the caller, averaged over a few readings
// of /proc/loadavg in about 5 ms.  usableProcessors() when /proc/loadavg
// can't be read.
int freeProcessors();

// Asks the scheduler for short turns (sched_setattr's slice, Linux 6.12 and
// later) for the calling thread; the threads and processes it starts
// afterwards inherit them.  Does nothing on a kernel that has no such
// setting.  prepareProcess() calls it.
void requestShortTurns();

// The turn asked for, in nanoseconds.
const unsigned long long kShortTurnNs = 300000;

// While it lives, the thread that made it runs only on the processor it was
// on, and so do the threads it starts meanwhile (they keep that after).  For
// a stage that runs on one worker but starts short-lived helpers of its own
// and waits for them: on a busy machine each helper would wait for a turn on
// another processor that other programs hold, while the one it waits on goes
// to another program; kept together, the helpers take their turns one after
// another where the stage was running.  Does nothing when the processor
// can't be told.
class StayOnThisProcessor {
 public:
  StayOnThisProcessor();
  ~StayOnThisProcessor();
  StayOnThisProcessor(const StayOnThisProcessor &) = delete;
  StayOnThisProcessor &operator=(const StayOnThisProcessor &) = delete;

 private:
  cpu_set_t before_;
  bool pinned_ = false;
};

}  // namespace base
