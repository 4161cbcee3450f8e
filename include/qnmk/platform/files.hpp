// Files, the POSIX way. A new file (NewFile) reaches its path whole or not at
// all, with exactly the mode asked for whatever the umask, and never takes
// the place of anything that exists there, a symbolic link included.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qnmk/platform/os_error.hpp"

namespace qnmk {

class File {
 public:
  File() noexcept = default;
  ~File() { close(); }
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static std::expected<File, OsError> open_read(const std::string& path);

  // One read; retried on EINTR. 0 at the end of the file.
  std::expected<std::size_t, OsError> read_some(std::span<std::uint8_t> out);
  // Reads until `out` is full or the file ends; returns the bytes read.
  std::expected<std::size_t, OsError> read_up_to(std::span<std::uint8_t> out);
  std::expected<void, OsError> write_all(std::span<const std::uint8_t> bytes);
  std::expected<void, OsError> write_all(std::string_view text);
  // fsync: the file's data and metadata reach the disk.
  std::expected<void, OsError> sync();
  void close() noexcept;

  int fd() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }

 private:
  friend class NewFile;
  explicit File(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// Which file a name stands for: its device and inode numbers.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// A new file that appears at its path whole or not at all. create() makes it
// without a name (O_TMPFILE) in the path's folder or, where the file system
// cannot make unnamed files, under a hidden name of its own there; gives it
// exactly `mode` and an access ACL that matches the mode (entries a default
// ACL of the folder put there are dropped). It is open for reading and
// writing. commit() flushes it to disk, gives it its path only if nothing
// exists there then, and flushes the folder. Until commit() has succeeded
// nothing is at the path: a failed step, or a NewFile dropped uncommitted,
// removes whatever it made (an unnamed file vanishes with the process
// however that ends; a hidden one is left only by a process that is killed).
// Something at the path, found before creating or when linking, is EEXIST.
class NewFile {
 public:
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { abandon(); }

  static std::expected<NewFile, OsError> create(const std::string& path, mode_t mode = 0600);

  std::expected<void, OsError> write_all(std::span<const std::uint8_t> bytes) { return file_.write_all(bytes); }
  std::expected<void, OsError> write_all(std::string_view text) { return file_.write_all(text); }
  // The open file, for reading back what was written.
  File& file() noexcept { return file_; }

  // Flushes the file, links it at its path and flushes the folder; gives the
  // identity of the file now at the path. On any failure nothing of it is
  // left, at the path or elsewhere, and the NewFile is spent.
  std::expected<FileId, OsError> commit();

 private:
  NewFile(File file, std::string path, std::string hidden_path, FileId id) noexcept
      : file_(std::move(file)), path_(std::move(path)), hidden_path_(std::move(hidden_path)), id_(id) {}
  std::expected<void, OsError> link_at_path();
  void abandon() noexcept;

  File file_;
  std::string path_;
  std::string hidden_path_;  // empty for an unnamed file
  FileId id_;
};

// Removes the entry at `path` if it still names the file `id`, so that
// nothing put there since by anyone else is taken away.
void remove_file_if_same(const std::string& path, FileId id) noexcept;

// Whether stat() of the path succeeds.
bool path_exists(const std::string& path) noexcept;

// Whether anything has the name: lstat() succeeds, so a dangling symbolic
// link counts.
bool anything_at(const std::string& path) noexcept;

// mkdir -p: creates the folder and every missing parent, each with exactly
// `mode` whatever the umask (folders that exist are left as they are), and
// flushes the folder that holds each one it makes. Gives the folders it
// made, outermost first; on a failure it removes them again.
std::expected<std::vector<std::string>, OsError> create_directories(const std::string& path, mode_t mode);

// Removes the given folders, innermost (last) first, each only if it is
// empty; what cannot be removed stays.
void remove_empty_directories(const std::vector<std::string>& folders) noexcept;

// `dir` and `name` joined with one "/".
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace qnmk
