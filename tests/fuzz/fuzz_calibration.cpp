// Fuzz target: the calibration reader on arbitrary text.  The text becomes
// camera 2's calibration file of a private working directory; a read that succeeds
// must leave a usable camera (finite values, positive focal length and size,
// a rotation matrix with the identity's fourth row and column), a read that
// fails must leave the record exactly as it was.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "stereomatch/calibration.h"
#include "tests/fuzz/fuzz_check.h"
#include "scan/layout.h"

namespace {

// Creates <tmp>/fuzz-calibration-<pid>/ with the calibration folder and
// work/ beside it, and enters work/;
// standard output (the reader's console lines) goes to /dev/null.
void enterWorkDirectory() {
  static const bool done = [] {
    const char *base = std::getenv("TMPDIR");
    const std::string root =
        std::string(base && *base ? base : "/tmp") + "/fuzz-calibration-" + std::to_string(::getpid());
    FUZZ_CHECK(::mkdir(root.c_str(), 0700) == 0 || errno == EEXIST);
    FUZZ_CHECK(::mkdir((root + "/" + scan::kCalibrationFolder).c_str(), 0700) == 0 || errno == EEXIST);
    FUZZ_CHECK(::mkdir((root + "/work").c_str(), 0700) == 0 || errno == EEXIST);
    FUZZ_CHECK(::chdir((root + "/work").c_str()) == 0);
    FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
    // The folder goes with the process.
    static std::string made;
    made = root;
    std::atexit([] {
      const std::string folder = made + "/" + scan::kCalibrationFolder;
      std::remove((folder + "/" + scan::calibrationName(2)).c_str());
      ::rmdir(folder.c_str());
      ::rmdir((made + "/work").c_str());
      ::rmdir(made.c_str());
    });
    return true;
  }();
  (void)done;
}

// A record that no calibration file holds.
void fillSentinel(stereomatch::Camera &c) {
  c.image = nullptr;
  for (float &v : c.extra) v = -11.5f;
  for (float &v : c.rotation3x3) v = -12.5f;
  c.focal = -13.5f;
  c.eye = {-14.5f, -15.5f, -16.5f};
  for (double &v : c.rotation.m) v = -17.5;
  c.width = -18;
  c.height = -19;
}

bool sameRecord(const stereomatch::Camera &a, const stereomatch::Camera &b) {
  return a.image == b.image && std::memcmp(a.extra, b.extra, sizeof a.extra) == 0 &&
         std::memcmp(a.rotation3x3, b.rotation3x3, sizeof a.rotation3x3) == 0 && a.focal == b.focal &&
         a.eye.x == b.eye.x && a.eye.y == b.eye.y && a.eye.z == b.eye.z &&
         std::memcmp(a.rotation.m, b.rotation.m, sizeof a.rotation.m) == 0 && a.width == b.width &&
         a.height == b.height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  enterWorkDirectory();
  static const std::string path = scan::calibrationPath(2);
  std::FILE *f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);

  fillSentinel(stereomatch::camera2);
  stereomatch::Camera before;
  fillSentinel(before);
  if (stereomatch::readCalibration(&stereomatch::camera2) == 1) {
    const stereomatch::Camera &c = stereomatch::camera2;
    FUZZ_CHECK(c.image == nullptr);
    for (float v : c.extra) FUZZ_CHECK(std::isfinite(v));
    for (float v : c.rotation3x3) FUZZ_CHECK(std::isfinite(v));
    FUZZ_CHECK(std::isfinite(c.eye.x) && std::isfinite(c.eye.y) && std::isfinite(c.eye.z));
    FUZZ_CHECK(std::isfinite(c.focal) && c.focal > 0);
    for (double v : c.rotation.m) FUZZ_CHECK(std::isfinite(v));
    for (int k = 0; k < 3; ++k) {
      FUZZ_CHECK(c.rotation.m[4 * k + 3] == 0.0);  // fourth row
      FUZZ_CHECK(c.rotation.m[12 + k] == 0.0);     // fourth column
    }
    FUZZ_CHECK(c.rotation.m[15] == 1.0);
    FUZZ_CHECK(c.width >= 1 && c.height >= 1);
  } else {
    FUZZ_CHECK(sameRecord(stereomatch::camera2, before));
  }
  return 0;
}
