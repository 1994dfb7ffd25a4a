#pragma once
// Name lookups that a deadline cuts short. getaddrinfo cannot be cancelled,
// and a cancelled lookup of the usual libraries still waits for the
// resolver's answer; here each lookup runs on a thread of its own, which the
// caller leaves behind when its deadline passes and which ends whenever the
// resolver answers.

#include <sys/socket.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace torvane {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The stream addresses of `host` and `service` in the resolver's order;
// `flags` are getaddrinfo's AI_* flags. std::errc::timed_out once `deadline`
// has passed (none: no bound), or the resolver's failure in
// lookup_category().
std::expected<std::vector<SocketAddress>, std::error_code> lookup(
    const std::string& host, const std::string& service, int flags,
    std::optional<std::chrono::steady_clock::time_point> deadline);

// getaddrinfo's error codes, with its texts.
const std::error_category& lookup_category();

}  // namespace torvane
