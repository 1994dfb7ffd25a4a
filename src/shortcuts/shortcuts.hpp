#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wakeup.hpp"
#include "shortcut_rules/shortcut_rules.hpp"

// The running side of the remapper: the thread "shortcuts" owns every global
// hotkey, re-types target chords, and confirms and applies new rule lists.
namespace shortcuts {

using Result = std::expected<void, std::string>;

// What the page sees: the rules in force (disabled ones too) and the last
// error, empty when there is none. In a Wayland session the page also
// learns that, since remapping then reaches X11 windows only.
struct Settings {
  std::vector<shortcut_rules::Rule> rules;
  std::string error;
  bool wayland = false;
};

// {"rules":[...],"error":"..."}, compact; "wayland":true follows in a
// Wayland session only.
std::string to_json(const Settings& settings);

// Carries the one answer to a waiting save. Dropped unanswered, it answers
// that the service has gone.
class Reply {
 public:
  using Sink = std::move_only_function<void(Result)>;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  ~Reply();

  void send(Result result);
  // Takes the sink back unanswered.
  Sink release() { return std::exchange(sink_, nullptr); }

 private:
  Sink sink_;
};

// A proposed rule list on its way to the hotkey thread.
struct Change {
  std::vector<shortcut_rules::Rule> rules;
  Reply reply;
};

// Application state, made by the hotkey thread. Lock order: pending before
// settings.
struct Shortcuts {
  explicit Shortcuts(platform::Wakeup wakeup) : thread(std::move(wakeup)) {}

  // Held by the hotkey thread for the whole handling of a change, the
  // confirmation included, so a second save cannot queue behind it.
  std::mutex pending_mutex;
  std::optional<Change> pending;

  std::mutex settings_mutex;
  Settings settings;

  // Wakes the hotkey thread to take the pending change.
  platform::Wakeup thread;

#ifdef TORVANE_TEST_BUILD
  // Test builds only: the presses the hotkey thread has finished with and
  // the wake-ups it has taken. It takes a wake-up only when no key event
  // that reached it is left, so once a wake-up given after a press is
  // counted, that press (and any further one its keys made) has been
  // handled and what it typed has been sent.
  std::atomic<std::size_t> presses_handled{0};
  std::atomic<std::size_t> wakeups_taken{0};
#endif
};

// Asks the user Yes or No in a modal box (title, text); blocks the calling
// thread until answered. True only for Yes.
using Confirm = std::function<bool(std::string_view title, std::string_view text)>;

// Starts the thread "shortcuts" for shortcuts.json in the local data folder
// and waits until it has loaded the file and taken the hotkeys of the
// enabled rules. The caller makes the state available to the commands.
std::expected<std::shared_ptr<Shortcuts>, std::string> start(Confirm confirm);
// The same for a given file.
std::expected<std::shared_ptr<Shortcuts>, std::string> start(std::filesystem::path file, Confirm confirm);

// Display name of a virtual key in messages: "Ctrl", "F5", "A", ...
std::string key_name(std::uint16_t vk);

// Writes the list through a temporary file beside `file`, so a failure
// leaves the old file as it was.
Result persist(const std::filesystem::path& file, const std::vector<shortcut_rules::Rule>& rules);

// Body of `read_shortcuts`.
Settings read_shortcuts(Shortcuts& state);

// Body of `save_shortcuts`: checks the list, hands it to the hotkey thread
// and returns at once; `done` is called exactly once, possibly from the
// hotkey thread after the user has answered the confirmation.
void save_shortcuts(Shortcuts& state, std::vector<shortcut_rules::Rule> rules, Reply::Sink done);

}  // namespace shortcuts
