#pragma once
// Settings files: written so a crash never leaves half of one, read with a
// bound on their size.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace torvane {

// A replacement that took place. Once the rename is done the target holds
// the new bytes and the next reader loads them, so the save has succeeded
// even when the folder could not be flushed afterwards; that flush only
// guards the rename against a crash, and its errno is kept here for the
// caller's log (0 when it was flushed).
struct Replaced {
  int unsynced = 0;
};

// Replaces `target` with `bytes` so that a reader (or a crash) sees either the
// old file or the new one, never a mix: the bytes go to `temporary` (which
// must lie in the same folder), are flushed to disk, the temporary file is
// renamed over the target and the folder is flushed. Missing folders above
// the target are created. On failure the target is untouched and the
// temporary file is removed; the error is the errno of the failed step.
std::expected<Replaced, int> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                          const std::filesystem::path& temporary);

// The same with the temporary file named after the target: "name.tmp".
std::expected<Replaced, int> replace_file(const std::filesystem::path& target, std::string_view bytes);

// No settings file the program writes comes near this size; a larger one is
// damaged, and reading it whole would only cost the start-up time and memory.
inline constexpr std::size_t settings_file_limit = 1024 * 1024;

// The whole content of a regular file of at most settings_file_limit bytes.
// Anything else (a folder, a pipe, a device) is refused with EINVAL rather
// than read, so a stray FIFO cannot stall the start-up; a larger file is
// refused with EFBIG, read no further than one byte past the limit.
std::expected<std::string, int> read_file(const std::filesystem::path& path);

}  // namespace torvane
