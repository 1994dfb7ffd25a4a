// Test builds only: lets a test drive the real program through a Unix
// socket named by TORVANE_TEST_CONTROL. One JSON request per connection,
// one JSON answer line back.
#include "shell/impl.hpp"

#include <gdk/gdkx.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>

namespace shell {
namespace {

using nlohmann::json;

// Must run on the main thread, as handle() arranges through on_main. Until the window is realized
// there is no GdkWindow, so x, y and xid stay 0 and minimized is false.
json window_facts(WindowState& w) {
  auto* gtk = GTK_WINDOW(w.window);
  auto* gdk = gtk_widget_get_window(w.window);
  auto state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(gtk, &width, &height);
  // This is the corner of the window manager's frame, while the size above leaves that frame out,
  // so the two do not describe the same rectangle on a decorated window.
  if (gdk) gdk_window_get_root_origin(gdk, &x, &y);
  return {
      {"title", gtk_window_get_title(gtk) ? gtk_window_get_title(gtk) : ""},
      {"url", w.committed_url},
      {"width", width},
      {"height", height},
      {"x", x},
      {"y", y},
      {"decorated", static_cast<bool>(gtk_window_get_decorated(gtk))},
      {"maximized", static_cast<bool>(gtk_window_is_maximized(gtk))},
      {"minimized", (state & GDK_WINDOW_STATE_ICONIFIED) != 0},
      {"focused", static_cast<bool>(gtk_window_is_active(gtk))},
      {"xid", gdk && GDK_IS_X11_WINDOW(gdk) ? static_cast<unsigned long>(gdk_x11_window_get_xid(gdk)) : 0UL},
      {"notice", w.notice && gtk_widget_get_visible(w.notice) ? gtk_label_get_text(GTK_LABEL(w.notice_text)) : ""},
      {"context_menus", w.context_menus},
      {"offered", w.offered},
      {"move_drags", w.move_drags},
      {"refused", w.refused},
  };
}

// The popup menus on screen that belong to the window: the labels of their
// entries, as the user sees them.
json shown_menus(WindowState& w) {
  json menus = json::array();
  GList* toplevels = gtk_window_list_toplevels();
  // GTK puts each popup menu in a toplevel of its own, so menus are found among the toplevels and
  // not inside the window's widget tree.
  for (GList* l = toplevels; l; l = l->next) {
    auto* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    // The attach widget is the only tie between a menu and its window; a menu without one can't be
    // assigned and is left out.
    auto* attached = gtk_menu_get_attach_widget(GTK_MENU(child));
    if (!attached || gtk_widget_get_toplevel(attached) != w.window) continue;
    json labels = json::array();
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i; i = i->next) {
      // Separators and hidden entries are skipped: Copy, a separator and Paste give two labels.
      if (!GTK_IS_MENU_ITEM(i->data) || GTK_IS_SEPARATOR_MENU_ITEM(i->data) ||
          !gtk_widget_get_visible(GTK_WIDGET(i->data)))
        continue;
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
      labels.push_back(label ? label : "");
    }
    // The list cells are ours to free, the widgets in them are not; the same goes for the
    // toplevels below.
    g_list_free(items);
    menus.push_back(labels);
  }
  g_list_free(toplevels);
  return menus;
}

// A page being replaced by one of another site (in another web process)
// never answers what was asked of the old one, so each evaluation has a
// bound: a poll that meets such a switch fails and the next one asks anew.
json eval(App::Impl& impl, const std::string& label, const std::string& body, std::chrono::milliseconds bound) {
  // Shared by the timer and the page's callback, whichever comes first. settle() lets only the
  // first answer through, since setting a promise twice throws. Both run on the main loop, so the
  // flag needs no lock.
  struct Pending {
    std::promise<json> answer;
    guint timer = 0;
    bool settled = false;
    void settle(json value) {
      if (settled) return;
      settled = true;
      if (timer != 0) g_source_remove(timer);
      timer = 0;
      answer.set_value(std::move(value));
    }
  };
  using Shared = std::shared_ptr<Pending>;
  auto pending = std::make_shared<Pending>();
  auto future = pending->answer.get_future();
  // The caller blocks on the future while the main loop produces the answer, so eval() must not be
  // called on the main thread: it would wait for a loop it is itself holding up.
  bool posted = impl.self->post([&impl, label, body, pending, bound] {
    auto* w = impl.find(label);
    if (!w) return pending->settle({{"ok", false}, {"error", "no window " + label}});
    // The bound starts when this task runs, so time spent queued before it does not count.
    pending->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(bound.count()),
        [](gpointer data) -> gboolean {
          auto& p = **static_cast<Shared*>(data);
          // Cleared first, or settle() would remove the source that is running this callback.
          p.timer = 0;  // this source ends itself
          p.settle({{"ok", false}, {"error", "no answer from the page"}});
          return G_SOURCE_REMOVE;
        },
        give(std::make_unique<Shared>(pending)), drop<Shared>);
    webkit_web_view_call_async_javascript_function(
        w->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Runs even after the timer has answered; this reference keeps Pending alive until then,
          // and settle() drops the late value.
          auto pending = take<Shared>(data);
          GError* error = nullptr;
          GPtr<JSCValue> value(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
          if (!value) {
            GErrorPtr owned(error);
            (*pending)->settle({{"ok", false}, {"error", owned ? owned->message : "evaluation failed"}});
            return;
          }
          GChars text(jsc_value_to_json(value.get(), 0));
          // A value with no JSON text is answered as null, and the non-throwing parse keeps
          // exceptions out of this GLib callback.
          json parsed = text ? json::parse(text.get(), nullptr, false) : json(nullptr);
          (*pending)->settle({{"ok", true}, {"value", parsed}});
        },
        give(std::make_unique<Shared>(pending)));
  });
  // Nothing would ever settle the promise in this case, so return before waiting on it.
  if (!posted) return {{"ok", false}, {"error", "the event loop has ended"}};
  return future.get();
}

