#pragma once
// Every time limit of the desktop program, in one place. The test build
// shortens the release listener's waits, which would otherwise take
// minutes; the shipped build has no way to change any of them.
#include <chrono>

namespace timing {

using namespace std::chrono_literals;

// The updater's requests.
inline constexpr auto check_interval = 1800s;   // the update timer (a test may shorten it, see updates::start)
inline constexpr auto manifest_request = 15s;   // the whole manifest request
inline constexpr auto package_request = 1800s;  // the whole package request
inline constexpr auto connect = 10s;            // TCP, proxy tunnel and TLS
inline constexpr auto no_data = 45s;            // longest wait for data

// The installer's checks before it begins (its package's checksum, up to
// 512 MiB, and the install lock).
inline constexpr std::chrono::milliseconds installer_begins = 120s;
// A start that finds a package installing waits this long for it to end:
// its checks, the unpacking and the writing to disk of up to 512 MiB.
inline constexpr std::chrono::milliseconds install_wait = 300s;

// Opening a connection to the proxy or a server: each resolved address.
inline constexpr std::chrono::milliseconds connect_attempt = 5s;
// Each read and write of the CONNECT exchange and of the handshakes on the
// way to the release socket.
inline constexpr std::chrono::milliseconds tunnel_io = 8s;
// The CONNECT exchange as a whole, request and answer, however the proxy
// paces its bytes: as long as save_proxy waits for its probe.
inline constexpr std::chrono::milliseconds tunnel_answer = 15s;

// How long save_proxy waits for its probe, counted from the probe's start.
inline constexpr std::chrono::milliseconds proxy_probe = 15s;

// A start of the program, to hand over to the running instance or to
// become it: the longest wait for the instance lock that another start
// holds, for the running instance to accept the connection and take the
// hand-over's bytes, and for its answer once it has handled them (the
// running instance may itself still be starting). The running instance
// gives each hand-over this long to arrive whole.
inline constexpr std::chrono::milliseconds instance_lock = 5s;
inline constexpr std::chrono::milliseconds instance_connect = 5s;
inline constexpr std::chrono::milliseconds instance_answer = 15s;
inline constexpr std::chrono::milliseconds instance_message = 2s;

// The longest wait for an X display's answer to a new connection (the
// toolkit's and the hotkey thread's); one that does not answer counts as
// none.
inline constexpr std::chrono::milliseconds x_display_answer = 10s;

// The release listener: each read and write on its socket, one step of its
// back-off (it waits 1, 2, 4 … 30 steps), the length beyond which a
// connection counts as long, and the least time between two checks that
// announcements queue (a flood of them must not become a flood of checks
// and downloads).
#ifdef TORVANE_TEST_BUILD
inline constexpr std::chrono::milliseconds release_read = 2s;
inline constexpr std::chrono::milliseconds release_write = 1s;
inline constexpr std::chrono::milliseconds backoff_step = 100ms;
inline constexpr std::chrono::milliseconds long_connection = 6s;
inline constexpr std::chrono::milliseconds announcement_spacing = 1s;
#else
inline constexpr std::chrono::milliseconds release_read = 55s;
inline constexpr std::chrono::milliseconds release_write = 10s;
inline constexpr std::chrono::milliseconds backoff_step = 1s;
inline constexpr std::chrono::milliseconds long_connection = 60s;
inline constexpr std::chrono::milliseconds announcement_spacing = 60s;
#endif
inline constexpr int backoff_max_steps = 30;

// How long after the page turns the window's frame off or on the desktop's
// answer may still resize the window (and is undone for the page). A busy
// desktop can take seconds; the user's own sizing ends the wait at once.
inline constexpr std::chrono::milliseconds frame_change = 15s;

// How long a child told to stop (its input closed) may take to end before
// it is killed: the agent needs a quarter of a second. A hung or stopped
// child must not hold up whoever waits for it.
inline constexpr std::chrono::milliseconds child_exit = 3s;

// The program's own page is loaded again when its page process ends, at
// most this many times within this long: a page that cannot stay up ends
// the program rather than loop.
inline constexpr int page_revivals = 3;
inline constexpr std::chrono::milliseconds page_revival_window = 5min;

// The longest the end of the program waits for what the pages stored to
// reach their store.
inline constexpr std::chrono::milliseconds storage_settle = 5s;

}  // namespace timing
