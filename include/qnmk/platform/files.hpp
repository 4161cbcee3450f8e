// Files, the POSIX way. Secret files are always created new (O_EXCL, which
// also refuses a symbolic link at the path) with mode 0600 whatever the umask.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "qnmk/platform/os_error.hpp"

namespace qnmk {

class File {
 public:
  enum class Access { WriteOnly, ReadWrite };

  File() noexcept = default;
  ~File() { close(); }
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static std::expected<File, OsError> open_read(const std::string& path);
  // A new file: fails (EEXIST) when anything exists at the path. Its mode is
  // set to exactly `mode` after creation, so the umask cannot widen or narrow
  // it, and the folder holding it is flushed (fsync) so that the new entry is
  // durable; the caller's sync() does the same for the data. Should either
  // step fail, the file just made is removed again.
  static std::expected<File, OsError> create_new(const std::string& path, Access access = Access::WriteOnly,
                                                 mode_t mode = 0600);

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
  explicit File(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// Whether stat() of the path succeeds.
bool path_exists(const std::string& path) noexcept;

// mkdir -p: creates the folder and every missing parent (the umask decides
// their mode; an existing folder is fine), flushing the folder that holds
// each one it makes.
std::expected<void, OsError> create_directories(const std::string& path);

// `dir` and `name` joined with one "/".
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace qnmk
