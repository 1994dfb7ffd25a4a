// A page that cannot be loaded (the server refuses, cannot be found or
// breaks off) leaves a window with nothing to say: it shows a page of ours
// in its place that names the address and offers to try again. The page
// carries no script, and the address and the error reach it only as text.
#include "shell/impl.hpp"

namespace shell {
namespace {

std::string html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string failure_page(std::string_view address, std::string_view reason) {
  const std::string shown = html_text(address);
  return R"(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>无法连接到空间</title>
<style>
body{font:15px/1.6 system-ui,sans-serif;margin:0;display:flex;min-height:100vh;align-items:center;justify-content:center;background:#f5f6f8;color:#1f2329}
main{max-width:560px;padding:32px}
h1{font-size:20px;margin:0 0 12px}
p{margin:0 0 8px;word-break:break-all}
.reason{color:#646a73;font-size:13px}
a{display:inline-block;margin-top:16px;padding:8px 20px;border-radius:6px;background:#3370ff;color:#fff;text-decoration:none}
</style></head>
<body><main>
<h1>无法连接到空间</h1>
<p>空间服务器没有响应，请确认地址和网络后重试：</p>
<p id="address">)" +
         shown + R"(</p>
<p class="reason">)" +
         html_text(reason) + R"(</p>
<a id="retry" href=")" +
         shown + R"(">重试</a>
</main></body></html>)";
}

// Only a load that failed on the way to the server; one that was cancelled,
// refused by the window's own filter or turned into a download is no fault.
bool unreachable(const GError* error) {
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR) return false;
  return !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  if (!failing_uri || !error || !unreachable(error)) return FALSE;
  show_load_failure(*static_cast<WindowState*>(data), failing_uri, error->message ? error->message : "");
  return TRUE;
}

}  // namespace

void show_load_failure(WindowState& window, std::string_view address, std::string_view reason) {
  const std::string uri(address);
  const auto page = failure_page(uri, reason);
  webkit_web_view_load_alternate_html(window.view, page.c_str(), uri.c_str(), uri.c_str());
}

void show_load_failures(WindowState& window) {
  g_signal_connect(window.view, "load-failed", G_CALLBACK(on_load_failed), &window);
}

}  // namespace shell
