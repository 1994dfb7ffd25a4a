#pragma once
// The update notice: the pending-update slot, the per-run answer token, the
// card's script in the window "main", and the commands the card calls.
#include "pending/pending.hpp"
#include "updater/updater.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace shell {
class App;
}

namespace updates {

struct Requests;

using Offer = std::pair<updater::Release, updater::Package>;  // the release and its verified package

struct Notice {
  std::string token;  // 64 lower-case hex digits, made at every start
  std::mutex mutex;   // taken before the progress lock, never after it
  pending::Pending<Offer> pending;
  // The program's own clean-up once an installer has taken over, right
  // before the program ends.
  std::function<void()> before_exit;
};

// The card's script, with its two placeholders.
extern const std::string_view notice_script;

// A Notice with a fresh token; nothing when the system has no randomness.
std::shared_ptr<Notice> make_notice();

// Start-up step, before the windows exist: manages the Notice (a fatal
// error without randomness) and gives the window "main" the card's script
// with the token and the build's official release origin in place.
// `before_exit` stops what must not outlive the program (its agent).
void with_notice(shell::App& app, std::function<void()> before_exit);

// The script with its placeholders filled in.
std::string notice_source(std::string_view token, std::string_view official_origin);

// The answer to the card: the token checked, then the slot decided under
// its lock; an accepted offer goes to `install`, and comes back to the slot
// when that fails.
using Install = std::function<std::expected<void, std::string>(const Offer& offer)>;
std::expected<void, std::string> answer(Notice& notice, const Requests& requests, const std::string& version,
                                        bool accept, const std::string& token, const Install& install);

// Commands.
std::optional<std::string> pending_update(Notice& notice);
std::expected<void, std::string> answer_update(shell::App& app, Notice& notice, const Requests& requests,
                                               const std::string& version, bool install, const std::string& token);

inline constexpr std::string_view invalid_answer = "无效的更新确认";
inline constexpr std::string_view install_failed = "安装失败，请重试";

}  // namespace updates
