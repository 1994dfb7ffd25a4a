/*
 * Replaces and reads whole files through POSIX calls, handing errno values back as errors.
 * replace_file() creates the folder, has write_temporary() write, flush and close the new content,
 * then renames it over the target and flushes the folder. The flush has to come before the rename,
 * or a crash could leave the target's name on data that never reached the disk. A failed write or
 * rename removes the temporary file; a failed folder flush is only noted in the result.
 */
#include "torvane/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace torvane {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // close(2) can report a failed delayed write; the caller must see it.
  int close() {
    // The descriptor is given up before the call, so the destructor does not close the same number
    // again, even when this close fails.
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write() may take only part of the bytes; the rest goes out in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int sync_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return errno;
  if (::fsync(dir.get()) != 0) return errno;
  return dir.close();
}

int write_temporary(const std::filesystem::path& temporary, std::string_view bytes) {
  // O_TRUNC drops what an interrupted save may have left here, and O_NOFOLLOW makes the open fail
  // when the name is a symbolic link.
  Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (file.get() < 0) return errno;
  if (int error = write_all(file.get(), bytes)) return error;
  if (::fsync(file.get()) != 0) return errno;
  return file.close();
}

}  // namespace

std::expected<Replaced, int> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                          const std::filesystem::path& temporary) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.value());

  if (int error = write_temporary(temporary, bytes)) {
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // Kept before unlink(), which may overwrite errno.
    int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  // Without this the rename itself may be lost in a crash.
  return Replaced{sync_folder(folder)};
}

std::expected<Replaced, int> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  return replace_file(target, bytes, temporary);
}

std::expected<std::string, int> read_file(const std::filesystem::path& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the file type
  // check below can refuse it.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::unexpected(errno);
  struct stat info{};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  if (info.st_size > static_cast<off_t>(settings_file_limit)) return std::unexpected(EFBIG);
  // The size seen above may change while the file is read (a file that
  // grows, a file system that reports no size): the read stops one byte
  // past the limit whatever fstat said.
  std::string content;
  char buffer[16384];
  while (content.size() <= settings_file_limit) {
    // With the limit already reached this still asks for one byte: end of file then returns the
    // content, while one more byte ends the loop with EFBIG.
    std::size_t want = std::min(sizeof buffer, settings_file_limit + 1 - content.size());
    ssize_t n = ::read(file.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return std::unexpected(EFBIG);
}

}  // namespace torvane
