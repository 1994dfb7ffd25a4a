// Deep links: the schemes of the configuration, the links among the start
// arguments that the page asks for, and the links of later starts that go to
// the page as events.
#include "shell/impl.hpp"

#include <nlohmann/json.hpp>
#include <torvane/ascii.hpp>

#include <algorithm>

namespace shell {

using nlohmann::json;

std::expected<void, std::string> App::Impl::start_deep_links() {
  const auto* plugin = context.config.plugin("deep-link");
  if (!plugin) return std::unexpected("deep link: no configuration");
  // {"desktop":{"schemes":["torvane", ...]}}
  json config = json::parse(plugin->json, nullptr, false);
  const json* schemes = nullptr;
  if (config.is_object() && config.contains("desktop") && config["desktop"].is_object() &&
      config["desktop"].contains("schemes"))
    schemes = &config["desktop"]["schemes"];
  if (!schemes || !schemes->is_array()) return std::unexpected("deep link: no schemes");
  for (const auto& scheme : *schemes) {
    if (!scheme.is_string()) return std::unexpected("deep link: a scheme is not a text");
    deep_link_schemes.push_back(scheme.get<std::string>());
  }
  deep_link_enabled = true;
  start_links = links_in(args);
  return {};
}

std::vector<std::string> App::Impl::links_in(const std::vector<std::string>& list) const {
  std::vector<std::string> links;
  for (const auto& arg : list) {
    if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) continue;
    auto colon = arg.find(':');
    if (colon == std::string::npos) continue;
    const std::string scheme = torvane::ascii_lowercase(std::string_view(arg).substr(0, colon));
    if (std::find(deep_link_schemes.begin(), deep_link_schemes.end(), scheme) != deep_link_schemes.end())
      links.push_back(arg);
  }
  return links;
}

std::string links_json(const std::vector<std::string>& links) {
  json out = json::array();
  for (const auto& l : links) out.push_back(l);
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool App::deliver_links(const std::vector<std::string>& list) {
  if (!impl_->deep_link_enabled) return false;
  auto links = impl_->links_in(list);
  if (links.empty()) return true;
  post([impl = impl_.get(), payload = links_json(links)]() mutable { impl->send_links(std::move(payload)); });
  return true;
}

// A later start may hand its links over before the page listens (while this
// instance is still starting, or while the page loads): they wait, in order,
// for the first page that listens.
void App::Impl::send_links(std::string payload) {
  bool heard = false;
  for (auto& [label, w] : windows) {
    if (!w->listeners.contains(deep_link_event)) continue;
    deliver(*w, deep_link_event, payload);
    heard = true;
  }
  if (heard) return;
  if (unheard_links.size() == max_unheard_links) unheard_links.pop_front();
  unheard_links.push_back(std::move(payload));
}

void App::Impl::listening(WindowState& window, std::string_view event) {
  if (event != deep_link_event) return;
  while (!unheard_links.empty()) {
    deliver(window, deep_link_event, unheard_links.front());
    unheard_links.pop_front();
  }
}

}  // namespace shell
