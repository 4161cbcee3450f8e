#include "qnmk/platform/files.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "qnmk/common/hex.hpp"
#include "qnmk/platform/access_list.hpp"
#include "qnmk/platform/random.hpp"

namespace qnmk {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

namespace {

int open_retrying(const char* path, int flags, mode_t mode) noexcept {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::expected<FileId, OsError> identity_of(int fd) noexcept {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  return FileId{st.st_dev, st.st_ino};
}

// The path without the slashes that may end it ("a//b/" is "a//b").
std::string_view without_trailing_slashes(std::string_view path) {
  const std::size_t last = path.find_last_not_of('/');
  return last == std::string_view::npos ? path.substr(0, path.empty() ? 0 : 1) : path.substr(0, last + 1);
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

// The last part of the path ("b" for "a//b/").
std::string_view base_name(std::string_view path) {
  const std::string_view trimmed = without_trailing_slashes(path);
  const std::size_t slash = trimmed.find_last_of('/');
  return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

// fsync of the folder holding a new file or folder, so that its entry
// reaches the disk as a file's own fsync makes its data do. A folder that
// cannot be opened for reading (write and search permission are enough to
// create a file in it) or a file system that cannot sync folders is left as
// it is.
std::expected<void, OsError> sync_parent_directory(const std::string& path) {
  const std::string dir = parent_directory(path);
  const int dfd = open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dfd < 0) return {};
  const int r = ::fsync(dfd);
  const int err = errno;
  ::close(dfd);
  if (r != 0 && err != EINVAL && err != ENOTSUP && err != EROFS) return std::unexpected(OsError{err});
  return {};
}

// The errors of an O_TMPFILE open that mean the kernel or the file system
// cannot make unnamed files (an old kernel takes the flags for opening the
// folder itself for writing: EISDIR).
bool no_unnamed_files(int code) noexcept {
  return code == EOPNOTSUPP || code == EISDIR || code == EINVAL || code == ENOSYS;
}

// A name in `dir` for the hidden file that stands in for an unnamed one: a
// dot, a bounded piece of the final name and 16 random hex digits.
std::expected<std::string, OsError> hidden_name(const std::string& dir, std::string_view final_name) {
  std::array<std::uint8_t, 8> random{};
  if (auto drawn = os_random_bytes(random); !drawn) return std::unexpected(drawn.error());
  return join_path(dir, "." + std::string(final_name.substr(0, 64)) + "." + hex_encode(random) + ".tmp");
}

}  // namespace

std::expected<File, OsError> File::open_read(const std::string& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_os_error());
  return File(fd);
}

void remove_file_if_same(const std::string& path, FileId id) noexcept {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino) ::unlink(path.c_str());
}

NewFile::NewFile(NewFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      hidden_path_(std::exchange(other.hidden_path_, std::string())),
      id_(other.id_) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    abandon();
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
    hidden_path_ = std::exchange(other.hidden_path_, std::string());
    id_ = other.id_;
  }
  return *this;
}

void NewFile::abandon() noexcept {
  if (!file_.is_open()) return;
  if (!hidden_path_.empty()) remove_file_if_same(hidden_path_, id_);
  hidden_path_.clear();
  file_.close();
}

