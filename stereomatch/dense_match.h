// Dense correspondence: for a camera-1 pixel with a projector coordinate u,
// the sub-pixel position on its epipolar line in camera 2 where camera 2's u
// takes the same value.
//
// The line and its sampling are the stripe search's (correspondence.h): one
// sample per column i = 0 .. W - 1 of camera 2, at buffer row
// H - floor(y'(i)).  Two neighbouring samples i, i + 1 that both carry a u,
// differing by at most maxStep stripes, bracket u1 when u1 lies between their
// values; the first bracket by increasing column wins, and the column is
// interpolated linearly in u between the two samples' sub-pixel columns.
#pragma once

#include <vector>

#include "base/number_range.h"
#include "base/status.h"
#include "stereomatch/epipolar.h"
#include "stereomatch/projector_coordinate.h"
#include "stereomatch/round_section.h"

namespace stereomatch {

namespace dense {

struct DenseMatchOptions {
  // How each camera's u is derived from its stripe-code image.
  ProjectorCoordinateOptions coordinates;
  // Two neighbouring samples of camera 2's line are joined only when their u
  // differ by at most this many stripes: within a stripe of ~20 pixels they
  // differ by ~0.05; more means the line stepped onto another surface.
  double maxStep = 0.5;
  // A decoded boundary pixel that the walk above leaves without a partner
  // (its stripes are not filled, or camera 2's line has no u there) is
  // paired as the boundary search pairs it, so the dense points hold every
  // point of the boundary mode: the head, legs and outlines that only a
  // single boundary crosses keep their points.
  bool boundaryFallback = true;
  // Camera 2's partner taken where the line really runs, between the two
  // rows it passes between (refineDenseMatch), not on the one row the walk
  // samples: where the stripes slant in camera 2 the row's u is off by a
  // few hundredths of a stripe there.  false: the walk's row (as before),
  // unless the run is precise.
  bool betweenRows = true;
  // With camera 1's mask image: the round parts' pixels that no stripe fill
  // reached, from circles fitted to their rows' boundary points
  // (round_section.h).
  RoundSectionOptions roundSections;

  // Whether every limit lies in its setting's range (kDenseSettings); the
  // failure names the flag, its range and the value.
  base::Status check() const;
};

// A dense setting as its flag takes it: the flag, the quantity in words and
// the valid range (the flag refuses what lies outside, check() the same).
using DenseSetting = base::NumberSetting;
// maxGapPx; 0 in the options (no flag): 2.5 times the image's median gap.
inline const DenseSetting kMaxGapSetting{"--max-gap", "a width in pixels", {}};
// maxWidthRatio (and maskedMaxWidthRatio); 0: no test.
inline const DenseSetting kMaxWidthRatioSetting{"--max-width-ratio", "a ratio", {1, 1e9, true, false, true}};
// maskedInnerWidthRatio; 0: no test.
inline const DenseSetting kInnerWidthRatioSetting{"--inner-width-ratio", "a ratio", {1, 1e9, true, false, true}};
// nearBoundary: a share of a stripe's width.
inline const DenseSetting kNearBoundarySetting{"--near-boundary", "a share of a stripe's width", {0, 0.5, true, true, false}};
// endReach; 0: no test.
inline const DenseSetting kEndReachSetting{"--end-reach", "a number of stripe widths", {0, 1e9, false, false, true}};
inline const DenseSetting kOutlineReachSetting{"--outline-reach", "a number of stripe widths", {}};
inline const DenseSetting kOutlineFillSetting{"--outline-fill", "a number of stripe widths", {0, 1e9, false, false, true}};
// roundSections.toleranceMm; 0: no round parts.
inline const DenseSetting kRoundFitSetting{"--round-fit", "a distance in mm", {0, 1e9, false, false, true}};

// Camera 2's partner of a query; found = false when the line has none.
struct DenseMatch {
  bool found = false;
  double column = 0;  // sub-pixel column of camera 2
  double row = 0;     // buffer row of the line at that column (H - y'), not rounded
  double u = 0;       // camera 2's u interpolated at the column
};

// Camera 2's rows cut into segments: runs of consecutive columns that carry a
// u, neighbours differing by at most maxStep.  Only segments of two or more
// columns are kept.  `coordinates` must outlive the index.
struct DenseIndex {
  struct Segment {
    int begin, end;    // columns, inclusive
    float uMin, uMax;
    bool ascending;    // u never decreases along the segment
    bool descending;   // u never increases
  };
  const ProjectorCoordinates *coordinates = nullptr;
  double maxStep = 0;
  int firstColumn = 0, lastColumn = -1;  // columns that carry any u
  std::vector<int> rowStart;             // row r: segments[rowStart[r] .. rowStart[r + 1])
  std::vector<Segment> segments;
};

// Builds the index of camera 2's coordinates (empty for an empty image).
DenseIndex buildDenseIndex(const ProjectorCoordinates &coordinates, double maxStep);

// The partner of camera 1's sample (x1 = sub-pixel column, y1 = buffer row,
// measured from camera 2's height like every query) with coordinate u1,
// found by walking every column.  matrix: the fundamental matrix as
// findStripeMatch takes it.  Non-finite lines and rows outside the image
// give no sample; nothing is printed.
DenseMatch findDenseMatch(const float *matrix, float u1, double x1, int y1,
                          const ProjectorCoordinates &camera2, double maxStep);

// The same result as findDenseMatch, bit for bit, visiting only the rows the
// line crosses and, in each, only the segments whose u range holds u1.
DenseMatch findDenseMatchIndexed(const float *matrix, float u1, double x1, int y1,
                                 const DenseIndex &index);
// The same with the query's line already made (queryLineOf, camera 2's
// height): a caller that also refines the match makes it once.
DenseMatch findDenseMatchIndexed(const EpipolarLine &line, float u1, const DenseIndex &index);

// The partner of the same query at the line's exact ordinate: camera 2's
// u1 iso-curve (on each row where u1 falls between two neighbouring samples,
// interpolated as above, nearest to the match) taken as straight between
// the two rows the line passes between, met by the line (meetCurve), with
// u = u1 there.  Starts from `walk`, the match findDenseMatch gave; not
// found when either row has no such column within 2 columns.
DenseMatch refineDenseMatch(const float *matrix, float u1, double x1, int y1, const ProjectorCoordinates &camera2,
                            double maxStep, const DenseMatch &walk);
// The same with the query's line already made (queryLineOf).
DenseMatch refineDenseMatch(const EpipolarLine &line, float u1, const ProjectorCoordinates &camera2, double maxStep,
                            const DenseMatch &walk);

}  // namespace dense

}  // namespace stereomatch
