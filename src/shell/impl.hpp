#pragma once
// The shell's inside: shared by its translation units, included by no one
// else.
#include "shell/gobject.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

#include <torvane/json_text.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <typeindex>
#include <unordered_map>

namespace shell {

struct WindowState {
  App::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view = nullptr;
  GPtr<WebKitUserContentManager> content;
  std::function<bool(std::string_view)> navigation_filter;
  bool own_page = false;
  // The address the window was opened with.
  std::string home_url;
  // When its page processes ended lately (monotonic µs), oldest first.
  std::deque<gint64> page_ends;
  // The address of the page that is shown: set when a load commits, so a
  // call that the old page sent before is still judged by the old page.
  std::string committed_url;
  // The bar over the page's foot that tells of downloads (hidden until then).
  GtkWidget* notice = nullptr;
  GtkWidget* notice_text = nullptr;
  // Event name to the handler ids that the current page listens with.
  std::map<std::string, std::set<long long>, std::less<>> listeners;
  // The context menu offers only the editing entries that fit.
  bool editing_menu = false;
#ifdef TORVANE_TEST_BUILD
  // Context menus asked for, and the actions the last one offered.
  int context_menus = 0;
  std::vector<std::string> offered;
  // Window moves the page has begun.
  int move_drags = 0;
  // Addresses the navigation filter turned away, oldest first.
  std::vector<std::string> refused;
#endif
};

struct WebContext {
  GPtr<WebKitWebContext> context;
};

struct App::Impl {
  App* self = nullptr;
  app_config::Context context;
  std::vector<std::string> args;
  std::filesystem::path data_folder;
  std::string executable;
  std::thread::id main_thread;

  // Facilities in the order they were added.
  enum class Facility { single_instance, deep_link };
  std::vector<Facility> facilities;
  SecondInstanceHandler second_instance;
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> start_links;
  bool deep_link_enabled = false;
  // Links of later starts that no page has heard yet (main thread only).
  static constexpr std::size_t max_unheard_links = 32;
  std::deque<std::string> unheard_links;

  std::vector<std::string> init_scripts;
  InvokeHandler invoke;
  SetupHook setup;
  RunEventHandler run_events;

  mutable std::mutex states_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  ThreadPool workers;
  ThreadPool blocking{64};
  SingleInstance instance;

  // True from build() until the event loop has ended.
  std::atomic<bool> loop_alive{false};
  // Main thread only from here on.
  bool ending = false;
  int exit_status = 0;
  bool restarting = false;
  std::map<std::string, std::unique_ptr<WindowState>, std::less<>> windows;
  std::map<std::string, WebContext, std::less<>> contexts;  // by proxy address ("" for none)
  // Final and partial paths of downloads under way, so two never pick one name.
  std::set<std::string> download_names;

  explicit Impl(std::size_t worker_threads) : workers(worker_threads) {}

  void raise(const RunEvent& event);
  WindowState* find(std::string_view label);
  // Exit and restart: leave the loop with `status`, then finish().
  void end(int status, bool restart);

  // window_calls.cpp: `work` on the window of that label, on the main thread.
  template <class T, class F>
  WindowResult<T> with_window(std::string_view label, F&& work);

  // window.cpp
  std::expected<void, std::string> create_window(WindowOptions options);
  WebKitWebContext* context_for(const std::string& proxy);
  void destroy_all_windows();
  void set_window_icon();

  // downloads.cpp
  void handle_downloads(WebKitWebContext* web_context);
  GtkWidget* notice_bar(WindowState& window);
  void notify(const std::string& label, GtkMessageType type, const std::string& text);

  // bridge.cpp
  void handle_call(WindowState& window, std::string_view message, Reply reply);
  void shell_operation(WindowState& window, const std::string& command, std::string_view args, Reply reply);
  void deliver(WindowState& window, std::string_view event, const std::string& payload_json);

  // deep_link.cpp
  std::expected<void, std::string> start_deep_links();
  std::vector<std::string> links_in(const std::vector<std::string>& args) const;
  void send_links(std::string payload_json);
  // A page of `window` has begun to listen for `event`.
  void listening(WindowState& window, std::string_view event);

  // second_start.cpp
  void handle_second_start(const Handover& handover);
  void watch_instance_socket();

  // Waits until what the pages stored has reached its store.
  void settle_storage();
  [[noreturn]] void finish();
};

// context_menu.cpp
void handle_context_menu(WindowState& window);
// load_failure.cpp: a page that cannot be loaded is replaced by one that
// says so and offers to try again.
void show_load_failures(WindowState& window);
// Shows the page of ours that says `address` could not be shown, and why,
// with a link to try again.
void show_load_failure(WindowState& window, std::string_view address, std::string_view reason);
// page_process.cpp: a window whose page process ends (a crash, the memory
// killer) does not stay frozen.
void revive_ended_pages(WindowState& window);
// page_size.cpp: turns the frame of `window` off or on, keeping the size of
// its page `view` through the desktop's answer.
void set_decorated_keeping_page(GtkWindow* window, GtkWidget* view, bool decorated);
// The user sizes or moves `window` now: nothing they do is undone.
void leave_size_to_user(GtkWindow* window);
// resize_edges.cpp: an undecorated `window` resizes from its edges, through
// bands laid over the page in `overlay`.
void resize_from_edges(GtkWidget* window, GtkOverlay* overlay);

// A JSON string literal of `text`; a byte that is no UTF-8 becomes U+FFFD.
inline std::string json_quote(std::string_view text) {
  std::string out;
  torvane::append_json_string(out, text);
  return out;
}
std::string envelope_ok(std::string_view json);
std::string envelope_error(std::string_view text);
std::string envelope_failure(std::string_view kind, std::string_view message);
// A JSON list of links.
std::string links_json(const std::vector<std::string>& links);

#ifdef TORVANE_TEST_BUILD
// Test builds only: a control socket (path in TORVANE_TEST_CONTROL) through
// which tests run script in a window and read the result.
void start_test_control(App::Impl& impl);
#endif

}  // namespace shell
