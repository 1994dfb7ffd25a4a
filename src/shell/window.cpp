#include "platform/data_folder.hpp"
#include "shell/assets.hpp"
#include "shell/impl.hpp"
#include "shell/scripts.hpp"

#include <libsoup/soup.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace shell {
namespace {

constexpr const char* scheme_name = "torvane-app";

std::string resolve_url(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  std::string out(local_origin);
  if (!url.starts_with('/')) out.push_back('/');
  return out + url;
}

// The proxy a window asks for, as one address ("" for none).
std::string proxy_of(const WindowOptions& options) {
  if (options.proxy_url) return *options.proxy_url;
  constexpr std::string_view flag = "--proxy-server=";
  if (options.browser_args && options.browser_args->starts_with(flag)) return options.browser_args->substr(flag.size());
  return {};
}

void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason) {
  GPtr<GInputStream> empty(g_memory_input_stream_new());
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(empty.get(), 0));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const app_config::Asset* asset = uri && path && is_local_url(uri) ? find_asset(impl->context.assets, path) : nullptr;
  if (!asset) return finish_with_status(request, 404, "Not Found");
  auto plain = decompress(*asset);
  if (!plain) return finish_with_status(request, 500, "Internal Server Error");

  auto size = static_cast<gint64>(plain->size());
  auto bytes = std::make_unique<std::string>(std::move(*plain));
  const char* start = bytes->data();
  const std::size_t length = bytes->size();
  GBytes* gbytes = g_bytes_new_with_free_func(start, length, drop<std::string>, give(std::move(bytes)));
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes));
  g_bytes_unref(gbytes);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  std::string type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Headers replace the content type given above, so they carry it too.
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean refuse(WindowState& window, WebKitPolicyDecision* decision, std::string_view uri) {
  webkit_policy_decision_ignore(decision);
#ifdef TORVANE_TEST_BUILD
  window.refused.emplace_back(uri);
#else
  (void)window;
  (void)uri;
#endif
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view uri = raw_uri ? raw_uri : "";
  // A frame the page writes itself (srcdoc) holds nothing from elsewhere.
  if (window->own_page && !is_local_url(uri) && uri != "about:srcdoc") {
    // The page's only links out are files to save (the installer), which
    // the engine would otherwise follow as a navigation, since it ignores
    // the download attribute across origins.
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action) &&
        (uri.starts_with("https://") || uri.starts_with("http://"))) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return refuse(*window, decision, uri);
  }
  if (window->navigation_filter && !window->navigation_filter(uri)) return refuse(*window, decision, uri);
  return FALSE;
}

// Only the program's own page may use the camera (to read invitation QR
// codes); every other request of any page, and anything beyond video, is
// refused.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  bool camera_only = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
                     webkit_user_media_permission_is_for_video_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
                     !webkit_user_media_permission_is_for_audio_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
                     !webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
  if (camera_only && window->label == "main" && is_local_url(window->committed_url))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<WindowState*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  window->committed_url = uri ? uri : "";
  // Subscriptions belong to the page that made them.
  window->listeners.clear();
}

// Delivers an answer to the page from any thread: the WebKit objects are
// touched only on the main thread, and released there too.
std::function<void(std::string)> page_reply(App::Impl* impl, WebKitScriptMessageReply* reply, JSCContext* js) {
  struct Target {
    Target(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(static_cast<JSCContext*>(g_object_ref(c))) {}
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    }
    WebKitScriptMessageReply* reply;
    JSCContext* js;
  };
  auto target = std::make_shared<Target>(reply, js);
  return [impl, target = std::move(target)](std::string envelope) mutable {
    auto answer = [target = std::move(target), envelope = std::move(envelope)]() mutable {
      GPtr<JSCValue> value(jsc_value_new_string(target->js, envelope.c_str()));
      webkit_script_message_reply_return_value(target->reply, value.get());
      target.reset();
    };
    if (impl->self->on_main_thread())
      answer();
    else
      impl->self->post(std::move(answer));
  };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  Reply answer(page_reply(window->impl, reply, jsc_value_get_context(message)));
  if (!jsc_value_is_string(message)) {
    answer.failure("bridge", "malformed call");
    return TRUE;
  }
  GChars text(jsc_value_to_string(message));
  window->impl->handle_call(*window, text.get(), std::move(answer));
  return TRUE;
}

// The page shows the maximize state on its own button. It asks on each
// resize, but the resize can reach it before the window manager's word on
// the state does, so the state itself is told too.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    auto* window = static_cast<WindowState*>(data);
    window->impl->deliver(*window, "window://maximized",
                          event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED ? "true" : "false");
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  auto* impl = window->impl;
  std::string label = window->label;
  g_signal_handlers_disconnect_by_data(window->view, window);
  g_signal_handlers_disconnect_by_data(window->content.get(), window);
  impl->windows.erase(label);  // deletes `window`
  if (!impl->ending) impl->raise({RunEvent::Kind::window_destroyed, label});
}

