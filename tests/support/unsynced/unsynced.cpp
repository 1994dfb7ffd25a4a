// Preloaded into a program under test (LD_PRELOAD), makes the flush of one
// folder fail the way a failing disk makes it fail: fsync of a descriptor
// of the folder that TORVANE_TEST_UNSYNCED_FOLDER names answers EIO. Every
// other fsync is the real one.
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool the_unsynced_folder(int fd) {
  const char* wanted = std::getenv("TORVANE_TEST_UNSYNCED_FOLDER");
  struct stat info{};
  if (!wanted || !*wanted || ::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n < 0) return false;
  path[n] = '\0';
  char real[PATH_MAX];
  return ::realpath(wanted, real) && std::strcmp(real, path) == 0;
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  if (the_unsynced_folder(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}
