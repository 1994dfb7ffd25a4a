#pragma once
// The version this build runs as and releases around it, so that the update
// tests hold for whatever version the build is configured with.
#include <string>

namespace update_versions {

inline const std::string running = TORVANE_CONFIGURED_VERSION;

struct Numbers {
  unsigned long major, minor, patch;
};

inline Numbers numbers() {
  const auto first = running.find('.'), second = running.find('.', first + 1);
  return {std::stoul(running.substr(0, first)), std::stoul(running.substr(first + 1, second - first - 1)),
          std::stoul(running.substr(second + 1))};
}

inline std::string text(unsigned long major, unsigned long minor, unsigned long patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Release `patch` of the minor version `step` after the running one.
inline std::string later(unsigned long step, unsigned long patch = 0) {
  const auto v = numbers();
  return text(v.major, v.minor + step, patch);
}

inline std::string next_patch() {
  const auto v = numbers();
  return text(v.major, v.minor, v.patch + 1);
}

inline std::string next_major() { return text(numbers().major + 1, 0, 0); }

// A release before the running one (or the running one, before 0.0.1).
inline std::string earlier() {
  const auto v = numbers();
  if (v.patch > 0) return text(v.major, v.minor, v.patch - 1);
  if (v.minor > 0) return text(v.major, v.minor - 1, 9);
  return v.major > 0 ? text(v.major - 1, 9, 9) : running;
}

}  // namespace update_versions
