/*
 * Joins two answers from the X server: the bitmap of keys that are down and the table of keycodes
 * bound to each modifier. Shift is held when a key appears in both.
 */
#include "platform/keyboard_state.hpp"

#include "platform/timing.hpp"
#include "platform/x_display.hpp"

#include <X11/Xlib.h>
#include <memory>

namespace platform {

namespace {

struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct FreeModifiers {
  void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};

}  // namespace

bool shift_held() {
  std::unique_ptr<Display, CloseDisplay> display(open_x_display(timing::x_display_answer));
  if (!display) return false;
  char keys[32] = {};
  XQueryKeymap(display.get(), keys);
  // Every key bound to the Shift modifier counts, as both Shift keys do.
  std::unique_ptr<XModifierKeymap, FreeModifiers> map(XGetModifierMapping(display.get()));
  if (!map) return false;
  for (int i = 0; i < map->max_keypermod; ++i) {
    // Each modifier has max_keypermod slots, and 0 marks an empty one. Keycode 50 is tested in
    // byte 6, bit 2.
    KeyCode code = map->modifiermap[ShiftMapIndex * map->max_keypermod + i];
    if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) return true;
  }
  return false;
}

}  // namespace platform
