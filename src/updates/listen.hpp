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

namespace updates {

// The checks that announcements queue, spaced: after one, announcements
// queue nothing for the interval (they are dropped like those that come
// during a running check), so a server that floods the socket gets at most
// one check, and one download, per interval.
class Spacing {
 public:
  // Queues a background check unless the last one queued here is less than
  // the interval old.
  void announce(const Requests& requests);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// One connection, from opening to end; blocks all that time. Nothing when
// the server ended it with a close message, else the error's text.
// Announcements are compared with `running`, the version of this build.
std::expected<void, std::string> listen(const Requests& requests, const proxy::Proxy& proxy, std::string_view running,
                                        Spacing& spacing);

// The listener's waits between connections, in steps of this program's
// timing: 1, 2, 4 … 30 after short connections; one step after a connection
// longer than the limit, and the sequence starts again at two.
torvane::Backoff backoff();

// The thread body: listen, wait, listen again, for the life of the process.
[[noreturn]] void release_listener(Requests requests, proxy::Proxy proxy, std::string running);

}  // namespace updates
