/*
 * Runs the hotkey service on its own detached thread and gives other threads a shared state to
 * talk to it. At start the thread loads the rule file, grabs the source chords of enabled rules
 * and only then publishes the state. After that it waits for either a hotkey press, which it
 * answers by typing the target chord, or a wake-up, which tells it to take a pending change. A
 * change is confirmed by the user, switched and written to disk before the settings that others
 * read are replaced.
 */
#include "shortcuts/shortcuts.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "platform/data_folder.hpp"
#include "platform/log.hpp"
#include "platform/x11_keys.hpp"
#include "torvane/settings_file.hpp"

namespace shortcuts {

using shortcut_rules::Chord;
using shortcut_rules::EnabledMap;
using shortcut_rules::Rule;

namespace {

constexpr auto release_limit = std::chrono::seconds(3);
constexpr auto release_poll = std::chrono::milliseconds(10);

const char* const text_unreadable = "无法读取快捷键配置";
const char* const text_malformed = "快捷键配置格式错误";
const char* const text_taken = " 已被占用或被系统保留，请更换原快捷键";
const char* const text_no_display = "无法连接 X 显示，按键重映射不可用";
const char* const text_not_sent = "快捷键未能发送，请检查当前窗口权限";
const char* const text_not_saved = "无法保存本机快捷键配置";
const char* const text_busy = "已有待确认的设置";
const char* const text_unreachable = "无法连接快捷键服务，请重启客户端";
const char* const text_gone = "快捷键服务已退出";
const char* const text_cancelled = "已取消，原配置保持不变";
const char* const confirm_title = "Torvane · 按键重映射";

// Builds the name from key codes in typing order, for example Ctrl+Alt+A, so messages match the
// texts that the parser accepts.
std::string chord_name(const Chord& chord) {
  std::string name;
  for (auto vk : chord.keys()) {
    if (!name.empty()) name += '+';
    name += key_name(vk);
  }
  return name;
}

// Lists only enabled rules. When there are none, a closing line says that everything is switched
// off, so the box never shows an empty list.
std::string confirmation_text(const std::vector<Rule>& rules) {
  std::string text = "保存本机快捷键配置？\n以下映射在 Torvane 运行时全局生效。\n";
  bool any = false;
  for (const auto& rule : rules) {
    if (!rule.enabled) continue;
    text += "\n" + rule.from + " → " + rule.to;
    any = true;
  }
  if (!any) text += "\n全部停用";
  return text;
}

// Everything that belongs to the hotkey thread alone.
class Service {
 public:
  Service(std::shared_ptr<Shortcuts> state, platform::Hotkeys hotkeys, std::filesystem::path file, Confirm confirm)
      : state_(std::move(state)), hotkeys_(std::move(hotkeys)), file_(std::move(file)), confirm_(std::move(confirm)) {}

  ~Service() {
    for (const auto& [source, target] : active_) (void)register_hotkey(source, false);
  }

  // Reads the file and takes the hotkeys of its enabled rules. The file is
  // never written here, whatever was wrong with it.
  void load() {
    // Each fault in the file falls back to the built-in list with a message. Messages are
    // collected rather than overwritten, because several chords may fail to register on top of
    // that.
    std::vector<std::string> errors;
    std::vector<Rule> rules;
    auto content = torvane::read_file(file_);
    // No file yet is the normal first start, so the defaults apply without an error.
    if (!content && content.error() == ENOENT) {
      rules = shortcut_rules::defaults();
    } else if (!content && content.error() == EFBIG) {
      // Far beyond any rule list the program writes: damaged, not unreadable.
      errors.push_back(text_malformed);
      rules = shortcut_rules::defaults();
    } else if (!content) {
      errors.push_back(text_unreadable);
      rules = shortcut_rules::defaults();
    } else if (auto read = shortcut_rules::read_rules(*content); !read) {
      errors.push_back(text_malformed);
      rules = shortcut_rules::defaults();
    } else if (auto checked = shortcut_rules::validate(*read); !checked) {
      errors.push_back(checked.error());
      rules = shortcut_rules::defaults();
    } else {
      rules = std::move(*read);
    }
    bool display_missing = false;
    for (auto& rule : rules) {
      if (!rule.enabled) continue;
      auto source = Chord::parse(rule.from);
      auto target = Chord::parse(rule.to);
      if (!source || !target) continue;  // cannot happen after the check
      if (!hotkeys_.connected()) {
        // Without a display no chord can be taken; blaming each chord
        // would send the user after the wrong cause.
        rule.enabled = false;
        if (!std::exchange(display_missing, true)) errors.push_back(text_no_display);
        continue;
      }
      if (auto taken = register_hotkey(*source, true); !taken) {
        // The rule is switched off in the shown settings only; the file keeps it enabled, so the
        // next start tries the chord again.
        rule.enabled = false;
        errors.push_back(taken.error());
        continue;
      }
      // Entered only after the grab succeeded, which keeps the map equal to the set of grabbed
      // chords.
      active_.emplace(*source, *target);
    }
    std::string joined;
    for (const auto& error : errors) joined += (joined.empty() ? "" : "；") + error;
    std::lock_guard lock(state_->settings_mutex);
    state_->settings.rules = std::move(rules);
    state_->settings.error = std::move(joined);
  }

