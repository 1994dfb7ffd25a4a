#include "updater/package.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace updater {

namespace {

constexpr std::size_t huge_page = 2 * 1024 * 1024;
constexpr std::size_t room = package_limit;

// Address room for one package, on a huge-page boundary so that the kernel
// can back all of it with huge pages. Nothing is committed until touched.
char* map_room() {
  const std::size_t length = room + huge_page;
  void* raw = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(raw);
  auto aligned = (start + huge_page - 1) & ~(std::uintptr_t{huge_page} - 1);
  if (std::size_t head = aligned - start) ::munmap(raw, head);
  if (std::size_t tail = length - (aligned - start) - room) ::munmap(reinterpret_cast<char*>(aligned) + room, tail);
  auto* base = reinterpret_cast<char*>(aligned);
  // Where transparent huge pages are off, this fails and 4 KiB pages serve.
  ::madvise(base, room, MADV_HUGEPAGE);
  return base;
}

}  // namespace

Package::Package(std::string_view bytes) { append(bytes); }

Package::Package(Package&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Package& Package::operator=(Package&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Package::~Package() { release(); }

void Package::release() noexcept {
  if (base_) ::munmap(base_, room);
  base_ = nullptr;
  size_ = 0;
}

bool Package::append(std::string_view data) {
  if (data.size() > room - size_) return false;
  if (data.empty()) return true;
  if (!base_ && !(base_ = map_room())) return false;
  std::memcpy(base_ + size_, data.data(), data.size());
  size_ += data.size();
  return true;
}

}  // namespace updater