WebKitUserScript* script(std::string_view source, const char* world) {
  std::string text(source);
  if (world)
    return webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
  return webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

void add_script(WebKitUserContentManager* content, std::string_view source, const char* world = nullptr) {
  auto* s = script(source, world);
  webkit_user_content_manager_add_script(content, s);
  webkit_user_script_unref(s);
}

#ifdef TORVANE_TEST_BUILD
// Tests serve their spaces over TLS with a certificate made at test time;
// TORVANE_TEST_TLS_CERT names it, and it is accepted for the names it was
// issued to, nothing else. The web view reads no other trust store that a
// test could point elsewhere.
void trust_test_certificate(WebKitWebContext* context) {
  const char* file = std::getenv("TORVANE_TEST_TLS_CERT");
  if (!file || !*file) return;
  GPtr<GTlsCertificate> certificate(g_tls_certificate_new_from_file(file, nullptr));
  if (!certificate) fatal(std::string("test TLS certificate unreadable: ") + file);
  if (GPtrArray* names = g_tls_certificate_get_dns_names(certificate.get())) {
    for (guint i = 0; i < names->len; ++i) {
      gsize size = 0;
      auto* data = static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(names->pdata[i]), &size));
      webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), std::string(data, size).c_str());
    }
    g_ptr_array_unref(names);
  }
  if (GPtrArray* addresses = g_tls_certificate_get_ip_addresses(certificate.get())) {
    for (guint i = 0; i < addresses->len; ++i) {
      GChars text(g_inet_address_to_string(static_cast<GInetAddress*>(addresses->pdata[i])));
      webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), text.get());
    }
    g_ptr_array_unref(addresses);
  }
}
#endif

// The website data folder holds the sign-ins of every space: it and the
// cookie file are the user's alone. False when they cannot be made so (a
// link, another owner): cookies then stay in memory for the run.
bool prepare_private_store(const std::filesystem::path& folder, const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    ((st.st_mode & 0077) == 0 || ::fchmod(fd, 0600) == 0);
  ::close(fd);
  return ours;
}

}  // namespace

WebKitWebContext* App::Impl::context_for(const std::string& proxy) {
  if (auto it = contexts.find(proxy); it != contexts.end()) return it->second.context.get();
  // One run has one proxy, so one persistent store; a window that asked for
  // another proxy would get a store of its own that lives only for the run.
  GPtr<WebKitWebsiteDataManager> data;
  if (contexts.empty() && !data_folder.empty()) {
    auto base = (data_folder / platform::web_data_folder).string();  // local storage, cookies
    auto cache = (data_folder / "webview-cache").string();
    data.reset(webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr));
    // Without a store of its own the cookie jar lives in memory, and every
    // sign-in would end with the run. Cookies without an expiry still do,
    // as in a browser.
    auto jar = data_folder / platform::web_data_folder / "cookies.sqlite";
    if (prepare_private_store(jar.parent_path(), jar))
      webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                   jar.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    data.reset(webkit_website_data_manager_new_ephemeral());
  }
  if (!proxy.empty()) {
    auto* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
  GPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_register_uri_scheme(context.get(), scheme_name, serve_asset, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_name);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_name);
#ifdef TORVANE_TEST_BUILD
  trust_test_certificate(context.get());
#endif
  handle_downloads(context.get());
  auto* raw = context.get();
  contexts.emplace(proxy, WebContext{std::move(context)});
  return raw;
}

std::expected<void, std::string> App::Impl::create_window(WindowOptions options) {
  if (ending) return std::unexpected("the program is ending");
  if (options.label.empty()) return std::unexpected("a window needs a label");
  if (find(options.label)) return std::unexpected("a window labelled " + options.label + " exists already");

  auto* web_context = context_for(proxy_of(options));
  auto state = std::make_unique<WindowState>();
  state->impl = this;
  state->label = options.label;
  state->navigation_filter = std::move(options.navigation_filter);
  state->own_page = options.own_page;
  state->home_url = resolve_url(options.url);
  state->editing_menu = options.editing_menu;
  state->content.reset(webkit_user_content_manager_new());
  auto* content = state->content.get();
  add_script(content, scripts::page_bridge);
  add_script(content, scripts::relay, scripts::bridge_world);
  for (const auto& s : init_scripts) add_script(content, s);
  for (const auto& s : options.init_scripts) add_script(content, s);
  for (const auto& s : options.bridge_scripts) add_script(content, s, scripts::bridge_world);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, scripts::bridge_handler,
                                                                              scripts::bridge_world))
    return std::unexpected("cannot register the bridge");

  state->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
  auto* settings = webkit_web_view_get_settings(state->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
#ifdef TORVANE_TEST_BUILD
  // A virtual display has no camera; tests need one to see the grant.
  webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
#endif

  state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(state->window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // The notice bar lies over the page, so the page keeps the window's size.
  auto* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(state->view));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), notice_bar(*state));
  gtk_container_add(GTK_CONTAINER(window), overlay);

  auto* raw = state.get();
  g_signal_connect(state->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(state->view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(state->view, "permission-request", G_CALLBACK(on_permission_request), raw);
  std::string signal = std::string("script-message-with-reply-received::") + scripts::bridge_handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), raw);
  g_signal_connect(state->window, "window-state-event", G_CALLBACK(on_window_state), raw);
  g_signal_connect(state->window, "destroy", G_CALLBACK(on_destroy), raw);
  handle_context_menu(*raw);
  show_load_failures(*raw);
  revive_ended_pages(*raw);
  resize_from_edges(state->window, GTK_OVERLAY(overlay));
  windows.emplace(options.label, std::move(state));

  gtk_widget_show_all(raw->window);
  webkit_web_view_load_uri(raw->view, raw->home_url.c_str());
  return {};
}

void App::Impl::destroy_all_windows() {
  while (!windows.empty()) gtk_widget_destroy(windows.begin()->second->window);
}

void App::Impl::set_window_icon() {
  const auto* asset = find_asset(context.assets, context.default_window_icon);
  if (!asset) return;
  auto svg = decompress(*asset);
  if (!svg) return;
  GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  gdk_pixbuf_loader_set_size(loader.get(), 128, 128);
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(svg->data()), svg->size(), nullptr) &&
            gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!ok) return;
  if (auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_default_icon(pixbuf);
}

}  // namespace shell
