// A page whose web process has ended (a crash, the memory killer) leaves a
// frozen picture that nothing answers. The program's own page is loaded
// again, within a bound, since without it the program cannot be used or
// even closed from its frame; a space's page is replaced by our page that
// says it could not be shown and offers to try again, as the user decides
// when the space is worth another try.
#include "shell/impl.hpp"

#include "platform/timing.hpp"

#include <cstdio>

namespace shell {
namespace {

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "the page process crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "the page process used too much memory";
    default:
      return "the page process ended";
  }
}

// True when the page may come back once more; forgets ends older than the
// window of the bound.
bool within_bound(WindowState& window) {
  const gint64 now = g_get_monotonic_time();
  const gint64 span = std::chrono::duration_cast<std::chrono::microseconds>(timing::page_revival_window).count();
  while (!window.page_ends.empty() && now - window.page_ends.front() > span) window.page_ends.pop_front();
  window.page_ends.push_back(now);
  return window.page_ends.size() <= static_cast<std::size_t>(timing::page_revivals);
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& window = *static_cast<WindowState*>(data);
  auto& impl = *window.impl;
  if (impl.ending) return;
  if (!window.own_page) {
    const char* shown = webkit_web_view_get_uri(view);
    const std::string address = !window.committed_url.empty() ? window.committed_url : shown ? shown : "";
    if (!address.empty()) show_load_failure(window, address, reason_text(reason));
    return;
  }
  if (!within_bound(window)) {
    std::fprintf(
        stderr, "the page of window %s ended %zu times within %lld s (%s); giving up\n", window.label.c_str(),
        window.page_ends.size(),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(timing::page_revival_window).count()),
        reason_text(reason));
    std::fflush(stderr);
    impl.end(1, false);
    return;
  }
  // Where the page was (it may carry a query), as long as that is ours.
  const std::string& address = is_local_url(window.committed_url) ? window.committed_url : window.home_url;
  webkit_web_view_load_uri(view, address.c_str());
}

}  // namespace

void revive_ended_pages(WindowState& window) {
  g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_terminated), &window);
}

}  // namespace shell
