// The pair tag of the model's two files (model_points.ply, model_mesh.ply):
// how one run's points and mesh are told from a mixed pair.  scanmerge
// writes it; every reader of the pair (the report, the view) checks it.
#pragma once

#include <string>

namespace scan {

// The two model files of one run carry the same pair tag in their headers, a
// line "comment model_pair " + 16 hex digits, the header's last: a hash
// of both files' bytes without it.  The files are renamed one right after
// the other, so a run killed between the two renames leaves new points
// beside an earlier mesh; their tags then differ.
std::string modelPairTag(const std::string &pointsBytes, const std::string &meshBytes);

// Puts the tag's line into the header of a PLY file's bytes, right before
// its end_header line (nothing when there is none).
void addModelPairTag(std::string &plyBytes, const std::string &tag);

// The pair tag in the header of the PLY file at `path` (its first 64 KiB);
// "" when it has none, or it is not a regular file or can't be read.
std::string modelPairTagOf(const std::string &path);

// True when both files carry a tag and the tags differ: the points and the
// mesh are of two runs.  Files without a tag (written before the tag, or
// by scanmerge --no-mesh) are never called split.
bool modelPairSplit(const std::string &pointsPath, const std::string &meshPath);

}  // namespace scan
