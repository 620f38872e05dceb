/*
 * Pins the exact text of the print functions. Cases for standard output are held as functions, run
 * one at a time between starting and reading a googletest capture; matWrite is checked by writing
 * to a temporary file and reading it back. The expected strings include spaces, bars and line
 * ends, so a change of format must be made here too.
 */
#include "geometry/print.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace geometry {

namespace {

const Matrix4 kSequence = matCreate(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);

struct PrintCase {
  std::string name;
  // A plain function pointer accepts only lambdas without captures, which is why the shared matrix
  // lives at namespace scope.
  void (*print)();
  std::string want;
};

TEST(GeometryPrint, StandardOutputFormats) {
  const std::vector<PrintCase> cases = {
      {"vector", [] { vecPrint("P", vecCreate(1, 0.5, -2, 1)); }, "P, [1,0.5,-2,1]\n"},
      {"vector six significant digits", [] { vecPrint("v", vecCreate(0.1, 2, 1234567, 0)); },
       "v, [0.1,2,1.23457e+06,0]\n"},
      {"quaternion scalar last", [] { quatPrint("q", quatCreate(0.5, 0.1, 0.2, 0.3)); }, "q, [0.1,0.2,0.3,0.5]\n"},
      {"quaternion identity", [] { quatPrint("id", quatCreate(1, 0, 0, 0)); }, "id, [0,0,0,1]\n"},
      {"matrix identity", [] { matPrint("I", matIdentity()); },
       "I\n"
       " |1.0000 0.0000 0.0000 0.0000|\n"
       " |0.0000 1.0000 0.0000 0.0000|\n"
       " |0.0000 0.0000 1.0000 0.0000|\n"
       " |0.0000 0.0000 0.0000 1.0000|\n"},
      {"matrix rows in reading order", [] { matPrint("M", kSequence); },
       "M\n"
       " |1.0000 2.0000 3.0000 4.0000|\n"
       " |5.0000 6.0000 7.0000 8.0000|\n"
       " |9.0000 10.0000 11.0000 12.0000|\n"
       " |13.0000 14.0000 15.0000 16.0000|\n"},
  };
  for (const PrintCase &c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    c.print();
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
  }
}

TEST(GeometryPrint, WriteToStream) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  matWrite(f, "M", kSequence);
  // The cosine of 90 degrees comes out near 6e-17 rather than 0; four decimals hide that.
  matWrite(f, "R", matRotation(90, 0, 0, 1));
  // A stream open for both writing and reading has to be repositioned between the two.
  rewind(f);
  std::string text;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  EXPECT_EQ(text,
            "M\n"
            " 1.0000 2.0000 3.0000 4.0000\n"
            " 5.0000 6.0000 7.0000 8.0000\n"
            " 9.0000 10.0000 11.0000 12.0000\n"
            " 13.0000 14.0000 15.0000 16.0000\n"
            "R\n"
            " 0.0000 -1.0000 0.0000 0.0000\n"
            " 1.0000 0.0000 0.0000 0.0000\n"
            " 0.0000 0.0000 1.0000 0.0000\n"
            " 0.0000 0.0000 0.0000 1.0000\n");
}

}  // namespace

}  // namespace geometry
