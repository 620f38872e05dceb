// Pictures of the model (Open3D's visualiser): the 2x2 sheet saved as PNG
// and the interactive window.  Both need an X display (Xvfb will do).
#pragma once

#include <string>

#include "model/model_cloud.h"
#include "base/status.h"

namespace model {

// Directions of the sheet's four views, in the pose of rotation 000 with y
// along the turntable axis: front looks from the cameras' side (+z), right
// from +x, back from -z (these three from ~17 degrees above), above from +y.
enum class SheetView { Front, Right, Back, Above };

// Renders the mesh (or the points when mesh is null or empty) offscreen from
// the front, the right, the back and above, each view cropped to the object
// and scaled to fill its quarter of a width x height sheet, lit, in the
// model's colours, and saves it upright as PNG (through a temporary file).
// Fails with a reason when there is no display, nothing to draw or the file
// can't be written.
base::Status saveModelSheet(const ModelCloud &cloud, const ModelMesh *mesh, const std::string &path, int width,
                            int height);

// Parses a sheet size "WxH": two integers of 2..16384 each and nothing
// else.  Returns false, changing nothing, for anything else.
bool parseSheetSize(const std::string &text, int *width, int *height);

// Opens a window on the model framed on its bounding box: orbit with the
// mouse, zoom with the wheel, T switches between the mesh and the points, q
// closes it.  Returns when the window is closed; fails with a reason when no
// window can be opened.
base::Status showModel(const ModelCloud &cloud, const ModelMesh *mesh);

}  // namespace model