  [[noreturn]] void loop() {
    for (;;) {
      // Waits on the hotkeys and the wake-up descriptor together, so presses and changes are
      // handled one after the other on this thread and the active map needs no lock.
      auto event = hotkeys_.wait(state_->thread.fd());
      if (auto* pressed = std::get_if<platform::HotkeyPressed>(&event)) {
        on_hotkey(Chord{pressed->modifiers, pressed->vk});
#ifdef TORVANE_TEST_BUILD
        ++state_->presses_handled;
#endif
      } else {
#ifdef TORVANE_TEST_BUILD
        ++state_->wakeups_taken;
#endif
        on_change();
      }
    }
  }

 private:
  // Switching off always reports success; only a refused grab gives an error, naming the chord.
  Result register_hotkey(Chord chord, bool on) {
    if (!on) {
      hotkeys_.ungrab(chord.modifiers, chord.key);
      return {};
    }
    if (hotkeys_.grab(chord.modifiers, chord.key)) return {};
    return std::unexpected(chord_name(chord) + text_taken);
  }

  // A box that cannot be shown or answered counts as No; it must not end
  // the thread that owns the hotkeys.
  bool ask(const std::string& text) {
    try {
      return confirm_(confirm_title, text);
    } catch (...) {
      return false;
    }
  }

  void on_hotkey(Chord source) {
    // A press whose chord is not in the active map is ignored.
    auto entry = active_.find(source);
    if (entry == active_.end()) return;
    const Chord target = entry->second;
    const auto pressed_at = std::chrono::steady_clock::now();
    // Remembered before the wait below, so that a change of focus during it can be noticed.
    const auto window = hotkeys_.active_window();

    // Typed while the user still holds keys, the target would mix with them.
    const std::uint16_t watched[] = {source.key,
                                     target.key,
                                     shortcut_rules::vk_control,
                                     shortcut_rules::vk_menu,
                                     shortcut_rules::vk_shift,
                                     shortcut_rules::vk_lwin,
                                     shortcut_rules::vk_rwin};
    for (;;) {
      bool down = false;
      for (auto vk : watched) {
        if (hotkeys_.key_down(vk)) {
          down = true;
          break;
        }
      }
      if (!down) break;
      // After three seconds with a key still held the press is given up, without typing anything
      // and without an error.
      if (std::chrono::steady_clock::now() - pressed_at > release_limit) return;
      std::this_thread::sleep_for(release_poll);
    }
    // The chord belongs to the window in which the source was pressed.
    if (hotkeys_.active_window() != window) return;

    const auto keys = target.keys();
    std::vector<platform::KeyStroke> strokes;
    for (auto vk : keys) strokes.push_back({vk, false});
    // Releases mirror the presses. Win+Shift+S gives six strokes: Win, Shift, S down, then S,
    // Shift, Win up.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) strokes.push_back({*it, true});
    const std::size_t sent = hotkeys_.send(strokes);
    if (sent == strokes.size()) return;
    if (sent > 0) {
      // No key may stay down: the releases not yet sent go once more, one
      // by one, so a key that cannot be typed does not hold back the rest.
      const std::size_t from = std::max(sent, keys.size());
      // The first keys.size() strokes are presses and are not repeated. With three keys, 2 sent
      // strokes start this at index 3 and send all three releases; 4 sent strokes leave the two
      // from index 4.
      for (const auto& stroke : std::span(strokes).subspan(from)) (void)hotkeys_.send(std::span(&stroke, 1));
    }
    std::lock_guard lock(state_->settings_mutex);
    // The message stays until a later failure replaces it or a successful save clears it.
    state_->settings.error = text_not_sent;
  }

