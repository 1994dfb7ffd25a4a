#pragma once
// The real programs of this build in their package, installed into a
// sandbox's home, and the processes that run them: what the whole update
// road and the tests of the installed program share.
#include "helpers.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace installed_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The process that runs `exe`, if any.
inline std::optional<pid_t> running_from(const fs::path& exe) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) == exe) return std::stoi(name);
  }
  return std::nullopt;
}

// The process's arguments after its own name.
inline std::vector<std::string> arguments_of(pid_t pid) {
  auto text = torvane_test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\0', at);
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (!out.empty()) out.erase(out.begin());
  return out;
}

inline std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs argv with exactly `env`; its exit status.
inline int run(const std::vector<std::string>& env, std::vector<std::string> argv) {
  std::vector<std::string> full{"env", "-i"};
  full.insert(full.end(), env.begin(), env.end());
  full.insert(full.end(), argv.begin(), argv.end());
  std::string line;
  for (const auto& a : full) line += " " + quoted(a);
  return WEXITSTATUS(std::system(line.c_str()));
}

// This build's programs as the release `version`, signed with the test
// key for `address`, in dir/out; the package's path (Torvane-setup.exe).
inline fs::path release_of_this_build(const fs::path& dir, const std::string& version, const std::string& address) {
  const auto stage = dir / "stage", out = dir / "out";
  const std::vector<std::string> path{"PATH=" + std::string(std::getenv("PATH"))};
  if (!fs::exists(stage) && run(path, {"cmake", "--install", TORVANE_BUILD_DIR, "--component", "program", "--prefix",
                                       stage.string(), "--strip"}) != 0)
    return {};
  if (run(path, {(torvane_test::source_dir() / "installer/make-release").string(), "--version", version, "--key",
                 TORVANE_TEST_RELEASE_KEY, "--address", address, "--out", out.string(), stage.string()}) != 0)
    return {};
  return out / "Torvane-setup.exe";
}

// Where the package installs in a sandbox.
inline fs::path versions(const torvane_test::Sandbox& sandbox) {
  return sandbox.data_home() / "torvane-fenwold/versions";
}
inline fs::path launcher(const torvane_test::Sandbox& sandbox) {
  return sandbox.root() / "home/.local/bin/torvane-fenwold";
}

// The program of version folder `folder`, once it runs and is ready.
inline std::unique_ptr<torvane_test::Program> attach_running(const torvane_test::Sandbox& sandbox,
                                                             const std::string& folder) {
  std::optional<pid_t> pid;
  if (!torvane_test::eventually(
          [&] { return (pid = running_from(versions(sandbox) / folder / "TorvaneFenwold")).has_value(); }, 60s))
    return nullptr;
  auto program = torvane_test::Program::attach(sandbox, *pid);
  if (!program->wait_ready()) return nullptr;
  return program;
}

// The copies of a package that the program left in the folder for
// temporary files.
inline std::vector<fs::path> package_copies(const fs::path& tmp) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(tmp))
    if (entry.path().filename().string().starts_with("torvane-update-")) out.push_back(entry.path());
  return out;
}

// A real click on the card's install button, as a user makes it.
inline void click_install(const torvane_test::Program& program) {
  auto rect = program.eval("main",
                           "const r = document.querySelector('torvane-update-notice').getBoundingClientRect();"
                           "return [r.right, r.bottom]");
  ASSERT_TRUE(rect);
  const auto xid = std::to_string((*program.window("main"))["xid"].get<unsigned long>());
  const int right = (*rect)[0].get<double>(), bottom = (*rect)[1].get<double>();
  torvane_test::sh("xdotool mousemove --window " + xid + " " + std::to_string(right - 46) + " " +
                   std::to_string(bottom - 30) + " click 1");
}

}  // namespace installed_test
