#include "base/cpu_share.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <linux/sched.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace base {

namespace {

// The kernel's struct sched_attr (its first, VER0 size), which the C library
// does not declare.
struct SchedAttr {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;
  uint64_t deadline;
  uint64_t period;
};

// One reading of /proc/loadavg's runnable threads, or -1.
int readRunnableThreads() {
  FILE *f = std::fopen("/proc/loadavg", "re");
  if (!f) return -1;
  char text[256];
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  int runnable = -1;
  if (!parseRunnableThreads(std::string(text, n), &runnable)) return -1;
  return runnable;
}

}  // namespace

int usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

bool parseRunnableThreads(const std::string &loadavgText, int *runnable) {
  // "0.52 0.58 0.59 3/1024 12345": three averages, runnable/total, last PID.
  double a, b, c;
  int running, total;
  if (std::sscanf(loadavgText.c_str(), "%lf %lf %lf %d/%d", &a, &b, &c, &running, &total) != 5) return false;
  if (running < 0 || total < running) return false;
  *runnable = running;
  return true;
}

int freeOf(int usable, int online, double others) {
  if (usable < 1) return 1;
  if (online < usable) online = usable;
  if (!(others > 0)) return usable;
  // Other programs' threads spread over every online processor; the share of
  // them on the ones this process may use is taken from those.
  const double busy = others * usable / online;
  const int free = static_cast<int>(std::lround(usable - busy));
  return std::clamp(free, 1, usable);
}

int freeProcessors() {
  const int usable = usableProcessors();
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // A few readings: the count is of this instant, and short jobs (a build's
  // compilers) come and go.
  const int kReadings = 4;
  int sum = 0, readings = 0;
  for (int i = 0; i < kReadings; ++i) {
    if (i > 0) {
      const timespec pause{0, 1500000};
      ::nanosleep(&pause, nullptr);
    }
    const int runnable = readRunnableThreads();
    if (runnable < 0) continue;
    sum += runnable - 1;  // the caller, running while it reads
    ++readings;
  }
  if (readings == 0) return usable;
  return freeOf(usable, online > 0 ? static_cast<int>(online) : usable, double(sum) / readings);
}

void requestShortTurns() {
  SchedAttr attr{};
  attr.size = sizeof attr;
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return;
  // Only the ordinary policies take a slice; a real-time one is left alone.
  if (attr.policy != SCHED_OTHER && attr.policy != SCHED_BATCH) return;
  attr.size = sizeof attr;
  attr.flags &= SCHED_FLAG_RESET_ON_FORK;  // the other flags need fields this record lacks
  attr.runtime = kShortTurnNs;
  attr.deadline = 0;
  attr.period = 0;
  ::syscall(SYS_sched_setattr, 0, &attr, 0);
}

StayOnThisProcessor::StayOnThisProcessor() {
  if (::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
  const int cpu = ::sched_getcpu();
  if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &before_)) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
}

StayOnThisProcessor::~StayOnThisProcessor() {
  if (pinned_) ::sched_setaffinity(0, sizeof before_, &before_);
}

}  // namespace base
