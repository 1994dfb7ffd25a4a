#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace device {

// What a start needs from the running program, gathered by the caller.
struct Host {
  // The local data folder, or why there is none.
  std::expected<std::filesystem::path, std::string> data_folder;
  // The desktop program's own executable; the agent lies beside it.
  std::optional<std::filesystem::path> program;
  // The normalized address of the proxy in effect for this run, if any.
  std::optional<std::string> server_proxy;
};

// Answers are user-facing texts: a message on success, the reason otherwise.
using Result = std::expected<std::string, std::string>;

struct Agent {
  // Empty when started from the My device page; the space window's label
  // when started for pairing.
  std::string owner;
  platform::Child child;
  std::chrono::steady_clock::time_point started;
};

// Application state: the one agent this program may run, behind one lock.
// Only the functions below touch the slot, and only under the lock; a start
// holds it through the spawn and the key line, a stop until the agent has
// exited or, after a few seconds, been killed. So the lock is never taken
// on the window thread: a stop there would hold up every page.
struct Device {
  std::mutex mutex;
  std::optional<Agent> agent;
#ifdef TORVANE_TEST_BUILD
  // Runs between the spawn and the key line, so a test can make the line
  // fail to reach the child.
  std::function<void(pid_t)> before_key_line;
#endif
};

// Starts the agent on behalf of the My device page; the answer names the
// download folder.
Result start(const Host& host, Device& device, std::string_view server, std::string_view key,
             std::string_view auto_folder);

// Stops the agent, whoever started it; waits for its exit (killing it
// after a few seconds).
void stop(Device& device);

// Starts an agent in pairing mode for the window `label` with a fresh random
// key; the answer is the key's digest, which the space's page hands to its
// server. The key itself goes only to the agent.
Result pair(const Host& host, Device& device, std::string_view server, std::string_view label);

// Stops the agent if `label` started it before `started_before`; waits for
// its exit (killing it after a few seconds). A stop queued when a window
// went passes that moment, so an agent paired since for a new window of the
// same label is not taken for the old one's.
void stop(Device& device, std::string_view label,
          std::chrono::steady_clock::time_point started_before = std::chrono::steady_clock::time_point::max());

// Whether the agent that `label` started still runs.
bool running_for(Device& device, std::string_view label);

// Whether an agent runs, whoever started it. An agent found exited (or that
// cannot be asked) is cleared from the slot.
bool device_running(Device& device);

// The space's download folder under the local data folder.
std::filesystem::path download_folder(const std::filesystem::path& data_folder, std::string_view space_origin);

inline constexpr std::string_view agent_program = "torvane-agent";

inline constexpr const char* stopped = "本机设备已停止";
inline constexpr const char* already_running = "已有下载设备运行，请先在我的设备中停止，或关闭自动配对后连接";
inline constexpr const char* invalid_key = "设备密钥格式无效";
inline constexpr const char* invalid_auto_folder = "请填写网盘相对目录";
inline constexpr const char* no_data_folder = "无法读取应用目录";
inline constexpr const char* no_program = "无法定位程序";
inline constexpr const char* spawn_failed = "未能启动内置设备，请检查安装包";
inline constexpr const char* start_interrupted = "设备启动中断";
inline constexpr const char* no_pairing = "无法创建配对请求";
inline constexpr const char* started_prefix = "已启动，连接状态请在远程空间查看。下载位置 ";

}  // namespace device
