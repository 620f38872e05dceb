// Replacing files' contents without ever leaving a partial file behind.
//
// Every output of the programs is written to a temporary file in the target's
// own directory and renamed over the target only when it is complete, so a
// reader (or a later run) sees either the old file or the whole new one, even
// when the writer is killed.  The temporary is an anonymous file (O_TMPFILE)
// where the file system has them, otherwise a file named
// ".NAME.stripescan-tmp-<16 hex digits>" (random digits, created with O_EXCL,
// so no two processes -- not even in different PID namespaces -- share one;
// NAME cut short where the whole would pass 255 bytes).
// Whatever stands at the target is replaced as a directory entry: a symbolic
// or hard link is never written through.  A device, FIFO, socket or directory
// at the target is refused and left alone.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"

// How replaceFileContents ended.
enum ReplaceStatus {
  kReplaced = 0,     // fileName now holds exactly the new bytes
  kCannotCreate = 1, // no temporary file could be created beside fileName
  kCannotWrite = 2,  // writing or renaming failed, or what stands at fileName may not be replaced; fileName is untouched
};

// Writes `size` bytes to a new temporary file in fileName's directory and
// renames it over fileName.  On failure the temporary is removed, fileName
// keeps its old contents, and *errorNumber (when not null) receives the errno
// value (base::StagedFile::open lists the targets that are refused).
ReplaceStatus replaceFileContents(const char *fileName, const void *data, size_t size, int *errorNumber);

namespace base {

// replaceFileContents for a text, as a Status whose reason is
// "PATH: <the system's reason>".
Status replaceFileText(const std::string &path, const std::string &text);

class ReplacedFiles;

// A new version of one file, written piece by piece and invisible under the
// target's name until committed.  Destroying an uncommitted one removes its
// temporary; the target is never touched then.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();
  StagedFile(const StagedFile &) = delete;
  StagedFile &operator=(const StagedFile &) = delete;

  // Creates the temporary beside `target`.  Refuses (with the reason, and
  // errorNumber() set) when the target is a directory, a device, a FIFO or a
  // socket (ENOTSUP, EISDIR), or a regular file this process may not write
  // (EACCES), or when the directory takes no new file.
  Status open(const std::string &target);
  // Appends bytes; a failure (a full disk...) is kept and returned by commit too.
  Status append(const void *data, size_t size);
  Status append(const std::string &text) { return append(text.data(), text.size()); }
  // Appends everything written to `other` so far (which stays open).
  Status appendContentsOf(StagedFile &other);
  // Once the whole new version is written: when it is to replace a file
  // that exists, starts writing it out to the disk now.  Some file systems
  // (ext4's replace-by-rename rule) do that inside the rename over an
  // existing file, where it then costs the committing thread its time; a
  // writer on another thread than the one that commits calls this first.
  // `willReplace` says that a file will stand at the target by the commit
  // even if none did at open() (an earlier commit of the same run makes it).
  void startWriteOut(bool willReplace = false);

  const std::string &target() const { return target_; }
  int errorNumber() const { return error_; }
  // The last open() refused because of what stands at the target (rather
  // than because no file could be created in its directory).
  bool targetRefused() const { return targetRefused_; }
  // Removes the temporary; the target keeps its old contents.
  void discard();

 private:
  friend Status commitFiles(const std::vector<StagedFile *> &files, ReplacedFiles *replaced);
  // Keeps errno value e as this file's failure and returns it.
  Status fail(int e);
  std::string target_;
  std::string tempName_;  // named temporary (empty while anonymous)
  int fd_ = -1;
  int error_ = 0;
  bool targetRefused_ = false;
  bool replacesFile_ = false;  // a regular file stood at the target when opened
  Status status_;
  int slot_ = -1;  // entry in the list the signal handler removes
};

// The regular files that commits replaced, still open.  The system frees a
// replaced file when its last descriptor closes, and that waits for those of
// its pages still being written out (about 0.5 ms for a file of a megabyte
// or two, most of it the disk's): kept here, it happens on release(), on the
// thread that calls it, instead of inside the rename.
class ReplacedFiles {
 public:
  ReplacedFiles() = default;
  ~ReplacedFiles() { release(); }
  ReplacedFiles(ReplacedFiles &&other) noexcept : fds_(std::move(other.fds_)) { other.fds_.clear(); }
  ReplacedFiles &operator=(ReplacedFiles &&other) noexcept;
  ReplacedFiles(const ReplacedFiles &) = delete;
  ReplacedFiles &operator=(const ReplacedFiles &) = delete;

  // Closes every file held.
  void release();
  bool empty() const { return fds_.empty(); }

 private:
  friend Status commitFiles(const std::vector<StagedFile *> &files, ReplacedFiles *replaced);
  std::vector<int> fds_;
};

// Releases the ReplacedFiles handed to it on `threads` threads of its own,
// taken in the order given, so that the thread committing one group after
// the other does not wait for the system to free the files they replaced.
// Those waits are mostly the disk's: on a few threads they overlap.  The
// threads sleep while there is nothing to close; without any (none could
// start) hand() releases the files itself.  The destructor releases what is
// left and ends the threads.
class ReplacedFileCloser {
 public:
  explicit ReplacedFileCloser(int threads = 1);
  ~ReplacedFileCloser();
  ReplacedFileCloser(const ReplacedFileCloser &) = delete;
  ReplacedFileCloser &operator=(const ReplacedFileCloser &) = delete;

  void hand(ReplacedFiles &&files);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Renames every staged file over its target, one right after the other, only
// when all of them were written completely (else none is renamed and each
// target keeps its old contents).  While the renames run, SIGINT and SIGTERM
// wait for them to finish: a run ended by one of those never leaves a group
// half replaced.  Each rename on its own is atomic; a SIGKILL or power loss
// between two renames can leave the earlier targets new and the later ones
// old, each of them complete.  With `replaced`, the regular files the renames
// replace stay open in it.
Status commitFiles(const std::vector<StagedFile *> &files, ReplacedFiles *replaced = nullptr);

// Writes each (path, text) to a staged file and commits them together
// (commitFiles): either every path holds its new text, or none was renamed
// and each keeps its old contents.  The reason names the first path that
// failed ("PATH: <the system's reason>").
Status replaceFileTexts(const std::vector<std::pair<std::string, std::string>> &pathsAndTexts);

// Removes the temporaries of this naming in `directory` that no running
// process holds (each writer keeps a lock on its temporary while it lives):
// what a killed run left behind.  Returns how many it removed.
int removeStaleTemporaries(const std::string &directory);

// Installs the SIGINT / SIGTERM handler: it removes this process's named
// temporaries (anonymous ones vanish by themselves), waits for a group of
// renames in progress, and ends the process with status 130 / 143.
void installTemporaryCleanup();

}  // namespace base
