#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// The per-user folder that holds the settings files and the downloads:
// $XDG_DATA_HOME (else $HOME/.local/share) joined with the application
// identifier. Not created here. Without either variable (or with relative
// ones, which would tie the settings to the working folder) the error is the
// fatal start-up text.
std::expected<std::filesystem::path, std::string> data_folder();

inline constexpr const char* application_identifier = "org.torvane.fenwold";
inline constexpr const char* missing_data_folder = "missing Windows local data directory";

}  // namespace platform
