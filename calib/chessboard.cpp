#include "calib/chessboard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "image/image.h"
#include "base/strformat.h"

namespace calib {

namespace {

// Bilinear grey level at an OpenCV image point, clamped to the picture.
double greyAt(const cv::Mat &grey, double u, double v) {
  u = std::clamp(u, 0.0, double(grey.cols - 1));
  v = std::clamp(v, 0.0, double(grey.rows - 1));
  const int u0 = std::min(int(u), grey.cols - 2 < 0 ? 0 : grey.cols - 2);
  const int v0 = std::min(int(v), grey.rows - 2 < 0 ? 0 : grey.rows - 2);
  const int u1 = std::min(u0 + 1, grey.cols - 1), v1 = std::min(v0 + 1, grey.rows - 1);
  const double a = u - u0, b = v - v0;
  auto g = [&](int x, int y) { return double(grey.at<unsigned char>(y, x)); };
  return (1 - a) * (1 - b) * g(u0, v0) + a * (1 - b) * g(u1, v0) + (1 - a) * b * g(u0, v1) + a * b * g(u1, v1);
}

// Refines the found corners to sub-pixel positions in place.
void refineCorners(const cv::Mat &grey, int across, int down, const BoardSearchOptions &options,
                   std::vector<cv::Point2f> &found) {
  // The refinement window: about a third of the smallest corner spacing, so
  // it never reaches the next corner.
  double spacing = 1e30;
  for (int j = 0; j < down; ++j)
    for (int i = 0; i < across; ++i) {
      const cv::Point2f p = found[j * across + i];
      if (i + 1 < across) spacing = std::min(spacing, double(cv::norm(found[j * across + i + 1] - p)));
      if (j + 1 < down) spacing = std::min(spacing, double(cv::norm(found[(j + 1) * across + i] - p)));
    }
  const int half = std::clamp(int(spacing / 3), 2, 15);
  // The refinement on a slightly blurred copy: on a sharp picture the corner
  // fit's gradients sit in the one or two pixels an edge crosses and pull the
  // corner toward pixel centres (0.08 px RMS on a sharp simulated board,
  // 0.02 px with a blur of 2 px).
  cv::Mat soft = grey;
  const double sigma = std::min(options.refineBlurPx, spacing / 8);
  if (sigma > 0.05) cv::GaussianBlur(grey, soft, cv::Size(0, 0), sigma);
  cv::cornerSubPix(soft, found, cv::Size(half, half), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, options.maxSubPixIterations,
                                    options.subPixEpsilonPx));
}

}  // namespace

int minimumBoardPhotoSidePx(const scan::BoardDescription &board) {
  // The corner search thresholds with a window of a tenth of the shorter
  // side, which must be at least 3 pixels; and a square narrower than 3
  // pixels has no corner to find.
  return std::max(15, 3 * (std::min(board.cornersAcross, board.cornersDown) + 1));
}

base::Result<BoardView> findBoardInGrey(const cv::Mat &grey, const scan::BoardDescription &board,
                                        const BoardSearchOptions &options) {
  using R = base::Result<BoardView>;
  const int across = board.cornersAcross, down = board.cornersDown;
  const int least = minimumBoardPhotoSidePx(board);
  if (grey.cols < least || grey.rows < least)
    return R::failure(base::strformat("%dx%d is too small for the board (at least %d pixels a side)", grey.cols,
                                      grey.rows, least));
  std::vector<cv::Point2f> found;
  try {
    if (!cv::findChessboardCorners(grey, cv::Size(across, down), found,
                                   cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE) ||
        int(found.size()) != across * down)
      return R::failure("board not found");
    refineCorners(grey, across, down, options, found);
  } catch (const cv::Exception &) {
    // The library's own limits on odd pictures: no board it can find there.
    return R::failure("board not found");
  }

  BoardView view;
  view.width = grey.cols;
  view.height = grey.rows;
  for (const cv::Point2f &p : found) view.corners.push_back(bufferFromCv({p.x, p.y}, grey.rows));
  auto at = [&](int i, int j) -> BufferPixel & { return view.corners[size_t(j) * across + i]; };
  // Board x along a row, y up: in buffer pixels (y up as well) the corner
  // grid must turn anticlockwise from its x to its y direction, as the board
  // does seen from its printed side.  OpenCV may return it mirrored.
  const BufferPixel o = at(0, 0), ex = at(1, 0), ey = at(0, 1);
  const double turn = (ex.x - o.x) * (ey.y - o.y) - (ex.y - o.y) * (ey.x - o.x);
  if (turn < 0)
    for (int j = 0; j < down; ++j) std::reverse(view.corners.begin() + size_t(j) * across,
                                                view.corners.begin() + size_t(j + 1) * across);
  // Either way up now: square (0, 0) must be the black one, its neighbour
  // along the row white; otherwise the board is upside down in this order.
  auto squareGrey = [&](int i, int j) {
    double x = 0, y = 0;
    for (int dj = 0; dj < 2; ++dj)
      for (int di = 0; di < 2; ++di) {
        x += at(i + di, j + dj).x / 4;
        y += at(i + di, j + dj).y / 4;
      }
    const CvPixel c = cvFromBuffer({x, y}, grey.rows);
    return greyAt(grey, c.u, c.v);
  };
  if (squareGrey(0, 0) > squareGrey(1, 0)) std::reverse(view.corners.begin(), view.corners.end());
  return R::of(view);
}

base::Result<BoardView> findBoard(const std::string &path, const scan::BoardDescription &board,
                                  const BoardSearchOptions &options) {
  unsigned char *buffer = nullptr;
  int height = 0, width = 0;
  if (!loadImage(path.c_str(), buffer, height, width) || !buffer) {
    std::free(buffer);
    return base::Result<BoardView>::failure("cannot load");
  }
  // Grey, rows turned so OpenCV's row 0 is the picture's top.
  cv::Mat grey(height, width, CV_8UC1);
  for (int r = 0; r < height; ++r) {
    const unsigned char *src = buffer + size_t(height - 1 - r) * width * 3;
    unsigned char *dst = grey.ptr<unsigned char>(r);
    for (int x = 0; x < width; ++x)
      dst[x] = (unsigned char)((299 * src[3 * x] + 587 * src[3 * x + 1] + 114 * src[3 * x + 2] + 500) / 1000);
  }
  std::free(buffer);
  return findBoardInGrey(grey, board, options);
}

}  // namespace calib
