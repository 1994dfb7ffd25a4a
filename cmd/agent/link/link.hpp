#pragma once
// The server link: the agent dials the space and answers its requests.

#include <string>

namespace config {
struct Config;
}

namespace agent {

class Agent;
namespace http {
class Service;
}

// Runs the server link to `config.server_url` with the device key `key`.
// Adds "GET /internal/events" to `service` before serving it, and calls
// `agent.start()` after every successful connection. Outside pairing mode it
// never returns; in pairing mode it returns the exit status once pairing is
// over (the caller cancels the rclone commands and exits with it). Address
// and proxy errors end the process through `agent.fatal`.
int run_link(Agent& agent, http::Service& service, const config::Config& config, const std::string& key);

}  // namespace agent
