#include "platform/data_folder.hpp"

#include <cstdlib>

namespace platform {

namespace {

std::filesystem::path absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path();
}

}  // namespace

std::expected<std::filesystem::path, std::string> data_folder() {
  if (auto data = absolute_variable("XDG_DATA_HOME"); !data.empty()) return data / application_identifier;
  if (auto home = absolute_variable("HOME"); !home.empty()) return home / ".local" / "share" / application_identifier;
  return std::unexpected(std::string(missing_data_folder));
}

}  // namespace platform
