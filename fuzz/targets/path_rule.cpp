// The path rule: an accepted path never leaves the download folder nor
// names a part file, whatever bytes it holds.
#include "agent.hpp"
#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  if (!agent::valid(path)) return 0;
  FUZZ_CHECK(!path.empty() && path.front() != '/' && path.back() != '/');
  FUZZ_CHECK(path.find('\0') == std::string_view::npos && path.find('\\') == std::string_view::npos);
  FUZZ_CHECK(path.find(".torvane-part") == std::string_view::npos);
  std::string_view rest = path;
  for (;;) {
    std::size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    FUZZ_CHECK(!element.empty() && element != "." && element != "..");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return 0;
}
