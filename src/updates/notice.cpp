/*
 * Carries a downloaded update from the waiting slot to the installer. At start-up a random token
 * is made and written into the script of the window "main"; an answer must bring that token back
 * before the slot is touched. An accepted offer is taken out of the slot and installed, and a
 * failed install puts it back. The notice's mutex guards the slot, and the progress record is
 * updated while it is held.
 */
#include "updates/notice.hpp"

#include "platform/log.hpp"
#include "shell/shell.hpp"
#include "updates/requests.hpp"
#include "updates/updates.hpp"

#include <torvane/hex.hpp>
#include <torvane/json_text.hpp>

#include <sys/random.h>

#include <cerrno>

namespace updates {
namespace {

constexpr std::string_view token_placeholder = "__NOTICE_SECRET__";
constexpr std::string_view origin_placeholder = "__OFFICIAL_ORIGIN__";

// The search resumes behind the inserted text, so a replacement that itself contains the
// placeholder is not expanded again and the loop ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Lengths first; then every byte, whatever the first difference.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}

}  // namespace

std::shared_ptr<Notice> make_notice() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may be interrupted by a signal or deliver fewer bytes than asked, so each round asks
  // only for the rest: after 20 bytes, the next call fills the remaining 12.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    got += static_cast<std::size_t>(n);
  }
  auto notice = std::make_shared<Notice>();
  notice->token = torvane::lower_hex(bytes);
  return notice;
}

std::string notice_source(std::string_view token, std::string_view official_origin) {
  std::string source(notice_script);
  replace_all(source, token_placeholder, token);
  // The origin goes in as a JSON string with its quotes, the token as bare hex digits. An origin
  // that cannot be encoded becomes an empty literal.
  replace_all(source, origin_placeholder, torvane::json_string(official_origin).value_or("\"\""));
  return source;
}

void with_notice(shell::App& app, std::function<void()> before_exit) {
  auto notice = make_notice();
  if (!notice) shell::fatal("OS randomness unavailable");
  notice->before_exit = std::move(before_exit);
  // Only the window "main" gets the card, so a space server's page never
  // holds the token; and the card lives in the bridge's world, so not even
  // the program's own page sees it.
  auto* main = app.window_config("main");
  if (!main) shell::fatal("update notice: no window \"main\"");
  // The token must be read here, since the next statement moves the Notice away.
  main->bridge_scripts.push_back(notice_source(notice->token, app.context().config.build.official_origin));
  app.manage(std::move(notice));
}

std::optional<std::string> pending_update(Notice& notice) {
  std::lock_guard lock(notice.mutex);
  if (!notice.pending.current) return std::nullopt;
  return notice.pending.current->first;
}

// The mutex stays locked through the install, so no other check, answer or source change can alter
// the slot while the offer is out of it.
std::expected<void, std::string> answer(Notice& notice, const Requests& requests, const std::string& version,
                                        bool accept, const std::string& token, const Install& install) {
  if (!same_token(token, notice.token)) return std::unexpected(std::string(invalid_answer));
  std::lock_guard lock(notice.mutex);
  auto decided = notice.pending.decide(version, accept);
  if (!decided) return std::unexpected(std::string(decided.error()));
  // An empty result without an error means the offer was declined, so only the stage changes.
  if (!*decided) {
    requests.finish(network::Stage::deferred, "已暂缓更新，可手动重新检查");
    return {};
  }
  auto offer = std::move(**decided);
  auto installed = install(offer);
  if (installed) return {};
  platform::warn("updates", "Install: ", installed.error());
  // The installer got the offer by const reference, so it is still whole and the user can accept
  // it again without another download.
  notice.pending.offer(version, std::move(offer));
  requests.finish(network::Stage::failed, install_failed);
  return std::unexpected("安装失败");
}

std::expected<void, std::string> answer_update(shell::App& app, Notice& notice, const Requests& requests,
                                               const std::string& version, bool install, const std::string& token) {
  return answer(notice, requests, version, install, token, [&](const Offer& offer) -> std::expected<void, std::string> {
    if (!requests.feed) return std::unexpected("no update source");
    const auto& args = app.args();
    // The arguments are passed on without the program's own name: {prog, a, b} becomes {a, b}. The
    // test for an empty list keeps begin() + 1 from stepping past the end.
    updater::Preset preset{std::string(app.version()),
                           {requests.feed->manifest()},
                           requests.feed->pubkey,
                           {args.empty() ? args.end() : args.begin() + 1, args.end()},
                           [&app] { app.release_instance(); },
                           // The agent's files stay where they are: it can
                           // run until the installer has begun.
                           [&app, &notice] {
                             // When the installer calls this, answer still holds the notice's
                             // mutex, so before_exit must not lock it.
                             if (notice.before_exit) notice.before_exit();
                             app.exit(0);
                           }};
    auto updater = updater::Builder(std::move(preset)).build();
    if (!updater) return std::unexpected(updater.error());
    return updater->install(offer.first, offer.second.bytes());
  });
}

}  // namespace updates
