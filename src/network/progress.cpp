#include "network/progress.hpp"

#include <nlohmann/json.hpp>

namespace network {

bool Progress::begin() {
  if (stage == "checking" || stage == "download" || stage == "verifying") return false;
  *this = Progress{};
  stage = "checking";
  return true;
}

std::string to_json(const Progress& p) {
  auto text = [](const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  return "{\"stage\":" + text(p.stage) + ",\"version\":" + text(p.version) +
         ",\"received\":" + std::to_string(p.received) +
         ",\"total\":" + (p.total ? std::to_string(*p.total) : "null") + ",\"message\":" + text(p.message) + "}";
}

}  // namespace network
