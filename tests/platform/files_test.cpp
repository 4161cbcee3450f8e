// NewFile: nothing at the path until it is committed, nothing left behind
// when a step fails, the folder flushed along with the file, on file
// systems with and without unnamed files; create_directories: the exact
// mode of the folders it makes, their flush, and their removal on failure.
#include "qnmk/platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

// This test binary's own open, fchmod, fsync, renameat2 and mkdir: they pass
// every call through to the kernel, but open can refuse unnamed files as a
// file system without them does, fchmod and renameat2 can be told to fail
// once, fsync of a folder can fail, mkdir can fail at its nth call, and fsync
// notes which folders it flushed.
bool refuse_unnamed_files = false;
int fail_next_fchmod_with = 0;
int fail_next_renameat2_with = 0;
int fail_folder_fsync_with = 0;
int fail_mkdir_at = 0;  // counted down; the call that brings it to 0 fails
std::vector<std::pair<dev_t, ino_t>> synced_folders;

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (refuse_unnamed_files && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int fchmod(int fd, mode_t mode) noexcept {
  if (fail_next_fchmod_with != 0) {
    errno = std::exchange(fail_next_fchmod_with, 0);
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

extern "C" int fsync(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (fail_folder_fsync_with != 0) {
      errno = fail_folder_fsync_with;
      return -1;
    }
    synced_folders.emplace_back(st.st_dev, st.st_ino);
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) noexcept {
  if (fail_next_renameat2_with != 0) {
    errno = std::exchange(fail_next_renameat2_with, 0);
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}

extern "C" int mkdir(const char* path, mode_t mode) noexcept {
  if (fail_mkdir_at > 0 && --fail_mkdir_at == 0) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}

namespace qnmk {
namespace {

std::pair<dev_t, ino_t> identity(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino};
}

bool synced(const std::string& folder) {
  const auto id = identity(folder);
  for (const auto& s : synced_folders) {
    if (s == id) return true;
  }
  return false;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Both ways of making a new file: unnamed, and under a hidden name where the
// file system has no unnamed files.
class NewFileBothWays : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { refuse_unnamed_files = GetParam(); }
  void TearDown() override { refuse_unnamed_files = false; }
};

INSTANTIATE_TEST_SUITE_P(Ways, NewFileBothWays, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HiddenName" : "Unnamed"; });

TEST_P(NewFileBothWays, NothingIsAtThePathUntilTheCommit) {
  const test::TempDir folder;
  const std::string path = folder.file("k.secret");
  const mode_t old_umask = ::umask(0);
  auto made = NewFile::create(path);
  ::umask(old_umask);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  ASSERT_TRUE(made->write_all(std::string_view("the whole key\n")).has_value());
  EXPECT_FALSE(path_exists(path));
  // An unnamed file has no entry at all; a hidden one is a dot name.
  const auto during = test::list_folder(folder.path());
  if (GetParam()) {
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].front(), '.');
    EXPECT_EQ(mode_of(folder.file(during[0])), 0600);
  } else {
    EXPECT_TRUE(during.empty());
  }

  auto id = made->commit();
  ASSERT_TRUE(id.has_value()) << id.error().text();
  EXPECT_EQ(test::list_folder(folder.path()), std::vector<std::string>{"k.secret"});
  EXPECT_EQ(contents(path), "the whole key\n");
  EXPECT_EQ(mode_of(path), 0600);  // under umask 0
  const auto [dev, ino] = identity(path);
  EXPECT_EQ(*id, (FileId{dev, ino}));

  // A file begun and dropped leaves nothing.
  {
    auto dropped = NewFile::create(folder.file("dropped"));
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(dropped->write_all(std::string_view("half")).has_value());
  }
  EXPECT_EQ(test::list_folder(folder.path()), std::vector<std::string>{"k.secret"});
}

TEST_P(NewFileBothWays, AFailedModeChangeLeavesNoFileBehind) {
  const test::TempDir folder;
  const std::string path = folder.file("k.secret");
  fail_next_fchmod_with = EPERM;
  auto failed = NewFile::create(path);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), OsError{EPERM});
  EXPECT_TRUE(test::list_folder(folder.path()).empty());

  // So the next attempt is not refused as overwriting a key.
  auto made = NewFile::create(path);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  ASSERT_TRUE(made->write_all(std::string_view("kept")).has_value());
  ASSERT_TRUE(made->commit().has_value());
  EXPECT_EQ(mode_of(path), 0600);

  // A file that was there before is refused before anything is made, and
  // left alone.
  auto again = NewFile::create(path);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().already_exists());
  EXPECT_EQ(contents(path), "kept");
  EXPECT_EQ(test::list_folder(folder.path()), std::vector<std::string>{"k.secret"});
}

TEST_P(NewFileBothWays, WhatAppearsAtThePathMeanwhileIsNeverReplaced) {
  const test::TempDir folder;
  const std::string path = folder.file("k");
  auto made = NewFile::create(path);
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE(made->write_all(std::string_view("new")).has_value());
  {
    std::ofstream other(path, std::ios::binary);
    other << "someone else's";
  }
  auto committed = made->commit();
  ASSERT_FALSE(committed.has_value());
  EXPECT_TRUE(committed.error().already_exists());
  EXPECT_EQ(contents(path), "someone else's");
  EXPECT_EQ(test::list_folder(folder.path()), std::vector<std::string>{"k"});

  // A dangling symbolic link is something too, and its target is not made.
  const std::string link = folder.file("link");
  auto via_link = NewFile::create(link);
  ASSERT_TRUE(via_link.has_value());
  ASSERT_EQ(::symlink(folder.file("target").c_str(), link.c_str()), 0);
  auto refused = via_link->commit();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().already_exists());
  EXPECT_EQ(mode_of(folder.file("target")), -1);
  EXPECT_EQ(test::list_folder(folder.path()), (std::vector<std::string>{"k", "link"}));

  // And one that is there before is refused at once.
  auto early = NewFile::create(link);
  ASSERT_FALSE(early.has_value());
  EXPECT_TRUE(early.error().already_exists());
}

