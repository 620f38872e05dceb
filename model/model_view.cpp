#include "model/model_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <memory>

#include <open3d/geometry/Image.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/utility/Logging.h>
#include <open3d/visualization/visualizer/RenderOption.h>
#include <open3d/visualization/visualizer/ViewControl.h>
#include <open3d/visualization/visualizer/Visualizer.h>
#include <open3d/visualization/visualizer/VisualizerWithKeyCallback.h>

#include "image/image.h"

namespace model {

namespace {

// Open3D's messages (window failures and the like) belong on standard error,
// where the program's diagnostics go; only errors are of interest.
void quietOpen3d() {
  open3d::utility::Logger::GetInstance().SetPrintFunction(
      [](const std::string &message) { std::fprintf(stderr, "scanmerge: %s\n", message.c_str()); });
  open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Error);
}

// The OpenGL vendor library (libGLX_mesa, ...) and Mesa's driver (a
// "..._dri.so") that the GL library loads are unloaded when the window
// closes or the program ends, before the leak checker of a sanitizer build
// looks: their own last allocations (the vendor library keeps one from the
// extension query of GLEW's start-up) then look leaked from an unknown
// module.  Holding one more reference with RTLD_NODELETE keeps them mapped
// to the very end of the process, as they would be anyway.
void keepOpenGlDriverLoaded() {
  dl_iterate_phdr(
      [](struct dl_phdr_info *info, size_t, void *) {
        const char *name = info->dlpi_name;
        if (name != nullptr && (std::strstr(name, "_dri.so") != nullptr || std::strstr(name, "/libGLX_") != nullptr))
          dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

bool haveDisplay(std::string *whyNot) {
  const char *display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    *whyNot = "no display (DISPLAY is not set)";
    return false;
  }
  return true;
}

std::shared_ptr<open3d::geometry::PointCloud> pointGeometry(const ModelCloud &cloud) {
  auto pcd = std::make_shared<open3d::geometry::PointCloud>();
  pcd->points_ = cloud.points;
  if (cloud.normals.size() == cloud.points.size()) pcd->normals_ = cloud.normals;
  if (cloud.colours.size() == cloud.points.size())
    for (const Eigen::Vector3d &c : cloud.colours) pcd->colors_.push_back(c / 255.0);
  return pcd;
}

std::shared_ptr<open3d::geometry::TriangleMesh> meshGeometry(const ModelMesh &mesh) {
  auto m = std::make_shared<open3d::geometry::TriangleMesh>();
  m->vertices_ = mesh.vertices;
  m->vertex_normals_ = mesh.normals;
  m->triangles_ = mesh.triangles;
  for (const Eigen::Vector3d &c : mesh.colours) m->vertex_colors_.push_back(c / 255.0);
  return m;
}

struct ViewDirection {
  Eigen::Vector3d front, up;  // front points from the object toward the eye
};

ViewDirection directionOf(SheetView v) {
  switch (v) {
    // Seen a little from above, as a person looks at an object on a table.
    case SheetView::Front:
      return {Eigen::Vector3d(0, 0.3, 1).normalized(), {0, 1, 0}};
    case SheetView::Right:
      return {Eigen::Vector3d(1, 0.3, 0).normalized(), {0, 1, 0}};
    case SheetView::Back:
      return {Eigen::Vector3d(0, 0.3, -1).normalized(), {0, 1, 0}};
    case SheetView::Above:
      break;
  }
  return {{0, 1, 0}, {0, 0, -1}};
}

const Eigen::Vector3d kBackground(1.0, 1.0, 1.0);

// A captured view (top row first, RGB floats 0..1) cropped to the pixels
// that are not background, with a margin, and scaled into a cell of the
// sheet (RGB bytes, top row first), centred, keeping its proportions.
void fitIntoCell(const open3d::geometry::Image &shot, std::vector<unsigned char> &sheet, int sheetWidth, int cellX,
                 int cellY, int cellW, int cellH) {
  const int w = shot.width_, h = shot.height_;
  const float *px = reinterpret_cast<const float *>(shot.data_.data());
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float *p = px + (size_t(y) * w + x) * 3;
      if (std::fabs(p[0] - kBackground[0]) + std::fabs(p[1] - kBackground[1]) + std::fabs(p[2] - kBackground[2]) <
          0.02)
        continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  if (x1 < 0) return;  // nothing drawn: the cell stays background
  const double margin = 0.04;
  const double bw = x1 - x0 + 1, bh = y1 - y0 + 1;
  const double scale = std::min(cellW * (1 - 2 * margin) / bw, cellH * (1 - 2 * margin) / bh);
  const double offX = cellX + 0.5 * (cellW - scale * bw), offY = cellY + 0.5 * (cellH - scale * bh);
  for (int y = cellY; y < cellY + cellH; ++y)
    for (int x = cellX; x < cellX + cellW; ++x) {
      // Bilinear sample of the shot at the cell pixel's centre.
      const double sx = x0 + (x + 0.5 - offX) / scale - 0.5, sy = y0 + (y + 0.5 - offY) / scale - 0.5;
      if (sx < x0 - 0.5 || sy < y0 - 0.5 || sx > x1 + 0.5 || sy > y1 + 0.5) continue;
      const int ix = std::clamp(int(std::floor(sx)), 0, w - 1), iy = std::clamp(int(std::floor(sy)), 0, h - 1);
      const int jx = std::min(ix + 1, w - 1), jy = std::min(iy + 1, h - 1);
      const double fx = std::clamp(sx - ix, 0.0, 1.0), fy = std::clamp(sy - iy, 0.0, 1.0);
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) { return double(px[(size_t(yy) * w + xx) * 3 + c]); };
        const double v = (at(ix, iy) * (1 - fx) + at(jx, iy) * fx) * (1 - fy) + (at(ix, jy) * (1 - fx) + at(jx, jy) * fx) * fy;
        sheet[(size_t(y) * sheetWidth + x) * 3 + c] = (unsigned char)std::lround(std::clamp(v, 0.0, 1.0) * 255);
      }
    }
}

}  // namespace

