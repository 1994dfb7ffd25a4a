/*
 * Starts the updater's threads and carries out its checks. The timer and the listener queue
 * requests, and one worker takes them in turn and runs check, which reads the manifest, consults
 * the slot, downloads and verifies the package, and offers it for the user's answer. Progress is
 * shared through the record in Requests. Where both locks are needed, the notice's mutex is taken
 * before the progress mutex.
 */
#include "updates/updates.hpp"

#include "platform/data_folder.hpp"
#include "platform/log.hpp"
#include "platform/timing.hpp"
#include "shell/shell.hpp"
#include "updates/listen.hpp"

#include <cstdlib>
#include <thread>

namespace updates {
namespace {

using network::Stage;

constexpr std::string_view checking_failed = "版本查询失败，请检查网络和代理后重试";
constexpr std::string_view download_failed = "下载中断或超时，请检查网络和代理后重试";
constexpr std::string_view verify_failed = "安装包验签失败，已停止更新";
constexpr std::string_view ready_text = "已下载并通过验签，请在左下角确认";
constexpr std::string_view deferred_text = "已暂缓更新，可手动重新检查";

// The body is forwarded, not copied, because the worker's closure owns a Receiver and can only be
// moved.
template <class F>
std::thread spawn(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error&) {
    shell::fatal("failed to spawn thread");
  }
}

// The update timer's period. Test builds may shorten it, so that a test
// can see what the timer's checks do without waiting half an hour.
std::chrono::milliseconds check_interval() {
#ifdef TORVANE_TEST_BUILD
  // Text without a leading number parses as 0 and falls through to the normal period, which keeps
  // Timer::run from getting a period of zero.
  if (const char* text = std::getenv("TORVANE_TEST_CHECK_INTERVAL_MS"))
    if (const auto ms = std::strtoull(text, nullptr, 10); ms > 0) return std::chrono::milliseconds(ms);
#endif
  return timing::check_interval;
}

// The user's sentence for a check that failed in `stage`.
std::string_view failure_message(Stage stage) {
  return stage == Stage::verifying ? verify_failed : stage == Stage::download ? download_failed : checking_failed;
}

// The checks run here, on this thread, one after another: it shares no pool
// with anything else, so no number of other waits (proxy probes above all)
// can hold a check back.
void worker(shell::App& app, const Requests& requests, Notice& notice, const proxy::Proxy& proxy, Receiver receiver) {
  while (auto manual = receiver.receive()) {
    auto result = [&]() -> std::expected<void, std::string> {
      try {
        return check(app, requests, notice, proxy, *manual);
      } catch (const std::exception& e) {  // a package that finds no memory, above all
        return std::unexpected(e.what());
      }
    }();
    if (result) continue;
    platform::warn("updates", "Updater: ", result.error());
    // check leaves the stage at the point where it failed, so the message must be chosen before
    // the stage is overwritten.
    std::lock_guard lock(requests.progress->mutex);
    auto& p = requests.progress->progress;
    p.message = failure_message(p.stage);
    p.stage = Stage::failed;
  }
}

}  // namespace

// A waiting package wins over everything else. A retired slot takes no new download, not even for
// a manual check. Otherwise a refusal binds background checks only: after 1.4.0 was declined, a
// timer's check defers 1.4.0 and a manual one downloads it, while 1.5.0 is downloaded by either.
Decision decide(const pending::Pending<Offer>& slot, std::string_view version, bool manual) {
  const bool waiting = slot.current && slot.current->first == version;
  if (slot.retired) return waiting ? Decision::ready : Decision::deferred;
  if (waiting) return Decision::ready;
  if (manual) return Decision::download;
  if (slot.declined == version) return Decision::deferred;
  return Decision::download;
}

// The read timeout limits a silence between data, not the whole transfer, so a slow but steady
// download is not cut off by it.
void client_settings(updater::ClientSettings& settings) {
  settings.follow_redirects = false;
  settings.connect_timeout = timing::connect;
  settings.read_timeout = timing::no_data;
}

// The event carries no data; it only tells the page that something changed.
void refresh_notice(shell::App& app) {
  if (app.has_window("main")) app.eval("main", "window.dispatchEvent(new Event('torvane-update'))");
}

