#include "base/replace_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tests/support.h"

using tests::fileExists;
using tests::listDir;
using tests::readFile;
using tests::TempDir;
using tests::writeFile;

namespace {

// lstat reports a symbolic link itself rather than what it leads to, so a link that was really
// replaced shows as S_IFREG. The 0 for a missing path equals none of the file types.
mode_t typeOf(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

ReplaceStatus replace(const std::string &path, const std::string &bytes, int *error = nullptr) {
  return replaceFileContents(path.c_str(), bytes.data(), bytes.size(), error);
}

TEST(ReplaceFile, WritesTheBytesAndLeavesNoTemporary) {
  TempDir dir;
  writeFile(dir / "out.txt", "old");
  ASSERT_EQ(replace(dir / "out.txt", "new contents\n"), kReplaced);
  EXPECT_EQ(readFile(dir / "out.txt"), "new contents\n");
  EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"out.txt"});
  // Zero bytes to a target that doesn't exist yet must still create a file; the type check tells
  // an empty file from a missing one.
  ASSERT_EQ(replace(dir / "empty.txt", ""), kReplaced);
  EXPECT_EQ(typeOf(dir / "empty.txt"), S_IFREG);
  EXPECT_EQ(readFile(dir / "empty.txt"), "");
}

// A name of the longest length a directory takes still gets a temporary
// (whose name is cut to fit), alone and in a group.
TEST(ReplaceFile, TheLongestFileNameIsReplaced) {
  TempDir dir;
  // With its leading dot, ".stripescan-tmp-" and 16 digits, a named temporary is 33 bytes longer
  // than NAME. A 255-byte name would give 288, so NAME has to shrink to 222 bytes or less.
  const std::string name(NAME_MAX, 'n');
  writeFile(dir / name, "old");
  ASSERT_EQ(replace(dir / name, "new\n"), kReplaced);
  EXPECT_EQ(readFile(dir / name), "new\n");
  const std::string other = std::string(NAME_MAX - 4, 'o') + ".txt";
  ASSERT_TRUE(base::replaceFileTexts({{dir / name, "group\n"}, {dir / other, "other\n"}})) << name.size();
  EXPECT_EQ(readFile(dir / name), "group\n");
  EXPECT_EQ(readFile(dir / other), "other\n");
  EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{name, other}));
}

// What stands at the target and what must become of it.
enum class AtTarget { SymlinkToFile, DanglingSymlink, HardLink, Fifo, Directory, CharDevice };
struct TargetRow {
  const char *name;
  AtTarget at;
  bool replaced;  // else refused, the target untouched
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in TargetRow's namespace.
// Without it a failure would show the row as raw bytes.
void PrintTo(const TargetRow &r, std::ostream *os) { *os << r.name; }

class ReplaceFileTarget : public ::testing::TestWithParam<TargetRow> {};

TEST_P(ReplaceFileTarget, LinksAreReplacedSpecialFilesRefusedNothingWrittenThrough) {
  const TargetRow row = GetParam();
  TempDir dir;
  // Both kinds of link lead to the bytes of `outside`, so a write through either one would show up
  // there.
  const std::string target = dir / "out", outside = dir / "outside";
  writeFile(outside, "outside file\n");
  switch (row.at) {
    case AtTarget::SymlinkToFile: ASSERT_EQ(::symlink(outside.c_str(), target.c_str()), 0); break;
    case AtTarget::DanglingSymlink: ASSERT_EQ(::symlink((dir / "nowhere").c_str(), target.c_str()), 0); break;
    case AtTarget::HardLink: ASSERT_EQ(::link(outside.c_str(), target.c_str()), 0); break;
    case AtTarget::Fifo: ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0); break;
    case AtTarget::Directory: ASSERT_EQ(::mkdir(target.c_str(), 0755), 0); break;
    case AtTarget::CharDevice:
      // GTEST_SKIP returns from the test, so an unprivileged run makes none of the checks below
      // for this row.
      if (::mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod needs privilege";
      break;
  }
  const mode_t typeBefore = typeOf(target);
  int error = 0;
  const ReplaceStatus status = replace(target, "new\n", &error);
  EXPECT_EQ(readFile(outside), "outside file\n");
  // Opening the dangling link with O_CREAT would have made this file, so its absence shows that
  // the link wasn't followed.
  EXPECT_FALSE(fileExists(dir / "nowhere"));
  if (row.replaced) {
    EXPECT_EQ(status, kReplaced);
    EXPECT_EQ(typeOf(target), S_IFREG);
    EXPECT_EQ(readFile(target), "new\n");
  } else {
    EXPECT_EQ(status, kCannotWrite);
    EXPECT_NE(error, 0);
    EXPECT_EQ(typeOf(target), typeBefore);
  }
  // Both outcomes end with the same two entries: a replacement takes over the name `out`, and a
  // refusal must not leave a temporary behind.
  std::vector<std::string> expected = {"out", "outside"};
  EXPECT_EQ(listDir(dir.path), expected);
}

// The lambda turns each row's name into the test's suffix, so the names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReplaceFileTarget,
                         ::testing::Values(TargetRow{"SymlinkToFile", AtTarget::SymlinkToFile, true},
                                           TargetRow{"DanglingSymlink", AtTarget::DanglingSymlink, true},
                                           TargetRow{"HardLink", AtTarget::HardLink, true},
                                           TargetRow{"Fifo", AtTarget::Fifo, false},
                                           TargetRow{"Directory", AtTarget::Directory, false},
                                           TargetRow{"CharDevice", AtTarget::CharDevice, false}),
                         [](const ::testing::TestParamInfo<TargetRow> &info) { return info.param.name; });