  void on_change() {
    std::unique_lock pending(state_->pending_mutex);
    // A wake-up may find the slot empty, so it is no proof of a change.
    if (!state_->pending) return;
    Change change = std::move(*state_->pending);
    state_->pending.reset();
    // The mutex stays locked during this call although the slot is already empty. The failed
    // try_lock in save_shortcuts is what reports a save as busy while the box is open.
    Result result = apply(change.rules);
    // Answered only once the slot is free, so a save that follows the
    // answer at once is not refused as one still in flight.
    pending.unlock();
    change.reply.send(std::move(result));
  }

  // Runs with the pending slot held.
  Result apply(const std::vector<Rule>& rules) {
    // Checked already when the save was requested; here the check is repeated for the map it
    // returns, which the switch needs.
    auto next = shortcut_rules::validate(rules);
    if (!next) return std::unexpected(next.error());
    // A list with enabled rules cannot be put in force without a display,
    // so the user is not asked to confirm it.
    if (!hotkeys_.connected() && !next->empty()) return std::unexpected(text_no_display);
    // The settings mutex is not held while the box is open, so read_shortcuts goes on answering
    // with the rules in force.
    const bool yes = ask(confirmation_text(rules));
    // No hotkey is handled while the box is open, also not afterwards.
    hotkeys_.drop_pending();
    if (!yes) return std::unexpected(text_cancelled);
    // Writing the file is handed over as the middle step: new chords are grabbed before it and old
    // ones released after it. A chord taken by another program therefore leaves the file
    // untouched.
    auto switched = shortcut_rules::transition(
        active_, *next, [this](Chord chord, bool on) { return register_hotkey(chord, on); },
        [&] { return persist(file_, rules); });
    if (!switched) return switched;
    // Replaced only after the switch succeeded; on the failure path above, the old map still
    // describes the grabbed chords.
    active_ = std::move(*next);
    std::lock_guard lock(state_->settings_mutex);
    state_->settings.rules = rules;
    state_->settings.error.clear();
    return {};
  }

