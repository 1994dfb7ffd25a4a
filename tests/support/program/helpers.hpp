#pragma once
// Small helpers the tests of the real program share, beside the driver in
// program.hpp: the page's bridge, a restart, the shell and whole files.
#include "program.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace torvane_test {

// Calls a command from the page of `window` through its bridge: {"ok":
// value} (null for none), {"error": text} for a rejection with a text,
// {"failure": {type, error, kind, message}} for any other rejection, and
// {"eval": text} when the script itself could not run.
nlohmann::json page_call(const Program& program, std::string_view command,
                         const nlohmann::json& args = nlohmann::json::object(), std::string_view window = "main");

// The program that a restart of `old` started, once it is ready; nullptr
// when `old` did not end with 0 or the new one did not come up.
std::unique_ptr<Program> restarted(const Sandbox& sandbox, Program& old);

// Runs `command` through the shell; its standard output without trailing
// newlines.
std::string sh(const std::string& command);

// The X window whose name is exactly `name`, once one shows; empty when none
// did within `timeout`.
std::string window_named(const std::string& name, std::chrono::milliseconds timeout = 30s);

// Makes `window` the active one, then presses `keys` (xdotool's key names)
// there. False when it never became active.
bool type_into(const std::string& window, const std::string& keys);

// Saves the whole display as <name>.png in the folder that
// TORVANE_SCREENSHOTS names, for a person to look at; nothing when unset.
void screenshot(const std::string& name);

// An X display that takes connections and never answers them, on a display
// number nobody uses (its socket in the abstract namespace, where Xlib
// looks first), while the object lives.
class DeafXDisplay {
 public:
  DeafXDisplay();
  ~DeafXDisplay();
  DeafXDisplay(const DeafXDisplay&) = delete;
  DeafXDisplay& operator=(const DeafXDisplay&) = delete;
  // The value for DISPLAY; empty when no display number was free.
  const std::string& name() const { return name_; }

 private:
  int listener_ = -1;
  std::string name_;
};

// The children of `parent` that run the program named `program` (the last
// part of its path): the agent, the web view's page processes.
std::vector<pid_t> children_named(pid_t parent, std::string_view program);

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes `text` as the whole file, creating its folders.
void write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace torvane_test
