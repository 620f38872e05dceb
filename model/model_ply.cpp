#include "model/model_ply.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "scan/layout.h"
#include "base/regular_file.h"
#include "base/replace_file.h"
#include "base/strformat.h"

namespace model {

// An empty boundary array gives false, which fits its meaning of boundary points only.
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

// Closes the descriptor on each way out of readPointPly, including the many early failures.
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
    // pread takes its offset from the argument and leaves the descriptor's position alone, so a
    // short read continues correctly only because the pointer, size and offset advance together
    // below.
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

// Shifting puts the lowest byte first whatever the machine's byte order: 1.0f has the bits
// 0x3f800000 and goes out as 00 00 80 3f.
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

// Six floats and three bytes make the 27 bytes of a row. appendVertices must write the fields in
// exactly this order.
const char kVertexProperties[] =
    "property float x\nproperty float y\nproperty float z\n"
    "property float nx\nproperty float ny\nproperty float nz\n"
    "property uchar red\nproperty uchar green\nproperty uchar blue\n";

void appendVertices(std::string &out, const std::vector<Eigen::Vector3d> &points,
                    const std::vector<Eigen::Vector3d> &normals, const std::vector<Eigen::Vector3d> &colours) {
  out.reserve(out.size() + points.size() * 27);
  for (size_t i = 0; i < points.size(); ++i) {
    for (int k = 0; k < 3; ++k) putFloat(out, points[i][k]);
    // Missing normals, like missing colours below, are written as zeros, because each row must
    // fill all the fields the header declares.
    for (int k = 0; k < 3; ++k) putFloat(out, i < normals.size() ? normals[i][k] : 0.0);
    for (int k = 0; k < 3; ++k) out.push_back(static_cast<char>(colourByte(i < colours.size() ? colours[i][k] : 0.0)));
  }
}

// The start of a point file: its header up to and with the line
// "end_header", and the bytes read beyond it.
struct PlyHead {
  std::string bytes;     // the header and what was read past it
  size_t bodyStart = 0;  // where the vertex rows start in `bytes` (or past its end)
};

// Reads the header in chunks.  It ends at the line "end_header", not at those
// words in a comment; a file that does not start "ply" is refused at its
// first chunk.
base::Result<PlyHead> readPlyHead(int fd) {
  using R = base::Result<PlyHead>;
  PlyHead head;
  std::string &bytes = head.bytes;
  size_t endLine = std::string::npos;
  while (endLine == std::string::npos && bytes.size() < kMaxHeaderBytes) {
    char chunk[4096];
    const ssize_t n = readSome(fd, chunk, sizeof chunk);
    if (n < 0) return R::failure("truncated");
    if (n == 0) break;
    bytes.append(chunk, size_t(n));
    if (bytes.compare(0, 4, "ply\n", 0, std::min<size_t>(4, bytes.size())) != 0) return R::failure("not a PLY file");
    endLine = bytes.find("\nend_header\n");
  }
  if (bytes.compare(0, 4, "ply\n") != 0) return R::failure("not a PLY file");
  if (endLine == std::string::npos) return R::failure("malformed header");
  head.bodyStart = endLine + 1 + std::strlen("end_header\n");
  return R::of(std::move(head));
}

// The vertex rows as the header declares them.
struct VertexLayout {
  long long count = -1;
  int stride = 0;                  // bytes a row
  int offsets[3] = {-1, -1, -1};   // of float x, y, z in a row
  int boundaryOffset = -1;         // of the uchar boundary mark, -1 when there is none
};

// The vertex element of the header's lines (after "ply", before
// "end_header"): only elements after the vertices may come, whose data is not
// read; the format must be binary little-endian and x, y, z floats.
base::Result<VertexLayout> vertexLayout(const std::string &headerLines) {
  using R = base::Result<VertexLayout>;
  std::istringstream header(headerLines);
  std::string line;
  bool inVertex = false, sawVertex = false, sawFormat = false;
  VertexLayout layout;
  while (std::getline(header, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key.empty() || key == "comment" || key == "obj_info") continue;
    if (key == "format") {
      std::string format, version;
      words >> format >> version;
      if (format != "binary_little_endian") return R::failure("unsupported format " + format);
      sawFormat = true;
    } else if (key == "element") {
      std::string name;
      long long n = -1;
      if (!(words >> name >> n) || n < 0) return R::failure("malformed header");
      inVertex = !sawVertex && name == "vertex";
      if (!sawVertex && !inVertex) return R::failure("malformed header");
      if (inVertex) {
        sawVertex = true;
        layout.count = n;
      }
    } else if (key == "property") {
      if (!inVertex) continue;
      std::string type, name;
      if (!(words >> type >> name)) return R::failure("malformed header");
      const int size = scalarSize(type);
      if (size == 0) return R::failure("malformed header");  // lists or unknown types
      const bool isFloat = type == "float" || type == "float32";
      for (int k = 0; k < 3; ++k)
        if (name == std::string(1, char('x' + k)) && isFloat) layout.offsets[k] = layout.stride;
      if (name == scan::kPlyBoundaryProperty && size == 1) layout.boundaryOffset = layout.stride;
      layout.stride += size;
    } else {
      return R::failure("malformed header");
    }
  }
  if (!sawFormat || !sawVertex) return R::failure("malformed header");
  if (layout.offsets[0] < 0 || layout.offsets[1] < 0 || layout.offsets[2] < 0) return R::failure("no float x, y, z");
  return R::of(layout);
}

// The layout's vertex rows, in blocks: what the header read beyond its end
// first, then straight from the file.  `boundary`, when not null and the
// rows carry the mark, receives each row's mark.
PointsResult readVertexRows(int fd, const PlyHead &head, const VertexLayout &layout,
                            std::vector<std::uint8_t> *boundary) {
  std::vector<Eigen::Vector3d> points(static_cast<size_t>(layout.count));
  const bool marks = boundary && layout.boundaryOffset >= 0;
  if (marks) boundary->resize(points.size());
  const size_t stride = size_t(layout.stride);
  std::string rows = head.bytes.substr(std::min<size_t>(head.bytes.size(), head.bodyStart));
  uint64_t at = head.bytes.size();
  const size_t rowsPerBlock = std::max<size_t>(1, (size_t(1) << 20) / stride);
  for (size_t first = 0; first < points.size(); first += rowsPerBlock) {
    const size_t n = std::min(rowsPerBlock, points.size() - first);
    const size_t want = n * stride;
    if (rows.size() < want) {
      const size_t have = rows.size();
      rows.resize(want);
      if (!readFully(fd, &rows[have], want - have, at)) return PointsResult::failure("truncated");
      at += want - have;
    }
    for (size_t i = 0; i < n; ++i) {
      const char *row = rows.data() + i * stride;
      for (int k = 0; k < 3; ++k) {
        float f;
        std::memcpy(&f, row + layout.offsets[k], 4);  // the machine is little-endian, as the file
        if (!std::isfinite(f)) return PointsResult::failure("non-finite value");
        points[first + i][k] = f;
      }
      if (marks) (*boundary)[first + i] = row[layout.boundaryOffset] != 0;
    }
    rows.erase(0, want);
  }
  return PointsResult::of(std::move(points));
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
  const base::Result<PlyHead> head = readPlyHead(fd);
  if (!head) return PointsResult::failure(head.reason());
  const size_t headerEnd = head.value.bodyStart - std::strlen("end_header\n");
  const base::Result<VertexLayout> layout = vertexLayout(head.value.bytes.substr(4, headerEnd - 4));
  if (!layout) return PointsResult::failure(layout.reason());
  const uint64_t bodyStart = head.value.bodyStart;
  if (uint64_t(layout.value.count) > (fileSize - std::min(fileSize, bodyStart)) / uint64_t(layout.value.stride))
    return PointsResult::failure("truncated");
  return readVertexRows(fd, head.value, layout.value, boundary);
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
  // 13 bytes a triangle: the list length in one byte and three 4-byte indices.
  out.reserve(out.size() + mesh.triangles.size() * 13);
  for (const Eigen::Vector3i &t : mesh.triangles) {
    out.push_back(3);
    for (int k = 0; k < 3; ++k) putInt(out, t[k]);
  }
  return out;
}

// Creation and write failures get different wording, and both carry the system's text for the
// error number the replacement reported.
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
