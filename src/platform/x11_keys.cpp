/*
 * Grabs key chords on the root window, reports their presses, and reads or fakes key state, all
 * over one X connection. A virtual key becomes a keysym and then a keycode, and modifier flags
 * become an X mask through the server's modifier map. Refused grabs arrive as X errors, so a
 * per-connection hook counts them and grab() compares the count around a sync. wait() and
 * drop_pending() both feed events through State::take, which alone updates the set of held keys.
 */
#include "platform/x11_keys.hpp"

#include "platform/timing.hpp"
#include "platform/x_display.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

// Only for the per-connection error hook (XESetWireToError). It defines
// min and max as macros, so it comes last.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace platform {
namespace {

constexpr std::uint32_t mod_alt = 1;
constexpr std::uint32_t mod_control = 2;
constexpr std::uint32_t mod_shift = 4;
constexpr std::uint32_t mod_win = 8;

// Keysyms of a virtual key: the first is typed, any of them counts as down.
std::vector<KeySym> keysyms_of(std::uint16_t vk) {
  // 'C' (0x43) gives XK_a + 2, which is XK_c; two lines down, 0x74 gives XK_F1 + 4, which is
  // XK_F5.
  if (vk >= 'A' && vk <= 'Z') return {static_cast<KeySym>(XK_a + (vk - 'A'))};
  if (vk >= '0' && vk <= '9') return {static_cast<KeySym>(XK_0 + (vk - '0'))};
  if (vk >= 0x70 && vk <= 0x7B) return {static_cast<KeySym>(XK_F1 + (vk - 0x70))};
  switch (vk) {
    case 0x10:
      return {XK_Shift_L, XK_Shift_R};
    case 0x11:
      return {XK_Control_L, XK_Control_R};
    case 0x12:
      return {XK_Alt_L, XK_Alt_R};
    case 0x5B:
      return {XK_Super_L};
    case 0x5C:
      return {XK_Super_R};
    default:
      return {};
  }
}

// Errors of this connection must neither reach the process-wide handler
// (the default one exits, the toolkit's one belongs to its own display) nor
// be lost: a refused grab shows up only as an error. The hook is found again
// from the display through an extension-data record marked by this function.
int keep_log(XExtData*) { return 0; }

struct ErrorLog {
  unsigned long refused_grabs = 0;
  unsigned long others = 0;
};

ErrorLog* log_of(Display* display) {
  XEDataObject object;
  object.display = display;
  for (XExtData* data = *XEHeadOfExtensionList(object); data != nullptr; data = data->next) {
    if (data->free_private == keep_log) return reinterpret_cast<ErrorLog*>(data->private_data);
  }
  return nullptr;
}

Bool note_error(Display* display, XErrorEvent* event, xError*) {
  if (ErrorLog* log = log_of(display)) {
    if (event->error_code == BadAccess && event->request_code == X_GrabKey) {
      ++log->refused_grabs;
    } else {
      ++log->others;
    }
  }
  return False;  // handled here; no handler is called
}

void hook_errors(Display* display, ErrorLog* log) {
  XExtCodes* codes = XAddExtension(display);
  // Freed by XCloseDisplay; keep_log leaves the log itself alone.
  auto* data = static_cast<XExtData*>(std::calloc(1, sizeof(XExtData)));
  data->number = codes->extension;
  data->private_data = reinterpret_cast<XPointer>(log);
  data->free_private = keep_log;
  XEDataObject object;
  object.display = display;
  XAddToExtensionList(XEHeadOfExtensionList(object), data);
  for (int code = 1; code < 256; ++code) XESetWireToError(display, code, note_error);
}

struct Grab {
  std::uint32_t modifiers;
  std::uint16_t vk;
  KeyCode keycode;
  unsigned mask;
};

}  // namespace

// Kept on the heap behind Hotkeys, so that moving the owner leaves the address of errors, which
// the hook holds as a raw pointer, unchanged.
struct Hotkeys::State {
  Display* display = nullptr;
  Window root = 0;
  ErrorLog errors;
  bool xtest = false;
  unsigned alt_mask = 0;
  unsigned win_mask = 0;
  unsigned num_lock_mask = 0;
  Atom net_active_window = None;
  std::vector<Grab> grabs;
  std::set<KeyCode> held;  // grabbed keys pressed and not yet released

  // The display is closed in the body, before errors and the other members are destroyed, so an
  // error that arrives while closing still finds a live log.
  ~State() {
    if (display == nullptr) return;
    for (const auto& grab : grabs) ungrab_variants(grab.keycode, grab.mask);
    XCloseDisplay(display);
  }

