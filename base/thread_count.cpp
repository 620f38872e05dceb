/*
 * Settles a worker count from the caller's number, then an environment variable, then the free
 * processors. The yes/no check and the choice share one parser, so they agree on which values of
 * the variable count.
 */
#include "base/thread_count.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/cpu_share.h"

namespace base {

bool parseThreadCount(const char *text, int *count) {
  if (text == nullptr || *text == '\0') return false;
  char *end = nullptr;
  // strtol sets errno on overflow but never clears it, so a stale error would make a good number
  // fail.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 1 || v > 1024) return false;
  *count = static_cast<int>(v);
  return true;
}

bool threadCountGiven(int requested, const char *envName) {
  if (requested > 0) return true;
  int count = 0;
  return envName != nullptr && parseThreadCount(std::getenv(envName), &count);
}

int defaultThreadCount(int most) {
  if (most == 1) return 1;  // nothing to count
  const int count = freeProcessors();
  // With 8 free, a `most` of 2 gives 2, and a `most` of 0 leaves the 8.
  return most > 0 && count > most ? most : count;
}

int chooseThreadCount(int requested, const char *envName, const char *program, int most) {
  if (requested > 0) return requested;
  const char *text = envName ? std::getenv(envName) : nullptr;
  // An empty variable counts as unset and draws no message.
  if (text && *text) {
    int count = 0;
    if (parseThreadCount(text, &count)) return count;
    std::fprintf(stderr, "%s: ignoring %s=\"%s\" (want a whole number from 1 to 1024)\n", program, envName,
                 text);
  }
  return defaultThreadCount(most);
}

}  // namespace base
