// Helpers shared by the tests: temporary directories, whole files, and
// running a real program in a directory of its own.
#pragma once

#include <string>
#include <vector>

namespace tests {

// Whether the tree is built with the address sanitizer: its shadow memory
// needs terabytes of address space and its leak check a thread of its own,
// so address-space and thread limits can't be tested on it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes away.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  // path/name, creating no file.
  std::string operator/(const std::string &name) const;
  std::string path;
};

// Creates the directory and its parents (like mkdir -p).
void makeDirs(const std::string &path);
bool fileExists(const std::string &path);
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &contents);
// Names of the entries of a directory, sorted, without "." and "..".
std::vector<std::string> listDir(const std::string &path);

struct RunResult {
  int exitCode = -1;  // exit status, or 128 + signal number when killed
  bool timedOut = false;
  std::string out;    // everything written to standard output
  std::string err;    // everything written to standard error
};

// Runs `program` with `args` in working directory `cwd`, with the extra
// environment entries `env` ("NAME=value"), and waits for it at most
// timeoutSeconds (then kills it and sets timedOut).
RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::string &cwd, double timeoutSeconds = 120.0,
                     const std::vector<std::string> &env = {});

// Runs a shell command line; returns its exit status and standard output.
RunResult runShell(const std::string &command, const std::string &cwd = ".");

}  // namespace tests
