// Preloaded into a program under test (LD_PRELOAD): the program is killed
// with SIGKILL when it is about to rename a file over the name in
// $KILL_AT_RENAME_OF (compared by the last path component), as a power cut
// or `kill -9` at that moment would end it.  Only the tests build it.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

namespace {

bool isTheTarget(const char *path) {
  const char *target = std::getenv("KILL_AT_RENAME_OF");
  if (target == nullptr || *target == '\0' || path == nullptr) return false;
  const char *slash = std::strrchr(path, '/');
  return std::strcmp(slash ? slash + 1 : path, target) == 0;
}

}  // namespace

extern "C" int rename(const char *from, const char *to) {
  if (isTheTarget(to)) std::raise(SIGKILL);
  using Rename = int (*)(const char *, const char *);
  static const Rename next = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  return next(from, to);
}