bool parseSheetSize(const std::string &text, int *width, int *height) {
  int w = 0, h = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2) return false;
  if (w < 2 || h < 2 || w > 16384 || h > 16384) return false;
  *width = w;
  *height = h;
  return true;
}

base::Status saveModelSheet(const ModelCloud &cloud, const ModelMesh *mesh, const std::string &path, int width,
                            int height) {
  quietOpen3d();
  std::string whyNot;
  if (!haveDisplay(&whyNot)) return base::Status::failure(whyNot);
  const bool useMesh = mesh != nullptr && !mesh->triangles.empty();
  if (!useMesh && cloud.points.empty()) return base::Status::failure("nothing to draw");
  if (width < 2 || height < 2) return base::Status::failure("sheet too small");
  const int cellW = width / 2, cellH = height / 2;
  // Each view is drawn larger than its cell and cropped to the object.
  const int shotW = std::max(64, cellW * 3 / 2), shotH = std::max(64, cellH * 3 / 2);
  open3d::visualization::Visualizer vis;
  if (!vis.CreateVisualizerWindow("scanmerge", shotW, shotH, 0, 0, false))
    return base::Status::failure("no OpenGL window could be opened");
  keepOpenGlDriverLoaded();
  const std::shared_ptr<const open3d::geometry::Geometry3D> shown =
      useMesh ? std::shared_ptr<const open3d::geometry::Geometry3D>(meshGeometry(*mesh)) : pointGeometry(cloud);
  vis.AddGeometry(shown);
  const Eigen::Vector3d centre = shown->GetCenter();
  open3d::visualization::RenderOption &render = vis.GetRenderOption();
  render.background_color_ = kBackground;
  render.point_size_ = 3.0;
  render.mesh_show_back_face_ = true;
  std::vector<unsigned char> sheet(size_t(width) * height * 3, 255);
  const SheetView order[4] = {SheetView::Front, SheetView::Right, SheetView::Back, SheetView::Above};
  for (int k = 0; k < 4; ++k) {
    const ViewDirection d = directionOf(order[k]);
    open3d::visualization::ViewControl &view = vis.GetViewControl();
    view.SetFront(d.front);
    view.SetUp(d.up);
    view.SetLookat(centre);
    view.SetZoom(0.8);
    vis.PollEvents();
    vis.UpdateRender();
    const std::shared_ptr<open3d::geometry::Image> shot = vis.CaptureScreenFloatBuffer(true);
    if (!shot || shot->width_ != shotW || shot->height_ != shotH || shot->num_of_channels_ != 3 ||
        shot->bytes_per_channel_ != 4) {
      vis.DestroyVisualizerWindow();
      return base::Status::failure("the view could not be read back");
    }
    fitIntoCell(*shot, sheet, width, (k % 2) * cellW, (k / 2) * cellH, cellW, cellH);
  }
  vis.DestroyVisualizerWindow();
  // The sheet is top row first; the image layer's buffers are bottom row first.
  std::vector<unsigned char> upright(sheet.size());
  for (int y = 0; y < height; ++y)
    std::copy_n(&sheet[size_t(height - 1 - y) * width * 3], size_t(width) * 3, &upright[size_t(y) * width * 3]);
  if (!savePng(path.c_str(), upright.data(), height, width, &whyNot)) return base::Status::failure(whyNot);
  return base::Status::success();
}

base::Status showModel(const ModelCloud &cloud, const ModelMesh *mesh) {
  quietOpen3d();
  std::string whyNot;
  if (!haveDisplay(&whyNot)) return base::Status::failure(whyNot);
  auto points = pointGeometry(cloud);
  std::shared_ptr<open3d::geometry::TriangleMesh> surface;
  if (mesh != nullptr && !mesh->triangles.empty()) surface = meshGeometry(*mesh);
  open3d::visualization::VisualizerWithKeyCallback vis;
  if (!vis.CreateVisualizerWindow("scanmerge: T switches mesh / points, q quits", 1280, 960))
    return base::Status::failure("the display can't be used");
  keepOpenGlDriverLoaded();
  vis.GetRenderOption().mesh_show_back_face_ = true;
  bool showingMesh = surface != nullptr;
  if (showingMesh)
    vis.AddGeometry(surface);
  else
    vis.AddGeometry(points);
  if (surface) {
    vis.RegisterKeyCallback('T', [&](open3d::visualization::Visualizer *v) {
      // Swap the geometry without refitting the view.
      if (showingMesh) {
        v->RemoveGeometry(surface, false);
        v->AddGeometry(points, false);
      } else {
        v->RemoveGeometry(points, false);
        v->AddGeometry(surface, false);
      }
      showingMesh = !showingMesh;
      return true;
    });
  }
  vis.Run();
  vis.DestroyVisualizerWindow();
  return base::Status::success();
}

}  // namespace model
