// The program's commands: one entry each, name, body and parameters in
// their declared order. See dispatch.hpp for the form of an entry.
#include "app/bodies.hpp"
#include "app/dispatch.hpp"
#include "device/device.hpp"
#include "platform/data_folder.hpp"
#include "proxy/proxy.hpp"
#include "shortcuts/shortcuts.hpp"
#include "updates/source_commands.hpp"
#include "updates/updates.hpp"
#include "workspace/windows.hpp"

namespace app {
namespace {

// The web view drops a local-storage write it cannot make (a full disk)
// without a word, and reads the value back until the next start. After a
// save the page asks whether the web view's folder still takes a write the
// size of a storage page and its journal. It syncs, so it runs on a worker.
std::expected<std::nullptr_t, std::string> check_storage() {
  constexpr std::size_t storage_write = 64 * 1024;
  const auto folder = platform::data_folder();
  if (!folder || !platform::takes_writes(*folder / platform::web_data_folder, storage_write))
    return std::unexpected(std::string("本机存储空间不足，未保存更改"));
  return nullptr;
}

const Command table[] = {
    async("manage_device", manage_device, state<device::Device>("device"), state<proxy::Network>("network"),
          arg<std::string>("server"), arg<std::string>("key"), arg<std::string>("auto"), arg<bool>("start")),
    // Asynchronous: it waits for the Device lock, which a stop holds until
    // its agent has ended.
    async("device_running", device::device_running, state<device::Device>("device")),
    async("open_workspace", open_workspace, app_handle, state<device::Device>("device"),
          state<proxy::Network>("network"), arg<std::string>("server"), arg<bool>("pair")),
    async("close_workspace", workspace::close_workspace, app_handle, arg<std::string>("server")),
    async("check_storage", check_storage),
    sync("check_updates", updates::check_updates, state<updates::Requests>("requests")),
    sync("update_progress", updates::update_progress, state<updates::Requests>("requests")),
    sync("pending_update", updates::pending_update, state<updates::Notice>("notice")),
    async("answer_update", updates::answer_update, app_handle, state<updates::Notice>("notice"),
          state<updates::Requests>("requests"), arg<std::string>("version"), arg<bool>("install"),
          arg<std::string>("token")),
    sync("read_update_source", updates::read_update_source, window, state<updates::Requests>("requests")),
    async("save_update_source", updates::save_update_source, app_handle, window,
          arg<torvane_update_source::Source>("settings", torvane_update_source::Source::parse),
          state<updates::Requests>("requests"), state<updates::Notice>("notice"), state<proxy::Network>("network")),
    sync("read_proxy", proxy::read_proxy, state<proxy::Network>("network")),
    blocking("save_proxy", save_proxy, app_handle, state<proxy::Network>("network"),
             state<updates::Requests>("requests"), arg<proxy::Proxy>("settings", proxy::from_json)),
    sync("read_shortcuts", shortcuts::read_shortcuts, state<shortcuts::Shortcuts>("state")),
    // The hotkey thread answers once the user has answered its box; no
    // worker waits for that meanwhile.
    later<shortcuts::Result>("save_shortcuts", shortcuts::save_shortcuts, state<shortcuts::Shortcuts>("state"),
                             arg<std::vector<shortcut_rules::Rule>>("rules", shortcut_rules::read_rules)),
};

}  // namespace

std::span<const Command> commands() { return table; }

}  // namespace app
