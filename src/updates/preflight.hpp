#pragma once
// The test of a custom update source before it is saved: its release
// manifest fetched once and checked against the new feed.
#include "proxy/proxy.hpp"

#include <torvane_update_source/update_source.hpp>

#include <cstddef>
#include <expected>
#include <string>

namespace updates {

// Manifests above this size are refused unread.
inline constexpr std::size_t manifest_limit = 65536;

// Nothing when the server answers a manifest that fits `feed`; otherwise the
// fixed text of the failure. `proxy` is the proxy of this run.
std::expected<void, std::string> preflight(const torvane_update_source::Feed& feed, const proxy::Proxy& proxy);

}  // namespace updates
