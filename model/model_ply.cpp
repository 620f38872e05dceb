#include "model/model_ply.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "scan/layout.h"
#include "base/regular_file.h"
#include "base/replace_file.h"
#include "base/strformat.h"

namespace model {

bool holdsDensePoints(const ModelCloud &cloud) {
  return std::find(cloud.boundary.begin(), cloud.boundary.end(), 0) != cloud.boundary.end();
}

ModelCloud selectPoints(const ModelCloud &cloud, const std::vector<bool> &keep) {
  ModelCloud out;
  for (size_t i = 0; i < cloud.points.size(); ++i) {
    if (!keep[i]) continue;
    out.points.push_back(cloud.points[i]);
    if (!cloud.normals.empty()) out.normals.push_back(cloud.normals[i]);
    if (!cloud.colours.empty()) out.colours.push_back(cloud.colours[i]);
    if (!cloud.source.empty()) out.source.push_back(cloud.source[i]);
    if (!cloud.boundary.empty()) out.boundary.push_back(cloud.boundary[i]);
    if (!cloud.planeOffset.empty()) out.planeOffset.push_back(cloud.planeOffset[i]);
  }
  return out;
}

namespace {

using PointsResult = base::Result<std::vector<Eigen::Vector3d>>;

// A header longer than this is not one the reconstruction wrote.
const size_t kMaxHeaderBytes = 64 * 1024;

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

// read() past interruptions: the bytes read (0 at the end), -1 on an error.
ssize_t readSome(int fd, char *to, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, to, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Reads exactly `size` bytes at offset `at`; false when the file ends first.
bool readFully(int fd, char *to, size_t size, uint64_t at) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, to, size, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n;
    size -= size_t(n);
    at += uint64_t(n);
  }
  return true;
}

// Size in bytes of a PLY scalar type, 0 for an unknown name.
int scalarSize(const std::string &type) {
  if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") return 1;
  if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") return 2;
  if (type == "int" || type == "uint" || type == "int32" || type == "uint32" || type == "float" ||
      type == "float32")
    return 4;
  if (type == "double" || type == "float64") return 8;
  return 0;
}

void putFloat(std::string &out, double v) {
  const float f = static_cast<float>(v);
  uint32_t u;
  std::memcpy(&u, &f, 4);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
}

void putInt(std::string &out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
}

unsigned char colourByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<unsigned char>(std::lround(v));
}

const char kVertexProperties[] =
    "property float x\nproperty float y\nproperty float z\n"
    "property float nx\nproperty float ny\nproperty float nz\n"
    "property uchar red\nproperty uchar green\nproperty uchar blue\n";

void appendVertices(std::string &out, const std::vector<Eigen::Vector3d> &points,
                    const std::vector<Eigen::Vector3d> &normals, const std::vector<Eigen::Vector3d> &colours) {
  out.reserve(out.size() + points.size() * 27);
  for (size_t i = 0; i < points.size(); ++i) {
    for (int k = 0; k < 3; ++k) putFloat(out, points[i][k]);
    for (int k = 0; k < 3; ++k) putFloat(out, i < normals.size() ? normals[i][k] : 0.0);
    for (int k = 0; k < 3; ++k) out.push_back(static_cast<char>(colourByte(i < colours.size() ? colours[i][k] : 0.0)));
  }
}

}  // namespace

