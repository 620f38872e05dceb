/*
 * Checks calibration reading from the text on disk to the camera types built from it. Each test
 * makes a scratch directory, writes camera files there and captures standard output, since the
 * console text is part of what is checked. The tests share the global camera records and the
 * process's working directory, so records are zeroed where their whole content matters and the
 * directory is put back at the end. The last test compares two routes from one file to a camera.
 */
#include "stereomatch/calibration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "geometry/lens.h"
#include "scan/calibration_file.h"
#include "scan/layout.h"
#include "tests/support.h"

namespace stereomatch {

namespace {

// A run directory with the calibration folder beside it; the test works inside it.
struct CalibrationDir {
  tests::TempDir root;
  std::string old;
  CalibrationDir() {
    tests::makeDirs(root / scan::kCalibrationFolder);
    // Calibration paths start with "../", so the process must stand in a sibling of the
    // calibration folder for them to resolve inside root.
    tests::makeDirs(root / "work");
    char buf[4096];
    old = getcwd(buf, sizeof buf) ? buf : ".";
    EXPECT_EQ(chdir((root / "work").c_str()), 0);
  }
  // The destructor body runs before the members are destroyed, so the process has left the
  // directory by the time root goes.
  ~CalibrationDir() { EXPECT_EQ(chdir(old.c_str()), 0); }
  void write(int camera, const std::string &text) {
    tests::writeFile(root / (std::string(scan::kCalibrationFolder) + "/" + scan::calibrationName(camera)), text);
  }
};

// By position: nine rotation values (0.5 to 6), three extras (7 8 9), the eye (10 20 30), the
// focal length, sixteen matrix values (0.1 to 11) and the size. The matrices are not true
// rotations; their differing entries make a misplaced element show up.
const char *kValues =
    "0.5 0.25 0.125 1 2 3 4 5 6 7 8 9 10 20 30 927.05801 "
    "0.1 0.2 0.3 5 0.4 0.5 0.6 6 0.7 0.8 0.9 7 8 9 10 11 1024 768";

std::string onePerLine(std::string s) {
  for (char &c : s)
    if (c == ' ') c = '\n';
  return s + "\n";
}

Camera zeroCamera() {
  Camera c;
  // Clears padding bytes as well as fields, because the tests compare whole records with memcmp.
  std::memset(&c, 0, sizeof c);
  return c;
}

TEST(StereoCalibration, LayoutOfTheNumbersDoesNotMatter) {
  CalibrationDir d;
  d.write(2, kValues);
  d.write(1, onePerLine(kValues) + "99 98 97\n");  // trailing values are not read
  camera1 = zeroCamera();
  camera2 = zeroCamera();
  testing::internal::CaptureStdout();
  EXPECT_EQ(readCalibration(&camera2), 1);
  EXPECT_EQ(readCalibration(&camera1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "oioi2");
  // One file has its numbers on a single line, the other has one per line with extras at the end;
  // equal bytes show that neither difference reaches the record.
  EXPECT_EQ(std::memcmp(&camera1, &camera2, sizeof(Camera)), 0);

  const Camera &c = camera1;
  EXPECT_EQ(c.rotation3x3[0], 0.5f);
  EXPECT_EQ(c.rotation3x3[8], 6.0f);
  EXPECT_EQ(c.extra[2], 9.0f);
  EXPECT_EQ(c.eye.x, 10.0f);
  EXPECT_EQ(c.eye.z, 30.0f);
  // The float nearest to 927.05801, widened exactly. It shows that the focal length passes through
  // single precision.
  EXPECT_EQ(static_cast<double>(c.focal), 927.0579833984375);
  EXPECT_EQ(c.width, 1024);
  EXPECT_EQ(c.height, 768);
  EXPECT_EQ(c.image, nullptr);
  // Row 0 of the 4x4 is (0.1, 0.2, 0.3, 5): the translation 5, 6, 7 and the
  // fourth row 8 9 10 11 give way to the identity's; doubles kept.
  const double expected[16] = {0.1, 0.4, 0.7, 0, 0.2, 0.5, 0.8, 0, 0.3, 0.6, 0.9, 0, 0, 0, 0, 1};
  // The array m runs column by column, so 0.2, in row 0 and column 1 of the file's matrix, is
  // found at index 4.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c.rotation.m[i], expected[i]) << i;
}

TEST(StereoCalibration, BadFilesAreReportedAndChangeNothing) {
  struct Case {
    const char *name;
    std::string text;  // null-like: empty name means no file
    // Separates the two cases whose text is empty: false writes no file, true writes one of zero
    // length, and their messages differ.
    bool present;
    const char *message;
  };
  std::string values = kValues;
  // Cutting at the last space drops only the final 768, so the height is the one value lacking.
  std::string shortFile = values.substr(0, values.rfind(' '));  // 33 values
  std::string word = values;
  word.replace(word.find("927.05801"), 9, "focal");
  std::string comma = values;
  comma.replace(comma.find("0.125"), 5, "0,125");
  const Case cases[] = {
      {"missing file", "", false, "oi2Calibration file not found. ../transV0/cam1.txt\n"},
      {"33 values", shortFile, true, "oi2Calibration file incomplete. ../transV0/cam1.txt\n"},
      {"a word", word, true, "oi2Calibration file incomplete. ../transV0/cam1.txt\n"},
      {"decimal comma", comma, true, "oi2Calibration file incomplete. ../transV0/cam1.txt\n"},
      {"empty file", "", true, "oi2Calibration file incomplete. ../transV0/cam1.txt\n"},
      {"not a number", values.substr(0, values.find("1024")) + "nan 768", true,
       "oi2Calibration file incomplete. ../transV0/cam1.txt\n"},
      {"infinite matrix value", "0.5 0.25 0.125 1 2 3 4 5 6 7 8 9 10 20 30 927 inf" +
           values.substr(values.find(" 0.2 ")), true,
       "oi2Calibration file incomplete. ../transV0/cam1.txt\n"},
      {"zero width", values.substr(0, values.find("1024")) + "0 768", true,
       "oi2Calibration file incomplete. ../transV0/cam1.txt\n"},
      {"huge height", values.substr(0, values.find("1024")) + "1024 1e30", true,
       "oi2Calibration file incomplete. ../transV0/cam1.txt\n"},
  };
  for (const Case &k : cases) {
    CalibrationDir d;
    if (k.present) d.write(1, k.text);
    camera1 = zeroCamera();
    camera1.focal = 42;  // a value the bad file must not replace
    // Taken after focal is set, so the memcmp below catches a partly filled record as well as a
    // replaced focal length.
    Camera before = camera1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(readCalibration(&camera1), 0) << k.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.message) << k.name;
    EXPECT_EQ(std::memcmp(&camera1, &before, sizeof(Camera)), 0) << k.name;
  }
}

TEST(StereoCalibration, RecordChoosesTheFile) {
  CalibrationDir d;
  d.write(2, kValues);
  Camera other = zeroCamera();
  testing::internal::CaptureStdout();
  EXPECT_EQ(readCalibration(&camera2), 1);
  // Compares text, as the right side is a std::string. The path has 19 characters and so fits the
  // 40-byte buffer uncut.
  EXPECT_EQ(calibFileName, scan::calibrationPath(2));
  EXPECT_EQ(readCalibration(&other), 0);  // any other record reads cam1.txt, which is absent
  // The name changes although the read failed: it tells which file was tried last, not which was
  // last loaded.
  EXPECT_EQ(calibFileName, scan::calibrationPath(1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "oioi2Calibration file not found. ../transV0/cam1.txt\n");
}


// The record read by the entry point and the file's values read by scan/
// give one camera, to the bit: the same pinhole, the triangulation pose of
// values 17-32 and the epipolar pose of values 1-9, for two different files.
TEST(StereoCalibration, RecordAndValuesGiveTheSameCamera) {
  // The second file has an odd size, 641 by 479, so both routes must round the principal point
  // alike: integer halves give 320 and 239.
  const char *files[] = {
      kValues,
      "0.8 0 -0.6 0 1 0 0.6 0 0.8 0 0 0 -120.5 30.25 1500 700.125 "
      "0.8 0 -0.6 0 0 1 0 0 0.6 0 0.8 0 0 0 0 1 641 479",
  };
  for (const char *text : files) {
    CalibrationDir d;
    d.write(2, text);
    camera2 = zeroCamera();
    testing::internal::CaptureStdout();
    ASSERT_EQ(readCalibration(&camera2), 1) << text;
    const CalibrationReading reading = readCameraCalibration(2);
    // Ends the capture begun above and drops the text; this test is about values only.
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(reading.result, scan::CalibrationRead::Ok) << text;
    const geometry::CalibratedCamera fromRecord = calibratedCameraOf(camera2);
    const geometry::CalibratedCamera fromValues = scan::calibratedCamera(reading.values);
    const geometry::Pinhole &a = fromRecord.camera.pinhole, &b = fromValues.camera.pinhole;
    EXPECT_EQ(a.focalPx, b.focalPx) << text;
    EXPECT_EQ(a.cx, b.cx) << text;
    EXPECT_EQ(a.cy, b.cy) << text;
    EXPECT_EQ(a.width, b.width) << text;
    EXPECT_EQ(a.height, b.height) << text;
    const geometry::Pose *poses[2][2] = {{&fromRecord.camera.pose, &fromValues.camera.pose},
                                         {&fromRecord.epipolarPose, &fromValues.epipolarPose}};
    for (const auto &pair : poses) {
      for (int i = 0; i < 16; ++i) EXPECT_EQ(pair[0]->camFromWorld.m[i], pair[1]->camFromWorld.m[i]) << text << " " << i;
      // A bytewise comparison of the centre covers its fourth component too, and would tell 0 from
      // -0, which EXPECT_EQ would not.
      EXPECT_EQ(std::memcmp(&pair[0]->centreWorld, &pair[1]->centreWorld, sizeof(geometry::Vector)), 0) << text;
    }
    // The two poses come from the file's two rotations.
    EXPECT_EQ(fromRecord.camera.pose.camFromWorld.m[4], camera2.rotation.m[4]);
    // Row 0, column 1 is index 1 in the row-ordered 3x3 but index 4 in m. With kValues the two
    // poses hold 0.25 and 0.2 there, so swapped rotations would fail; the second file has 0 in
    // both.
    EXPECT_EQ(fromRecord.epipolarPose.camFromWorld.m[4], double(camera2.rotation3x3[1]));
    EXPECT_FALSE(geometry::hasDistortion(fromRecord.camera.lens));
  }
}

}  // namespace

}  // namespace stereomatch