TEST_P(NewFileBothWays, AFailedFolderFlushTakesTheNewFileAwayAgain) {
  const test::TempDir folder;
  const std::string path = folder.file("k");
  auto made = NewFile::create(path);
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE(made->write_all(std::string_view("key")).has_value());
  fail_folder_fsync_with = EIO;
  auto committed = made->commit();
  fail_folder_fsync_with = 0;
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error(), OsError{EIO});
  EXPECT_TRUE(test::list_folder(folder.path()).empty());
  // Spent: a second commit does nothing.
  EXPECT_FALSE(made->commit().has_value());
  EXPECT_TRUE(test::list_folder(folder.path()).empty());
}

TEST_P(NewFileBothWays, AMissingFolderIsTheSystemsError) {
  const test::TempDir folder;
  auto made = NewFile::create(folder.file("no/such/k"));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), OsError{ENOENT});
}

TEST(NewFile, WithoutRenameNoReplaceTheHiddenFileIsLinked) {
  const test::TempDir folder;
  refuse_unnamed_files = true;
  auto made = NewFile::create(folder.file("k"));
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE(made->write_all(std::string_view("key")).has_value());
  fail_next_renameat2_with = EINVAL;
  auto committed = made->commit();
  refuse_unnamed_files = false;
  ASSERT_TRUE(committed.has_value()) << committed.error().text();
  EXPECT_EQ(test::list_folder(folder.path()), std::vector<std::string>{"k"});
  EXPECT_EQ(contents(folder.file("k")), "key");
}

