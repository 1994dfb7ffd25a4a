#pragma once
// Drives the real desktop program of a test build: starts it in a private
// sandbox of folders, runs script in its windows through the test control
// socket, and watches it end.
//
//   torvane_test::Sandbox sandbox;
//   auto program = torvane_test::Program::start(sandbox);
//   auto title = program->eval("main", "return document.title");
//
// Tests that use it run under tests/support/with-display.
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventually.hpp"

namespace torvane_test {

using namespace std::chrono_literals;

// Private data, runtime, cache, config and home folders for one test; the
// program's local data folder is data_folder(). Its update-source.json
// switches updates off; tests of the updater write their own.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  std::filesystem::path data_folder() const { return data_home() / "org.torvane.fenwold"; }
  std::filesystem::path runtime() const { return root_ / "run"; }
  std::filesystem::path control() const { return root_ / "control.sock"; }

  // The environment a program of this sandbox starts with: the test's own,
  // with the XDG folders, HOME and the control socket replaced, and the
  // proxy variables removed. `changes` sets ("NAME", "value") or, with
  // nullopt, removes variables on top.
  std::vector<std::string> environment(const std::map<std::string, std::optional<std::string>>& changes = {}) const;

 private:
  std::filesystem::path root_;
};

// A running (or ended) desktop program.
class Program {
 public:
  struct Options {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    // Wait until the window "main" shows the page with the bridge.
    bool wait_ready = true;
  };

  static std::unique_ptr<Program> start(const Sandbox& sandbox, Options options);
  static std::unique_ptr<Program> start(const Sandbox& sandbox) { return start(sandbox, Options{}); }
  // Takes over a program of this sandbox that something else started (a
  // restart): talks to it through the control socket; `pid` is waited for
  // when it is a child of this process (see adopt_orphans()).
  static std::unique_ptr<Program> attach(const Sandbox& sandbox, pid_t pid);

  ~Program();  // kills a program still running
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }

  // One request of the control socket; the answer {"ok":..., "value"|"error"}.
  nlohmann::json request(const nlohmann::json& message) const;
  // Runs `body` as the body of an async function in the page's world of the
  // window's top frame; its (awaited) value, or the script's error, or an
  // error when the page gave no answer within `bound` (a page that another
  // site's page replaces meanwhile never answers).
  std::expected<nlohmann::json, std::string> eval(std::string_view window, std::string_view body,
                                                  std::chrono::milliseconds bound = 60s) const;
  // The shell's own facts about a window: title, url, width, height,
  // decorated, maximized, minimized, focused, xid.
  std::optional<nlohmann::json> window(std::string_view label) const;
  // Repeats `body` until it returns true; false after `timeout`. A poll
  // unanswered for 15 s is asked again: the page that had it may have been
  // replaced. (Bodies that wait for animation frames may not answer in that
  // time on a busy desktop; wait on timers instead.)
  bool wait_until(std::string_view window, std::string_view body, std::chrono::milliseconds timeout = 30s) const;
  bool wait_ready(std::chrono::milliseconds timeout = 90s) const;

  // The exit status (or 128 + signal); nullopt when still running after
  // `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 60s);
  void kill();
  std::string stderr_text() const;

 private:
  Program(const Sandbox& sandbox, pid_t pid, std::filesystem::path stderr_path);
  const Sandbox& sandbox_;
  pid_t pid_;
  std::filesystem::path stderr_path_;
  std::optional<int> status_;
};

// A helper process (a fixture) whose standard output the test reads line
// by line; ended with SIGTERM when dropped.
class Helper {
 public:
  static std::unique_ptr<Helper> start(std::vector<std::string> argv);
  // Runs `node <source folder>/<script> args...`.
  static std::unique_ptr<Helper> node(std::string_view script, std::vector<std::string> args = {});
  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // The next line, as soon as it comes: a starved machine can take long to
  // start a fixture or to get its line out, so the wait is long by default.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 60s);
  // The next line as JSON.
  std::optional<nlohmann::json> read_json(std::chrono::milliseconds timeout = 60s);
  // The first line, which says where the fixture listens ({"url": ...});
  // throws when none comes, so that the test fails saying so.
  nlohmann::json ready(std::chrono::milliseconds timeout = 60s);

 private:
  Helper(pid_t pid, int out) : pid_(pid), out_(out) {}
  pid_t pid_;
  int out_;
  std::string buffer_;
};

// The repository's source folder.
std::filesystem::path source_dir();

// Makes this process the reaper of orphaned descendants, so a program that a
// restart started can be waited for like a child.
void adopt_orphans();

// Path of the program under test.
std::filesystem::path program_path();

// Lower-case hex SHA-256, as window labels and pairing digests are made.
std::string sha256_hex(std::string_view bytes);

// Labels of the space windows the program shows now.
std::vector<std::string> space_windows(const Program& program);

// One command of a fixture's HTTP control API (the space server's): its JSON
// answer, or {"error": text} when the request fails.
nlohmann::json control(const std::string& base, const std::string& command,
                       const nlohmann::json& args = nlohmann::json::object());

}  // namespace torvane_test
