/*
 * Guards and renders the update progress record: begin admits a new check only when busy says none
 * is under way, and to_json writes the record out with its stage as spelling gives it. Nothing
 * here locks, so threads sharing a record must coordinate their access themselves.
 */
#include "network/progress.hpp"

#include <torvane/json_text.hpp>

namespace network {

std::string_view spelling(Stage stage) {
  switch (stage) {
    case Stage::none:
      return "";
    case Stage::checking:
      return "checking";
    case Stage::download:
      return "download";
    case Stage::verifying:
      return "verifying";
    case Stage::ready:
      return "ready";
    case Stage::deferred:
      return "deferred";
    case Stage::current:
      return "current";
    case Stage::failed:
      return "failed";
    case Stage::disabled:
      return "disabled";
    case Stage::unconfigured:
      return "unconfigured";
  }
  return "";
}

bool Progress::busy() const {
  return stage == Stage::checking || stage == Stage::download || stage == Stage::verifying;
}

bool Progress::begin() {
  // A refused call leaves the running check's record untouched.
  if (busy()) return false;
  *this = Progress{};
  stage = Stage::checking;
  return true;
}

std::string to_json(const Progress& p) {
  auto text = [](std::string_view s) {
    std::string out;
    torvane::append_json_string(out, s);
    return out;
  };
  // An unset total becomes null, which keeps it distinct from a known total of 0.
  return "{\"stage\":" + text(spelling(p.stage)) + ",\"version\":" + text(p.version) +
         ",\"received\":" + std::to_string(p.received) + ",\"total\":" + (p.total ? std::to_string(*p.total) : "null") +
         ",\"message\":" + text(p.message) + "}";
}

}  // namespace network
