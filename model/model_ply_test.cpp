// The model's PLY files read back by independent readers: a hand-written
// parser of the exact layout, and Open3D's own reader; and the reader of
// the reconstruction's point files on good and spoilt files.
#include <cstdint>
#include <array>
#include <cstring>
#include <limits>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <open3d/io/PointCloudIO.h>
#include <open3d/io/TriangleMeshIO.h>

#include "model/model_ply.h"
#include "scan/model_pair.h"
#include "tests/support.h"

using tests::makeDirs;
using tests::readFile;
using tests::TempDir;
using tests::writeFile;

namespace {

// The coordinates are exact as 32-bit floats, so they can be compared for equality after the
// writer narrows them. The normals have unit length, and 0.6 and -0.8 are not exact in binary, so
// they show the rounding to float.
model::ModelCloud twoPoints() {
  model::ModelCloud c;
  c.points = {{1.5, -2.25, 1000.125}, {-300, 40, 0.5}};
  c.normals = {{0, 0, 1}, {0.6, -0.8, 0}};
  c.colours = {{255, 0, 127.6}, {300, -4, 10.4}};  // rounded and clamped on writing
  c.source = {0, 1};
  return c;
}

// Copies the bytes out instead of casting the pointer, because rows of 27 bytes leave most floats
// unaligned. The bytes are taken in the machine's own order, so this expects a little-endian
// machine, as the reader does.
float floatAt(const std::string &s, size_t at) {
  float f;
  std::memcpy(&f, s.data() + at, 4);
  return f;
}

TEST(ModelPly, PointsFileHasTheExactLayout) {
  TempDir tmp;
  const std::string path = tmp / "model_points.ply";
  ASSERT_TRUE(model::writeFileReplacing(path, model::modelPointsPlyBytes(twoPoints())));
  const std::string data = readFile(path);
  const std::string header =
      "ply\nformat binary_little_endian 1.0\nelement vertex 2\n"
      "property float x\nproperty float y\nproperty float z\n"
      "property float nx\nproperty float ny\nproperty float nz\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
  // The offsets below are counted from the end of this header, so a mismatch stops the test here.
  ASSERT_EQ(data.substr(0, header.size()), header);
  // A row is six floats and three colour bytes, 6 * 4 + 3 = 27, with no padding between rows.
  ASSERT_EQ(data.size(), header.size() + 2 * 27);
  const size_t v1 = header.size() + 27;
  // Within a row x, y, z start at bytes 0, 4, 8, the normal at 12, 16, 20, and red, green, blue
  // are bytes 24, 25, 26.
  EXPECT_EQ(floatAt(data, header.size() + 8), 1000.125f);
  EXPECT_EQ(floatAt(data, v1), -300.0f);
  EXPECT_EQ(floatAt(data, v1 + 12), 0.6f);
  EXPECT_EQ(floatAt(data, v1 + 16), -0.8f);
  EXPECT_EQ((unsigned char)data[header.size() + 24], 255);
  // Blue 127.6 is rounded to 128; cutting off the fraction would give 127.
  EXPECT_EQ((unsigned char)data[header.size() + 26], 128);
  // The second point's colour goes out of range both ways: 300 is held at 255 and -4 at 0, where a
  // plain cast to a byte could wrap. 10.4 rounds down to 10.
  EXPECT_EQ((unsigned char)data[v1 + 24], 255);
  EXPECT_EQ((unsigned char)data[v1 + 25], 0);
  EXPECT_EQ((unsigned char)data[v1 + 26], 10);
}

// The pair tag: the same in both files of one model, another for another
// model, read back from the header only; the tagged files read as before,
// by this reader and by Open3D's.
TEST(ModelPly, PairTagMarksBothFilesOfOneModel) {
  TempDir tmp;
  model::ModelMesh mesh;
  mesh.vertices = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
  mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  mesh.colours = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  mesh.triangles = {{0, 1, 2}};
  std::string points = model::modelPointsPlyBytes(twoPoints()), meshBytes = model::modelMeshPlyBytes(mesh);
  // The tag is computed from the bytes of both files before either carries it, so the order is:
  // build both, compute the tag, then add it to each.
  const std::string tag = scan::modelPairTag(points, meshBytes);
  ASSERT_EQ(tag.size(), 16u);
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
  EXPECT_EQ(scan::modelPairTag(points, meshBytes), tag);
  // Moves one mesh vertex and leaves the points as they were, so the tag has to depend on the mesh
  // too. meshBytes was built earlier and still holds the first mesh, which is the one tag belongs
  // to.
  mesh.vertices[2].x() = 1;
  EXPECT_NE(scan::modelPairTag(points, model::modelMeshPlyBytes(mesh)), tag);
  // Taken before the tag is added: the new comment line goes in exactly where end_header stood, so
  // this offset then points at the comment.
  const size_t headerEnd = points.find("end_header\n");
  scan::addModelPairTag(points, tag);
  scan::addModelPairTag(meshBytes, tag);
  // 47 characters are the 19 of "comment model_pair ", the 16 of the tag, a newline and the 11 of
  // the end_header line.
  EXPECT_EQ(points.substr(headerEnd, 47), "comment model_pair " + tag + "\nend_header\n");
  ASSERT_TRUE(model::writeFileReplacing(tmp / "p.ply", points));
  ASSERT_TRUE(model::writeFileReplacing(tmp / "m.ply", meshBytes));
  EXPECT_EQ(scan::modelPairTagOf(tmp / "p.ply"), tag);
  EXPECT_EQ(scan::modelPairTagOf(tmp / "m.ply"), tag);
  const auto read = model::readPointPly(tmp / "p.ply");
  ASSERT_TRUE(read) << read.reason();
  EXPECT_EQ(read.value.size(), 2u);
  open3d::geometry::TriangleMesh back;
  ASSERT_TRUE(open3d::io::ReadTriangleMesh(tmp / "m.ply", back));
  EXPECT_EQ(back.triangles_.size(), 1u);
  // No tag: an untagged file, a tag after the header, no file, a directory.
  ASSERT_TRUE(model::writeFileReplacing(tmp / "plain.ply", model::modelPointsPlyBytes(twoPoints())));
  // Here the tag line comes after end_header, so it is body data and must not be taken for a
  // header comment.
  writeFile(tmp / "late.ply", "ply\nformat binary_little_endian 1.0\nend_header\ncomment model_pair " + tag + "\n");
  makeDirs(tmp / "dir.ply");
  for (const char *name : {"plain.ply", "late.ply", "none.ply", "dir.ply"})
    EXPECT_EQ(scan::modelPairTagOf(tmp / name), "") << name;
}

TEST(ModelPly, Open3dReadsPointsAndMesh) {
  TempDir tmp;
  ASSERT_TRUE(model::writeFileReplacing(tmp / "p.ply", model::modelPointsPlyBytes(twoPoints())));
  open3d::geometry::PointCloud pcd;
  ASSERT_TRUE(open3d::io::ReadPointCloud(tmp / "p.ply", pcd));
  ASSERT_EQ(pcd.points_.size(), 2u);
  ASSERT_TRUE(pcd.HasNormals() && pcd.HasColors());
  EXPECT_NEAR(pcd.points_[0].y(), -2.25, 1e-6);
  EXPECT_NEAR(pcd.normals_[1].x(), 0.6, 1e-6);
  EXPECT_NEAR(pcd.colors_[0].x(), 1.0, 1e-6);
  // Open3D gives colours as 0..1. The file holds the rounded byte, so the expected value is 128 /
  // 255 and not 127.6 / 255, which the tolerance would tell apart.
  EXPECT_NEAR(pcd.colors_[0].z(), 128 / 255.0, 1e-6);

  model::ModelMesh mesh;
  mesh.vertices = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
  mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  mesh.colours = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
  mesh.triangles = {{0, 1, 2}, {0, 3, 1}, {3, 2, 1}};
  const std::string bytes = model::modelMeshPlyBytes(mesh);
  EXPECT_NE(bytes.find("element face 3\nproperty list uchar int vertex_indices\nend_header\n"), std::string::npos);
  ASSERT_TRUE(model::writeFileReplacing(tmp / "m.ply", bytes));
  open3d::geometry::TriangleMesh back;
  ASSERT_TRUE(open3d::io::ReadTriangleMesh(tmp / "m.ply", back));
  ASSERT_EQ(back.vertices_.size(), 4u);
  ASSERT_EQ(back.triangles_.size(), 3u);
  // The order of the indices matters as well as their values, since it decides which side of the
  // triangle is outside.
  EXPECT_EQ(back.triangles_[2], Eigen::Vector3i(3, 2, 1));
  EXPECT_NEAR(back.vertex_colors_[3].y(), 110 / 255.0, 1e-6);
  EXPECT_NEAR(back.vertices_[3].z(), 10, 1e-6);
}

// A point file as the reconstruction writes it.
std::string pointFile(const std::vector<std::array<float, 3>> &pts, const std::string &extraHeader = "") {
  std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(pts.size()) +
                  "\nproperty float x\nproperty float y\nproperty float z\n" + extraHeader + "end_header\n";
  // Appends the three floats as they lie in memory, 12 bytes a vertex without normals or colours.
  for (const auto &p : pts) s.append(reinterpret_cast<const char *>(p.data()), 12);
  return s;
}

TEST(ModelPly, ReadsTheReconstructionsPointFiles) {
  TempDir tmp;
  writeFile(tmp / "a.ply", pointFile({{1, 2, 3}, {-4.5f, 5, 1e3f}}));
  const auto a = model::readPointPly(tmp / "a.ply");
  ASSERT_TRUE(a) << a.reason();
  ASSERT_EQ(a.value.size(), 2u);
  EXPECT_EQ(a.value[1], Eigen::Vector3d(-4.5, 5, 1000));
  // Starts with a stale value to show that the reader empties the vector even when the file has no
  // marks to put in it.
  std::vector<std::uint8_t> boundary{7};
  ASSERT_TRUE(model::readPointPly(tmp / "a.ply", &boundary));
  EXPECT_TRUE(boundary.empty());  // no such property: nothing marked

  // A dense run's file: each vertex ends with its uchar boundary mark.
  std::string dense = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                      "property float z\nproperty uchar boundary\nend_header\n";
  const float xyz[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // 255 checks that a non-zero mark is stored as 1 and not copied. With the mark a row is 13
  // bytes, so a wrong stride would also spoil the second and third points.
  const unsigned char marks[3] = {1, 0, 255};
  for (int i = 0; i < 3; ++i) {
    dense.append(reinterpret_cast<const char *>(xyz[i]), 12);
    dense.push_back(static_cast<char>(marks[i]));
  }
  writeFile(tmp / "dense.ply", dense);
  const auto d = model::readPointPly(tmp / "dense.ply", &boundary);
  ASSERT_TRUE(d) << d.reason();
  ASSERT_EQ(d.value.size(), 3u);
  EXPECT_EQ(d.value[2], Eigen::Vector3d(7, 8, 9));
  EXPECT_EQ(boundary, (std::vector<std::uint8_t>{1, 0, 1}));
  // The header's end is its own line, whatever a comment says.
  std::string commented = pointFile({{1, 2, 3}});
  // The words end this comment line but follow a space; the reader looks for them with a newline
  // on both sides, so it passes over this one.
  commented.insert(commented.find("element"), "comment the body follows end_header\n");
  writeFile(tmp / "commented.ply", commented);
  const auto c = model::readPointPly(tmp / "commented.ply");
  ASSERT_TRUE(c) << c.reason();
  ASSERT_EQ(c.value.size(), 1u);
  EXPECT_EQ(c.value[0], Eigen::Vector3d(1, 2, 3));
  // A count of zero is a valid file: the result succeeds with no points, unlike a failure.
  writeFile(tmp / "empty.ply", pointFile({}));
  const auto e = model::readPointPly(tmp / "empty.ply");
  ASSERT_TRUE(e) << e.reason();
  EXPECT_TRUE(e.value.empty());
}

struct BadFile {
  const char *what;
  std::string contents;
  const char *reason;
};

TEST(ModelPly, SpoiltPointFilesAreRefusedWithAReason) {
  TempDir tmp;
  const std::string good = pointFile({{1, 2, 3}, {4, 5, 6}});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each row fails at a different check where it can. The rows lacking a float z declare no
  // vertices, so size can't be the cause. The short body leaves 23 bytes, room for one 12-byte row
  // of the two declared. The huge count is refused by comparing it with the file's size, before
  // memory for the points is allocated.
  const BadFile rows[] = {
      {"text", "hello\n", "not a PLY file"},
      {"ascii", "ply\nformat ascii 1.0\nelement vertex 0\nend_header\n", "unsupported format ascii"},
      {"no end", "ply\nformat binary_little_endian 1.0\nelement vertex 1\n", "malformed header"},
      {"no z", "ply\nformat binary_little_endian 1.0\nelement vertex 0\nproperty float x\nproperty float y\nend_header\n",
       "no float x, y, z"},
      {"double z", "ply\nformat binary_little_endian 1.0\nelement vertex 0\nproperty float x\nproperty float y\n"
                   "property double z\nend_header\n", "no float x, y, z"},
      {"short body", good.substr(0, good.size() - 1), "truncated"},
      {"huge count", "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\nproperty float x\n"
                     "property float y\nproperty float z\nend_header\n", "truncated"},
      {"nan", pointFile({{1, nan, 3}}), "non-finite value"},
  };
  for (const BadFile &row : rows) {
    writeFile(tmp / "bad.ply", row.contents);
    const auto r = model::readPointPly(tmp / "bad.ply");
    EXPECT_FALSE(r) << row.what;
    EXPECT_EQ(r.reason(), row.reason) << row.what;
  }
  EXPECT_EQ(model::readPointPly(tmp / "missing.ply").reason(), "not found");
  // Only a regular file is opened: a FIFO would block a reader for ever.
  makeDirs(tmp / "dir.ply");
  EXPECT_EQ(model::readPointPly(tmp / "dir.ply").reason(), "not found");
  // Nothing opens the FIFO for writing, so a reader that opened it in the ordinary blocking way
  // would hang this test, not fail it.
  ASSERT_EQ(::mkfifo((tmp / "fifo.ply").c_str(), 0644), 0);
  EXPECT_EQ(model::readPointPly(tmp / "fifo.ply").reason(), "not found");
}

// Only the vertices the header declares are read, however long the file.
TEST(ModelPly, ReadsOnlyTheDeclaredVertices) {
  TempDir tmp;
  std::vector<std::array<float, 3>> pts;
  for (int i = 0; i < 200000; ++i) pts.push_back({float(i), 1, 2});
  std::string file = pointFile(pts);
  // Only the count in the header changes; all 200000 rows stay in the body.
  file.replace(file.find("vertex 200000"), 13, "vertex 3");
  writeFile(tmp / "long.ply", file);
  const auto r = model::readPointPly(tmp / "long.ply");
  ASSERT_TRUE(r) << r.reason();
  ASSERT_EQ(r.value.size(), 3u);
  // x is the row's own index, so a point read from the wrong row shows at once. Floats hold whole
  // numbers of this size exactly.
  EXPECT_EQ(r.value[2], Eigen::Vector3d(2, 1, 2));
  // Blocks of rows beyond the first megabyte read as well as the first.
  file.replace(file.find("vertex 3"), 8, "vertex 199999");
  writeFile(tmp / "long.ply", file);
  const auto all = model::readPointPly(tmp / "long.ply");
  ASSERT_TRUE(all) << all.reason();
  ASSERT_EQ(all.value.size(), 199999u);
  EXPECT_EQ(all.value[199998], Eigen::Vector3d(199998, 1, 2));
  // The reader takes 1048576 / 12 = 87381 whole rows a block, so index 87381 is the first row of
  // the second block, where a slip in carrying the file offset over would show. The last row read,
  // 199998, lies in the third block.
  EXPECT_EQ(all.value[87381], Eigen::Vector3d(87381, 1, 2));
}

}  // namespace
