#include "network/progress.hpp"

#include <torvane/json_text.hpp>

namespace network {

bool Progress::busy() const { return stage == "checking" || stage == "download" || stage == "verifying"; }

bool Progress::begin() {
  if (busy()) return false;
  *this = Progress{};
  stage = "checking";
  return true;
}

std::string to_json(const Progress& p) {
  auto text = [](const std::string& s) {
    std::string out;
    torvane::append_json_string(out, s);
    return out;
  };
  return "{\"stage\":" + text(p.stage) + ",\"version\":" + text(p.version) +
         ",\"received\":" + std::to_string(p.received) + ",\"total\":" + (p.total ? std::to_string(*p.total) : "null") +
         ",\"message\":" + text(p.message) + "}";
}

}  // namespace network
