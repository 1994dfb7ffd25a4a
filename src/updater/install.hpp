#pragma once
// The installation step of the updater: the verified package written as a
// private file and run unattended by the system shell, which needs no
// right to execute anything in the folder for temporary files.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// Writes `bytes` into a fresh folder (mode 0700) under `parent` as a new
// file (created exclusively, mode 0700, flushed to disk); its path. Copies
// that earlier runs of this user left under `parent` go first.
std::expected<std::filesystem::path, std::string> write_installer(const std::filesystem::path& parent,
                                                                  std::string_view bytes);

// Whether the bytes are a script the system shell can run, so that a
// package that cannot start fails before the program has given anything up.
bool startable(std::string_view bytes);

// Runs `/bin/sh installer passive args...` detached in a session of its
// own, with the null device for its input and error and default signal
// dispositions, and waits until it says on its output that it has begun
// installing `version` ("installing VERSION"). An installer that ends,
// stays silent for `limit` or says anything else (another version among
// it) before that has not begun: it is killed, and the error says why.
// Once it has begun it no longer needs its file.
std::expected<void, std::string> start_installer(const std::filesystem::path& installer, std::string_view version,
                                                 const std::vector<std::string>& args, std::chrono::milliseconds limit);

}  // namespace updater
