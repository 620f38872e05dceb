#include "scan/number_file.h"

#include <cstdlib>
#include <sstream>

#include <unistd.h>

#include "base/regular_file.h"
#include "base/strformat.h"

namespace scan {

namespace {

// The whole text of a regular file, or false.  These files are a few dozen
// bytes; more than 1 MiB is no such file.
bool readRegularFile(const std::string &path, std::string *text) {
  const int fd = base::openRegularFile(path.c_str());
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 || text->size() + static_cast<size_t>(n) > (1u << 20)) {
      ok = false;
      break;
    }
    text->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

}  // namespace

base::Result<std::vector<double>> readNumberFile(const std::string &path, int count) {
  using R = base::Result<std::vector<double>>;
  std::string text;
  if (!readRegularFile(path, &text)) return R::failure("not found");
  std::istringstream in(text);
  std::vector<double> values;
  for (int i = 0; i < count; ++i) {
    std::string word;
    if (!(in >> word)) return R::failure(base::strformat("fewer than %d numbers", count));
    char *end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (end == word.c_str() || *end != '\0') return R::failure(base::strformat("value %d is not a number", i + 1));
    values.push_back(v);
  }
  return R::of(values);
}

}  // namespace scan
