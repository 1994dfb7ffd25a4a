/*
 * Decides whether a relative path is acceptable as a file name. valid() first checks the whole
 * text for encoding, banned characters and the part-file marker, then tests the elements between
 * slashes one by one, ending with device_name().
 */
#include <array>

#include "agent.hpp"
#include "torvane/ascii.hpp"
#include "torvane/utf8.hpp"

namespace agent {
namespace {

// Names that Windows keeps for devices; the files may travel there.
bool device_name(std::string_view element) {
  while (!element.empty() && element.back() == ' ') element.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto name : plain)
    if (torvane::ascii_iequals(element, name)) return true;
  for (std::string_view stem : {"COM", "LPT"}) {
    if (element.size() < 4 || !torvane::ascii_iequals(element.substr(0, 3), stem)) continue;
    std::string_view tail = element.substr(3);
    if (tail.size() == 1 && tail[0] >= '1' && tail[0] <= '9') return true;
    // The superscript digits 1 to 3 take two bytes each in UTF-8, so the one-byte test above
    // misses them.
    if (tail == "\u00B9" || tail == "\u00B2" || tail == "\u00B3") return true;
  }
  return false;
}

}  // namespace

bool valid(std::string_view path) {
  if (path.empty() || !torvane::valid_utf8(path)) return false;
  // The length is spelled out because the set contains a NUL, which would otherwise end it early.
  if (path.find_first_of(std::string_view("\\:\r\n\0", 5)) != std::string_view::npos) return false;
  if (path.find(".torvane-part") != std::string_view::npos) return false;
  for (;;) {
    std::size_t slash = path.find('/');
    std::string_view element = path.substr(0, slash);
    // A leading, trailing or doubled slash yields an empty element, so "/a", "a/" and "a//b" all
    // fail.
    if (element.empty() || element == "." || element == ".." || device_name(element)) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace agent