std::expected<NewFile, OsError> NewFile::create(const std::string& path, mode_t mode) {
  // Anything at the path, a dangling symbolic link too, is refused before
  // anything is made; the link step refuses what appears there meanwhile.
  if (anything_at(path)) return std::unexpected(OsError{EEXIST});

  const std::string dir = parent_directory(path);
  std::string hidden;
  int fd = open_retrying(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0 && no_unnamed_files(errno)) {
    auto name = hidden_name(dir, base_name(path));
    if (!name) return std::unexpected(name.error());
    hidden = std::move(*name);
    fd = open_retrying(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(last_os_error());
  } else if (fd < 0) {
    return std::unexpected(last_os_error());
  }
  File file(fd);
  auto id = identity_of(fd);
  if (!id) {
    if (!hidden.empty()) ::unlink(hidden.c_str());
    return std::unexpected(id.error());
  }
  NewFile made(std::move(file), path, std::move(hidden), *id);
  // The mode exactly, whatever the umask; then an access ACL that says no
  // more than the mode.
  if (::fchmod(fd, mode) != 0) return std::unexpected(last_os_error());  // `made` removes itself
  if (auto reset = reset_access_list(fd, mode); !reset) return std::unexpected(reset.error());
  return made;
}

std::expected<void, OsError> NewFile::link_at_path() {
  if (hidden_path_.empty()) {
    // The descriptor's entry under /proc names the file for any user; where
    // /proc is not mounted (ENOENT), linking by the descriptor itself works
    // for a process that may (CAP_DAC_READ_SEARCH).
    const std::string by_fd = "/proc/self/fd/" + std::to_string(file_.fd());
    if (::linkat(AT_FDCWD, by_fd.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    if (errno != ENOENT) return std::unexpected(last_os_error());
    if (::linkat(file_.fd(), "", AT_FDCWD, path_.c_str(), AT_EMPTY_PATH) != 0) return std::unexpected(last_os_error());
    return {};
  }
  if (::renameat2(AT_FDCWD, hidden_path_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) {
    hidden_path_.clear();
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(last_os_error());
  // A file system without RENAME_NOREPLACE: a second name, then the hidden
  // one goes.
  if (::link(hidden_path_.c_str(), path_.c_str()) != 0) return std::unexpected(last_os_error());
  ::unlink(hidden_path_.c_str());
  hidden_path_.clear();
  return {};
}

std::expected<FileId, OsError> NewFile::commit() {
  auto failed = [this](OsError error) -> std::expected<FileId, OsError> {
    abandon();
    return std::unexpected(error);
  };
  if (!file_.is_open()) return std::unexpected(OsError{EBADF});
  if (auto synced = file_.sync(); !synced) return failed(synced.error());
  if (auto linked = link_at_path(); !linked) return failed(linked.error());
  if (auto synced = sync_parent_directory(path_); !synced) {
    remove_file_if_same(path_, id_);
    return failed(synced.error());
  }
  file_.close();
  return id_;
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

bool anything_at(const std::string& path) noexcept {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::expected<std::vector<std::string>, OsError> create_directories(const std::string& path, mode_t mode) {
  if (path.empty()) return std::unexpected(OsError{ENOENT});
  // The folders along the path, outermost first ("a", "a/b", "a/b//c" for
  // "a/b//c/"); the ones to make are those after the last that is there.
  std::vector<std::string> along;
  for (std::size_t pos = 0; pos != std::string::npos;) {
    pos = path.find('/', pos + 1);
    std::string prefix = path.substr(0, pos);
    if (!prefix.empty() && prefix.back() != '/') along.push_back(std::move(prefix));
  }
  std::size_t first_missing = along.size();
  while (first_missing > 0 && !anything_at(along[first_missing - 1])) --first_missing;

  std::vector<std::string> made;
  auto failed = [&made](OsError error) -> std::expected<std::vector<std::string>, OsError> {
    remove_empty_directories(made);
    return std::unexpected(error);
  };
  for (std::size_t i = first_missing; i < along.size(); ++i) {
    // With no umask in the way the new folder has exactly `mode` (a default
    // ACL of its parent can still narrow it, never widen it). The tool runs
    // one thread, so nothing else creates files meanwhile.
    const mode_t old_umask = ::umask(0);
    const int r = ::mkdir(along[i].c_str(), mode);
    const int err = errno;
    ::umask(old_umask);
    if (r == 0) {
      made.push_back(along[i]);
      // A new folder's entry is made durable like a new file's.
      if (auto synced = sync_parent_directory(along[i]); !synced) return failed(synced.error());
    } else if (err != EEXIST) {  // made by someone else meanwhile: theirs, and fine
      return failed(OsError{err});
    }
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return failed(last_os_error());
  if (!S_ISDIR(st.st_mode)) return failed(OsError{ENOTDIR});
  return made;
}

void remove_empty_directories(const std::vector<std::string>& folders) noexcept {
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace qnmk