// The status is taken without following links, so a link never counts as the installer's note.
// Whatever bears the name is removed, so one failure is reported at one start only. A failed
// removal does not change the answer, which is settled before it.
bool take_install_failure(const std::filesystem::path& data_folder) {
  const auto note = data_folder / install_failure_note;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(note, ec);
  if (ec || !std::filesystem::exists(status)) return false;
  const bool written_by_the_installer = std::filesystem::is_regular_file(status) &&
                                        std::filesystem::file_size(note, ec) <= install_failure_note_limit && !ec;
  // Not followed: a link goes itself, a folder with what it holds.
  std::filesystem::remove_all(note, ec);
  return written_by_the_installer;
}

void start(shell::App& app, const proxy::Proxy& proxy, std::shared_ptr<Notice> notice) {
  auto [sender, receiver] = channel();
  auto folder = platform::data_folder();
  if (!folder) shell::fatal("app data");
  namespace us = torvane_update_source;
  auto path = *folder / "update-source.json";
  std::optional<us::Feed> feed;
  std::optional<std::string_view> error;
  us::Source source{us::Source::Disabled{}};
  if (auto loaded = us::Source::load(path); !loaded) {
    error = loaded.error();
  } else {
    source = *loaded;
    auto resolved = source.resolve(us::fenwold());
    if (!resolved)
      error = resolved.error();
    else
      feed = *resolved;
  }
  const auto period = check_interval();
  auto shared = std::make_shared<SharedProgress>();
  // The failures use the same period as the timer, shortened or not, so that a download that broke
  // off can be tried again by a later tick.
  shared->failures = Failures(period);
  Requests requests{sender, path, feed, source, std::move(shared)};
  // Managed before the feed is looked at, so the commands find their state even when updates are
  // disabled or the source cannot be read.
  app.manage(std::make_shared<Requests>(requests));
  // Taken before the feed is tested too, so the note does not linger while updates are off.
  const bool failed_install = take_install_failure(*folder);
  if (!feed) {
    if (error)
      requests.finish(Stage::unconfigured, *error);
    else
      requests.finish(Stage::disabled, "已禁用更新");
    return;  // the receiver goes with this scope: every later send fails
  }
  Requests first = requests;
  // The installer started this run because the update failed: the update
  // block says so until the user checks again (or the timer does).
  if (failed_install)
    requests.finish(Stage::failed, install_failed);
  else
    first.queue(false);
  // The timer also runs the checks that announcements hold, so the
  // listener and the timer share it; neither thread ever ends.
  auto clock = std::make_shared<Timer>(std::move(first), period);
  spawn([clock] { clock->run(); }).detach();
  // The detached threads outlive this function, so they own copies of what they use. The copies of
  // Requests point to the same progress record and channel. The worker holds app by reference, so
  // app must outlive it.
  spawn([copy = requests, proxy, running = std::string(app.version()), clock] {
    release_listener(copy, proxy, running, *clock);
  }).detach();
  spawn([&app, copy = requests, notice = std::move(notice), proxy, r = std::move(receiver)]() mutable {
    worker(app, copy, *notice, proxy, std::move(r));
  }).detach();
}

