#pragma once
// The bytes of a downloaded package, held whole in memory until it is
// installed or dropped.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace updater {

// A package is held whole in memory; a server must not make it larger.
inline constexpr std::uint64_t package_limit = 512ull * 1024 * 1024;

// Memory mapped for one package alone: address room for the largest package
// is taken at the first byte, and the bytes fill it in place, so the package
// never moves and never needs more memory than itself plus the last page,
// whatever length the server declares (or leaves out). The kernel is asked
// for huge pages there: first touching 4 KiB pages costs more than the
// download itself on a fast link.
class Package {
 public:
  Package() = default;
  // A copy of `bytes`; empty when they are larger than the limit.
  explicit Package(std::string_view bytes);
  Package(Package&& other) noexcept;
  Package& operator=(Package&& other) noexcept;
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  ~Package();

  // Appends `data`; false, changing nothing, when the package would grow
  // beyond the limit or no memory can be mapped.
  bool append(std::string_view data);
  std::string_view bytes() const { return {base_, size_}; }
  std::size_t size() const { return size_; }

 private:
  void release() noexcept;

  char* base_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace updater
