#include "qnmk/platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qnmk {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::expected<File, OsError> File::open_read(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_os_error());
  return File(fd);
}

namespace {

// Removes the file that create_new has just made when a later step fails,
// as long as the path still names that same file (nothing has been renamed
// over it meanwhile), so no empty file is left to refuse the next attempt.
void remove_created(const std::string& path, int fd) noexcept {
  struct stat by_fd, by_path;
  if (::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_path) == 0 && by_fd.st_dev == by_path.st_dev &&
      by_fd.st_ino == by_path.st_ino) {
    ::unlink(path.c_str());
  }
}

// The folder that holds `path` ("a" for "a//b/", "." for a bare name).
std::string parent_directory(const std::string& path) {
  const std::size_t last = path.find_last_not_of('/');
  if (last == std::string::npos) return "/";
  const std::size_t slash = path.find_last_of('/', last);
  if (slash == std::string::npos) return ".";
  const std::size_t keep = path.find_last_not_of('/', slash);
  if (keep == std::string::npos) return "/";
  return path.substr(0, keep + 1);
}

// fsync of the folder holding a new file or folder, so that its entry
// reaches the disk as a file's own fsync makes its data do. A folder that cannot be opened
// for reading (write and search permission are enough to create a file in
// it) or a file system that cannot sync folders is left as it is.
std::expected<void, OsError> sync_parent_directory(const std::string& path) {
  const std::string dir = parent_directory(path);
  int dfd;
  do {
    dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dfd < 0 && errno == EINTR);
  if (dfd < 0) return {};
  const int r = ::fsync(dfd);
  const int err = errno;
  ::close(dfd);
  if (r != 0 && err != EINVAL && err != ENOTSUP && err != EROFS) return std::unexpected(OsError{err});
  return {};
}

}  // namespace

std::expected<File, OsError> File::create_new(const std::string& path, Access access, mode_t mode) {
  const int flags = (access == Access::ReadWrite ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_os_error());
  File file(fd);
  if (::fchmod(fd, mode) != 0) {
    const OsError error = last_os_error();
    remove_created(path, fd);
    return std::unexpected(error);
  }
  if (auto synced = sync_parent_directory(path); !synced) {
    remove_created(path, fd);
    return std::unexpected(synced.error());
  }
  return file;
}

std::expected<std::size_t, OsError> File::read_some(std::span<std::uint8_t> out) {
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

std::expected<std::size_t, OsError> File::read_up_to(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = read_some(out.subspan(done));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

std::expected<void, OsError> File::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, OsError> File::write_all(std::string_view text) {
  return write_all(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<void, OsError> File::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(last_os_error());
  return {};
}

void File::close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool path_exists(const std::string& path) noexcept {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::expected<void, OsError> create_directories(const std::string& path) {
  if (path.empty()) return std::unexpected(OsError{ENOENT});
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string prefix = path.substr(0, pos);
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) {
      // A new folder's entry is made durable like a new file's.
      if (auto synced = sync_parent_directory(prefix); !synced) return std::unexpected(synced.error());
    } else if (errno != EEXIST) {
      return std::unexpected(last_os_error());
    }
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(OsError{ENOTDIR});
  return {};
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace qnmk
