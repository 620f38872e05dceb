// scanmerge --export and the mesh's finishing as a process on the small
// sphere scan: the STL, OBJ and PLY files read back by readers written here
// (not the writer's library), the finished mesh checked against the
// turntable top, and the flags refused before any work.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "scan/layout.h"
#include "tests/sphere_scan.h"
#include "tests/support.h"

using tests::listDir;
using tests::readFile;
using tests::runProgram;
using tests::RunResult;
using tests::TempDir;
using tests::writeFile;

namespace {

using tests::sphere_scan::kCentre;
using tests::sphere_scan::kRadius;

// The table lies 40 mm below the sphere's centre: the same axis as the
// scan's (x = 30, z = 0, along y), a point lower on it.
const double kTableY = -40;

struct SphereScan {
  TempDir dir;
  std::string output;
  SphereScan() : output(dir / "output") {
    tests::sphere_scan::writeSphereScan(dir.path);
    writeFile(dir / "transV0/turntable.txt", "30 -40 0  0 1 0\n");
  }
  RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--rotations", "4", "--step", "90", "--depth", "6", "--threads", "2"});
    return runProgram(SCANMERGE_EXE, args, output, 280, {"OMP_WAIT_POLICY=passive"});
  }
};

// A mesh as read back: positions, per-vertex colours 0..1 (when the file
// has them), faces, and the STL's stored face normals.
struct ReadMesh {
  std::vector<Eigen::Vector3d> vertices, colours, faceNormals;
  std::vector<Eigen::Vector3i> faces;
  std::string problem;  // empty when the file parsed
};

float floatAt(const std::string &b, size_t at) {
  float f;
  std::memcpy(&f, b.data() + at, 4);
  return f;
}

// Binary STL: 80 header bytes, a uint32 count, then per face a normal, three
// corners (12 floats) and a uint16.  Corners are joined where their floats
// are equal.
ReadMesh readStl(const std::string &b) {
  ReadMesh m;
  if (b.size() < 84) return m.problem = "short", m;
  uint32_t n;
  std::memcpy(&n, b.data() + 80, 4);
  if (b.size() != 84 + 50 * size_t(n)) return m.problem = "size " + std::to_string(b.size()) + " for " + std::to_string(n), m;
  std::map<std::array<float, 3>, int> index;
  for (size_t f = 0; f < n; ++f) {
    const size_t at = 84 + 50 * f;
    m.faceNormals.emplace_back(floatAt(b, at), floatAt(b, at + 4), floatAt(b, at + 8));
    Eigen::Vector3i face;
    for (int k = 0; k < 3; ++k) {
      const std::array<float, 3> p{floatAt(b, at + 12 + 12 * k), floatAt(b, at + 16 + 12 * k),
                                   floatAt(b, at + 20 + 12 * k)};
      auto [it, added] = index.emplace(p, int(m.vertices.size()));
      if (added) m.vertices.emplace_back(p[0], p[1], p[2]);
      face[k] = it->second;
    }
    m.faces.push_back(face);
  }
  return m;
}

// OBJ text: "v x y z [r g b]" and "f a b c", each corner "i", "i/t", "i//n"
// or "i/t/n", indices from 1.
ReadMesh readObj(const std::string &text) {
  ReadMesh m;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "v") {
      std::vector<double> v;
      double x;
      while (words >> x) v.push_back(x);
      if (v.size() != 3 && v.size() != 6) return m.problem = "vertex line: " + line, m;
      m.vertices.emplace_back(v[0], v[1], v[2]);
      if (v.size() == 6) m.colours.emplace_back(v[3], v[4], v[5]);
    } else if (key == "f") {
      std::vector<int> corners;
      std::string corner;
      while (words >> corner) corners.push_back(std::atoi(corner.c_str()) - 1);
      if (corners.size() != 3) return m.problem = "face line: " + line, m;
      m.faces.emplace_back(corners[0], corners[1], corners[2]);
    }
  }
  return m;
}

