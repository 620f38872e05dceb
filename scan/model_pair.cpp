/*
 * Hashes a run's points and mesh into one tag, puts it into a PLY header and compares the tags
 * read back from two files. modelPairTag needs both byte strings before addModelPairTag changes
 * either, since the added line would alter the hash.
 */
#include "scan/model_pair.h"

#include <cerrno>
#include <cstdint>

#include <unistd.h>

#include "base/regular_file.h"
#include "base/strformat.h"

namespace scan {

namespace {

const char kPairTagLine[] = "comment model_pair ";

}  // namespace

std::string modelPairTag(const std::string &pointsBytes, const std::string &meshBytes) {
  // FNV-1a over both files: the same model gives the same tag, so a run's
  // files stay the same bytes from run to run.
  std::uint64_t h = 14695981039346656037ull;
  for (const std::string *bytes : {&pointsBytes, &meshBytes})
    for (const char c : *bytes) {
      // Without the cast, a signed char such as 0xE9 would sign-extend and flip the high bits of h
      // too.
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
  return base::strformat("%016llx", static_cast<unsigned long long>(h));
}

void addModelPairTag(std::string &plyBytes, const std::string &tag) {
  const size_t end = plyBytes.find("\nend_header\n");
  if (plyBytes.compare(0, 4, "ply\n") != 0 || end == std::string::npos) return;
  // For "ply\nend_header\n" end is 3, so the line goes in at 4, where end_header starts.
  plyBytes.insert(end + 1, kPairTagLine + tag + "\n");
}

std::string modelPairTagOf(const std::string &path) {
  const int fd = base::openRegularFile(path.c_str());
  if (fd < 0) return std::string();
  std::string text(65536, '\0');
  size_t have = 0;
  for (ssize_t n; have < text.size() && (n = ::read(fd, &text[have], text.size() - have)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    // An error keeps the bytes already read, which still serve if they hold the whole header.
    if (n < 0) break;
    have += size_t(n);
  }
  ::close(fd);
  text.resize(have);
  const size_t end = text.find("\nend_header\n");
  if (text.compare(0, 4, "ply\n") != 0 || end == std::string::npos) return std::string();
  const std::string key = std::string("\n") + kPairTagLine;
  const size_t at = text.find(key);
  // A match past end lies in the body, not the header. Before it, the newline at end guarantees
  // that lineEnd is found.
  if (at == std::string::npos || at > end) return std::string();
  const size_t from = at + key.size(), lineEnd = text.find('\n', from);
  return text.substr(from, lineEnd - from);
}

bool modelPairSplit(const std::string &pointsPath, const std::string &meshPath) {
  const std::string points = modelPairTagOf(pointsPath), mesh = modelPairTagOf(meshPath);
  return !points.empty() && !mesh.empty() && points != mesh;
}

}  // namespace scan
