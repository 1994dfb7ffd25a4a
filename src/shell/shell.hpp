#pragma once
// The web-view shell: windows by label on one GTK event loop, the local
// origin that serves the asset table, the bridge between pages and commands,
// application states, the async runtime, single instance, deep links,
// downloads, exit and restart. GTK and WebKit stay behind this interface.
#include <app_config/config.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace shell {

class App;

// The shell's local origin. It never changes: local storage is keyed on it.
inline constexpr std::string_view local_scheme = "torvane-app";
inline constexpr std::string_view local_origin = "torvane-app://localhost";

// The event that carries links of a later start to pages: a list of texts.
inline constexpr std::string_view deep_link_event = "deep-link://new-url";

// Whether a page address lies on the local origin.
bool is_local_url(std::string_view url);

// Answers one call of a page exactly once, from any thread. A Reply that is
// dropped unanswered answers with the shell failure "dropped".
class Reply {
 public:
  Reply() = default;
  // `deliver` receives the answer's envelope, once: {"ok":value},
  // {"error":"text"} or {"failure":{"kind":"...","message":"..."}}.
  explicit Reply(std::function<void(std::string envelope)> deliver);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  ~Reply();

  // Success: `json` is the JSON text of the value.
  void ok(std::string json);
  // A command body's failure: the page receives the text itself.
  void error(std::string text);
  // The shell's own failure (permission, not found, bad arguments, missing
  // state): the page receives a non-text value carrying `kind` and `message`.
  void failure(std::string kind, std::string message);

  // False once answered (or for a default-constructed Reply).
  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State;
  void send(std::string envelope);
  std::shared_ptr<State> state_;
};

// One permitted call of a command, as the invoke handler receives it.
struct Call {
  std::string command;
  std::string args;    // JSON object text
  std::string window;  // label of the calling window
  Reply reply;
};

struct RunEvent {
  enum class Kind { ready, window_destroyed, exit_requested, exit };
  Kind kind;
  std::string label;  // for window_destroyed
};

struct WindowOptions {
  std::string label;
  std::string url;  // absolute, or a path on the local origin ("index.html")
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  // "http://host:port" for this window's traffic.
  std::optional<std::string> proxy_url;
  // Only "--proxy-server=<url>" is understood; it sets the proxy.
  std::optional<std::string> browser_args;
  // Run at document start in the top frame of every page of the window,
  // after the shell's own scripts and the application-wide ones.
  std::vector<std::string> init_scripts;
  // Run at document start in the top frame, in the bridge's own script
  // world: they share the page's DOM but none of its script objects, and
  // reach the shell as window.webkit.messageHandlers.torvane, whose
  // postMessage(JSON text {cmd, args}) resolves with the answer's envelope
  // (see Reply). The page sees none of their calls.
  std::vector<std::string> bridge_scripts;
  // The context menu offers only cut, copy, paste and select-all, where
  // they fit; otherwise it offers what a browser does.
  bool editing_menu = false;
  // Called for every navigation of the window (top level and frames);
  // false refuses it. New windows are always refused.
  std::function<bool(std::string_view url)> navigation_filter;
  // The window shows the program's own page and never anything else: every
  // navigation off the local origin is refused (a dropped file or address,
  // a script), except a link the user clicks, which is saved as a download.
  // When its page process ends, the page is loaded again.
  bool own_page = false;
};

// The window whose page made a call.
struct Window {
  App* app = nullptr;
  std::string label;
  // The committed address of the window's page.
  std::expected<std::string, std::string> url() const;
};

// Why a call on a window was not carried out.
enum class WindowFault {
  no_window,   // no window has that label
  loop_ended,  // the event loop has ended: no window call is carried out any more
};
template <class T = void>
using WindowResult = std::expected<T, WindowFault>;

using InvokeHandler = std::function<bool(App&, Call&)>;
using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;
using SecondInstanceHandler = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;
using EvalResult = std::expected<std::string, std::string>;  // JSON text, or the error message