// Binary little-endian PLY with a vertex element (float or double x y z,
// optional uchar red green blue, other scalars skipped) and a face element
// of one list property.
ReadMesh readPly(const std::string &b) {
  ReadMesh m;
  const size_t end = b.find("end_header\n");
  if (b.compare(0, 4, "ply\n") != 0 || end == std::string::npos) return m.problem = "no header", m;
  std::istringstream header(b.substr(0, end));
  std::string line, element;
  size_t vertexCount = 0, faceCount = 0;
  struct Property {
    std::string type, name, countType;
  };
  std::vector<Property> vertexProps, faceProps;
  while (std::getline(header, line)) {
    std::istringstream w(line);
    std::string key;
    w >> key;
    if (key == "format") {
      std::string f;
      w >> f;
      if (f != "binary_little_endian") return m.problem = "format " + f, m;
    } else if (key == "element") {
      size_t n;
      w >> element >> n;
      (element == "vertex" ? vertexCount : faceCount) = n;
    } else if (key == "property") {
      Property p;
      w >> p.type;
      if (p.type == "list") w >> p.countType >> p.type;
      w >> p.name;
      (element == "vertex" ? vertexProps : faceProps).push_back(p);
    }
  }
  auto size = [](const std::string &t) -> size_t {
    if (t == "uchar" || t == "char" || t == "uint8" || t == "int8") return 1;
    if (t == "short" || t == "ushort") return 2;
    if (t == "int" || t == "uint" || t == "float" || t == "int32" || t == "uint32" || t == "float32") return 4;
    return t == "double" || t == "float64" ? 8 : 0;
  };
  auto value = [&](const std::string &t, size_t at) -> double {
    if (at + size(t) > b.size()) return NAN;
    if (t == "double" || t == "float64") {
      double d;
      std::memcpy(&d, b.data() + at, 8);
      return d;
    }
    if (t == "float" || t == "float32") return floatAt(b, at);
    if (size(t) == 1) return double(static_cast<unsigned char>(b[at]));
    if (size(t) == 4) {
      int32_t i;
      std::memcpy(&i, b.data() + at, 4);
      return i;
    }
    return NAN;
  };
  size_t at = end + std::strlen("end_header\n");
  for (size_t v = 0; v < vertexCount; ++v) {
    std::map<std::string, double> row;
    for (const Property &p : vertexProps) {
      if (size(p.type) == 0) return m.problem = "vertex type " + p.type, m;
      row[p.name] = value(p.type, at);
      at += size(p.type);
    }
    m.vertices.emplace_back(row["x"], row["y"], row["z"]);
    if (row.count("red")) m.colours.emplace_back(row["red"] / 255, row["green"] / 255, row["blue"] / 255);
  }
  if (faceProps.size() != 1) return m.problem = "face properties", m;
  for (size_t f = 0; f < faceCount; ++f) {
    const double n = value(faceProps[0].countType, at);
    at += size(faceProps[0].countType);
    if (n != 3) return m.problem = "face of " + std::to_string(n) + " corners", m;
    Eigen::Vector3i face;
    for (int k = 0; k < 3; ++k, at += size(faceProps[0].type)) face[k] = int(value(faceProps[0].type, at));
    m.faces.push_back(face);
  }
  if (at != b.size()) return m.problem = "size " + std::to_string(b.size()) + ", read " + std::to_string(at), m;
  return m;
}

// "Mesh: V vertices, F faces" of the run's standard output: F.
long meshFaces(const std::string &out) {
  const size_t at = out.find("Mesh: ");
  if (at == std::string::npos) return -1;
  const size_t comma = out.find(", ", at);
  return comma == std::string::npos ? -1 : std::atol(out.c_str() + comma + 2);
}

// Edges (by vertex pair) with other than two faces.
size_t openOrBranchingEdges(const ReadMesh &m) {
  std::map<std::pair<int, int>, int> faces;
  for (const Eigen::Vector3i &f : m.faces)
    for (int k = 0; k < 3; ++k) ++faces[{std::min(f[k], f[(k + 1) % 3]), std::max(f[k], f[(k + 1) % 3])}];
  size_t odd = 0;
  for (const auto &[edge, n] : faces) odd += n != 2;
  return odd;
}

struct ExportRow {
  const char *file;
  const char *format;
  ReadMesh (*read)(const std::string &);
  bool colours;  // the format carries vertex colours
};