TEST(ReplaceFile, AMissingDirectoryIsCannotCreate) {
  TempDir dir;
  int error = 0;
  EXPECT_EQ(replace(dir / "no/out", "x", &error), kCannotCreate);
  EXPECT_EQ(error, ENOENT);
}

// A file-size limit makes writes fail as a full disk does.
struct FileSizeLimit {
  rlimit old;
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG; the
    // destructor restores the limit but not this setting.
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit lower = old;
    // Only the soft limit drops. The hard limit stays, so the destructor can raise the soft one
    // again without privilege.
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old); }
};

TEST(ReplaceFile, AGroupIsReplacedWholeOrNotAtAll) {
  TempDir dir;
  for (const char *name : {"a", "b", "c"}) writeFile(dir / name, std::string("old ") + name);
  {
    base::StagedFile a, b, c;
    ASSERT_TRUE(a.open(dir / "a"));
    ASSERT_TRUE(b.open(dir / "b"));
    ASSERT_TRUE(c.open(dir / "c"));
    // The results of these appends can go unchecked, because a failure is kept and commitFiles
    // would return it.
    a.append("new a");
    c.append("new c");
    {
      // The limit covers only b's append: 5000 bytes can't fit under 1000, while a and c were
      // written before it applied.
      FileSizeLimit limit(1000);
      EXPECT_FALSE(b.append(std::string(5000, 'b')));  // the disk is full for b
    }
    EXPECT_EQ(b.errorNumber(), EFBIG);
    // a and c are complete, yet b's kept failure must stop all three renames.
    EXPECT_FALSE(base::commitFiles({&a, &b, &c}));
  }
  EXPECT_EQ(readFile(dir / "a"), "old a");
  EXPECT_EQ(readFile(dir / "b"), "old b");
  EXPECT_EQ(readFile(dir / "c"), "old c");
  EXPECT_EQ(listDir(dir.path).size(), 3u);
  {
    base::StagedFile a, b, scratch;
    ASSERT_TRUE(a.open(dir / "a"));
    ASSERT_TRUE(b.open(dir / "b"));
    // Two staged files may share a target, since each has its own temporary. This one only
    // collects text for b and is never committed, so its destructor drops it.
    ASSERT_TRUE(scratch.open(dir / "b"));
    a.append("new a");
    scratch.append("body");
    b.append("head ");
    b.appendContentsOf(scratch);
    EXPECT_TRUE(base::commitFiles({&a, &b}));
  }
  EXPECT_EQ(readFile(dir / "a"), "new a");
  EXPECT_EQ(readFile(dir / "b"), "head body");
  EXPECT_EQ(listDir(dir.path).size(), 3u);
}