// Ends the program at once with status 101 after writing `message` to stderr.
[[noreturn]] void fatal(std::string_view message);

class App {
 public:
  // Must be made on the main thread, before any other thread uses X11.
  App(app_config::Context context, std::vector<std::string> args);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- assembly, on the main thread before build() ---
  void single_instance(SecondInstanceHandler handler);
  void deep_link();
  void init_script(std::string source);  // every page of every window
  void invoke_handler(InvokeHandler handler);
  void setup(SetupHook hook);
  // Local data folder: website data lives below it.
  void data_folder(std::filesystem::path folder);
  // A window of the configuration, to adjust before build(); null if none.
  app_config::WindowConfig* window_config(std::string_view label);

  // Initialises the facilities in the order they were added. A second start
  // hands its arguments to the running instance and ends here with status 0.
  std::expected<void, std::string> build();
  // Creates the configured windows, calls the setup hook and runs the event
  // loop until exit or restart; never returns.
  [[noreturn]] void run(RunEventHandler handler);

  // --- application states: one value per type, from any thread ---
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(typeid(T)));
  }
  // A state the program manages before it runs: without it the program is
  // broken, and it ends here (as fatal() does) naming the type.
  template <class T>
  std::shared_ptr<T> require() const {
    return std::static_pointer_cast<T>(required_any(typeid(T)));
  }

  // --- threads ---
  bool on_main_thread() const;
  // Runs `work` on the main thread later; false once the loop has ended.
  bool post(std::function<void()> work);
  // Runs `work` on the main thread and waits for it (directly when already
  // there); false (or nullopt) once the loop has ended.
  bool run_on_main(std::function<void()> work);
  template <class F>
  auto on_main(F&& work) -> std::optional<decltype(work())>;
  // The async runtime: a worker pool for command tasks, and a larger pool
  // for work that blocks.
  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

  // --- windows, from any thread ---
  std::expected<void, std::string> create_window(WindowOptions options);
  bool has_window(std::string_view label);
  std::vector<std::string> window_labels();
  // Destroys the window later, if it is there then; fails only when the
  // request cannot be delivered.
  WindowResult<> close_window(std::string_view label);
  WindowResult<> unminimize(std::string_view label);
  WindowResult<> focus(std::string_view label);
  // The committed address of the window's page ("" before the first).
  WindowResult<std::string> window_url(std::string_view label);
  // Evaluates `script` in the page's world of the window's top frame; `done`
  // (optional) gets the JSON value or the error, on the main thread.
  void eval(std::string_view label, std::string script, std::function<void(EvalResult)> done = {});
  // Delivers an event to every window whose page listens for it.
  void emit(std::string_view event, std::string payload_json);
  // The deep-link facility's part of a later start: picks the links of the
  // configured schemes out of `args` and delivers them as one new-link
  // event. False when the facility was not added.
  bool deliver_links(const std::vector<std::string>& args);

  // A modal Yes/No box whose default is No; blocks the calling thread until
  // answered (runs it on the main thread).
  bool ask_yes_no(std::string_view title, std::string_view text);

  // --- life ---
  void exit(int status);
  void restart();
  // Lets a program that takes over from this one start as the first
  // instance: releases the single-instance socket now (exit does it anyway).
  // From any thread, at most once, when the program is about to end.
  void release_instance();

  const app_config::Context& context() const;
  const std::vector<std::string>& args() const;
  const std::filesystem::path& data_folder() const;
  std::string_view version() const;

  struct Impl;

 private:
  bool manage_any(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_any(std::type_index type) const;
  std::shared_ptr<void> required_any(std::type_index type) const;

  std::unique_ptr<Impl> impl_;
};

template <class F>
auto App::on_main(F&& work) -> std::optional<decltype(work())> {
  using R = decltype(work());
  std::optional<R> result;
  if (!run_on_main([&] { result.emplace(work()); })) return std::nullopt;
  return result;
}

}  // namespace shell
