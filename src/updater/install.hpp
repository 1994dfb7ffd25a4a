#pragma once
// The installation step of the updater: the verified package written as a
// private file and started unattended once the program has cleaned up.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// Writes `bytes` into a fresh folder (mode 0700) under `parent` as a new
// file (created exclusively, mode 0700, flushed to disk); its path.
std::expected<std::filesystem::path, std::string> write_installer(const std::filesystem::path& parent,
                                                                  std::string_view bytes);

// Whether the bytes can be started as a program at all (a script or an ELF
// file), so that a package that cannot start fails before the program has
// given anything up.
bool startable(std::string_view bytes);

// Starts `installer passive args...` detached in a session of its own, with
// the null device for its standard streams and default signal dispositions.
std::expected<void, std::string> start_installer(const std::filesystem::path& installer,
                                                 const std::vector<std::string>& args);

}  // namespace updater
