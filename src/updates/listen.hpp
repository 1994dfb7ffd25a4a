#pragma once
// The release listener: one thread that keeps the release-notification
// socket open and queues a background check for every announced version
// newer than the running one, reconnecting with a back-off.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/proxy.hpp"
#include "torvane/backoff.hpp"
#include "updates/requests.hpp"
#include "updates/timer.hpp"

namespace updates {

// One connection, from opening to end; blocks all that time. Nothing when
// the server ended it with a close message, else the error's text.
// Announcements are compared with `running`, the version of this build;
// the timer spaces the checks that newer ones ask for.
std::expected<void, std::string> listen(const Requests& requests, const proxy::Proxy& proxy, std::string_view running,
                                        Timer& timer);

// The listener's waits between connections, in steps of this program's
// timing: 1, 2, 4 … 30 after short connections; one step after a connection
// longer than the limit, and the sequence starts again at two.
torvane::Backoff backoff();

// The thread body: listen, wait, listen again, for the life of the process.
[[noreturn]] void release_listener(Requests requests, proxy::Proxy proxy, std::string running, Timer& timer);

}  // namespace updates
