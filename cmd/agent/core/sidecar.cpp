/*
 * Takes the device key from the first line of a descriptor, then watches that descriptor for its
 * end. read_key() collects and checks the line on the calling thread; after that a detached thread
 * runs drain(), so `fd` and whatever `on_end` refers to must stay usable until the input ends.
 */
#include "sidecar.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

#include "torvane/device_key.hpp"

namespace agent::sidecar {
namespace {

constexpr std::size_t line_limit = 1025;  // the key and its line feed

void drain(int fd, const std::function<void()>& on_end) {
  std::array<char, 4096> sink;
  for (;;) {
    ssize_t n = ::read(fd, sink.data(), sink.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  on_end();
}

}  // namespace

std::expected<std::string, std::string> read_key(int fd, std::function<void()> on_end) {
  std::array<char, line_limit> buffer;
  std::size_t filled = 0;
  std::size_t line_end = line_limit;
  while (filled < line_limit) {
    ssize_t n = ::read(fd, buffer.data() + filled, line_limit - filled);
    if (n < 0 && errno == EINTR) continue;
    // Input that ends before a line feed is refused even if the key was whole. No thread is
    // started on failure, so `on_end` is not called.
    if (n <= 0) return std::unexpected(std::string(invalid_key));
    auto start = buffer.begin() + static_cast<std::ptrdiff_t>(filled);
    filled += static_cast<std::size_t>(n);
    auto found = std::find(start, buffer.begin() + static_cast<std::ptrdiff_t>(filled), '\n');
    if (found != buffer.begin() + static_cast<std::ptrdiff_t>(filled)) {
      line_end = static_cast<std::size_t>(found - buffer.begin());
      break;
    }
  }
  // The line feed can sit at index 1024 at most: a key of 1024 bytes just fits, and 1025 bytes
  // without a line feed are refused.
  if (line_end == line_limit) return std::unexpected(std::string(invalid_key));
  std::string key(buffer.data(), line_end);
  if (!torvane::valid_device_key(key)) return std::unexpected(std::string(invalid_key));
  // Whatever followed the line feed in the buffer is thrown away with the rest.
  std::thread([fd, on_end = std::move(on_end)] { drain(fd, on_end); }).detach();
  return key;
}

}  // namespace agent::sidecar
