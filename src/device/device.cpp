#include "device/device.hpp"

namespace device {

bool device_running(Device& device) {
  std::lock_guard lock(device.mutex);
  if (!device.agent) return false;
  const auto exited = device.agent->child.try_wait();
  if (exited && !*exited) return true;
  device.agent.reset();
  return false;
}

}  // namespace device