// Success means that this function has already set the final stage and message. An error leaves
// the stage where it was, and the worker derives the user's message from it: a failure before the
// download starts reads as a failed query.
std::expected<void, std::string> check(shell::App& app, const Requests& requests, Notice& notice,
                                       const proxy::Proxy& proxy, bool manual) {
  if (!requests.feed) return std::unexpected("no update source");
  const auto& feed = *requests.feed;

  updater::Preset preset{std::string(app.version()), {}, feed.pubkey, app.args()};
  updater::Builder builder(std::move(preset));
  auto manifest = torvane::parse_url(feed.manifest());
  if (!manifest) return std::unexpected("the manifest address is no URL");
  if (auto r = builder.endpoints({*manifest}); !r) return std::unexpected(r.error());
  builder.pubkey(feed.pubkey);
  builder.timeout(timing::manifest_request);
  builder.client(client_settings);
  if (proxy.enabled) {
    auto address = torvane::parse_url(proxy.address);
    if (!address) return std::unexpected("the proxy address is no URL");
    builder.proxy(*address);
  }
  auto updater = builder.build();
  if (!updater) return std::unexpected(updater.error());

  auto found = updater->check();
  if (!found) return std::unexpected(found.error());
  if (!*found) {
    requests.finish(Stage::current, "已是最新版本");
    return {};
  }
  auto release = std::move(**found);
  // Copied because the release is moved into the offer at the end, while the version is still
  // needed.
  const std::string version = release.version;
  {
    // Recorded before the decision, even if nothing is downloaded: Timer::found reads it to
    // recognise announcements of a version already found.
    std::lock_guard lock(requests.progress->mutex);
    requests.progress->progress.version = version;
  }

  {
    // The stage is set under the notice's lock so that it matches the slot. The lock is dropped
    // before the page is told, so a page that then asks for the pending update need not wait for
    // it.
    std::unique_lock lock(notice.mutex);
    switch (decide(notice.pending, version, manual)) {
      case Decision::ready:
        requests.finish(Stage::ready, ready_text);
        lock.unlock();
        refresh_notice(app);
        return {};
      case Decision::deferred:
        requests.finish(Stage::deferred, deferred_text);
        lock.unlock();
        refresh_notice(app);
        return {};
      case Decision::download:
        // Leaving this block releases the lock, so the slot stays usable by other threads during a
        // download that may take long.
        break;
    }
  }

  const std::string address = release.download_url.href();
  // The manifest does not get to choose where the package comes from: its address must equal the
  // one the feed derives for this version.
  if (address != feed.package(version)) return std::unexpected("unexpected update URL");
  std::chrono::steady_clock::time_point requested;
  {
    std::lock_guard lock(requests.progress->mutex);
    // The request's time is kept for the failure record below. With a period of 1800 s, a check
    // requested at 0 whose download breaks at 600 s may be repeated by the tick after 1800 s;
    // counted from the break, that tick would be too early.
    requested = requests.progress->requested;
    // The user's own check always fetches; the others leave a release that
    // failed as it stands.
    if (auto held = requests.progress->failures.holds_back(version, address, requested); held && !manual) {
      requests.progress->progress.stage = Stage::failed;
      requests.progress->progress.message = *held == Failures::Kind::verification ? verify_failed : download_failed;
      // Returned as success so that the worker neither logs it nor replaces the message.
      return {};
    }
  }
  release.download_timeout = timing::package_request;
  // Set before the transfer begins, so a connection that fails before the first byte already
  // counts as a download failure.
  requests.finish(Stage::download, "");
  auto bytes = updater->download(
      release,
      [&](std::size_t n, std::optional<std::uint64_t> total) {
        std::lock_guard lock(requests.progress->mutex);
        auto& p = requests.progress->progress;
        p.stage = Stage::download;
        // n is the size of the new piece, not a running sum, so it is added; total stays empty
        // while the length is unknown.
        p.received += n;
        p.total = total;
      },
      [&] { requests.finish(Stage::verifying, "正在验证签名"); });
  {
    // The stage tells the two kinds of failure apart, since the second callback sets verifying
    // once the transfer is over. This must happen before the error is returned, because the worker
    // then sets the stage to failed.
    std::lock_guard lock(requests.progress->mutex);
    auto& failures = requests.progress->failures;
    if (bytes)
      failures.fetched(version, address);
    else
      failures.failed(version, address,
                      requests.progress->progress.stage == Stage::verifying ? Failures::Kind::verification
                                                                            : Failures::Kind::download,
                      requested);
  }
  if (!bytes) return std::unexpected(bytes.error());
  {
    // The offer and the ready stage are set under one lock, so nobody who holds it sees one
    // without the other.
    std::lock_guard lock(notice.mutex);
    notice.pending.offer(version, Offer{std::move(release), std::move(*bytes)});
    requests.finish(Stage::ready, ready_text);
  }
  refresh_notice(app);
  return {};
}

// Returns without waiting for the check; its outcome appears in the record that update_progress
// reads.
std::string check_updates(const Requests& requests) {
  if (!requests.feed) return "当前未启用更新";
  requests.queue(true);
  return "正在检查更新";
}

network::Progress update_progress(const Requests& requests) { return requests.snapshot(); }

}  // namespace updates