  std::shared_ptr<Shortcuts> state_;
  platform::Hotkeys hotkeys_;
  std::filesystem::path file_;
  Confirm confirm_;
  EnabledMap active_;  // its sources are exactly the grabbed chords
};

// Body of the thread. The service lives on this stack and its loop does not return, so the state
// must be handed over before the loop starts; start waits for that.
void run(std::filesystem::path file, Confirm confirm, platform::Wakeup wakeup,
         std::promise<std::shared_ptr<Shortcuts>> ready) {
  pthread_setname_np(pthread_self(), "shortcuts");
  auto state = std::make_shared<Shortcuts>(std::move(wakeup));
  state->settings.wayland = platform::wayland_session();  // not yet shared
  Service service(state, platform::Hotkeys::open(), std::move(file), std::move(confirm));
  service.load();
  ready.set_value(state);
  service.loop();
}

}  // namespace

Reply::~Reply() {
  // The sink is still set only if no answer was given, since both send and release leave it empty.
  if (sink_) sink_(std::unexpected(text_gone));
}

void Reply::send(Result result) {
  // Taking the sink out first makes the answer a single one: a second send does nothing, and the
  // destructor finds no sink.
  if (auto sink = release()) sink(std::move(result));
}

std::string to_json(const Settings& settings) {
  // The error goes through the JSON library for escaping, with invalid UTF-8 replaced instead of
  // throwing.
  return R"({"rules":)" + shortcut_rules::write_rules(settings.rules) + R"(,"error":)" +
         nlohmann::json(settings.error).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         (settings.wayland ? R"(,"wayland":true})" : "}");
}

std::string key_name(std::uint16_t vk) {
  switch (vk) {
    case shortcut_rules::vk_shift:
      return "Shift";
    case shortcut_rules::vk_control:
      return "Ctrl";
    case shortcut_rules::vk_menu:
      return "Alt";
    case shortcut_rules::vk_lwin:
      return "Win";
    default:
      break;
  }
  // The reverse of the parser's sum: 0x74 - 0x6F = 5 gives F5.
  if (vk >= 0x70 && vk <= 0x7B) return "F" + std::to_string(vk - 0x6F);
  // For letters and digits the virtual key equals the ASCII code, so 0x41 becomes A.
  return std::string(1, static_cast<char>(vk & 0xFF));
}

Result persist(const std::filesystem::path& file, const std::vector<Rule>& rules) {
  auto temporary = file;
  // The process id keeps two running programs from writing the same temporary file: shortcuts.json
  // with id 1234 uses shortcuts.1234.tmp in the same folder.
  temporary.replace_extension(std::to_string(getpid()) + ".tmp");
  auto replaced = torvane::replace_file(file, shortcut_rules::write_rules(rules), temporary);
  if (!replaced) return std::unexpected(text_not_saved);
  // The new file is already in place at this point, so a failed flush is logged and the save still
  // counts as done.
  if (replaced->unsynced)
    platform::warn("shortcuts",
                   "Shortcuts saved, their folder not flushed: ", std::generic_category().message(replaced->unsynced));
  return {};
}

std::expected<std::shared_ptr<Shortcuts>, std::string> start(Confirm confirm) {
  auto folder = platform::data_folder();
  if (!folder) return std::unexpected(folder.error());
  return start(*folder / "shortcuts.json", std::move(confirm));
}

std::expected<std::shared_ptr<Shortcuts>, std::string> start(std::filesystem::path file, Confirm confirm) {
  auto wakeup = platform::Wakeup::create();
  if (!wakeup)
    return std::unexpected("cannot create the hotkey thread's wake-up: " +
                           std::system_category().message(wakeup.error()));
  std::promise<std::shared_ptr<Shortcuts>> ready;
  // The future must be taken before the promise is moved into the thread.
  auto published = ready.get_future();
  try {
    std::thread(run, std::move(file), std::move(confirm), std::move(*wakeup), std::move(ready)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("cannot start the hotkey thread: ") + error.what());
  }
  try {
    // Blocks until the thread has loaded its rules and published the state.
    return published.get();
  } catch (const std::future_error&) {
    return std::unexpected("the hotkey thread ended before it was ready");
  }
}

Settings read_shortcuts(Shortcuts& state) {
  // Returns a copy made under the lock, so the caller can use it while the hotkey thread replaces
  // the original.
  std::lock_guard lock(state.settings_mutex);
  return state.settings;
}

void save_shortcuts(Shortcuts& state, std::vector<Rule> rules, Reply::Sink done) {
  // A faulty list is answered on the calling thread, before the slot is touched and without asking
  // the user.
  if (auto checked = shortcut_rules::validate(rules); !checked) {
    done(std::unexpected(checked.error()));
    return;
  }
  // Tries the lock instead of waiting, because the hotkey thread holds it for as long as the
  // confirmation is open.
  std::unique_lock pending(state.pending_mutex, std::try_to_lock);
  if (!pending.owns_lock() || state.pending) {
    // Unlocked before the callback, so that a callback which saves again does not meet a mutex its
    // own thread holds.
    if (pending.owns_lock()) pending.unlock();
    done(std::unexpected(text_busy));
    return;
  }
  state.pending.emplace(Change{std::move(rules), Reply(std::move(done))});
  // Signalled with the lock still held: the hotkey thread may wake at once, but gets the change
  // only when this function has let go.
  if (!state.thread.signal()) {
    // The sink is taken out before the reset; otherwise the destructor of the reply would answer
    // that the service has gone, under the lock and with the wrong text.
    auto sink = state.pending->reply.release();
    state.pending.reset();
    pending.unlock();
    sink(std::unexpected(text_unreachable));
  }
}

}  // namespace shortcuts
