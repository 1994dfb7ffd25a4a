#pragma once
// Every timer of the agent, with the values it ships with. A test build may
// shorten each one through TORVANE_TEST_<NAME>_MS; the shipped build reads no
// override.

#include <chrono>

#ifdef TORVANE_TEST_BUILD
#include <cstdlib>
#include <string>
#endif

namespace agent::timing {

using Duration = std::chrono::milliseconds;

namespace detail {
#ifdef TORVANE_TEST_BUILD
inline Duration pick(const char* name, Duration shipped) {
  const char* text = std::getenv((std::string("TORVANE_TEST_") + name + "_MS").c_str());
  if (text == nullptr || *text == '\0') return shipped;
  return Duration(std::strtoll(text, nullptr, 10));
}
#define AGENT_TIMING(fn, name, value)                    \
  inline Duration fn() {                                 \
    static const Duration v = detail::pick(name, value); \
    return v;                                            \
  }
#else
#define AGENT_TIMING(fn, name, value) \
  constexpr Duration fn() { return value; }
#endif
}  // namespace detail

using namespace std::chrono_literals;

// Cloud scan and downloads.
AGENT_TIMING(scan_period, "SCAN_PERIOD", 5min)      // between two regular listings
AGENT_TIMING(listing_limit, "LISTING_LIMIT", 180s)  // one listing, then it is killed
// Ending: from cancelling the rclone commands to the exit.
AGENT_TIMING(shutdown_grace, "SHUTDOWN_GRACE", 250ms)
// Local listener: reading one request's header.
AGENT_TIMING(header_read_limit, "HEADER_READ_LIMIT", 5s)
// Server link.
AGENT_TIMING(dial_limit, "DIAL_LIMIT", 12s)        // connection, proxy, TLS, handshake
AGENT_TIMING(read_idle, "READ_IDLE", 20s)          // silence before a PING
AGENT_TIMING(ping_timeout, "PING_TIMEOUT", 10s)    // PING unanswered, then closed
AGENT_TIMING(write_timeout, "WRITE_TIMEOUT", 15s)  // write without progress, then closed (local listener too)
AGENT_TIMING(backoff_first, "BACKOFF_FIRST", 1s)
AGENT_TIMING(backoff_max, "BACKOFF_MAX", 30s)
AGENT_TIMING(backoff_reset, "BACKOFF_RESET", 60s)  // an attempt longer than this restarts the back-off
AGENT_TIMING(pairing_window, "PAIRING_WINDOW", 5min)
AGENT_TIMING(pairing_retry, "PAIRING_RETRY", 1s)
AGENT_TIMING(event_pacing, "EVENT_PACING", 500ms)  // between two lines of one events stream

#undef AGENT_TIMING

}  // namespace agent::timing
