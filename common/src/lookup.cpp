/*
 * Runs getaddrinfo on a detached thread and waits for it no longer than the deadline. The thread
 * works on its own copies of the arguments and gathers the result in local variables; only then
 * does it lock the shared Pending, store everything, set done and wake the caller. The caller
 * turns the stored status into addresses or an error code. Both sides hold Pending through a
 * shared_ptr, so a caller that times out can return at once and the late answer still has
 * somewhere to go.
 */
#include "torvane/lookup.hpp"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace torvane {
namespace {

class LookupCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "lookup"; }
  std::string message(int code) const override { return ::gai_strerror(code); }
};

// Shared by the caller and the lookup's thread, which may outlive it.
struct Pending {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  int status = 0;
  int system_error = 0;
  std::vector<SocketAddress> found;
};

}  // namespace

const std::error_category& lookup_category() {
  static const LookupCategory category;
  return category;
}

std::expected<std::vector<SocketAddress>, std::error_code> lookup(
    const std::string& host, const std::string& service, int flags,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto pending = std::make_shared<Pending>();
  try {
    std::thread([pending, host, service, flags] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_protocol = IPPROTO_TCP;
      hints.ai_flags = flags;
      addrinfo* list = nullptr;
      // An empty host goes in as null, which getaddrinfo takes as the loopback address, or as the
      // wildcard address with AI_PASSIVE.
      int status = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
      // Saved at once, before later calls can change errno; it is read only when the status is
      // EAI_SYSTEM.
      int system_error = errno;
      std::vector<SocketAddress> found;
      for (addrinfo* entry = status == 0 ? list : nullptr; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        found.push_back(address);
      }
      if (list != nullptr) ::freeaddrinfo(list);
      std::lock_guard lock(pending->mutex);
      pending->status = status;
      pending->system_error = system_error;
      pending->found = std::move(found);
      pending->done = true;
      pending->answered.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(error.code());
  }
  std::unique_lock lock(pending->mutex);
  // Tested under the lock before the wait, so an answer that came early is not missed.
  auto done = [&] { return pending->done; };
  if (!deadline)
    pending->answered.wait(lock, done);
  else if (!pending->answered.wait_until(lock, *deadline, done))
    return std::unexpected(std::make_error_code(std::errc::timed_out));
  if (pending->status == EAI_SYSTEM)
    return std::unexpected(std::error_code(pending->system_error, std::system_category()));
  if (pending->status != 0) return std::unexpected(std::error_code(pending->status, lookup_category()));
  return std::move(pending->found);
}

}  // namespace torvane
