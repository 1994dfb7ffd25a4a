#pragma once
#include <cstddef>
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

// Whether `folder` takes a write that reaches the disk: a scratch file of
// `bytes` is written, synced and removed. Fails with the system's text.
std::expected<void, std::string> takes_writes(const std::filesystem::path& folder, std::size_t bytes);

inline constexpr const char* application_identifier = "org.torvane.fenwold";
// Below the data folder: the web view's own data (local storage, cookies),
// as the shell gives it to the web view.
inline constexpr const char* web_data_folder = "webview";
inline constexpr const char* missing_data_folder = "missing Windows local data directory";

}  // namespace platform
