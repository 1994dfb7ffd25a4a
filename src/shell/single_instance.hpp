#pragma once
// One running instance per data folder: the first start listens on a Unix
// socket in a private folder; a later start hands its arguments and working folder
// over that socket and ends.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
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

  // The private folder of the socket and its lock, inside the program's
  // data folder (made when missing): one data folder has one instance,
  // whatever runtime or cache folder each start is given. A folder too deep
  // for a socket address is reached through its descriptor.
  static std::filesystem::path folder_of(const std::filesystem::path& data_folder);

  // Looks for a running instance in every usable folder and hands
  // `handover` to it; when none runs, becomes the first instance and
  // listens in every usable folder. So two starts that agree on one folder
  // find each other, whatever else their environments say. Every wait is
  // bounded (timing.hpp). Errors: no folder is private and usable; another
  // process holds an instance lock; a listener does not accept the
  // connection; the running instance does not confirm the hand-over.
  static std::expected<Role, std::string> acquire(const std::vector<std::filesystem::path>& folders,
                                                  const Handover& handover, SingleInstance& instance);
  static std::expected<Role, std::string> acquire(const std::filesystem::path& folder, const Handover& handover,
                                                  SingleInstance& instance);

  SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  bool listening() const { return !listening_.empty(); }
  // The folders whose sockets this instance listens on, in preference
  // order (empty until acquired as the first).
  const std::vector<std::filesystem::path>& folders() const { return folders_; }

  // Reads the hand-overs of later starts on a thread of its own, many at
  // once, each within one time limit for the whole message; every complete
  // one goes to `receive` (on that thread) with its connection, which the
  // receiver owns and answers with acknowledge().
  using Receiver = std::function<void(Handover handover, int connection)>;
  void serve(Receiver receive);

  // Acknowledges a hand-over and closes the connection.
  static void acknowledge(int connection);
  // Stops serving and listening and removes the sockets, so a new process
  // can take over (or this one can acquire again).
  void release();

 private:
  struct Server;
  // Hands `handover` to a running instance; without one, listens.
  std::expected<Role, std::string> take_over(const std::vector<std::filesystem::path>& folders,
                                             const Handover& handover);
  std::vector<int> listening_;  // closed by release()
  std::vector<std::filesystem::path> folders_;
  std::unique_ptr<Server> server_;
};

}  // namespace shell