TEST(ReplaceFile, AnUncommittedFileLeavesTheTargetAlone) {
  TempDir dir;
  writeFile(dir / "a", "old");
  {
    base::StagedFile a;
    ASSERT_TRUE(a.open(dir / "a"));
    a.append("new");
  }
  EXPECT_EQ(readFile(dir / "a"), "old");
  EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a"});
}

// Writing a staged file out to the disk before its commit changes nothing
// of what the target holds: the whole new version after the commit, the old
// one (or none) without it, no temporary left either way.
TEST(ReplaceFile, AFileWrittenOutEarlyIsReplacedWholeOrNotAtAll) {
  struct Case {
    bool targetExists;
    bool commit;
    bool appearsAfterOpen;  // another writer makes the target between open and commit
  };
  const std::string bytes = std::string(3 << 20, 'n') + "end\n";  // several MiB: many pages to write out
  for (const Case c : {Case{true, true, false}, Case{true, false, false}, Case{false, true, false},
                       Case{false, false, false}, Case{false, true, true}, Case{false, false, true}}) {
    SCOPED_TRACE(std::string(c.targetExists ? "over a file" : c.appearsAfterOpen ? "over a later file" : "new file") +
                 (c.commit ? ", committed" : ", dropped"));
    TempDir dir;
    if (c.targetExists) writeFile(dir / "out", "old");
    {
      base::StagedFile f;
      ASSERT_TRUE(f.open(dir / "out"));
      ASSERT_TRUE(f.append(bytes));
      if (c.appearsAfterOpen) {
        ASSERT_EQ(replace(dir / "out", "old"), kReplaced);
      }
      f.startWriteOut(c.appearsAfterOpen);
      ASSERT_TRUE(f.append("tail"));  // still open for more after it
      if (c.commit) {
        ASSERT_TRUE(base::commitFiles({&f}));
      }
    }
    if (c.commit) {
      EXPECT_EQ(readFile(dir / "out"), bytes + "tail");
      EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"out"});
    } else if (c.targetExists || c.appearsAfterOpen) {
      EXPECT_EQ(readFile(dir / "out"), "old");
      EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"out"});
    } else {
      EXPECT_TRUE(listDir(dir.path).empty());
    }
  }
  // A file whose writing failed stays failed: the commit refuses it.
  TempDir dir;
  writeFile(dir / "out", "old");
  base::StagedFile f;
  ASSERT_TRUE(f.open(dir / "out"));
  {
    FileSizeLimit limit(1000);
    EXPECT_FALSE(f.append(std::string(5000, 'b')));
  }
  f.startWriteOut();
  EXPECT_FALSE(base::commitFiles({&f}));
  EXPECT_EQ(readFile(dir / "out"), "old");
}

// The replaced files this process still holds open: the descriptors that
// lead to `path` as the system shows a removed file ("PATH (deleted)").
int openReplaced(const std::string &path) {
  int count = 0;
  for (const std::string &fd : listDir("/proc/self/fd")) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, size_t(n)) == path + " (deleted)") ++count;
  }
  return count;
}

// A commit that keeps what it replaced holds each replaced regular file
// open (its contents still readable there) until released; a new target, a
// replaced symbolic link and a refused group hold nothing.
TEST(ReplaceFile, ReplacedFilesAreHeldUntilReleased) {
  TempDir dir;
  writeFile(dir / "a", "old a");
  writeFile(dir / "target", "linked");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  base::StagedFile a, b, link;
  ASSERT_TRUE(a.open(dir / "a"));
  ASSERT_TRUE(b.open(dir / "b"));
  ASSERT_TRUE(link.open(dir / "link"));
  for (base::StagedFile *f : {&a, &b, &link}) ASSERT_TRUE(f->append("new"));
  base::ReplacedFiles replaced;
  ASSERT_TRUE(base::commitFiles({&a, &b, &link}, &replaced));
  EXPECT_FALSE(replaced.empty());
  EXPECT_EQ(readFile(dir / "a"), "new");
  EXPECT_EQ(readFile(dir / "b"), "new");
  EXPECT_EQ(typeOf(dir / "link"), S_IFREG);
  EXPECT_EQ(readFile(dir / "target"), "linked");
  EXPECT_EQ(openReplaced(dir / "a"), 1);
  EXPECT_EQ(openReplaced(dir / "target"), 0);
  replaced.release();
  EXPECT_TRUE(replaced.empty());
  EXPECT_EQ(openReplaced(dir / "a"), 0);

  // A group that is not committed replaces nothing and holds nothing.
  writeFile(dir / "c", "old c");
  base::StagedFile c, d;
  ASSERT_TRUE(c.open(dir / "c"));
  ASSERT_TRUE(d.open(dir / "d"));
  ASSERT_TRUE(c.append("new c"));
  {
    FileSizeLimit limit(1000);
    EXPECT_FALSE(d.append(std::string(5000, 'd')));
  }
  EXPECT_FALSE(base::commitFiles({&c, &d}, &replaced));
  EXPECT_TRUE(replaced.empty());
  EXPECT_EQ(readFile(dir / "c"), "old c");
}

