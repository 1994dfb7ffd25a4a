#pragma once
#include <sys/types.h>

#include <optional>

namespace platform {

// The process that holds an exclusive flock(2) lock on the file open as
// `fd`, found without taking any lock: taking even a shared one for a
// moment could make the holder's own attempt fail. nullopt when nobody
// holds one (or the kernel's lock list cannot be read).
std::optional<pid_t> exclusive_flock_holder(int fd);

}  // namespace platform
