#pragma once
// The update service: start-up of the updater, the update worker and timer,
// the check with its download road, and the commands around it.
#include "network/progress.hpp"
#include "proxy/proxy.hpp"
#include "updater/updater.hpp"
#include "updates/notice.hpp"
#include "updates/requests.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace updates {

// Run once in the setup hook: manages Requests, sets the first stage and,
// with a feed, queues the first check and starts the timer, the release
// listener and the worker. `proxy` is the proxy of this run; `notice`
// takes the packages that the checks fetch.
void start(shell::App& app, const proxy::Proxy& proxy, std::shared_ptr<Notice> notice);

// The note the installer leaves in the local data folder when an update it
// began failed and it started this version again: a small regular file
// naming the version. Taking it removes whatever stands at its name; only
// such a note counts.
inline constexpr std::string_view install_failure_note = "install-failed";
inline constexpr std::uintmax_t install_failure_note_limit = 256;
bool take_install_failure(const std::filesystem::path& data_folder);

// One check to its end, through `proxy`; the error's text only reaches the
// log.
std::expected<void, std::string> check(shell::App& app, const Requests& requests, Notice& notice,
                                       const proxy::Proxy& proxy, bool manual);

// What a check does with a found version, given the slot.
enum class Decision { ready, deferred, download };
Decision decide(const pending::Pending<Offer>& slot, std::string_view version, bool manual);

// The updater's HTTP client settings: no redirects, the connect and the
// no-data limits.
void client_settings(updater::ClientSettings& settings);

// Asks the notice of the window "main" to read the slot again.
void refresh_notice(shell::App& app);

// Commands.
std::string check_updates(const Requests& requests);
network::Progress update_progress(const Requests& requests);

}  // namespace updates
