#pragma once

namespace platform {

// Whether a key that acts as Shift is down right now, read from the X
// server's keyboard state over a connection of its own. Without a display
// (or when it cannot be reached) no key counts as held.
bool shift_held();

}  // namespace platform
