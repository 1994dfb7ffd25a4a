/*
 * Runs at most one agent process, held in the Device's slot. start and pair both go through
 * start_locked, which checks the input, spawns the child and writes the key to it as one line;
 * both stop overloads end in stop_locked. The two locked helpers take no lock themselves: the
 * caller must already hold the mutex, which cannot be taken twice by one thread. The slot is
 * filled only after the key line is written, so a failed start leaves it as it was.
 */
#include "device/device.hpp"

#include <sys/random.h>
#include <algorithm>
#include <cerrno>

#include "platform/timing.hpp"
#include "torvane/device_key.hpp"
#include "torvane/hex.hpp"
#include "workspace/workspace.hpp"

namespace device {
namespace {

// An empty folder passes, which pair relies on. Only whole pieces between slashes are compared:
// "a/../b" fails at its second piece, while "a/..b" passes.
bool valid_auto_folder(std::string_view folder) {
  if (folder.size() > 512) return false;
  if (folder.find_first_of("\\\n\r:") != std::string_view::npos) return false;
  for (size_t start = 0;;) {
    const size_t end = folder.find('/', start);
    const auto piece = folder.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (piece == "." || piece == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Takes the agent out of the slot, ends its input and waits for its exit;
// one that does not end in time (hung, stopped) is killed. A failing wait
// is ignored: the slot is empty either way.
void stop_locked(Device& device) {
  std::optional<Agent> agent = std::exchange(device.agent, std::nullopt);
  if (!agent) return;
  (void)agent->child.end(timing::child_exit);
}

Result start_locked(const Host& host, Device& device, std::string_view server, std::string_view key,
                    std::string_view auto_folder, std::string_view owner) {
  // Only an agent known to be running blocks a start; one that has exited, or whose state cannot
  // be asked, is replaced further down.
  if (device.agent) {
    const auto exited = device.agent->child.try_wait();
    if (exited && !*exited) return std::unexpected(already_running);
  }
  const auto address = workspace::origin(server);
  if (!address) return std::unexpected(address.error());
  if (!torvane::valid_device_key(key)) return std::unexpected(invalid_key);
  if (!valid_auto_folder(auto_folder)) return std::unexpected(invalid_auto_folder);
  if (!host.data_folder) return std::unexpected(no_data_folder);
  const auto downloads = download_folder(*host.data_folder, address->origin());
  if (!host.program || !host.program->has_filename()) return std::unexpected(no_program);
  // The agent is sought beside the program: "/opt/x/app" leads to "/opt/x/torvane-agent".
  const auto program = host.program->parent_path() / agent_program;

  platform::Command command{program, {}, {}};
  // The key is not passed here but over the child's input below. TORVANE_PAIR follows the owner:
  // start passes an empty one and gets "0", a window's label gives "1".
  command.environment = {
      {"TORVANE_SIDECAR", "1"},        {"TORVANE_PAIR", owner.empty() ? "0" : "1"},
      {"SERVER_URL", address->href()}, {"DOWNLOAD_DIR", downloads.string()},
      {"REMOTE", "pikpak:"},           {"AUTO_FOLDER", std::string(auto_folder)},
      {"AGENT_KEY", std::nullopt},     {"TORVANE_SERVER_PROXY", host.server_proxy},
  };
  auto child = platform::Child::spawn(command);
  if (!child) return std::unexpected(spawn_failed);
#ifdef TORVANE_TEST_BUILD
  if (device.before_key_line) device.before_key_line(child->pid());
#endif
  std::string line(key);
  line += '\n';
  // A child without its key is ended and reaped here, because it is not in the slot yet and no
  // later stop could find it.
  if (!child->write_input(line)) {
    child->kill();
    (void)child->wait();
    return std::unexpected(start_interrupted);
  }
  // An agent still stored here has exited (checked above); replacing it
  // reaps it without a wait.
  device.agent = Agent{std::string(owner), std::move(*child), std::chrono::steady_clock::now()};
  return started_prefix + downloads.string();
}

}  // namespace

std::filesystem::path download_folder(const std::filesystem::path& data_folder, std::string_view space_origin) {
  return data_folder / "downloads" / workspace::hash(space_origin);
}

Result start(const Host& host, Device& device, std::string_view server, std::string_view key,
             std::string_view auto_folder) {
  std::lock_guard lock(device.mutex);
  return start_locked(host, device, server, key, auto_folder, "");
}

void stop(Device& device) {
  std::lock_guard lock(device.mutex);
  stop_locked(device);
}

Result pair(const Host& host, Device& device, std::string_view server, std::string_view label) {
  unsigned char bytes[32];
  size_t filled = 0;
  // getrandom may be interrupted by a signal or give fewer bytes than asked, so the loop asks for
  // the remainder: after 20 of 32 bytes it asks for 12 more.
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(no_pairing);
    }
    filled += static_cast<size_t>(n);
  }
  const std::string token = torvane::lower_hex(std::span<const unsigned char>(bytes));
  std::lock_guard lock(device.mutex);
  // The label becomes the agent's owner, by which running_for and the labelled stop recognize it
  // later.
  const auto started = start_locked(host, device, server, token, "", label);
  if (!started) return std::unexpected(started.error());
  return workspace::hash(token);
}

void stop(Device& device, std::string_view label, std::chrono::steady_clock::time_point started_before) {
  std::lock_guard lock(device.mutex);
  // Owner and start time are compared under the same lock that covers the stop, so no other agent
  // can enter the slot in between. An agent started exactly at started_before is kept.
  if (device.agent && device.agent->owner == label && device.agent->started < started_before) stop_locked(device);
}

bool running_for(Device& device, std::string_view label) {
  std::lock_guard lock(device.mutex);
  if (!device.agent || device.agent->owner != label) return false;
  // An exited agent is reported as not running but stays in the slot, unlike in device_running.
  const auto exited = device.agent->child.try_wait();
  return exited && !*exited;
}

bool device_running(Device& device) {
  std::lock_guard lock(device.mutex);
  if (!device.agent) return false;
  const auto exited = device.agent->child.try_wait();
  if (exited && !*exited) return true;
  device.agent.reset();
  return false;
}

}  // namespace device
