#pragma once
// Running the real agent against real rclone in a private folder.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "eventually.hpp"

namespace agent_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string test_key = "k3Y-for.tests_0123456789ABCDEFGHIJ";  // 35 bytes

using torvane_test::eventually;

void write_file(const fs::path& path, std::string_view content);
std::string read_file(const fs::path& path);
// Names of part files anywhere below `dir`.
std::vector<std::string> part_files(const fs::path& dir);

// A private world: the cloud folder behind "pikpak:", the download folder,
// and an rclone on the search path that records each run and can be held
// back before it hands over to the real one.
class World {
 public:
  World();
  ~World();
  fs::path dir, cloud, downloads, bin, flags, runs, scans;

  // While the flag exists, "cat" of paths containing `needle` (or "lsjson"
  // for the flag "hold-list") waits before it runs.
  void hold_cat(const std::string& needle);
  void hold_list();
  void release();  // lets every held run go on
  // While set, "cat" fails with exit status 3.
  void fail_cat(bool on);

  // Recorded runs: pid and arguments, one line each.
  std::vector<std::string> run_lines() const;
  int count_runs(const std::string& verb) const;
  // How often the agent's scan loop reported `line` ("started", or
  // "waiting" when no listing is due before the next tick or refresh).
  int count_scan_reports(const std::string& line) const;

  std::map<std::string, std::string> environment() const;
};

class Agent {
 public:
  // Starts the agent with the world's environment plus `env` (a value of
  // std::nullopt removes the variable). `input` is written to standard input,
  // which stays open until `close_input`. A `launcher` command line (such as
  // prlimit with its options) runs the agent in its place.
  Agent(const World& world, std::map<std::string, std::optional<std::string>> env, std::string input = {},
        std::vector<std::string> launcher = {});
  ~Agent();

  void close_input();
  // The port of the local listener.
  int port();
  // The exit status (or 128 + signal), or nullopt if still running after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 10s);
  bool running();
  std::string log() const;
  pid_t pid() const { return pid_; }
  void signal(int sig);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
  std::optional<int> status_;
  fs::path log_;
};

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const;
};

// One request on a fresh connection; `auth` nullopt sends no Authorization.
Reply request(int port, const std::string& method, const std::string& target,
              std::optional<std::string> auth = "Bearer " + test_key,
              const std::vector<std::pair<std::string, std::string>>& headers = {});

nlohmann::json state(int port);
// Waits until the task of `path` has `status`.
bool task_status(int port, const std::string& path, const std::string& status, std::chrono::milliseconds limit = 15s);

bool process_gone(pid_t pid);

}  // namespace agent_test
