// File::create_new: what happens to the new file when a step after its
// creation fails, and that its folder is flushed along with it; the same
// flush for the folders that create_directories makes.
#include "qnmk/platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

// This test binary's own fchmod and fsync: they pass every call through to
// the kernel, but fchmod can be told to fail once, and fsync notes which
// folders it flushed.
int fail_next_fchmod_with = 0;
std::vector<std::pair<dev_t, ino_t>> synced_folders;

}  // namespace

extern "C" int fchmod(int fd, mode_t mode) noexcept {
  if (fail_next_fchmod_with != 0) {
    errno = std::exchange(fail_next_fchmod_with, 0);
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

extern "C" int fsync(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) synced_folders.emplace_back(st.st_dev, st.st_ino);
  return static_cast<int>(::syscall(SYS_fsync, fd));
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

TEST(CreateNew, AFailedModeChangeLeavesNoFileBehind) {
  const test::TempDir folder;
  const std::string path = folder.file("k.secret");
  fail_next_fchmod_with = EPERM;
  auto failed = File::create_new(path);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), OsError{EPERM});
  EXPECT_FALSE(path_exists(path));

  // So the next attempt is not refused as overwriting a key.
  auto made = File::create_new(path);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A file that was there before is refused and left alone.
  ASSERT_TRUE(made->write_all(std::string_view("kept")).has_value());
  made->close();
  auto again = File::create_new(path);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().already_exists());
  EXPECT_EQ(std::filesystem::file_size(path), 4u);
}

TEST(CreateNew, FlushesTheFolderThatHoldsTheNewFile) {
  const test::TempDir folder;
  synced_folders.clear();
  ASSERT_TRUE(File::create_new(folder.file("a")).has_value());
  EXPECT_TRUE(synced(folder.path()));

  std::filesystem::create_directory(folder.file("sub"));
  synced_folders.clear();
  ASSERT_TRUE(File::create_new(folder.file("sub") + "//b").has_value());
  EXPECT_TRUE(synced(folder.file("sub")));
  EXPECT_FALSE(synced(folder.path()));

  // A bare name is in the working folder.
  const std::string before = std::filesystem::current_path().string();
  std::filesystem::current_path(folder.path());
  synced_folders.clear();
  const bool made = File::create_new("c").has_value();
  const bool flushed = synced(".");
  std::filesystem::current_path(before);
  EXPECT_TRUE(made);
  EXPECT_TRUE(flushed);

  // A refused creation flushes nothing.
  synced_folders.clear();
  EXPECT_FALSE(File::create_new(folder.file("a")).has_value());
  EXPECT_TRUE(synced_folders.empty());
}

TEST(CreateDirectories, FlushesTheFolderAboveEachNewOne) {
  const test::TempDir folder;
  synced_folders.clear();
  ASSERT_TRUE(create_directories(folder.file("x/y//z/")).has_value());
  EXPECT_TRUE(synced(folder.path()));
  EXPECT_TRUE(synced(folder.file("x")));
  EXPECT_TRUE(synced(folder.file("x/y")));
  EXPECT_FALSE(synced(folder.file("x/y/z")));  // nothing was made inside it
  EXPECT_EQ(synced_folders.size(), 3u);

  // Folders that are already there are neither made nor flushed.
  synced_folders.clear();
  ASSERT_TRUE(create_directories(folder.file("x/y")).has_value());
  EXPECT_TRUE(synced_folders.empty());

  // A file in the way is refused.
  ASSERT_TRUE(File::create_new(folder.file("f")).has_value());
  auto blocked = create_directories(folder.file("f/g"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), OsError{ENOTDIR});
}

}  // namespace
}  // namespace qnmk
