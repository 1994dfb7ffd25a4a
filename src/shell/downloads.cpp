// Files that pages save. WebKit's own road would write into the home
// folder and replace files there; every download of every window comes
// here instead: into the user's download folder, under a harmless name that
// replaces nothing, written under a partial name until it is complete, never
// executable, and the user is told in the window where it went or that it
// failed.
#include "shell/download_names.hpp"
#include "shell/impl.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace shell {
namespace {

namespace fs = std::filesystem;

struct Download {
  App::Impl* impl;
  std::string label;  // the window that started it
  fs::path partial;
  fs::path final_path;
  bool failed = false;
};

fs::path download_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return downloads::folder(xdg ? fs::path(xdg) : fs::path(), g_get_home_dir());
}

// A name is taken by anything in the folder (a dangling link too) and by
// the downloads under way.
std::function<bool(const std::string&)> taken_in(const App::Impl& impl, const fs::path& folder) {
  return [&impl, folder](const std::string& name) {
    const fs::path path = folder / name;
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT || impl.download_names.contains(path.string());
  };
}

// Moves the finished file to its name without replacing anything there; a
// name taken meanwhile moves it on to the next free one.
std::optional<fs::path> settle(const fs::path& partial, fs::path wanted,
                               const std::function<bool(const std::string&)>& taken) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, wanted.c_str(), RENAME_NOREPLACE) == 0) return wanted;
    if (errno == EINVAL || errno == ENOSYS) {  // a file system without it
      if (::link(partial.c_str(), wanted.c_str()) == 0) {
        ::unlink(partial.c_str());
        return wanted;
      }
    }
    if (errno != EEXIST) return std::nullopt;
    auto next = downloads::free_name(wanted.filename().string(), taken);
    if (!next) return std::nullopt;
    wanted = wanted.parent_path() / *next;
  }
  return std::nullopt;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* d = static_cast<Download*>(data);
  auto& impl = *d->impl;
  const fs::path folder = download_folder();
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    webkit_download_cancel(download);
    return TRUE;
  }
  auto name = downloads::free_name(downloads::safe_name(suggested ? suggested : ""), taken_in(impl, folder));
  if (!name) {
    webkit_download_cancel(download);
    return TRUE;
  }
  d->final_path = folder / *name;
  d->partial = folder / (*name + std::string(downloads::partial_suffix));
  impl.download_names.insert(d->final_path.string());
  impl.download_names.insert(d->partial.string());
  GChars uri(g_filename_to_uri(d->partial.c_str(), nullptr, nullptr));
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<Download*>(data)->failed = true; }

// "finished" comes after "failed" too: the one place that settles a download.
void on_finished(WebKitDownload*, gpointer data) {
  auto* d = static_cast<Download*>(data);
  auto& impl = *d->impl;
  std::string shown = d->final_path.empty() ? std::string() : d->final_path.filename().string();
  std::optional<fs::path> saved;
  if (!d->failed && !d->partial.empty()) {
    ::chmod(d->partial.c_str(), 0644);
    saved = settle(d->partial, d->final_path, taken_in(impl, d->final_path.parent_path()));
  }
  if (!saved && !d->partial.empty()) ::unlink(d->partial.c_str());
  impl.download_names.erase(d->final_path.string());
  impl.download_names.erase(d->partial.string());
  if (saved)
    impl.notify(d->label, GTK_MESSAGE_INFO, "已下载到 " + saved->string());
  else
    impl.notify(d->label, GTK_MESSAGE_ERROR, shown.empty() ? "下载失败" : "下载失败：" + shown);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  auto d = std::make_unique<Download>(Download{impl, "main", {}, {}});
  if (auto* view = webkit_download_get_web_view(download)) {
    for (const auto& [label, w] : impl->windows)
      if (w->view == view) d->label = label;
  }
  auto* raw = d.get();
  // The signals share one record, freed when the download object goes.
  g_object_set_data_full(G_OBJECT(download), "torvane-download", give(std::move(d)), drop<Download>);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), raw);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), raw);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), raw);
}

void on_notice_response(GtkInfoBar* bar, gint, gpointer) { gtk_widget_hide(GTK_WIDGET(bar)); }

}  // namespace

void App::Impl::handle_downloads(WebKitWebContext* web_context) {
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), this);
}

GtkWidget* App::Impl::notice_bar(WindowState& window) {
  auto* bar = gtk_info_bar_new();
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
  gtk_widget_set_valign(bar, GTK_ALIGN_END);
  auto* text = gtk_label_new("");
  gtk_label_set_selectable(GTK_LABEL(text), TRUE);
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
  // Ready inside, hidden itself until there is something to tell.
  gtk_widget_show_all(bar);
  gtk_widget_hide(bar);
  gtk_widget_set_no_show_all(bar, TRUE);
  g_signal_connect(bar, "response", G_CALLBACK(on_notice_response), nullptr);
  window.notice = bar;
  window.notice_text = text;
  return bar;
}

void App::Impl::notify(const std::string& label, GtkMessageType type, const std::string& text) {
  auto* w = find(label);
  if (!w) w = find("main");
  if (!w || !w->notice) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  gtk_info_bar_set_message_type(GTK_INFO_BAR(w->notice), type);
  gtk_label_set_text(GTK_LABEL(w->notice_text), text.c_str());
  gtk_widget_show(w->notice);
}

}  // namespace shell
