#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>

// Global hotkeys and synthetic typing on an X display, in the terms of the
// rule model: Windows virtual-key codes (A-Z, 0-9, F1-F12 and the modifier
// keys 0x10, 0x11, 0x12, 0x5B, 0x5C) and the modifier flags Alt 1, Ctrl 2,
// Shift 4, Win 8. Nothing of X11 shows through this header.
namespace platform {

// Whether the desktop is a Wayland session. Its X display (if any) serves
// X11 windows only: grabs see keys only while one of them has the focus,
// and typed keys reach only them, never the desktop's own shortcuts.
bool wayland_session();

struct KeyStroke {
  std::uint16_t vk = 0;
  bool up = false;
};

// A grabbed chord was pressed. Auto-repeat while it is held does not
// produce another one.
struct HotkeyPressed {
  std::uint32_t modifiers = 0;
  std::uint16_t vk = 0;
};
// The wake-up descriptor was signalled (and has been reset).
struct WokenUp {};
using HotkeyEvent = std::variant<HotkeyPressed, WokenUp>;

// One connection to the display, owned and used by one thread only. When
// there is no display (no DISPLAY, a session without X, or a display that
// does not answer within its time limit) the object still
// works: every grab fails, no key reads as down, nothing can be typed, and
// waiting returns only wake-ups.
class Hotkeys {
 public:
  static Hotkeys open();

  Hotkeys(Hotkeys&&) noexcept;
  Hotkeys& operator=(Hotkeys&&) noexcept;
  ~Hotkeys();  // releases every grab and closes the connection

  bool connected() const;

  // Takes the chord for this client alone, whatever the state of Caps Lock
  // and Num Lock. False when another client holds it, the key does not
  // exist on the keyboard, or there is no display.
  bool grab(std::uint32_t modifiers, std::uint16_t vk);
  void ungrab(std::uint32_t modifiers, std::uint16_t vk);

  // Whether the key (for a modifier: its left or right key) is down now.
  bool key_down(std::uint16_t vk);

  // The window the window manager reports as active (else the focus
  // window); 0 when there is none.
  std::uint64_t active_window();

  // Types the strokes in order as if from the keyboard; returns how many
  // were delivered, which is fewer than given when one cannot be typed.
  std::size_t send(std::span<const KeyStroke> strokes);

  // Blocks until a grabbed chord is pressed or wake_fd (an eventfd) is
  // signalled.
  HotkeyEvent wait(int wake_fd);

  // Forgets every press that has reached this connection so far, so that
  // presses made while the thread was busy elsewhere are never acted on.
  void drop_pending();

 private:
  struct State;
  explicit Hotkeys(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