// The closer frees, on its own threads, every group handed to it: once it is
// gone, none of the files the commits replaced is open any more, and the
// targets hold the last versions.
TEST(ReplaceFile, TheCloserReleasesEveryReplacedFile) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TempDir dir;
    const std::string bytes(1 << 20, 'p');  // pages still being written out when replaced
    {
      base::ReplacedFileCloser closer(threads);
      for (int round = 0; round < 8; ++round) {
        base::StagedFile f;
        ASSERT_TRUE(f.open(dir / "log"));
        ASSERT_TRUE(f.append(bytes + std::to_string(round)));
        f.startWriteOut(round > 0);
        base::ReplacedFiles replaced;
        ASSERT_TRUE(base::commitFiles({&f}, &replaced));
        EXPECT_EQ(replaced.empty(), round == 0) << round;
        closer.hand(std::move(replaced));
        EXPECT_TRUE(replaced.empty());
      }
    }
    EXPECT_EQ(openReplaced(dir / "log"), 0);
    EXPECT_EQ(readFile(dir / "log"), bytes + "7");
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"log"});
  }
}

TEST(ReplaceFile, ReadOnlyFileIsRefusedUnlessPrivileged) {
  TempDir dir;
  writeFile(dir / "a", "old");
  ::chmod((dir / "a").c_str(), 0444);
  // A rename needs write permission on the directory, not on the file, so mode 0444 protects the
  // target only through the check made when the file is staged.
  const ReplaceStatus status = replace(dir / "a", "new");
  if (::geteuid() == 0) {
    EXPECT_EQ(status, kReplaced);  // permissions don't bind the superuser
  } else {
    EXPECT_EQ(status, kCannotWrite);
    EXPECT_EQ(readFile(dir / "a"), "old");
  }
}

TEST(ReplaceFile, StaleTemporariesAreRemovedUnlessHeld) {
  TempDir dir;
  const std::string stale = dir / ".out.bmp.stripescan-tmp-0123456789abcdef";
  const std::string held = dir / ".out.txt.stripescan-tmp-fedcba9876543210";
  const std::string notOurs = dir / ".out.bmp.stripescan-tmp-xyz";
  const std::string other = dir / "out.bmp.part123_0";
  for (const std::string &p : {stale, held, notOurs, other}) writeFile(p, "x");
  // The name fits the pattern in full, but a directory must survive the sweep.
  ASSERT_EQ(::mkdir((dir / ".d.stripescan-tmp-00000000000000aa").c_str(), 0755), 0);
  const int fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, so it conflicts with a separate open even
  // within one process. That lets this test act as the other writer.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // a live writer's lock
  EXPECT_EQ(base::removeStaleTemporaries(dir.path), 1);
  ::close(fd);
  EXPECT_FALSE(fileExists(stale));
  EXPECT_TRUE(fileExists(held));
  EXPECT_TRUE(fileExists(notOurs));
  EXPECT_TRUE(fileExists(other));
  EXPECT_TRUE(fileExists(dir / ".d.stripescan-tmp-00000000000000aa"));
  EXPECT_EQ(base::removeStaleTemporaries(dir.path), 1);  // released now
  EXPECT_FALSE(fileExists(held));
}

}  // namespace