// Runs on the connection's own thread, so whatever touches a window goes through on_main, post or
// the App's methods. Missing fields take the defaults given here.
json handle(App::Impl& impl, const json& request) {
  auto op = request.value("op", "");
  auto& app = *impl.self;
  if (op == "ping") return {{"ok", true}, {"value", nullptr}};
  if (op == "eval")
    return eval(impl, request.value("window", "main"), request.value("script", ""),
                std::chrono::milliseconds(request.value("bound_ms", 60'000)));
  if (op == "evaluate") {  // through the shell's own evaluation, as modules use it
    // The callback refers to this local promise, so the wait below also keeps it alive. Unlike
    // "eval", no bound_ms applies.
    std::promise<EvalResult> done;
    auto result = done.get_future();
    app.eval(request.value("window", "main"), request.value("script", ""),
             [&done](EvalResult r) { done.set_value(std::move(r)); });
    auto r = result.get();
    if (!r) return {{"ok", false}, {"error", r.error()}};
    return {{"ok", true}, {"value", json::parse(*r, nullptr, false)}};
  }
  if (op == "windows") return {{"ok", true}, {"value", app.window_labels()}};
  if (op == "window") {
    auto label = request.value("window", "main");
    // The facts are copied into JSON on the main thread, so no window pointer leaves it. An empty
    // result and a null one both end as "no window".
    auto facts = app.on_main([&]() -> json {
      auto* w = impl.find(label);
      return w ? window_facts(*w) : json(nullptr);
    });
    if (!facts || facts->is_null()) return {{"ok", false}, {"error", "no window " + label}};
    return {{"ok", true}, {"value", *facts}};
  }
  if (op == "menus") {
    auto label = request.value("window", "main");
    auto menus = app.on_main([&]() -> json {
      auto* w = impl.find(label);
      return w ? shown_menus(*w) : json(nullptr);
    });
    if (!menus || menus->is_null()) return {{"ok", false}, {"error", "no window " + label}};
    return {{"ok", true}, {"value", *menus}};
  }
  if (op == "pid") return {{"ok", true}, {"value", ::getpid()}};
  // The command tasks not yet ended: at 0, every body started before has run to its end.
  if (op == "tasks") return {{"ok", true}, {"value", impl.workers.unfinished() + impl.blocking.unfinished()}};
  if (op == "open") {
    WindowOptions options;
    options.label = request.value("window", "");
    options.url = request.value("url", "index.html");
    // The label must be set by now, as it stands in for a missing title: a request with only
    // window "a" opens a window titled "a".
    options.title = request.value("title", options.label);
    if (auto made = app.create_window(std::move(options)); !made) return {{"ok", false}, {"error", made.error()}};
    return {{"ok", true}, {"value", nullptr}};
  }
  // A load the page did not ask for, as the engine makes for a file or an
  // address dropped on the window.
  if (op == "load") {
    auto label = request.value("window", "main");
    auto url = request.value("url", "");
    // The answer tells only that the window exists and the load was asked for. The window's
    // navigation policy may still turn it down, which then shows under "refused" in its facts.
    auto found = app.on_main([&] {
      auto* w = impl.find(label);
      if (w) webkit_web_view_load_uri(w->view, url.c_str());
      return w != nullptr;
    });
    return {{"ok", found.value_or(false)}, {"value", nullptr}};
  }
  if (op == "close") return {{"ok", app.close_window(request.value("window", "")).has_value()}, {"value", nullptr}};
  if (op == "restart") {
    app.restart();
    return {{"ok", true}, {"value", nullptr}};
  }
  if (op == "exit") {
    app.exit(request.value("status", 0));
    return {{"ok", true}, {"value", nullptr}};
  }
  return {{"ok", false}, {"error", "unknown op " + op}};
}

void serve(App::Impl& impl, int connection) {
  std::string request;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(connection, buf, sizeof buf);
    // End of input also ends the request, so a client may shut down its writing side instead of
    // sending a newline.
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
    if (request.find('\n') != std::string::npos) break;
  }
  json parsed = json::parse(request, nullptr, false);
  json answer = parsed.is_object() ? handle(impl, parsed) : json{{"ok", false}, {"error", "bad request"}};
  // Compact output escapes newlines inside strings, so the one added here marks the end of the
  // answer. Invalid UTF-8, say in a page title, is replaced instead of making dump throw.
  std::string out = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::string_view rest = out;
  while (!rest.empty()) {
    // One send may take only part of a long answer, hence the loop. Without MSG_NOSIGNAL a client
    // that hung up would end the program with SIGPIPE.
    ssize_t n = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(connection);
}

}  // namespace

// Does nothing when the variable is unset or empty. The detached threads keep a reference to
// `impl`, so it must outlive them.
void start_test_control(App::Impl& impl) {
  const char* path = std::getenv("TORVANE_TEST_CONTROL");
  if (!path || !*path) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  ::unlink(path);
  // bind fails on an existing path, which is why a socket file left by an earlier run is unlinked
  // first.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)
    fatal(std::string("test control: cannot listen on ") + path);
  std::thread([&impl, fd] {
    for (;;) {
      int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        // Keeps a lasting failure, such as running out of descriptors, from spinning: at most
        // about 20 tries a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      // One thread per connection, so a ping is still answered while an eval waits out its 60
      // seconds.
      std::thread([&impl, connection] { serve(impl, connection); }).detach();
    }
  }).detach();
}

}  // namespace shell
