// Calls from pages: the permission check, the shell's own operations, and
// the hand-off of everything else to the program's invoke handler.
#include "shell/impl.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace shell {
namespace {

using nlohmann::json;

constexpr std::string_view shell_prefix = "plugin:";

void toggle_maximize(GtkWindow* window) {
  if (gtk_window_is_maximized(window))
    gtk_window_unmaximize(window);
  else
    gtk_window_maximize(window);
}

// Hands the move to the window manager as if button 1 were held at the pointer's current root
// position. Without a seat or pointer nothing moves, yet the caller still answers "null".
void start_dragging(GtkWidget* widget) {
  auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(widget), 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace

void App::Impl::handle_call(WindowState& window, std::string_view message, Reply reply) {
  // With exceptions off, bad JSON gives a discarded value, which is no object and so fails the
  // next check.
  json call = json::parse(message, nullptr, false);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string())
    return reply.failure("bridge", "malformed call");
  std::string command = call["cmd"].get<std::string>();
  json args = call.contains("args") ? call["args"] : json::object();
  if (!args.is_object())
    return reply.failure("invalid_args", "the arguments of command " + command + " must be a JSON object");

  const auto& permissions = context.permissions;
  // The binary search relies on the table being sorted by key in std::string order; an entry out
  // of order could be reported as not found.
  auto entry =
      std::lower_bound(permissions.table.begin(), permissions.table.end(), command,
                       [](const app_config::PermissionEntry& e, const std::string& key) { return e.key < key; });
  bool known = entry != permissions.table.end() && entry->key == command;
  if (!known) return reply.failure("not_found", "command " + command + " not found");
  if (!app_config::permitted(permissions, command, window.label, is_local_url(window.committed_url)))
    return reply.failure("permission",
                         "command " + command + " not allowed in window " + window.label + " on this page");

  // Both roads below get the arguments as text. The replace handler keeps dump() from throwing on
  // invalid UTF-8.
  std::string args_text = args.dump(-1, ' ', false, json::error_handler_t::replace);
  if (command.starts_with(shell_prefix)) return shell_operation(window, command, args_text, std::move(reply));

  // `command` and `reply` are moved from here on, so the lines below use the copies in `c`.
  Call c{std::move(command), std::move(args_text), window.label, std::move(reply)};
  bool taken = invoke && invoke(*self, c);
  // A handler that declines leaves the reply in `c`, and it is answered here. One that has moved
  // the reply out must answer it itself, whatever it returns.
  if (!taken && c.reply) c.reply.failure("not_found", "command " + c.command + " not found");
}

// Runs commands that carry the shell prefix, after handle_call() has checked the permission:
// "plugin:window|close" becomes the op "window|close". Each branch answers the reply once and
// returns; an op that matches no branch ends in "not_found".
void App::Impl::shell_operation(WindowState& window, const std::string& command, std::string_view args_text,
                                Reply reply) {
  // This text came from dump() of an object, so the throwing form of parse() is fine here.
  json args = json::parse(args_text);
  auto* gtk = GTK_WINDOW(window.window);
  std::string_view op = std::string_view(command).substr(shell_prefix.size());
  auto missing = [&](std::string_view key) {
    reply.failure("missing_key", "command " + command + " missing required key " + std::string(key));
  };
  auto invalid = [&](std::string_view key, std::string_view want) {
    reply.failure("invalid_args", "invalid args `" + std::string(key) + "` for command `" + command + "`: expected " +
                                      std::string(want));
  };

  if (op == "app|version") return reply.ok(json_quote(context.config.version));
  // While deep links are off this condition fails, and the command falls through to "not_found" at
  // the end.
  if (op == "deep-link|get_current" && deep_link_enabled)
    return reply.ok(start_links.empty() ? "null" : links_json(start_links));

  // The page picks the listener's id: listen with "handler" 7 answers 7, and unlisten passes that
  // 7 back as "eventId".
  if (op == "event|listen" || op == "event|unlisten") {
    const char* id_key = op == "event|listen" ? "handler" : "eventId";
    if (!args.contains("event")) return missing("event");
    if (!args["event"].is_string()) return invalid("event", "a string");
    if (!args.contains(id_key)) return missing(id_key);
    if (!args[id_key].is_number_integer()) return invalid(id_key, "an integer");
    auto event = args["event"].get<std::string>();
    auto id = args[id_key].get<long long>();
    if (op == "event|listen") {
      window.listeners[event].insert(id);
      reply.ok(std::to_string(id));
      // Comes after the id is stored, because deliver() skips a window without listeners: links
      // waiting for a first listener are sent from here and then dropped from the queue.
      listening(window, event);
      return;
    }
    if (auto it = window.listeners.find(event); it != window.listeners.end()) {
      it->second.erase(id);
      // An empty set must not stay behind: send_links() takes the mere presence of the key as a
      // listener, so it would count links as heard that deliver() then discards.
      if (it->second.empty()) window.listeners.erase(it);
    }
    return reply.ok("null");
  }

  if (op == "window|set_decorations") {
    if (!args.contains("value")) return missing("value");
    if (!args["value"].is_boolean()) return invalid("value", "a boolean");
    set_decorated_keeping_page(gtk, GTK_WIDGET(window.view), args["value"].get<bool>());
    return reply.ok("null");
  }
  if (op == "window|is_maximized") return reply.ok(gtk_window_is_maximized(gtk) ? "true" : "false");
  if (op == "window|minimize") {
    gtk_window_iconify(gtk);
    return reply.ok("null");
  }
  if (op == "window|toggle_maximize") {
    leave_size_to_user(gtk);
    toggle_maximize(gtk);
    return reply.ok("null");
  }
  if (op == "window|internal_toggle_maximize") {
    // A window of fixed size stays as it is, and the page still gets a success;
    // "window|toggle_maximize" has no such check.
    if (!gtk_window_get_resizable(gtk)) return reply.ok("null");
    leave_size_to_user(gtk);
    toggle_maximize(gtk);
    return reply.ok("null");
  }
  if (op == "window|start_dragging") {
#ifdef TORVANE_TEST_BUILD
    ++window.move_drags;
#endif
    leave_size_to_user(gtk);
    start_dragging(window.window);
    return reply.ok("null");
  }
  if (op == "window|close") {
    // Answer first: closing destroys the page that waits for the answer.
    reply.ok("null");
    gtk_window_close(gtk);
    return;
  }
  reply.failure("not_found", "command " + command + " not found");
}

// Sends an event to one window, or does nothing if it has no listener for it. `payload_json` is
// inserted as it is and must already be valid JSON.
void App::Impl::deliver(WindowState& window, std::string_view event, const std::string& payload_json) {
  auto it = window.listeners.find(event);
  if (it == window.listeners.end() || it->second.empty()) return;
  std::string message = "{\"event\":" + json_quote(event) + ",\"payload\":" + payload_json + "}";
  // Quoting the whole message again makes it a string literal in the script: event "a" with
  // payload 1 becomes __torvaneEmit("{\"event\":\"a\",\"payload\":1}").
  std::string script = "__torvaneEmit(" + json_quote(message) + ")";
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), "torvane-bridge",
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace shell
