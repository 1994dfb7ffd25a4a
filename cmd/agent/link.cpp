#include "link.hpp"

#include <condition_variable>
#include <mutex>

namespace agent {

// Placeholder until the server link lands: the agent keeps running (and ends
// through its standard input in sidecar mode).
int run_link(Agent&, http::Service&, const config::Config&, const std::string&) {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  for (;;) never.wait(lock);
}

}  // namespace agent
