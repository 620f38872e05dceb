/*
 * Settles a worker count by taking the first usable source: the caller's request, the environment
 * variable, then the hardware.
 */
#include "base/thread_count.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace base {

bool parseThreadCount(const char *text, int *count) {
  if (text == nullptr || *text == '\0') return false;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // The whole text must be consumed, so "7x" fails; errno catches values too large for long.
  // strtol itself skips leading blanks.
  if (errno != 0 || end == text || *end != '\0' || v < 1 || v > 1024) return false;
  *count = static_cast<int>(v);
  return true;
}

int chooseThreadCount(int requested, const char *envName, const char *program, int most) {
  if (requested > 0) return requested;
  const char *text = envName ? std::getenv(envName) : nullptr;
  if (text && *text) {
    int count = 0;
    if (parseThreadCount(text, &count)) return count;
    std::fprintf(stderr, "%s: ignoring %s=\"%s\" (want a whole number from 1 to 1024)\n", program, envName,
                 text);
  }
  // The library may return 0 when it can't tell.
  const unsigned hw = std::thread::hardware_concurrency();
  const int count = hw > 0 ? static_cast<int>(hw) : 1;
  return most > 0 && count > most ? most : count;
}

}  // namespace base
