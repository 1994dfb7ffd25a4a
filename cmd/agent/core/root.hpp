#pragma once
// The download folder as a confined handle: every name is resolved beneath
// it, so neither "..", an absolute name nor a link can lead outside.

#include <sys/stat.h>

#include <expected>
#include <string>
#include <string_view>

#include "torvane/fd.hpp"

namespace agent {

class Root {
 public:
  // Creates `dir` with its missing parents (0700) and opens it. The error is
  // the system's text.
  static std::expected<Root, std::string> open(const std::string& dir);

  // Errors below are errno values.
  // Information about the named entry itself (a final link is not followed).
  std::expected<struct stat, int> lstat(std::string_view path) const;
  // Opens a folder beneath the root; "" is the root itself.
  std::expected<torvane::Fd, int> open_dir(std::string_view path) const;
  // Creates the folder and its missing parents (0700).
  std::expected<void, int> make_dirs(std::string_view path) const;
  // Opens a file for reading without following any link and without blocking
  // on a FIFO or device.
  std::expected<torvane::Fd, int> open_read(std::string_view path) const;

  int fd() const noexcept { return fd_.get(); }

 private:
  explicit Root(torvane::Fd fd) : fd_(std::move(fd)) {}
  torvane::Fd fd_;
};

}  // namespace agent
