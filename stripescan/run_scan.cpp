/*
 * Takes a scan folder to a finished model by running separate programs one after another as child
 * processes and judging each by its exit status. runScan finds the programs, checks the folder and
 * creates the working folders first, because runStage needs them in place for its log files and
 * working directories. The stage order is fixed, and the first stage that fails ends the run
 * through fail with its own RunEnd. Nothing comes back from a child except its status and its two
 * log files, so lastLines and lineStarting pick the progress and summary figures out of that saved
 * text.
 */
#include "stripescan/run_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "stripescan/init_folder.h"
#include "model/finish_flags.h"
#include "scan/layout.h"
#include "stripescan/scan_folder.h"
#include "base/strformat.h"

namespace app {

// Zero passes the range test and later means that no --threads flag is handed on; -1 and 1025 are
// refused. The finishing options are looked at only once the thread count is accepted, so one
// failure is reported at a time.
base::Status RunOptions::check() const {
  if (threads < 0 || threads > 1024)
    return base::Status::failure(
        base::strformat("--threads: expected 1 to 1024 (or 0: each program's), got %d", threads));
  return model::checkFinishing(finish, exportPath);
}

namespace {

// exitCode stays -1 only when no process could be started; err then holds the system's reason
// instead of program output.
struct Stage {
  int exitCode = -1;
  std::string out, err;  // the program's console, as saved in logs/
};

// A file that can't be opened gives an empty string, not an error, so callers see it the same way
// as a program that printed nothing.
std::string readWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The last `n` lines of text.
std::string lastLines(const std::string &text, int n) {
  size_t end = text.size();
  // The final newline ends the last line and must not count as an empty line after it.
  if (end > 0 && text[end - 1] == '\n') --end;
  size_t start = end;
  for (int i = 0; i < n && start > 0; ++i) {
    const size_t nl = text.rfind('\n', start - 1);
    start = nl == std::string::npos ? 0 : nl + 1;
    if (nl == std::string::npos) break;
  }
  return text.substr(start, end - start);
}

// The spaces go in at the start and after every newline: "a\nb" becomes "  a\n  b". A text that
// ends in a newline would end in a stray pair of spaces, so callers drop it and fail adds its own.
std::string indent(const std::string &text) {
  std::string out = "  ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

// Runs `program` with `args` in `cwd`, its standard output and error into
// logs/<log>.out and .err, and waits for it.
Stage runStage(const std::string &dir, const std::string &log, const std::string &program,
               const std::vector<std::string> &args, const std::string &cwd) {
  Stage stage;
  const std::string outPath = dir + "/" + kLogFolder + "/" + log + ".out";
  const std::string errPath = dir + "/" + kLogFolder + "/" + log + ".err";
  const pid_t pid = fork();
  if (pid < 0) {
    // Only err is set here, so the reason reaches the user through the details that callers build
    // from it.
    stage.err = std::string("cannot start a process: ") + std::strerror(errno);
    return stage;
  }
  if (pid == 0) {
    // Both files are opened before the chdir, and truncated so that they hold this run's output
    // alone.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // From here on the child must never return into the caller's code. A failed setup ends with
    // 127, the same status as a failed execv below, and the parent treats it like any other stage
    // failure.
    if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    // The merge's OpenMP workers sleep while they wait, unless told otherwise.
    setenv("OMP_WAIT_POLICY", std::getenv("OMP_WAIT_POLICY") ? std::getenv("OMP_WAIT_POLICY") : "passive", 1);
    // The array only points into program and args, which stay alive until execv replaces the
    // process; execv needs the closing null pointer to find the end.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit rather than exit, so that output buffered in the parent
    // before the fork isn't flushed a second time by the child.
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait while the child is still running; the wait is then simply
  // repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is folded into the same number, as shells do: signal 9 gives 137, which no
  // stage takes for success.
  stage.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read only after the wait, when the child has finished writing.
  stage.out = readWhole(outPath);
  stage.err = readWhole(errPath);
  return stage;
}

// A stage's progress line: `line` with "%s" standing for `text`.
void progress(const base::Reporter &report, const char *line, const std::string &text) {
  // The text goes in as an argument, never as the format, so a percent sign in a path or in a
  // program's output is printed as it is.
  report.note(base::strformat(line, text.c_str()));
}

// The run's end at a stage that failed, after its line and the details.
RunEnd fail(const base::Reporter &report, RunEnd end, const std::string &why, const std::string &details = "") {
  // Hands `end` back so that a caller can report and leave in one return statement.
  report.note("stripescan: " + why + "\n");
  if (!details.empty()) report.note(indent(details) + "\n");
  return end;
}

// Decoding, reconstruction and merging all take their layout from here, so they agree on object
// and rotations. Eight rotations give "--rotations 8 --step 45".
std::vector<std::string> layoutFlags(const scan::ScanLayout &l) {
  return {"--object", l.object, "--rotations", std::to_string(l.rotations), "--step", std::to_string(l.stepDeg)};
}

// A line of `text` that starts with `prefix`, or "".
std::string lineStarting(const std::string &text, const std::string &prefix) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return line;
  return "";
}

}  // namespace

std::string findProgram(const std::string &programDir, const std::string &name, const std::string &module) {
  // The order matters: a program beside stripescan is preferred to one in the module folder. For
  // scanmerge of module model the second try is programDir/../model/scanmerge. programDir should
  // be absolute, because runStage starts the program after changing directory.
  for (const std::string &path : {programDir + "/" + name, programDir + "/../" + module + "/" + name})
    if (access(path.c_str(), X_OK) == 0) return path;
  return "";
}

RunEnd runScan(const std::string &givenDir, const RunOptions &options, const std::string &programDir,
               const base::Reporter &report) {
  // The stages run in the folder's subfolders: every path handed to them is
  // absolute.
  char *real = realpath(givenDir.c_str(), nullptr);
  if (real == nullptr)
    return fail(report, RunEnd::FolderNotReady, "[1/5] folder: " + givenDir + ": " + std::strerror(errno));
  // Copied before the free, since realpath allocated the buffer.
  const std::string dir = real;
  std::free(real);
  // The programs first: a run that can't finish should not start.
  struct Tool {
    const char *name, *module;
    std::string path;
  } tools[] = {{"scancalib", "calib", ""}, {"stripecode", "stripecode", ""}, {"stereomatch", "stereomatch", ""},
               {"scanmerge", "model", ""}, {"scanreport", "tools", ""}};
  for (Tool &t : tools) {
    t.path = findProgram(programDir, t.name, t.module);
    // scanreport alone may be absent: its path stays empty and the accuracy step at the end is
    // skipped.
    if (t.path.empty() && std::string(t.name) != "scanreport")
      return fail(report, RunEnd::ProgramMissing,
                  std::string("the program ") + t.name + " is not beside stripescan (" + programDir +
                      "): install the project with cmake --install");
  }
  // These names are tied to the positions in tools; a reordered or inserted entry must be matched
  // here.
  const std::string &scancalib = tools[0].path, &stripecode = tools[1].path, &stereomatch = tools[2].path,
                    &scanmerge = tools[3].path, &scanreport = tools[4].path;

  // 1. The folder.
  const base::Result<FolderCheck> checked = checkScanFolder(dir, options.object);
  // This failure means no layout could be worked out at all; a folder with a layout but with
  // missing or bad files is handled next.
  if (!checked) return fail(report, RunEnd::FolderNotReady, "[1/5] folder: " + checked.reason());
  const FolderCheck &c = checked.value;
  const scan::ScanLayout &layout = c.layout;
  if (!folderReady(c)) {
    std::string details;
    // Caps the list of names: 13 missing photographs give ten names and "... and 3 more missing".
    // Problems are listed in full.
    const size_t shown = 10;
    for (size_t i = 0; i < c.missing.size() && i < shown; ++i) details += "missing " + c.missing[i] + "\n";
    if (c.missing.size() > shown) details += base::strformat("... and %zu more missing\n", c.missing.size() - shown);
    for (const std::string &p : c.problems) details += p + "\n";
    if (!details.empty()) details.pop_back();
    return fail(report, RunEnd::FolderNotReady,
                base::strformat("[1/5] folder: %s is not ready: %zu photographs missing, %zu problems", dir.c_str(),
                                c.missing.size(), c.problems.size()),
                details);
  }
  progress(report, "stripescan: [1/5] folder: %s\n",
           base::strformat("object \"%s\", %d rotations %d degrees apart, %d photographs, cameras %dx%d and %dx%d",
                           layout.object.c_str(), layout.rotations, layout.stepDeg, c.photographs, c.width[0],
                           c.height[0], c.width[1], c.height[1]));
  const std::string logs = dir + "/" + kLogFolder;
  // An existing folder is fine, as on a second run. It has to exist before the first runStage,
  // whose open calls create files but not folders.
  if (mkdir(logs.c_str(), 0777) != 0 && errno != EEXIST)
    return fail(report, RunEnd::FolderNotReady, "[1/5] folder: cannot create " + logs + ": " + std::strerror(errno));
  const std::string calibFolder = dir + "/" + scan::kCalibrationFolder, output = dir + "/" + scan::kOutputFolder;
  // These two become working directories of later stages, and chdir fails on a folder that isn't
  // there.
  for (const std::string &folder : {calibFolder, output})
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
      return fail(report, RunEnd::FolderNotReady,
                  "[1/5] folder: cannot create " + folder + ": " + std::strerror(errno));
  // Empty for 0, so it can be appended without a test. Decoding, reconstruction and merging
  // receive it; the calibration call doesn't.
  const std::vector<std::string> threads =
      options.threads > 0 ? std::vector<std::string>{"--threads", std::to_string(options.threads)}
                          : std::vector<std::string>{};

  // 2. The calibration.
  if (c.calibrate) {
    const Stage s = runStage(dir, "scancalib", scancalib,
                             {dir + "/" + scan::kCalibPhotoFolder, calibFolder}, dir);
    if (s.exitCode != 0)
      return fail(report, RunEnd::CalibrationFailed,
                  base::strformat("[2/5] calibration failed (scancalib status %d; logs/scancalib.out):", s.exitCode),
                  lastLines(s.out + s.err, 4));
    progress(report, "stripescan: [2/5] calibration: %s\n",
             "made from " + std::to_string(c.chessboardPhotos) + " chessboard photographs (" + c.calibrateWhy + "); " +
                 lineStarting(s.out, "stereo: "));
  } else {
    progress(report, "stripescan: [2/5] calibration: %s\n",
             std::string(scan::kCalibrationFolder) + "/ is current (newer than every chessboard photograph)");
  }

  // 3. Decoding.  The object's earlier stripe-code images go first, so a set
  // that fails now can't leave an image of earlier photographs behind.
  for (int angle : layout.anglesDeg())
    for (int camera : {1, 2})
      for (scan::Direction d : {scan::Direction::Vertical, scan::Direction::Horizontal}) {
        // The result is ignored because on a first run there is nothing to remove. Eight
        // rotations, two cameras and two directions make 32 code images and as many masks.
        std::remove((calibFolder + "/" + scan::codeImageName(layout, camera, angle, d)).c_str());
        std::remove((calibFolder + "/" + scan::maskImageName(layout, camera, angle, d)).c_str());
      }
  std::vector<std::string> decodeArgs = layoutFlags(layout);
  decodeArgs.insert(decodeArgs.end(), {"--mask", "contrast"});
  if (options.dense) decodeArgs.push_back("--mask-images");
  if (options.precise) decodeArgs.insert(decodeArgs.end(), {"--subpixel", "precise"});
  decodeArgs.insert(decodeArgs.end(), threads.begin(), threads.end());
  const Stage decoded = runStage(dir, "stripecode", stripecode, decodeArgs, calibFolder);
  if (decoded.exitCode != 0)
    return fail(report, RunEnd::DecodingFailed,
                base::strformat("[3/5] decoding failed (stripecode status %d; logs/stripecode.out):", decoded.exitCode),
                lastLines(decoded.out, 3) + "\n" + lastLines(decoded.err, 2));
  const std::string decodeSummary = lastLines(decoded.err, 1);
  // Drops the first word of the line. Without a space, find gives npos, and npos + 1 wraps to 0,
  // so the whole line is kept.
  progress(report, "stripescan: [3/5] decoding: %s\n", decodeSummary.substr(decodeSummary.find(' ') + 1));

  // 4. Reconstruction; its completed run ends with status 1.
  std::vector<std::string> matchArgs = layoutFlags(layout);
  if (options.dense) matchArgs.push_back("--dense");
  matchArgs.insert(matchArgs.end(), threads.begin(), threads.end());
  const Stage matched = runStage(dir, "stereomatch", stereomatch, matchArgs, output);
  // Unlike the other stages, 0 counts as a failure here, so this test can't be made uniform with
  // theirs.
  if (matched.exitCode != 1)
    return fail(
        report, RunEnd::ReconstructionFailed,
        base::strformat("[4/5] reconstruction failed (stereomatch status %d; logs/stereomatch.out):", matched.exitCode),
        lastLines(matched.out, 3) + "\n" + lastLines(matched.err, 2));
  const std::string matchSummary = lastLines(matched.err, 1);
  progress(report, "stripescan: [4/5] reconstruction: %s\n", matchSummary.substr(matchSummary.find(' ') + 1));

  // 5. The model.
  std::vector<std::string> mergeArgs = layoutFlags(layout);
  mergeArgs.insert(mergeArgs.end(), threads.begin(), threads.end());
  // scanmerge runs in output/: a relative export name is the caller's.
  std::string exportPath = options.exportPath;
  // The join uses this process's own directory, which is still the caller's because runStage
  // changes directory only in the child. "a.stl" given in /work becomes "/work/a.stl"; an absolute
  // name passes unchanged.
  if (!exportPath.empty() && exportPath[0] != '/') {
    char here[4096];
    if (::getcwd(here, sizeof here)) exportPath = std::string(here) + "/" + exportPath;
  }
  const std::vector<std::string> finishArgs = model::finishArguments(options.finish, exportPath);
  mergeArgs.insert(mergeArgs.end(), finishArgs.begin(), finishArgs.end());
  const Stage merged = runStage(dir, "scanmerge", scanmerge, mergeArgs, output);
  if (merged.exitCode != 0)
    return fail(report, RunEnd::MergeFailed,
                base::strformat("[5/5] merging failed (scanmerge status %d; logs/scanmerge.out):", merged.exitCode),
                lastLines(merged.out, 4) + "\n" + lastLines(merged.err, 2));
  // Either line may be absent and is then empty; the separator before the mesh part is left out
  // with it.
  const std::string kept = lineStarting(merged.out, "Points kept: "), mesh = lineStarting(merged.out, "Mesh: ");
  progress(report, "stripescan: [5/5] model: %s\n", kept + (mesh.empty() ? "" : "; " + mesh));

  // The summary.
  report.say(base::strformat("stripescan: model of \"%s\" written\n", layout.object.c_str()));
  report.say(
      base::strformat("  points:  %s (%s)\n", matchSummary.substr(matchSummary.find(' ') + 1).c_str(), kept.c_str()));
  report.say(base::strformat("  model:   %s/%s, %s/%s\n", output.c_str(), scan::kModelPointsName, output.c_str(),
                             scan::kModelMeshName));
  if (!exportPath.empty()) report.say(base::strformat("  export:  %s\n", exportPath.c_str()));
  if (const std::string tight = lineStarting(merged.out, "Watertight: "); !tight.empty())
    report.say(base::strformat("  %s\n", tight.c_str()));
  report.say(base::strformat("  points of each rotation: %s/correspondencia AAA.ply\n", output.c_str()));
  struct stat info;
  // Scoring is an extra after the model is written: its exit status isn't examined, and no outcome
  // here changes the returned ModelWritten.
  if (!scanreport.empty() && stat((dir + "/" + scan::kTruthFolder).c_str(), &info) == 0) {
    const Stage scored = runStage(dir, "scanreport", scanreport, {dir, output}, dir);
    std::istringstream rows(scored.out);
    std::string row;
    bool shown = false;
    while (std::getline(rows, row)) {
      std::istringstream fields(row);
      std::string first, points, skip, median, p95;
      // Splits on blanks and passes over the third column. A row "all 5000 x 0.04 0.12" gives 5000
      // points, median 0.04 and p95 0.12; a shorter row leaves p95 empty and is not accepted.
      fields >> first >> points >> skip >> median >> p95;
      if (first == "all" && !p95.empty()) {
        report.say(
            base::strformat("  accuracy against the simulator's truth: %s points, median %s mm, p95 %s mm "
                            "(logs/scanreport.out)\n",
                            points.c_str(), median.c_str(), p95.c_str()));
        shown = true;
        break;
      }
    }
    // Also covers a scanreport that could not start or printed no "all" row.
    if (!shown) report.say("  accuracy: scanreport gave no figures (logs/scanreport.err)\n");
  }
  report.say(base::strformat("  logs:    %s/\n", logs.c_str()));
  report.say(base::strformat("  view:    stripescan view %s\n", dir.c_str()));
  return RunEnd::ModelWritten;
}

}  // namespace app
