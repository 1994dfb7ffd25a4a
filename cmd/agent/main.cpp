// torvane-agent: the device agent. Configured by its environment only.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "agent.hpp"
#include "env.hpp"
#include "http_api.hpp"
#include "link.hpp"
#include "listener.hpp"
#include "log.hpp"
#include "routes.hpp"
#include "sidecar.hpp"
#include "timing.hpp"
#include "torvane/device_key.hpp"

namespace agent {
namespace {

[[noreturn]] void fatal(Context& base, std::string_view message) {
  log(message);
  end_process(base, 1, false);
}

std::string device_key(Context& base, const config::Config& config) {
  if (config.sidecar) {
    ::unsetenv("AGENT_KEY");
    if (config.server_url.empty()) fatal(base, "sidecar needs a workspace");
    auto key = sidecar::read_key(STDIN_FILENO, [&base] { end_process(base, 0, true); });
    if (!key) fatal(base, key.error());
    return *key;
  }
  auto key = config::Secret("AGENT_KEY");
  // No child may inherit the key, whatever happens next.
  ::unsetenv("AGENT_KEY");
  if (!key) fatal(base, key.error());
  // A key that would change the request carrying it is refused like any
  // other invalid key.
  if (!torvane::fits_header_value(*key)) fatal(base, sidecar::invalid_key);
  return *key;
}

// SIGINT and SIGTERM end the agent like every other exit: the rclone commands
// are cancelled and a running fetch removes its part file first.
void watch_signals(Context& base, const sigset_t& signals) {
  std::thread([&base, signals] {
    int signal = 0;
    while (::sigwait(&signals, &signal) != 0) {
    }
    base.cancel();
    base.settle(std::chrono::steady_clock::now() + timing::shutdown_grace());
    ::signal(signal, SIG_DFL);
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
  }).detach();
}

// Every connection, download and rclone pipe takes a descriptor; the soft
// limit is often far below what the system allows this process.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
}  // namespace agent

int main() {
  using namespace agent;
  // Writes to a peer that has gone fail with EPIPE instead of ending the agent.
  ::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // The base context outlives every thread: the process ends by _exit.
  static Context base;
  watch_signals(base, signals);

  const config::Config config = config::Read();
  const std::string key = device_key(base, config);

  auto root = Root::open(config.download_dir);
  if (!root) fatal(base, root.error());

  static Agent agent(std::move(*root), config.remote, config.auto_folder, base);
  if (!config.pair) agent.start();

  static http::Service service(key);
  add_routes(service, agent);

  if (!config.server_url.empty()) agent.exit(run_link(agent, service, config, key));
  agent.fatal(listener::serve(config.listen, service));
}
