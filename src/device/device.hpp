#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace device {

// The one agent this program may run, and who started it.
struct Agent {
  // Empty when started from the My device page; the space window's label
  // when started for pairing.
  std::string owner;
  platform::Child child;
};

// Application state. Only the functions of this module touch the slot, and
// only under the lock; a start holds it through the spawn and the key line,
// a stop until the agent has exited.
struct Device {
  std::mutex mutex;
  std::optional<Agent> agent;
};

// Whether an agent runs, whoever started it. An agent found exited (or that
// cannot be asked) is cleared from the slot.
bool device_running(Device& device);

}  // namespace device
