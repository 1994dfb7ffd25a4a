#pragma once
// The agent's routes: state, files, download requests, refresh.

#include <expected>
#include <vector>

#include "agent.hpp"
#include "http_api.hpp"

namespace agent {

// Registers "GET /api/file", "POST /api/refresh", "POST /api/download" and
// "GET /api/state" in that order.
void add_routes(http::Service& service, Agent& agent);

// The regular files of the download folder whose paths pass `valid`, depth
// first in byte order of the names; an error when a folder cannot be read.
std::expected<std::vector<File>, int> list_local(const Root& root);

}  // namespace agent
