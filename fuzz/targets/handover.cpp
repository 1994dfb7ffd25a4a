// The single-instance message: read from a real socket of this user, and an
// accepted hand-over encodes back to a message that reads the same.
#include <sys/socket.h>
#include <unistd.h>

#include "check.hpp"
#include "shell/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;  // within the socket's buffer
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  FUZZ_CHECK(::send(ends[0], data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size));
  ::shutdown(ends[0], SHUT_WR);
  auto handover = shell::SingleInstance::read_handover(ends[1]);
  ::close(ends[0]);
  ::close(ends[1]);
  if (!handover) return 0;
  auto again = shell::decode_handover(shell::encode_handover(*handover));
  FUZZ_CHECK(again && again->args == handover->args && again->cwd == handover->cwd);
  return 0;
}
