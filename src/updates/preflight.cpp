/*
 * Fetches a feed's release manifest once with libcurl and turns each way it can fail into a text
 * for the user. The body is collected in memory up to manifest_limit, then checked first as JSON
 * and then by the feed itself. The call blocks until the transfer ends or its time limit passes.
 */
#include "updates/preflight.hpp"

#include "platform/timing.hpp"

#include <torvane/url.hpp>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>

namespace updates {
namespace {

struct Body {
  std::string bytes;
  bool too_large = false;
};

// The limit is tested before the append, so the buffer never exceeds it: with 65000 bytes held, a
// block of 536 still fits and one of 537 is refused. A return value below n makes libcurl abort
// the transfer.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body.bytes.size() + n > manifest_limit) {
    body.too_large = true;
    return 0;  // stops the transfer
  }
  body.bytes.append(data, n);
  return n;
}

struct Easy {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

std::expected<void, std::string> preflight(const torvane_update_source::Feed& feed, const proxy::Proxy& proxy) {
  std::unique_ptr<CURL, Easy> easy(curl_easy_init());
  if (!easy) return std::unexpected("无法初始化更新检查");
  CURL* c = easy.get();
  const std::string url = feed.manifest();
  // The client refuses an address it cannot use (libcurl takes none beyond
  // 8 MB): that is the address's fault, not a client that could not be made.
  if (curl_easy_setopt(c, CURLOPT_URL, url.c_str()) != CURLE_OK)
    return std::unexpected("连接更新源失败，请检查地址、证书和网络");
  Body body;
  // Redirects are not followed, so a 3xx answer ends as a status other than 200. NOSIGNAL keeps
  // libcurl's timeouts from using signals, which a program with several threads cannot share.
  bool built =
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::chrono::milliseconds(timing::manifest_request).count())) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  // A certificate bundle named in the environment replaces libcurl's default one; an unset or
  // empty variable changes nothing.
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); built && bundle && *bundle)
    built = curl_easy_setopt(c, CURLOPT_CAINFO, bundle) == CURLE_OK;
  if (!built) return std::unexpected("无法初始化更新检查");
  // An empty proxy keeps the environment's proxy variables out as well.
  std::string proxy_address;
  if (proxy.enabled) {
    auto parsed = torvane::parse_url(proxy.address);
    if (!parsed || parsed->scheme != "http") return std::unexpected("代理设置无效");
    proxy_address = parsed->href();
  }
  // The tunnel makes libcurl reach the server by CONNECT through the proxy.
  if (curl_easy_setopt(c, CURLOPT_PROXY, proxy_address.c_str()) != CURLE_OK ||
      (proxy.enabled && curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L) != CURLE_OK))
    return std::unexpected("代理设置无效");

  const CURLcode done = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The order picks the text. Status 0 means no response arrived. The size comes before the
  // transfer's result, because a body refused by on_write also makes done an error and would
  // otherwise be reported as unreadable.
  if (status == 0) return std::unexpected("连接更新源失败，请检查地址、证书和网络");
  if (status != 200) return std::unexpected("未找到更新清单，请检查服务器的发布目录");
  if (body.too_large) return std::unexpected("更新清单过大");
  if (done != CURLE_OK) return std::unexpected("无法读取更新清单");
  if (!nlohmann::json::accept(body.bytes)) return std::unexpected("更新清单格式错误");
  if (auto valid = feed.validate_manifest(body.bytes); !valid) return std::unexpected(std::string(valid.error()));
  return {};
}

}  // namespace updates
