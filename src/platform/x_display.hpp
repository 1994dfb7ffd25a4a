#pragma once
// Connections to the X display that DISPLAY names, with a bound on its
// answer: Xlib has none, and a display that accepts connections and never
// answers would hold every opening of it for ever.
#include <chrono>

struct _XDisplay;

namespace platform {

// A new connection, or null when there is no display, it refuses, or it
// has not answered within `bound`. Once a display has not answered, later
// openings in this run give up at once rather than wait again.
_XDisplay* open_x_display(std::chrono::milliseconds bound);

// Whether the display answers a new connection within `bound`.
bool x_display_answers(std::chrono::milliseconds bound);

}  // namespace platform
