// A window without decorations has no frame for the window manager to grab,
// and the web view covers all of it: thin bands along its edges and corners,
// laid over the page, resize it instead, each with the pointer shape of its
// edge, as a frame would. A maximized or full-screen window keeps its size.
#include "shell/impl.hpp"

#include <vector>

namespace shell {
namespace {

// Width of the band along each edge, and how far a corner reaches along
// the edges that meet there (further, so a corner is easy to hit).
constexpr int band = 6;
constexpr int corner = 16;

struct Band {
  GdkWindowEdge edge;
  GtkAlign x, y;
  int width, height;  // -1: the whole side
};

// Sides first: the corners lie over their ends.
constexpr Band bands[] = {
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, band},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, band},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, band, -1},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, band, -1},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, corner, band},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, band, corner},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, corner, band},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, band, corner},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, corner, band},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, band, corner},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, corner, band},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, band, corner},
};

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  return "default";
}

struct Edges {
  std::vector<GtkWidget*> bands;  // owned by the overlay
};

GdkWindowEdge edge_of(GtkWidget* widget) {
  return static_cast<GdkWindowEdge>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "torvane-edge")));
}

void show_cursor(GtkWidget* widget, gpointer) {
  auto* window = gtk_widget_get_window(widget);
  GPtr<GdkCursor> cursor(gdk_cursor_new_from_name(gdk_window_get_display(window), cursor_name(edge_of(widget))));
  gdk_window_set_cursor(window, cursor.get());
}

gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return TRUE;
  auto* window = GTK_WINDOW(gtk_widget_get_toplevel(widget));
  leave_size_to_user(window);
  gtk_window_begin_resize_drag(window, edge_of(widget), static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

void update(GtkWindow* window, const Edges& edges) {
  bool resizable = !gtk_window_get_decorated(window) && gtk_window_get_resizable(window);
  if (auto* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
    constexpr auto fixed = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
    resizable = resizable && (gdk_window_get_state(gdk) & fixed) == 0;
  }
  for (auto* b : edges.bands) gtk_widget_set_visible(b, resizable);
}

gboolean on_state(GtkWidget* window, GdkEventWindowState*, gpointer data) {
  update(GTK_WINDOW(window), *static_cast<Edges*>(data));
  return FALSE;
}

void on_decorated(GObject* window, GParamSpec*, gpointer data) {
  update(GTK_WINDOW(window), *static_cast<Edges*>(data));
}

}  // namespace

void resize_from_edges(GtkWidget* window, GtkOverlay* overlay) {
  auto edges = std::make_unique<Edges>();
  for (const auto& b : bands) {
    auto* box = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), TRUE);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    gtk_widget_set_halign(box, b.x);
    gtk_widget_set_valign(box, b.y);
    gtk_widget_set_size_request(box, b.width, b.height);
    gtk_widget_set_no_show_all(box, TRUE);
    g_object_set_data(G_OBJECT(box), "torvane-edge", GINT_TO_POINTER(b.edge));
    g_signal_connect_after(box, "realize", G_CALLBACK(show_cursor), nullptr);
    g_signal_connect(box, "button-press-event", G_CALLBACK(on_press), nullptr);
    gtk_overlay_add_overlay(overlay, box);
    edges->bands.push_back(box);
  }
  auto* raw = edges.get();
  g_signal_connect_data(
      window, "window-state-event", G_CALLBACK(on_state), give(std::move(edges)),
      [](gpointer data, GClosure*) { drop<Edges>(data); }, GConnectFlags(0));
  g_signal_connect(window, "notify::decorated", G_CALLBACK(on_decorated), raw);
  update(GTK_WINDOW(window), *raw);
}

}  // namespace shell
