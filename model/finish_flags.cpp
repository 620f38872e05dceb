/*
 * Carries the mesh finishing choices between the command line and FinishOptions in both
 * directions. addFinishFlags binds the flags to the caller's variables, checkFinishing applies the
 * same limits to values that did not come through the parser, and finishArguments turns the values
 * back into flags. The flag names are spelled out in all three functions, so renaming one means
 * changing it in each place.
 */
#include "model/finish_flags.h"

#include "base/strformat.h"
#include "model/mesh_export.h"

namespace model {

std::vector<CLI::Option *> addFinishFlags(CLI::App &app, FinishOptions &finish, std::string &exportPath) {
  // CLI11 writes through these references during parsing, so finish and exportPath must still
  // exist when app parses.
  return {
      app.add_option("--export", exportPath,
                     "also write the finished mesh as FILE.stl, FILE.obj or FILE.ply (the format from the extension)")
          ->check(CLI::Validator([](std::string &path) { return exportPathProblem(path); }, "FILE")),
      app.add_option("--min-component", finish.minComponentFaces,
                     "remove the mesh's loose pieces of fewer than N faces (default 0: off)")
          ->check(CLI::Range(0, kMaxFinishCount)),
      app.add_flag("--cut-table", finish.cutBelowTable, "cut the mesh at the turntable top, removing what lies below"),
      app.add_option("--fill-holes", finish.fillHoleMm,
                     "close the mesh's holes whose edge is at most MM long (default 0: off)")
          ->check(CLI::Range(0.0, kMaxFillHoleMm)),
      app.add_option("--decimate", finish.maxFaces, "decimate the mesh to at most N faces (default 0: off)")
          ->check(CLI::Range(0, kMaxFinishCount)),
      app.add_flag("--watertight", finish.watertight,
                   "for printing: cut at the turntable top, close the bottom and every hole, and say whether the "
                   "mesh is watertight"),
  };
}

base::Status checkFinishing(const FinishOptions &finish, const std::string &exportPath) {
  const auto outside = [](const char *flag, double v, double high) {
    return base::Status::failure(base::strformat("%s: expected %g to %g, got %g", flag, 0.0, high, v));
  };
  if (double(finish.minComponentFaces) > kMaxFinishCount)
    return outside("--min-component", double(finish.minComponentFaces), kMaxFinishCount);
  // Written as a negated range test so that NaN, for which every comparison is false, is refused
  // too.
  if (!(finish.fillHoleMm >= 0 && finish.fillHoleMm <= kMaxFillHoleMm))
    return outside("--fill-holes", finish.fillHoleMm, kMaxFillHoleMm);
  if (double(finish.maxFaces) > kMaxFinishCount) return outside("--decimate", double(finish.maxFaces), kMaxFinishCount);
  // An empty path means that no export was asked for, and passes; an empty reason from
  // exportPathProblem means the name is usable.
  if (!exportPath.empty())
    if (const std::string why = exportPathProblem(exportPath); !why.empty())
      return base::Status::failure("--export: " + why);
  return base::Status::success();
}

std::vector<std::string> finishArguments(const FinishOptions &finish, const std::string &exportPath) {
  std::vector<std::string> args;
  if (!exportPath.empty()) args.insert(args.end(), {"--export", exportPath});
  if (finish.minComponentFaces > 0) args.insert(args.end(), {"--min-component", std::to_string(finish.minComponentFaces)});
  if (finish.cutBelowTable) args.push_back("--cut-table");
  // Seventeen significant digits let the receiving parser read back exactly the same double;
  // std::to_string would keep six decimals and turn 0.0000001 into 0.000000, which is off.
  if (finish.fillHoleMm > 0) args.insert(args.end(), {"--fill-holes", base::strformat("%.17g", finish.fillHoleMm)});
  if (finish.maxFaces > 0) args.insert(args.end(), {"--decimate", std::to_string(finish.maxFaces)});
  if (finish.watertight) args.push_back("--watertight");
  return args;
}

}  // namespace model