  // The masks of the modifier rows that hold these keysyms.
  void read_modifier_map() {
    alt_mask = win_mask = num_lock_mask = 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return;
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    const KeyCode super = XKeysymToKeycode(display, XK_Super_L);
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    for (int row = Mod1MapIndex; row <= Mod5MapIndex; ++row) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[row * map->max_keypermod + i];
        // Unused slots hold 0, the same value XKeysymToKeycode gives for a keysym on no key;
        // without this skip a keyboard lacking Num Lock would match every empty slot.
        if (code == 0) continue;
        // The row number is also the bit number of its mask: row 3 gives 1 << 3 = 8, which is
        // Mod1Mask.
        if (code == alt) alt_mask |= 1u << row;
        if (code == super) win_mask |= 1u << row;
        if (code == num_lock) num_lock_mask |= 1u << row;
      }
    }
    XFreeModifiermap(map);
  }

  // 0 when a needed modifier is on no row: such a chord cannot be grabbed.
  unsigned mask_of(std::uint32_t modifiers) const {
    unsigned mask = 0;
    if (modifiers & mod_control) mask |= ControlMask;
    if (modifiers & mod_shift) mask |= ShiftMask;
    if (modifiers & mod_alt) {
      if (alt_mask == 0) return 0;
      mask |= alt_mask;
    }
    if (modifiers & mod_win) {
      if (win_mask == 0) return 0;
      mask |= win_mask;
    }
    return mask;
  }

  // A passive grab matches the modifier state exactly, so the lock keys need grabs of their own.
  // For Ctrl (4) with Num Lock on Mod2 (16) these are 4, 6, 20 and 22. With no Num Lock row the
  // last two repeat the first two.
  std::array<unsigned, 4> variants(unsigned mask) const {
    return {mask, mask | LockMask, mask | num_lock_mask, mask | LockMask | num_lock_mask};
  }

  void ungrab_variants(KeyCode keycode, unsigned mask) {
    for (unsigned m : variants(mask)) XUngrabKey(display, keycode, m, root);
  }

  KeyCode keycode_of(std::uint16_t vk) const {
    auto syms = keysyms_of(vk);
    return syms.empty() ? 0 : XKeysymToKeycode(display, syms.front());
  }

  // Turns one event into a press of a grabbed chord, keeping the held set
  // so that auto-repeat of a held chord is not a new press.
  const Grab* take(XEvent& event) {
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request == MappingModifier) read_modifier_map();
      return nullptr;
    }
    if (event.type == KeyRelease) {
      held.erase(static_cast<KeyCode>(event.xkey.keycode));
      return nullptr;
    }
    if (event.type != KeyPress) return nullptr;
    const auto keycode = static_cast<KeyCode>(event.xkey.keycode);
    // Keeps the eight modifier bits, dropping the mouse buttons and keyboard group above them,
    // then removes both locks. Ctrl with Caps Lock and Num Lock on Mod2 arrives as 22 and becomes
    // 4, the mask stored by grab().
    const unsigned state = event.xkey.state & 0xFF & ~(LockMask | num_lock_mask);
    for (const auto& grab : grabs) {
      if (grab.keycode != keycode || grab.mask != state) continue;
      // insert reports false while the key is already held: that is auto-repeat, not a new press.
      if (!held.insert(keycode).second) return nullptr;
      return &grab;
    }
    return nullptr;
  }
};

Hotkeys::Hotkeys(std::unique_ptr<State> state) : state_(std::move(state)) {}
Hotkeys::Hotkeys(Hotkeys&&) noexcept = default;
Hotkeys& Hotkeys::operator=(Hotkeys&&) noexcept = default;
Hotkeys::~Hotkeys() = default;

bool wayland_session() {
  const char* socket = std::getenv("WAYLAND_DISPLAY");
  return socket != nullptr && *socket != '\0';
}

Hotkeys Hotkeys::open() {
  auto state = std::make_unique<State>();
  Display* display = open_x_display(timing::x_display_answer);
  if (display == nullptr) return Hotkeys(std::move(state));
  state->display = display;
  state->root = DefaultRootWindow(display);
  // Hooked before the requests below, so that their errors are counted too instead of reaching the
  // process-wide handler.
  hook_errors(display, &state->errors);
  int event_base, error_base, major, minor;
  state->xtest = XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
  // Held keys then repeat as presses only, which the held set absorbs.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  state->read_modifier_map();
  state->net_active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  return Hotkeys(std::move(state));
}

bool Hotkeys::connected() const { return state_->display != nullptr; }

