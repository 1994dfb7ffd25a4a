// Turning the frame off or on must not change the page's size. Some
// desktops keep the frame's outer size when the frame goes (and GTK keeps
// the size with its own title bar under Wayland), which would hand the
// title bar to the page. Once the window has settled at another size, it
// is sized back to the page's. What the user does to the size (a drag of
// an edge or of the title, maximizing) is theirs and ends the watch; so
// does its time limit, after which a change is taken as the user's own.
#include "shell/impl.hpp"

#include "platform/timing.hpp"

#include <gdk/gdkx.h>

#include <memory>

namespace shell {
namespace {

// The window's data key under which its watch is found.
constexpr char watch_key[] = "torvane-kept-page";

struct KeptPage {
  GtkWindow* window = nullptr;
  GtkWidget* view = nullptr;
  int width = 0;
  int height = 0;
  gulong handler = 0;
  guint timer = 0;
};

// Ends the watch of `kept` (which frees it).
void end(KeptPage* kept) { g_signal_handler_disconnect(kept->view, kept->handler); }

void on_page_allocated(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  auto* kept = static_cast<KeptPage*>(data);
  int width = 0, height = 0;
  gtk_window_get_size(kept->window, &width, &height);
  // Allocations on the way (the toolkit's, with room for shadows) differ
  // from the window's size; only a settled one counts.
  if (allocation->width != width || allocation->height != height) return;
  if (width == kept->width && height == kept->height) return;
  // The desktop's own size to keep: maximized, full screen, tiled to a side.
  auto* surface = gtk_widget_get_window(GTK_WIDGET(kept->window));
  constexpr auto placed = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  if (surface && (gdk_window_get_state(surface) & placed) != 0) return;
  gtk_window_resize(kept->window, kept->width, kept->height);
  // On X11 GTK asks for a size only when it differs from the one it asked
  // for last, which this one does not: the desktop changed it on its own.
  if (surface && GDK_IS_X11_WINDOW(surface)) gdk_window_resize(surface, kept->width, kept->height);
  end(kept);
}

}  // namespace

void set_decorated_keeping_page(GtkWindow* window, GtkWidget* view, bool decorated) {
  int width = gtk_widget_get_allocated_width(view), height = gtk_widget_get_allocated_height(view);
  // A change while the last one's answer may still come keeps the size the
  // page had before either.
  if (auto* earlier = static_cast<KeptPage*>(g_object_get_data(G_OBJECT(window), watch_key))) {
    width = earlier->width;
    height = earlier->height;
    end(earlier);
  }
  gtk_window_set_decorated(window, decorated);
  if (width <= 1 || height <= 1 || gtk_window_is_maximized(window)) return;
  auto kept = std::make_unique<KeptPage>(KeptPage{window, view, width, height});
  auto* raw = kept.get();
  raw->handler = g_signal_connect_data(
      view, "size-allocate", G_CALLBACK(on_page_allocated), give(std::move(kept)),
      [](gpointer data, GClosure*) {
        auto kept = take<KeptPage>(data);
        if (kept->timer != 0) g_source_remove(kept->timer);
        if (g_object_get_data(G_OBJECT(kept->window), watch_key) == kept.get())
          g_object_set_data(G_OBJECT(kept->window), watch_key, nullptr);
      },
      G_CONNECT_AFTER);
  raw->timer = g_timeout_add(
      static_cast<guint>(timing::frame_change.count()),
      [](gpointer data) -> gboolean {
        auto* kept = static_cast<KeptPage*>(data);
        kept->timer = 0;
        end(kept);
        return G_SOURCE_REMOVE;
      },
      raw);
  g_object_set_data(G_OBJECT(window), watch_key, raw);
}

void leave_size_to_user(GtkWindow* window) {
  if (auto* kept = static_cast<KeptPage*>(g_object_get_data(G_OBJECT(window), watch_key))) end(kept);
}

}  // namespace shell
