#include "shell/impl.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>

extern char** environ;

namespace shell {

// ---------------------------------------------------------------------------
// JSON texts of answers

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string envelope_ok(std::string_view json) { return "{\"ok\":" + std::string(json) + "}"; }
std::string envelope_error(std::string_view text) { return "{\"error\":" + json_quote(text) + "}"; }
std::string envelope_failure(std::string_view kind, std::string_view message) {
  return "{\"failure\":{\"kind\":" + json_quote(kind) + ",\"message\":" + json_quote(message) + "}}";
}

bool is_local_url(std::string_view url) {
  return url.starts_with(local_origin) && url.size() > local_origin.size() &&
         url[local_origin.size()] == '/';
}

[[noreturn]] void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  ::_exit(101);
}

// ---------------------------------------------------------------------------
// Reply

struct Reply::State {
  std::function<void(std::string)> deliver;
  bool answered = false;
  ~State() {
    if (!answered && deliver) deliver(envelope_failure("dropped", "the command ended without an answer"));
  }
};

Reply::Reply(std::function<void(std::string envelope)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

Reply::~Reply() = default;

void Reply::send(std::string envelope) {
  if (!state_) return;
  auto state = std::move(state_);
  state->answered = true;
  if (state->deliver) state->deliver(std::move(envelope));
}

void Reply::ok(std::string json) { send(envelope_ok(json)); }
void Reply::error(std::string text) { send(envelope_error(text)); }
void Reply::failure(std::string kind, std::string message) { send(envelope_failure(kind, message)); }

std::expected<std::string, std::string> Window::url() const {
  if (!app) return std::unexpected("no window");
  return app->window_url(label);
}

// ---------------------------------------------------------------------------
// App

namespace {

std::size_t worker_count() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

std::string own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace

App::App(app_config::Context context, std::vector<std::string> args)
    : impl_(std::make_unique<Impl>(worker_count())) {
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

bool App::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

bool App::post(std::function<void()> work) {
  if (!impl_->loop_alive) return false;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      give(std::make_unique<std::function<void()>>(std::move(work))), drop<std::function<void()>>);
  return true;
}

bool App::run_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return true;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  if (!post([&] {
        work();
        done.set_value();
      }))
    return false;
  finished.wait();
  return true;
}

void App::spawn(std::function<void()> task) { impl_->workers.spawn(std::move(task)); }
void App::spawn_blocking(std::function<void()> task) { impl_->blocking.spawn(std::move(task)); }

std::expected<void, std::string> App::build() {
  auto& impl = *impl_;
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  impl.loop_alive = true;
  for (auto facility : impl.facilities) {
    switch (facility) {
      case Impl::Facility::single_instance: {
        Handover self{impl.args, std::filesystem::current_path().string()};
        auto role = SingleInstance::acquire(
            SingleInstance::default_folder(impl.context.config.identifier), self, impl.instance);
        if (!role) return std::unexpected("single instance: " + role.error());
        if (*role == SingleInstance::Role::handed_over) {
          std::fflush(stdout);
          ::_exit(0);
        }
        impl.watch_instance_socket();
        break;
      }
      case Impl::Facility::deep_link: {
        const auto* plugin = impl.context.config.plugin("deep-link");
        if (!plugin) return std::unexpected("deep link: no configuration");
        // The configuration is a literal of the build: {"desktop":{"schemes":[...]}}.
        std::string_view json = plugin->json;
        auto at = json.find("\"schemes\":[");
        if (at == std::string_view::npos) return std::unexpected("deep link: no schemes");
        json.remove_prefix(at + 11);
        json = json.substr(0, json.find(']'));
        while (!json.empty()) {
          auto open = json.find('"');
          if (open == std::string_view::npos) break;
          auto close = json.find('"', open + 1);
          impl.deep_link_schemes.emplace_back(json.substr(open + 1, close - open - 1));
          json.remove_prefix(close + 1);
        }
        impl.deep_link_enabled = true;
        impl.start_links = impl.links_in(impl.args);
        break;
      }
    }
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

void App::exit(int status) {
  post([this, status] {
    auto& impl = *impl_;
    if (impl.ending) return;
    impl.exit_status = status;
    impl.raise({RunEvent::Kind::exit_requested, {}});
    impl.ending = true;
    gtk_main_quit();
  });
}

void App::restart() {
  post([this] {
    auto& impl = *impl_;
    if (impl.ending) return;
    impl.exit_status = 0;
    impl.restarting = true;
    impl.raise({RunEvent::Kind::exit_requested, {}});
    impl.ending = true;
    gtk_main_quit();
  });
}

void App::Impl::raise(const RunEvent& event) {
  if (run_events) run_events(*self, event);
}

void App::Impl::finish() {
  loop_alive = false;
  raise({RunEvent::Kind::exit, {}});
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

// ---------------------------------------------------------------------------
// Windows from any thread

std::expected<void, std::string> App::create_window(WindowOptions options) {
  auto result = on_main([&] { return impl_->create_window(std::move(options)); });
  if (!result) return std::unexpected("the event loop has ended");
  return *result;
}

bool App::has_window(std::string_view label) {
  return on_main([&] { return impl_->find(label) != nullptr; }).value_or(false);
}

std::vector<std::string> App::window_labels() {
  return on_main([&] {
           std::vector<std::string> labels;
           for (const auto& [label, w] : impl_->windows) labels.push_back(label);
           return labels;
         })
      .value_or(std::vector<std::string>{});
}

bool App::close_window(std::string_view label) {
  return post([this, label = std::string(label)] {
    if (auto* w = impl_->find(label)) gtk_widget_destroy(w->window);
  });
}

bool App::unminimize(std::string_view label) {
  return on_main([&] {
           auto* w = impl_->find(label);
           if (!w) return false;
           gtk_window_deiconify(GTK_WINDOW(w->window));
           return true;
         })
      .value_or(false);
}

bool App::focus(std::string_view label) {
  return on_main([&] {
           auto* w = impl_->find(label);
           if (!w) return false;
           auto* gdk = gtk_widget_get_window(w->window);
           // The window manager refuses focus requests that look older than
           // the user's last action; the server's own time is never older.
           guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
           gtk_window_present_with_time(GTK_WINDOW(w->window), time);
           return true;
         })
      .value_or(false);
}

std::expected<std::string, std::string> App::window_url(std::string_view label) {
  auto url = on_main([&]() -> std::optional<std::string> {
    auto* w = impl_->find(label);
    if (!w) return std::nullopt;
    return w->committed_url;
  });
  if (!url || !*url) return std::unexpected("no window " + std::string(label));
  if ((*url)->empty()) return std::unexpected("the window shows no page yet");
  return **url;
}

void App::eval(std::string_view label, std::string script, std::function<void(EvalResult)> done) {
  struct Pending {
    std::function<void(EvalResult)> done;
  };
  bool posted = post([this, label = std::string(label), script = std::move(script), done]() mutable {
    auto* w = impl_->find(label);
    if (!w) {
      if (done) done(std::unexpected("no window " + label));
      return;
    }
    webkit_web_view_evaluate_javascript(
        w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto pending = take<Pending>(data);
          GError* error = nullptr;
          GPtr<JSCValue> value(
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
          if (!pending->done) {
            if (error) g_error_free(error);
            return;
          }
          if (!value) {
            GErrorPtr owned(error);
            pending->done(std::unexpected(std::string(owned ? owned->message : "evaluation failed")));
            return;
          }
          GChars json(jsc_value_to_json(value.get(), 0));
          pending->done(std::string(json ? json.get() : "null"));
        },
        give(std::make_unique<Pending>(std::move(done))));
  });
  if (!posted && done) done(std::unexpected("the event loop has ended"));
}

void App::emit(std::string_view event, std::string payload_json) {
  post([this, event = std::string(event), payload = std::move(payload_json)] {
    for (auto& [label, w] : impl_->windows) impl_->deliver(*w, event, payload);
  });
}

bool App::ask_yes_no(std::string_view title, std::string_view text) {
  auto show = [this, title = std::string(title), text = std::string(text)]() -> GtkWidget* {
    auto* main = impl_->find("main");
    auto* dialog = gtk_message_dialog_new(main ? GTK_WINDOW(main->window) : nullptr,
                                          GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // Enter activates the focused button, so No gets the focus as well.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    if (auto* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO))
      gtk_widget_grab_focus(no);
    return dialog;
  };
  if (on_main_thread()) {
    auto* dialog = show();
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_YES;
  }
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  if (!post([show, answer] {
        auto* dialog = show();
        g_signal_connect_data(
            dialog, "response",
            G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
              (*static_cast<std::shared_ptr<std::promise<bool>>*>(data))
                  ->set_value(response == GTK_RESPONSE_YES);
              gtk_widget_destroy(GTK_WIDGET(d));
            }),
            give(std::make_unique<std::shared_ptr<std::promise<bool>>>(answer)),
            [](gpointer data, GClosure*) { drop<std::shared_ptr<std::promise<bool>>>(data); },
            GConnectFlags(0));
        gtk_window_present(GTK_WINDOW(dialog));
      }))
    return false;
  return future.get();
}

// ---------------------------------------------------------------------------
// Single instance and deep links

std::vector<std::string> App::Impl::links_in(const std::vector<std::string>& list) const {
  std::vector<std::string> links;
  for (const auto& arg : list) {
    if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) continue;
    auto colon = arg.find(':');
    if (colon == std::string::npos) continue;
    std::string scheme = arg.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(deep_link_schemes.begin(), deep_link_schemes.end(), scheme) != deep_link_schemes.end())
      links.push_back(arg);
  }
  return links;
}

bool App::deliver_links(const std::vector<std::string>& list) {
  if (!impl_->deep_link_enabled) return false;
  auto links = impl_->links_in(list);
  if (links.empty()) return true;
  std::string payload = "[";
  for (const auto& l : links) payload += (payload.size() > 1 ? "," : "") + json_quote(l);
  emit(deep_link_event, payload + "]");
  return true;
}

void App::Impl::handle_second_start(const Handover& handover) {
  if (second_instance) second_instance(*self, handover.args, handover.cwd);
}

void App::Impl::watch_instance_socket() {
  g_unix_fd_add(
      instance.fd(), G_IO_IN,
      [](int, GIOCondition, gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        if (impl->instance.fd() < 0) return G_SOURCE_REMOVE;
        // Reading the message may wait on the peer; it does so off the loop.
        int connection = ::accept4(impl->instance.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) return G_SOURCE_CONTINUE;
        impl->blocking.spawn([impl, connection] {
          auto handover = SingleInstance::read_handover(connection);
          if (!handover) {
            ::close(connection);
            return;
          }
          bool posted = impl->self->post([impl, connection, h = std::move(*handover)] {
            impl->handle_second_start(h);
            SingleInstance::acknowledge(connection);
          });
          if (!posted) ::close(connection);
        });
        return G_SOURCE_CONTINUE;
      },
      this);
}

}  // namespace shell