bool Hotkeys::grab(std::uint32_t modifiers, std::uint16_t vk) {
  State& s = *state_;
  if (s.display == nullptr) return false;
  const KeyCode keycode = s.keycode_of(vk);
  const unsigned mask = s.mask_of(modifiers);
  // A zero mask with modifiers asked for means one of them is unavailable; grabbing anyway would
  // take the bare key. Without modifiers a zero mask is right.
  if (keycode == 0 || (modifiers != 0 && mask == 0)) return false;
  // Brings in the errors of earlier requests first, so that the count taken next can grow only
  // through the grabs below.
  XSync(s.display, False);
  const auto refused_before = s.errors.refused_grabs;
  for (unsigned m : s.variants(mask)) XGrabKey(s.display, keycode, m, s.root, False, GrabModeAsync, GrabModeAsync);
  // A grab held by another client is refused only asynchronously.
  XSync(s.display, False);
  if (s.errors.refused_grabs != refused_before) {
    s.ungrab_variants(keycode, mask);
    XSync(s.display, False);
    return false;
  }
  s.grabs.push_back({modifiers, vk, keycode, mask});
  return true;
}

void Hotkeys::ungrab(std::uint32_t modifiers, std::uint16_t vk) {
  State& s = *state_;
  auto it = std::find_if(s.grabs.begin(), s.grabs.end(),
                         [&](const Grab& g) { return g.modifiers == modifiers && g.vk == vk; });
  if (it == s.grabs.end()) return;
  s.ungrab_variants(it->keycode, it->mask);
  XSync(s.display, False);
  s.grabs.erase(it);
}

bool Hotkeys::key_down(std::uint16_t vk) {
  State& s = *state_;
  if (s.display == nullptr) return false;
  char keys[32];
  XQueryKeymap(s.display, keys);
  for (KeySym sym : keysyms_of(vk)) {
    const KeyCode code = XKeysymToKeycode(s.display, sym);
    // The keymap is 256 bits, one per keycode, low bit first: keycode 50 is byte 6, bit 2.
    if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
  }
  return false;
}

std::uint64_t Hotkeys::active_window() {
  State& s = *state_;
  if (s.display == nullptr) return 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::uint64_t window = 0;
  bool found = false;
  if (XGetWindowProperty(s.display, s.root, s.net_active_window, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (type == XA_WINDOW && format == 32 && count == 1) {
      // Xlib hands out 32-bit property items as unsigned long, whatever its width. A reported 0
      // counts as found, so the focus is not asked.
      window = *reinterpret_cast<unsigned long*>(data);
      found = true;
    }
  }
  if (data != nullptr) XFree(data);
  if (found) return window;
  // Without a window manager that reports it, the focus stands in.
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(s.display, &focus, &revert);
  return focus == PointerRoot ? 0 : focus;
}

std::size_t Hotkeys::send(std::span<const KeyStroke> strokes) {
  State& s = *state_;
  if (s.display == nullptr || !s.xtest) return 0;
  std::size_t sent = 0;
  for (const auto& stroke : strokes) {
    const KeyCode code = s.keycode_of(stroke.vk);
    // Stops at the first stroke that fails, so the result is also the index of that stroke;
    // skipping it would change what the later strokes mean.
    if (code == 0 || !XTestFakeKeyEvent(s.display, code, stroke.up ? False : True, CurrentTime)) break;
    ++sent;
  }
  XSync(s.display, False);
  return sent;
}

HotkeyEvent Hotkeys::wait(int wake_fd) {
  State& s = *state_;
  for (;;) {
    // Xlib may already have read events into its own queue, where poll() on the socket cannot see
    // them, so the queue is emptied before each sleep. A waiting press is thus returned ahead of a
    // wake-up.
    while (s.display != nullptr && XPending(s.display) > 0) {
      XEvent event;
      XNextEvent(s.display, &event);
      if (const Grab* grab = s.take(event)) return HotkeyPressed{grab->modifiers, grab->vk};
    }
    // poll() skips a negative descriptor, so without a display only wake_fd can end the wait.
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {s.display ? ConnectionNumber(s.display) : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;  // EINTR
    if (fds[0].revents & POLLIN) {
      eventfd_t value;
      // The read sets the counter to 0, so several signals before it make one wake-up; left
      // unread, it would keep poll() returning at once.
      eventfd_read(wake_fd, &value);
      return WokenUp{};
    }
  }
}

void Hotkeys::drop_pending() {
  State& s = *state_;
  if (s.display == nullptr) return;
  XSync(s.display, False);
  while (XPending(s.display) > 0) {
    XEvent event;
    XNextEvent(s.display, &event);
    // The press is ignored, but the held set and keyboard maps stay current: a chord still down
    // will not fire from its repeats later.
    s.take(event);
  }
}

}  // namespace platform
