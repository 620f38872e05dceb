#include "base/passive_openmp.h"

#include <cstdlib>

#include <unistd.h>

void base::restartWithPassiveOpenMP(char **argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr) return;
  if (::setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // No restart: this process keeps the policy its runtime read at load time.
}
