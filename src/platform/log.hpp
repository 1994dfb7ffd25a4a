#pragma once
// The program's logging facade for background failures that no user sees
// (a failed update check, a dropped release socket, a failed install). The
// desktop program installs no log sink, so a record is written nowhere; the
// call sites keep the record's target and text in one form all the same.
#include <string_view>

namespace platform {

inline void warn(std::string_view /*target*/, std::string_view /*prefix*/, std::string_view /*text*/) {}

}  // namespace platform