TEST(ScanmergeExport, EachFormatReadsBackAsTheMeshOfTheRun) {
  const ExportRow rows[] = {
      {"model.stl", "STL", readStl, false},
      {"model.obj", "OBJ", readObj, true},
      {"Model.PLY", "PLY", readPly, true},
  };
  SphereScan s;
  for (const ExportRow &row : rows) {
    const RunResult r = s.run({"--export", row.file});
    ASSERT_EQ(r.exitCode, 0) << row.file << r.out << r.err;
    const long faces = meshFaces(r.out);
    ASSERT_GT(faces, 100) << r.out;
    EXPECT_NE(r.out.find(std::string("Export written: ") + row.file + " (" + row.format + ", " +
                         std::to_string(faces) + " faces)\n"),
              std::string::npos)
        << r.out;
    const ReadMesh m = row.read(readFile(s.output + "/" + row.file));
    ASSERT_EQ(m.problem, "") << row.file;
    EXPECT_EQ(long(m.faces.size()), faces) << row.file;
    // The vertices of the run's own mesh file (float x, y, z), read by the
    // same reader: the exported ones are the same, in the same order (OBJ
    // text has 6 digits), or for STL, joined at equal positions, the same set.
    const ReadMesh own = readPly(readFile(s.output + "/" + scan::kModelMeshName));
    ASSERT_EQ(own.problem, "");
    EXPECT_EQ(own.faces.size(), m.faces.size());
    std::vector<double> offSphere;
    if (row.read == readStl) {
      std::map<std::array<float, 3>, int> ownAt;
      for (const Eigen::Vector3d &p : own.vertices) ++ownAt[{float(p.x()), float(p.y()), float(p.z())}];
      EXPECT_EQ(m.vertices.size(), ownAt.size());
      for (const Eigen::Vector3d &p : m.vertices)
        ASSERT_EQ(ownAt.count({float(p.x()), float(p.y()), float(p.z())}), 1u) << row.file << ": " << p.transpose();
    } else {
      ASSERT_EQ(m.vertices.size(), own.vertices.size()) << row.file;
      for (size_t i = 0; i < m.vertices.size(); ++i)
        ASSERT_LT((m.vertices[i] - own.vertices[i]).norm(), 1e-3) << row.file << " vertex " << i;
      EXPECT_EQ(m.faces, own.faces) << row.file;
    }
    for (const Eigen::Vector3d &p : m.vertices) offSphere.push_back(std::abs((p - kCentre).norm() - kRadius));
    // On the sphere, but for the edges the trim leaves up to 15 mm out.
    std::sort(offSphere.begin(), offSphere.end());
    EXPECT_LT(offSphere[offSphere.size() / 2], 1.0) << row.file;
    EXPECT_LT(offSphere.back(), 16.0) << row.file;
    size_t outward = 0;
    for (size_t f = 0; f < m.faces.size(); ++f) {
      const Eigen::Vector3i &t = m.faces[f];
      for (int k = 0; k < 3; ++k) ASSERT_TRUE(t[k] >= 0 && size_t(t[k]) < m.vertices.size()) << row.file;
      const Eigen::Vector3d a = m.vertices[size_t(t[0])], b = m.vertices[size_t(t[1])], c = m.vertices[size_t(t[2])];
      const Eigen::Vector3d n = (b - a).cross(c - a).normalized();
      outward += n.dot(((a + b + c) / 3 - kCentre).normalized()) > 0.5;
      // The STL's stored normal is the face's own.
      if (!m.faceNormals.empty()) {
        EXPECT_GT(m.faceNormals[f].dot(n), 0.99) << row.file << " face " << f;
      }
    }
    // Faces turned outward (the solver's loose ends inside aside).
    EXPECT_GT(outward, m.faces.size() * 80 / 100) << row.file;
    if (row.colours) {
      ASSERT_EQ(m.colours.size(), m.vertices.size()) << row.file;
      // The photographs' plain light, (160, 80, 30).
      for (const Eigen::Vector3d &c : m.colours)
        ASSERT_TRUE((c - Eigen::Vector3d(160, 80, 30) / 255).norm() < 0.01) << row.file << ": " << c.transpose();
    }
  }
  // No temporary left beside the files.
  for (const std::string &name : listDir(s.output)) EXPECT_EQ(name.find("tmp"), std::string::npos) << name;
}

