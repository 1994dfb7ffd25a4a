// The single-instance message, read by the real serving thread from a real
// socket of this user: a whole, valid hand-over is acknowledged, anything
// else closed; an accepted one encodes back to a message that reads the same.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "check.hpp"
#include "shell/single_instance.hpp"

namespace {

struct Instance {
  std::filesystem::path folder;
  shell::SingleInstance instance;
  std::mutex mutex;
  std::optional<shell::Handover> last;

  Instance() {
    char name[] = "/tmp/fuzz-handover-XXXXXX";
    FUZZ_CHECK(::mkdtemp(name) != nullptr);
    folder = name;
    FUZZ_CHECK(shell::SingleInstance::acquire(folder, {}, instance) == shell::SingleInstance::Role::first);
    instance.serve([this](shell::Handover handover, int connection) {
      {
        std::lock_guard lock(mutex);
        last = std::move(handover);
      }
      shell::SingleInstance::acknowledge(connection);
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Instance* running = new Instance;  // serves until the process ends
  if (size > 70 * 1024) return 0;           // within the socket's buffer
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (running->folder / "instance.sock").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
  FUZZ_CHECK(::send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size) || size == 0);
  ::shutdown(fd, SHUT_WR);
  // libFuzzer's own timer interrupts blocking calls now and then.
  char ack = 0;
  ssize_t n;
  do n = ::recv(fd, &ack, 1, 0);
  while (n < 0 && errno == EINTR);
  ::close(fd);

  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<shell::Handover> expected;
  if (size >= 4) {
    auto* head = reinterpret_cast<const unsigned char*>(data);
    std::size_t length = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (head[2] << 8) | head[3];
    // The message ends where its length says; bytes after it are not read.
    if (length <= 64 * 1024 && length <= size - 4)
      if (auto decoded = shell::decode_handover(input.substr(4, length))) expected = std::move(*decoded);
  }
  if (!expected) {
    FUZZ_CHECK(n <= 0);
    return 0;
  }
  FUZZ_CHECK(n == 1 && ack == '1');
  std::lock_guard lock(running->mutex);
  FUZZ_CHECK(running->last && running->last->cwd == expected->cwd && running->last->args == expected->args);
  auto again = shell::decode_handover(shell::encode_handover(*running->last));
  FUZZ_CHECK(again && again->args == expected->args && again->cwd == expected->cwd);
  return 0;
}
