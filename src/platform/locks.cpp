/*
 * Finds a lock's holder by matching the file's device and inode against the kernel's lock list. A
 * failure on the way reads as no holder.
 */
#include "platform/locks.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {

std::optional<pid_t> exclusive_flock_holder(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  char wanted[64];
  // The device numbers are hexadecimal but the inode is decimal, as the kernel prints them.
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  // Lines as "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters
  // carry "->" after the number.
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    long pid = 0;
    // A waiter wants the lock but does not hold it.
    if (!(fields >> number >> kind) || kind == "->") continue;
    // Record locks and shared flock entries fail this test.
    if (fields >> mode >> access >> pid >> file && kind == "FLOCK" && access == "WRITE" && file == wanted)
      return static_cast<pid_t>(pid);
  }
  return std::nullopt;
}

}  // namespace platform