// Finished for printing: nothing below the table, and the file's edges
// agree with what the run says about it.
TEST(ScanmergeExport, WatertightMeshStandsOnTheTable) {
  SphereScan s;
  // The solver's mesh as it comes, not cut at the table.
  RunResult r = s.run({"--keep-below-table", "--export", "raw.stl"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const ReadMesh raw = readStl(readFile(s.output + "/raw.stl"));
  double rawLowest = 1e9;
  for (const Eigen::Vector3d &p : raw.vertices) rawLowest = std::min(rawLowest, p.y());
  ASSERT_LT(rawLowest, kTableY - 5);  // the sphere reaches well below the table
  EXPECT_GT(openOrBranchingEdges(raw), 0u);
  EXPECT_EQ(r.out.find("Watertight"), std::string::npos) << r.out;

  r = s.run({"--watertight", "--min-component", "50", "--export", "print.stl"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Mesh finished: "), std::string::npos) << r.out;
  const ReadMesh m = readStl(readFile(s.output + "/print.stl"));
  ASSERT_EQ(m.problem, "");
  for (const Eigen::Vector3d &p : m.vertices) ASSERT_GE(p.y(), kTableY - 1e-3);
  // The file's open edges are what the run says they are, far fewer than
  // the raw mesh's.
  const size_t stated = r.out.find("Watertight: yes\n") != std::string::npos
                            ? 0
                            : std::strtoul(r.out.c_str() + r.out.find("Watertight: no (") + 16, nullptr, 10);
  ASSERT_TRUE(r.out.find("Watertight: yes\n") != std::string::npos ||
              r.out.find("Watertight: no (") != std::string::npos)
      << r.out;
  const bool boundaryStated = r.out.find(" boundary edges") != std::string::npos;
  EXPECT_EQ(openOrBranchingEdges(m), boundaryStated ? stated : 0u) << r.out;
  EXPECT_LT(openOrBranchingEdges(m) * 10, openOrBranchingEdges(raw)) << r.out;
  size_t onTable = 0;
  for (const Eigen::Vector3d &p : m.vertices) onTable += std::abs(p.y() - kTableY) < 1e-3;
  EXPECT_GT(onTable, 10u);
  // The model's own mesh file is the finished mesh too.
  EXPECT_EQ(meshFaces(r.out), long(m.faces.size()));

  // Decimated to a budget.
  r = s.run({"--decimate", "500", "--export", "small.obj"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const ReadMesh small = readObj(readFile(s.output + "/small.obj"));
  EXPECT_LE(small.faces.size(), 500u);
  EXPECT_GT(small.faces.size(), 400u);
  EXPECT_NE(r.out.find("decimated from "), std::string::npos) << r.out;
}

// The export is one of the model's files: when it can't be written, none
// of them is, and the earlier ones stay.
TEST(ScanmergeExport, AnExportThatCannotBeWrittenKeepsTheEarlierModel) {
  SphereScan s;
  writeFile(s.output + "/" + scan::kModelMeshName, "earlier mesh");
  const RunResult r = s.run({"--export", "no such folder/model.stl"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Model file not written. "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Export written"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(s.output + "/" + scan::kModelMeshName), "earlier mesh");
}

struct BadFlags {
  std::vector<std::string> args;
  const char *reason;  // in the first line of standard error
};

// Refused as flags, before anything is read: the folder here holds nothing.
TEST(ScanmergeExport, BadFlagsAreRefusedBeforeAnyWork) {
  const BadFlags rows[] = {
      {{"--export", "model.xyz"}, "unknown format of model.xyz: the name must end in .stl, .obj or .ply"},
      {{"--export", "stl"}, "unknown format of stl"},
      {{"--export", "out/"}, "expected a file name"},
      {{"--export", "model_mesh.ply"}, "model_mesh.ply is the model's own file: export under another name"},
      {{"--export", "./model_points.ply"}, "is the model's own file"},
      {{"--export", "model.stl", "--no-mesh"}, "excludes"},
      {{"--watertight", "--no-mesh"}, "excludes"},
      {{"--fill-holes", "-1"}, "--fill-holes"},
      {{"--decimate", "many"}, "--decimate"},
      {{"--min-component", "-2"}, "--min-component"},
  };
  TempDir empty;
  for (const BadFlags &row : rows) {
    const RunResult r = runProgram(SCANMERGE_EXE, row.args, empty.path);
    EXPECT_EQ(r.exitCode, 2) << row.args[0] << " " << row.args[1] << r.err;
    EXPECT_EQ(r.out, "") << row.args[0];
    EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Try 'scanmerge --help' for more.\n"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(listDir(empty.path).empty());
}

}  // namespace
