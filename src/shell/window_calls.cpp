// Calls on windows from any thread: each is carried out on the main thread,
// and its result tells a missing window from an event loop that has ended.
#include "shell/impl.hpp"

#include <gdk/gdkx.h>

namespace shell {

// Three different failures become three texts: no app behind this handle, a fault from window_url,
// and a window whose committed URL is still empty. The last is an error so that a caller never
// receives an empty string as an address.
std::expected<std::string, std::string> Window::url() const {
  if (!app) return std::unexpected("no window");
  auto url = app->window_url(label);
  if (!url)
    return std::unexpected(url.error() == WindowFault::no_window ? "no window " + label
                                                                 : std::string("the event loop has ended"));
  if (url->empty()) return std::unexpected("the window shows no page yet");
  return *url;
}

// Shared path for calls that need a window and a result. The lookup and the work run in one task
// on the main thread, so the window cannot be destroyed between them by another main-thread task.
// T is what work returns, void for plain actions.
template <class T, class F>
WindowResult<T> App::Impl::with_window(std::string_view label, F&& work) {
  auto result = self->on_main([&]() -> WindowResult<T> {
    auto* w = find(label);
    if (!w) return std::unexpected(WindowFault::no_window);
    if constexpr (std::is_void_v<T>) {
      work(*w);
      return {};
    } else {
      return work(*w);
    }
  });
  // There are two layers of result: the outer one fails when on_main could not run the task, the
  // inner one already carries no_window or the value and is passed on as it is.
  if (!result) return std::unexpected(WindowFault::loop_ended);
  return *result;
}

std::expected<void, std::string> App::create_window(WindowOptions options) {
  auto result = on_main([&] { return impl_->create_window(std::move(options)); });
  if (!result) return std::unexpected("the event loop has ended");
  return *result;
}

bool App::has_window(std::string_view label) {
  // An ended event loop also gives false, so false does not prove that the loop is still running.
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

WindowResult<> App::close_window(std::string_view label) {
  // The label is copied because the task may run after the caller's string is gone. This call does
  // not wait: success means the task was queued, and a label with no window by then is passed
  // over.
  if (!post([this, label = std::string(label)] {
        if (auto* w = impl_->find(label)) gtk_widget_destroy(w->window);
      }))
    return std::unexpected(WindowFault::loop_ended);
  return {};
}

WindowResult<> App::unminimize(std::string_view label) {
  return impl_->with_window<void>(label, [](WindowState& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}

WindowResult<> App::focus(std::string_view label) {
  return impl_->with_window<void>(label, [](WindowState& w) {
    // This is null while the widget has no GDK window yet; that case and non-X11 windows use
    // GDK_CURRENT_TIME.
    auto* gdk = gtk_widget_get_window(w.window);
    // The window manager refuses focus requests that look older than the
    // user's last action; the server's own time is never older.
    guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(w.window), time);
  });
}

WindowResult<std::string> App::window_url(std::string_view label) {
  return impl_->with_window<std::string>(label, [](WindowState& w) { return w.committed_url; });
}

void App::eval(std::string_view label, std::string script, std::function<void(EvalResult)> done) {
  struct Pending {
    std::function<void(EvalResult)> done;
  };
  // done is copied, not moved, into the task, because the last line still needs it when posting
  // fails.
  bool posted = post([this, label = std::string(label), script = std::move(script), done]() mutable {
    auto* w = impl_->find(label);
    if (!w) {
      if (done) done(std::unexpected("no window " + label));
      return;
    }
    auto length = static_cast<gssize>(script.size());
    // Without a completion nothing is asked back: a page that another site's
    // page replaces never answers, and a record waiting on it would live on.
    if (!done) {
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), length, nullptr, nullptr, nullptr, nullptr, nullptr);
      return;
    }
    webkit_web_view_evaluate_javascript(
        w->view, script.c_str(), length, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto pending = take<Pending>(data);
          GError* error = nullptr;
          GPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
          if (!value) {
            GErrorPtr owned(error);
            pending->done(std::unexpected(std::string(owned ? owned->message : "evaluation failed")));
            return;
          }
          // A result without a JSON form, such as undefined, gives a null pointer here and is
          // reported as the text null.
          GChars json(jsc_value_to_json(value.get(), 0));
          pending->done(std::string(json ? json.get() : "null"));
        },
        give(std::make_unique<Pending>(std::move(done))));
  });
  // Here the completion runs on the calling thread, before eval returns.
  if (!posted && done) done(std::unexpected("the event loop has ended"));
}

void App::emit(std::string_view event, std::string payload_json) {
  // The windows are those present when the task runs, not when emit was called. If the loop has
  // ended, the event is dropped without notice.
  post([this, event = std::string(event), payload = std::move(payload_json)] {
    for (auto& [label, w] : impl_->windows) impl_->deliver(*w, event, payload);
  });
}

}  // namespace shell
