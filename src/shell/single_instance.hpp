#pragma once
// One running instance per user: the first start listens on a Unix socket
// in a private folder; a later start hands its arguments and working folder
// over that socket and ends.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace shell {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

// Encoded message: the working folder, then each argument, NUL-terminated.
std::string encode_handover(const Handover& handover);
std::expected<Handover, std::string> decode_handover(std::string_view bytes);

class SingleInstance {
 public:
  enum class Role { first, handed_over };

  // The per-user folder for the socket: $XDG_RUNTIME_DIR/<identifier>, or
  // a folder of the user's own under /tmp without that variable.
  static std::filesystem::path default_folder(std::string_view identifier);

  // Becomes the first instance (listening) or hands `handover` to the
  // running one. Errors: the folder is not private, the socket fails.
  static std::expected<Role, std::string> acquire(const std::filesystem::path& folder,
                                                  const Handover& handover,
                                                  SingleInstance& instance);

  SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // The listening descriptor, or -1.
  int fd() const { return fd_; }
  // Reads the hand-over from an accepted connection: the peer must be this
  // user and send a bounded message. Blocks (with a time limit).
  static std::expected<Handover, std::string> read_handover(int connection);
  // Acknowledges a hand-over and closes the connection.
  static void acknowledge(int connection);
  // Stops listening and removes the socket, so a new process can take over.
  void release();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace shell
