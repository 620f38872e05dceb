/*
 * Reads a file whole, splits it at white space and converts exactly as many words as the caller
 * asks for.
 */
#include "scan/number_file.h"

#include <cstdlib>
#include <sstream>

#include "base/regular_file.h"
#include "base/strformat.h"

namespace scan {

base::Result<std::vector<double>> readNumberFile(const std::string &path, int count) {
  using R = base::Result<std::vector<double>>;
  // These files are a few dozen bytes; more than 1 MiB is no such file.
  const base::Result<std::string> text = base::readRegularFile(path, 1u << 20);
  // Every read failure, a file over the limit included, becomes this one reason.
  if (!text) return R::failure("not found");
  std::istringstream in(text.value);
  std::vector<double> values;
  for (int i = 0; i < count; ++i) {
    std::string word;
    if (!(in >> word)) return R::failure(base::strformat("fewer than %d numbers", count));
    char *end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    // The whole word must be used up: for "1,5" strtod stops at the comma and the word is refused.
    if (end == word.c_str() || *end != '\0') return R::failure(base::strformat("value %d is not a number", i + 1));
    values.push_back(v);
  }
  return R::of(values);
}

}  // namespace scan
