// The shell's life: assembly, application states, building the facilities,
// the event loop, and the one road out of it for exit and restart.
#include "shell/impl.hpp"

#include "platform/timing.hpp"
#include "platform/x_display.hpp"

#include <X11/Xlib.h>
#include <spawn.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

extern char** environ;

namespace shell {

bool is_local_url(std::string_view url) {
  return url.starts_with(local_origin) && url.size() > local_origin.size() && url[local_origin.size()] == '/';
}

[[noreturn]] void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  ::_exit(101);
}

namespace {

std::size_t worker_count() { return std::max<std::size_t>(2, std::thread::hardware_concurrency()); }

std::string own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace

App::App(app_config::Context context, std::vector<std::string> args) : impl_(std::make_unique<Impl>(worker_count())) {
  // The hotkey thread and the Shift check talk to X11 from their own threads.
  XInitThreads();
  impl_->self = this;
  impl_->context = std::move(context);
  impl_->args = std::move(args);
  impl_->executable = own_executable();
  impl_->main_thread = std::this_thread::get_id();
}

App::~App() = default;

void App::single_instance(SecondInstanceHandler handler) {
  impl_->second_instance = std::move(handler);
  impl_->facilities.push_back(Impl::Facility::single_instance);
}

void App::deep_link() { impl_->facilities.push_back(Impl::Facility::deep_link); }

void App::init_script(std::string source) { impl_->init_scripts.push_back(std::move(source)); }
void App::invoke_handler(InvokeHandler handler) { impl_->invoke = std::move(handler); }
void App::setup(SetupHook hook) { impl_->setup = std::move(hook); }
void App::data_folder(std::filesystem::path folder) { impl_->data_folder = std::move(folder); }

app_config::WindowConfig* App::window_config(std::string_view label) {
  for (auto& w : impl_->context.config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

const app_config::Context& App::context() const { return impl_->context; }
const std::vector<std::string>& App::args() const { return impl_->args; }
const std::filesystem::path& App::data_folder() const { return impl_->data_folder; }
std::string_view App::version() const { return impl_->context.config.version; }

bool App::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(impl_->states_mutex);
  return impl_->states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> App::state_any(std::type_index type) const {
  std::lock_guard lock(impl_->states_mutex);
  auto it = impl_->states.find(type);
  return it == impl_->states.end() ? nullptr : it->second;
}

std::shared_ptr<void> App::required_any(std::type_index type) const {
  if (auto state = state_any(type)) return state;
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   &std::free);
  fatal("state not managed: " + std::string(status == 0 && name ? name.get() : type.name()));
}

std::expected<void, std::string> App::build() {
  auto& impl = *impl_;
  // One window class however the program was started (the launcher's
  // name, its own, a restart): the menu entry's StartupWMClass names it,
  // so docks match the windows to the entry and its icon.
  g_set_prgname("torvane-fenwold");
  impl.loop_alive = true;
  // A later start hands over before it needs a display: a link opened from
  // a terminal or a browser's helper may come without one.
  for (auto facility : impl.facilities) {
    if (facility != Impl::Facility::single_instance) continue;
    if (impl.data_folder.empty()) return std::unexpected("single instance: no data folder");
    Handover self{impl.args, std::filesystem::current_path().string()};
    auto role = SingleInstance::acquire(SingleInstance::folder_of(impl.data_folder), self, impl.instance);
    if (!role) return std::unexpected("single instance: " + role.error());
    if (*role == SingleInstance::Role::handed_over) {
      std::fflush(stdout);
      ::_exit(0);
    }
    impl.watch_instance_socket();
  }
  // X11 first, Wayland as the fallback: through the X display a second
  // start can bring the window back and remapped keys reach the window,
  // which a native Wayland window allows neither. The user's GDK_BACKEND
  // still decides, but the toolkit's own connection to an X display that
  // never answers would wait for ever: such a display counts as none.
  const char* backend = g_getenv("GDK_BACKEND");
  const bool may_use_x = !backend || std::string_view(backend).find("x11") != std::string_view::npos ||
                         std::string_view(backend).find('*') != std::string_view::npos;
  const bool x_answers = may_use_x && platform::x_display_answers(timing::x_display_answer);
  if (!backend)
    gdk_set_allowed_backends(x_answers ? "x11,wayland" : "wayland");
  else if (may_use_x && !x_answers)
    gdk_set_allowed_backends("wayland");
  if (!gtk_init_check(nullptr, nullptr)) {
    // A start that finds this one's socket now would hand over to nobody.
    impl.instance.release();
    return std::unexpected("cannot open the display");
  }
  gdk_set_program_class("torvane-fenwold");
  for (auto facility : impl.facilities) {
    if (facility != Impl::Facility::deep_link) continue;
    if (auto ok = impl.start_deep_links(); !ok) return ok;
  }
  impl.set_window_icon();
  return {};
}

void App::run(RunEventHandler handler) {
  auto& impl = *impl_;
  impl.run_events = std::move(handler);
  for (const auto& w : impl.context.config.windows) {
    WindowOptions options;
    options.label = w.label;
    options.url = w.url;
    options.title = w.title;
    options.width = w.width;
    options.height = w.height;
    options.min_width = w.min_width;
    options.min_height = w.min_height;
    options.proxy_url = w.proxy_url;
    options.browser_args = w.additional_browser_args;
    options.bridge_scripts = w.bridge_scripts;
    // The program's own page: a browser's menu entries would only lose its state.
    options.editing_menu = true;
    options.own_page = true;
    if (auto made = impl.create_window(std::move(options)); !made)
      fatal("failed to create window " + w.label + ": " + made.error());
  }
  if (impl.setup) {
    if (auto ok = impl.setup(*this); !ok) fatal("failed to set up the application: " + ok.error());
  }
#ifdef TORVANE_TEST_BUILD
  start_test_control(impl);
#endif
  impl.raise({RunEvent::Kind::ready, {}});
  if (!impl.ending) gtk_main();
  impl.finish();
}

void App::exit(int status) { impl_->end(status, false); }
void App::restart() { impl_->end(0, true); }

// Both roads leave the loop the same way; finish() then starts the new
// process for a restart.
void App::Impl::end(int status, bool restart) {
  self->post([this, status, restart] {
    if (ending) return;
    exit_status = status;
    restarting = restart;
    raise({RunEvent::Kind::exit_requested, {}});
    ending = true;
    gtk_main_quit();
  });
}

void App::release_instance() {
  // Not through the main thread: it may be waiting for a lock that the
  // caller holds. The socket has a thread of its own, and nothing else
  // touches it before the program ends.
  impl_->instance.release();
}

void App::Impl::raise(const RunEvent& event) {
  if (run_events) run_events(*self, event);
}

// A page's storage is written by the web view's network process, to which
// the page's web process sends each write on its own road: the end of the
// sessions below can overtake a write the page made just before the user
// closed it. A question about that storage is answered only after the
// writes that reached the store before it, so one answer from each store
// means they are in.
void App::Impl::settle_storage() {
  struct Wait {
    std::size_t unanswered = 0;
    GMainLoop* loop = nullptr;  // while waiting
    guint bound = 0;            // while its time is not up
  };
  auto wait = std::make_shared<Wait>();
  for (auto& [proxy, web] : contexts) {
    ++wait->unanswered;
    webkit_website_data_manager_fetch(
        webkit_web_context_get_website_data_manager(web.context.get()), WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto wait = take<std::shared_ptr<Wait>>(data);
          GList* found = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
          g_list_free_full(found, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
          if (--(*wait)->unanswered == 0 && (*wait)->loop) g_main_loop_quit((*wait)->loop);
        },
        give(std::make_unique<std::shared_ptr<Wait>>(wait)));
  }
  if (wait->unanswered == 0) return;
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
  wait->loop = loop.get();
  wait->bound = g_timeout_add(
      static_cast<guint>(timing::storage_settle.count()),
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        wait->bound = 0;
        g_main_loop_quit(wait->loop);
        return G_SOURCE_REMOVE;
      },
      wait.get());
  g_main_loop_run(loop.get());
  if (wait->bound != 0) g_source_remove(wait->bound);
  // An answer after the bound finds no loop to end.
  wait->loop = nullptr;
}

void App::Impl::finish() {
  loop_alive = false;
  raise({RunEvent::Kind::exit, {}});
  settle_storage();
  destroy_all_windows();
  // Let the web processes hear that their views are gone, so what a page
  // stored reaches the disk before the process ends.
  contexts.clear();
  auto until = g_get_monotonic_time() + 300 * 1000;
  while (g_get_monotonic_time() < until && g_main_context_iteration(nullptr, FALSE)) {
  }
  instance.release();
  if (restarting && !executable.empty()) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
      std::fprintf(stderr, "restart failed: cannot start %s\n", executable.c_str());
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(exit_status);
}

WindowState* App::Impl::find(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

}  // namespace shell
