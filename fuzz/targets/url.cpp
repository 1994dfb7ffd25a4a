// The URL parser: a parsed URL's serialization parses back to the same URL.
#include "torvane/url.hpp"
#include "check.hpp"

// Input the parser rejects ends the run early; the checks apply to accepted URLs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto url = torvane::parse_url({reinterpret_cast<const char*>(data), size});
  if (!url) return 0;
  std::string href = url->href();
  auto again = torvane::parse_url(href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->href() == href);
  // Equal serializations could still hide text that moved from one part to another, so the parts
  // are compared one by one.
  FUZZ_CHECK(again->scheme == url->scheme && again->host == url->host && again->port == url->port &&
             again->path == url->path && again->query == url->query && again->fragment == url->fragment &&
             again->username == url->username && again->password == url->password);
  FUZZ_CHECK(!url->path.empty() && url->path.front() == '/');
  return 0;
}
