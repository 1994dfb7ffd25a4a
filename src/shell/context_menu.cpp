// The web view's context menu. A page of the program's own gets only the
// editing entries that fit what lies under the pointer: what the web view
// adds by itself (history, reload, links and images opened elsewhere, the
// inspector) would drop the page's state or leave it. Other pages keep what
// a browser offers.
#include "shell/impl.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace shell {
namespace {

constexpr std::array editing_actions = {
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
};

bool is_editing(WebKitContextMenuItem* item) {
  return std::ranges::find(editing_actions, webkit_context_menu_item_get_stock_action(item)) != editing_actions.end();
}

// Keeps the editing entries, and separators only between two kept groups.
void keep_editing_entries(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> drop;
  WebKitContextMenuItem* separator = nullptr;  // a separator waiting for an entry after it
  bool kept_any = false;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (separator || !kept_any)
        drop.push_back(item);
      else
        separator = item;
    } else if (is_editing(item)) {
      kept_any = true;
      separator = nullptr;
    } else {
      drop.push_back(item);
    }
  }
  if (separator) drop.push_back(separator);
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  if (window->editing_menu) {
    // Editing entries fit only a text field or a selection under the
    // pointer; on any other part of the page nothing is offered.
    if (webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit))
      keep_editing_entries(menu);
    else
      webkit_context_menu_remove_all(menu);
  }
  const bool shown = webkit_context_menu_get_n_items(menu) > 0;
#ifdef TORVANE_TEST_BUILD
  window->offered.clear();
  auto* actions = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    const GEnumValue* value = g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(item));
    window->offered.emplace_back(value ? value->value_nick : "unknown");
  }
  g_type_class_unref(actions);
  ++window->context_menus;
#endif
  return shown ? FALSE : TRUE;
}

}  // namespace

void handle_context_menu(WindowState& window) {
  g_signal_connect(window.view, "context-menu", G_CALLBACK(on_context_menu), &window);
}

}  // namespace shell