PointsResult readPointPly(const std::string &path, std::vector<std::uint8_t> *boundary) {
  if (boundary) boundary->clear();
  // Only a regular file is read (a FIFO or a directory is "not found"), and
  // of it only the header and the vertex rows the header declares.
  const int fd = base::openRegularFile(path.c_str());
  if (fd < 0) return PointsResult::failure("not found");
  const FileCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return PointsResult::failure("not found");
  const uint64_t fileSize = uint64_t(st.st_size);
  // The header ends at the line "end_header", not at those words in a comment.
  std::string head;
  size_t endLine = std::string::npos;
  while (endLine == std::string::npos && head.size() < kMaxHeaderBytes) {
    char chunk[4096];
    const ssize_t n = readSome(fd, chunk, sizeof chunk);
    if (n < 0) return PointsResult::failure("truncated");
    if (n == 0) break;
    head.append(chunk, size_t(n));
    if (head.compare(0, 4, "ply\n", 0, std::min<size_t>(4, head.size())) != 0)
      return PointsResult::failure("not a PLY file");
    endLine = head.find("\nend_header\n");
  }
  if (head.compare(0, 4, "ply\n") != 0) return PointsResult::failure("not a PLY file");
  if (endLine == std::string::npos) return PointsResult::failure("malformed header");
  const size_t headerEnd = endLine + 1;
  std::istringstream header(head.substr(4, headerEnd - 4));
  std::string line;
  bool inVertex = false, sawVertex = false, sawFormat = false;
  long long count = -1;
  int stride = 0, offsets[3] = {-1, -1, -1}, boundaryOffset = -1;
  while (std::getline(header, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key.empty() || key == "comment" || key == "obj_info") continue;
    if (key == "format") {
      std::string format, version;
      words >> format >> version;
      if (format != "binary_little_endian") return PointsResult::failure("unsupported format " + format);
      sawFormat = true;
    } else if (key == "element") {
      std::string name;
      long long n = -1;
      if (!(words >> name >> n) || n < 0) return PointsResult::failure("malformed header");
      inVertex = !sawVertex && name == "vertex";
      // Only elements after the vertices may come; their data is not read.
      if (!sawVertex && !inVertex) return PointsResult::failure("malformed header");
      if (inVertex) {
        sawVertex = true;
        count = n;
      }
    } else if (key == "property") {
      if (!inVertex) continue;
      std::string type, name;
      if (!(words >> type >> name)) return PointsResult::failure("malformed header");
      const int size = scalarSize(type);
      if (size == 0) return PointsResult::failure("malformed header");  // lists or unknown types
      const bool isFloat = type == "float" || type == "float32";
      for (int k = 0; k < 3; ++k)
        if (name == std::string(1, char('x' + k)) && isFloat) offsets[k] = stride;
      if (name == scan::kPlyBoundaryProperty && size == 1) boundaryOffset = stride;
      stride += size;
    } else {
      return PointsResult::failure("malformed header");
    }
  }
  if (!sawFormat || !sawVertex) return PointsResult::failure("malformed header");
  if (offsets[0] < 0 || offsets[1] < 0 || offsets[2] < 0) return PointsResult::failure("no float x, y, z");
  const uint64_t bodyStart = headerEnd + std::strlen("end_header\n");
  if (uint64_t(count) > (fileSize - std::min(fileSize, bodyStart)) / uint64_t(stride))
    return PointsResult::failure("truncated");

  std::vector<Eigen::Vector3d> points(static_cast<size_t>(count));
  if (boundary && boundaryOffset >= 0) boundary->resize(points.size());
  // The rows in blocks: what the header read beyond its end first, then
  // straight from the file.
  std::string rows = head.substr(std::min<size_t>(head.size(), bodyStart));
  uint64_t at = head.size();
  const size_t rowsPerBlock = std::max<size_t>(1, (size_t(1) << 20) / size_t(stride));
  for (size_t first = 0; first < points.size(); first += rowsPerBlock) {
    const size_t n = std::min(rowsPerBlock, points.size() - first);
    const size_t want = n * size_t(stride);
    if (rows.size() < want) {
      const size_t have = rows.size();
      rows.resize(want);
      if (!readFully(fd, &rows[have], want - have, at)) return PointsResult::failure("truncated");
      at += want - have;
    }
    for (size_t i = 0; i < n; ++i) {
      const char *row = rows.data() + i * size_t(stride);
      for (int k = 0; k < 3; ++k) {
        float f;
        std::memcpy(&f, row + offsets[k], 4);  // the machine is little-endian, as the file
        if (!std::isfinite(f)) return PointsResult::failure("non-finite value");
        points[first + i][k] = f;
      }
      if (boundary && boundaryOffset >= 0) (*boundary)[first + i] = row[boundaryOffset] != 0;
    }
    rows.erase(0, want);
  }
  return PointsResult::of(std::move(points));
}

std::string modelPointsPlyBytes(const ModelCloud &cloud) {
  std::string out = base::strformat("ply\nformat binary_little_endian 1.0\nelement vertex %zu\n", cloud.points.size());
  out += kVertexProperties;
  out += "end_header\n";
  appendVertices(out, cloud.points, cloud.normals, cloud.colours);
  return out;
}

std::string modelMeshPlyBytes(const ModelMesh &mesh) {
  std::string out = base::strformat("ply\nformat binary_little_endian 1.0\nelement vertex %zu\n", mesh.vertices.size());
  out += kVertexProperties;
  base::appendf(out, "element face %zu\nproperty list uchar int vertex_indices\nend_header\n", mesh.triangles.size());
  appendVertices(out, mesh.vertices, mesh.normals, mesh.colours);
  out.reserve(out.size() + mesh.triangles.size() * 13);
  for (const Eigen::Vector3i &t : mesh.triangles) {
    out.push_back(3);
    for (int k = 0; k < 3; ++k) putInt(out, t[k]);
  }
  return out;
}

base::Status writeFileReplacing(const std::string &path, const std::string &bytes) {
  int error = 0;
  switch (replaceFileContents(path.c_str(), bytes.data(), bytes.size(), &error)) {
    case kReplaced:
      return base::Status::success();
    case kCannotCreate:
      return base::Status::failure(path + " can't be created: " + std::strerror(error));
    case kCannotWrite:
      break;
  }
  return base::Status::failure(path + " can't be written: " + std::strerror(error));
}

}  // namespace model