TEST(NewFile, FlushesTheFolderThatHoldsTheNewFile) {
  const test::TempDir folder;
  auto commit_new = [](const std::string& path) {
    auto made = NewFile::create(path);
    return made.has_value() && made->commit().has_value();
  };
  synced_folders.clear();
  ASSERT_TRUE(commit_new(folder.file("a")));
  EXPECT_TRUE(synced(folder.path()));

  std::filesystem::create_directory(folder.file("sub"));
  synced_folders.clear();
  ASSERT_TRUE(commit_new(folder.file("sub") + "//b"));
  EXPECT_TRUE(synced(folder.file("sub")));
  EXPECT_FALSE(synced(folder.path()));

  // A bare name is in the working folder.
  const std::string before = std::filesystem::current_path().string();
  std::filesystem::current_path(folder.path());
  synced_folders.clear();
  const bool made = commit_new("c");
  const bool flushed = synced(".");
  std::filesystem::current_path(before);
  EXPECT_TRUE(made);
  EXPECT_TRUE(flushed);

  // A refused creation flushes nothing.
  synced_folders.clear();
  EXPECT_FALSE(commit_new(folder.file("a")));
  EXPECT_TRUE(synced_folders.empty());
}

TEST(CreateDirectories, FlushesTheFolderAboveEachNewOne) {
  const test::TempDir folder;
  synced_folders.clear();
  auto made = create_directories(folder.file("x/y//z/"), 0700);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, (std::vector<std::string>{folder.file("x"), folder.file("x/y"), folder.file("x/y//z")}));
  EXPECT_TRUE(synced(folder.path()));
  EXPECT_TRUE(synced(folder.file("x")));
  EXPECT_TRUE(synced(folder.file("x/y")));
  EXPECT_FALSE(synced(folder.file("x/y/z")));  // nothing was made inside it
  EXPECT_EQ(synced_folders.size(), 3u);

  // Folders that are already there are neither made nor flushed.
  synced_folders.clear();
  auto again = create_directories(folder.file("x/y"), 0700);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());
  EXPECT_TRUE(synced_folders.empty());

  // A file in the way is refused.
  std::ofstream(folder.file("f")) << "x";
  auto blocked = create_directories(folder.file("f/g"), 0700);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), OsError{ENOTDIR});
}

TEST(CreateDirectories, NewFoldersHaveExactlyTheModeAndOldOnesAreLeftAlone) {
  const test::TempDir folder;
  ASSERT_EQ(::syscall(SYS_mkdirat, AT_FDCWD, folder.file("old").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.file("old").c_str(), 0755), 0);
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    const std::string name = "u" + std::to_string(mask);
    const mode_t old_umask = ::umask(mask);
    auto made = create_directories(folder.file("old/" + name + "/net"), 0700);
    const mode_t during = ::umask(old_umask);
    EXPECT_EQ(during, mask);  // the caller's umask is back
    ASSERT_TRUE(made.has_value()) << made.error().text();
    EXPECT_EQ(made->size(), 2u);
    EXPECT_EQ(mode_of(folder.file("old/" + name)), 0700) << std::oct << mask;
    EXPECT_EQ(mode_of(folder.file("old/" + name + "/net")), 0700) << std::oct << mask;
  }
  EXPECT_EQ(mode_of(folder.file("old")), 0755);
}

TEST(CreateDirectories, AFailureRemovesTheFoldersItMade) {
  const test::TempDir folder;
  fail_mkdir_at = 3;  // a and a/b are made, a/b/c fails
  auto made = create_directories(folder.file("a/b/c"), 0700);
  fail_mkdir_at = 0;
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), OsError{EIO});
  EXPECT_TRUE(test::list_folder(folder.path()).empty());

  // A folder that was there before stays, with what is in it.
  std::filesystem::create_directory(folder.file("kept"));
  fail_mkdir_at = 2;
  EXPECT_FALSE(create_directories(folder.file("kept/b/c"), 0700).has_value());
  fail_mkdir_at = 0;
  EXPECT_EQ(test::list_folder(folder.path()), std::vector<std::string>{"kept"});
  EXPECT_TRUE(test::list_folder(folder.file("kept")).empty());

  // remove_empty_directories leaves a folder that is not empty.
  auto nested = create_directories(folder.file("n/m"), 0700);
  ASSERT_TRUE(nested.has_value());
  std::ofstream(folder.file("n/m/file")) << "x";
  remove_empty_directories(*nested);
  EXPECT_EQ(test::list_folder(folder.file("n/m")), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace qnmk
