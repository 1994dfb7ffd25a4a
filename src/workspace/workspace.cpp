#include "workspace/workspace.hpp"

#include <openssl/evp.h>
#include <cstdlib>

#include "torvane/hex.hpp"

namespace workspace {

namespace {

// Refused as a space: "localhost" itself, which is also the host name of the
// shell's own origin (torvane-app://localhost), so a space there could pass
// for the program's own pages.
constexpr std::string_view refused_host = "localhost";

}  // namespace

std::expected<torvane::Url, std::string> origin(std::string_view server) {
  auto url = torvane::parse_url(server);
  if (!url) {
    // A URL of another scheme is a URL, only not an https one.
    if (url.error() == torvane::UrlError::unsupported_scheme) return std::unexpected(std::string(not_a_server_root));
    return std::unexpected(std::string(invalid_address));
  }
  bool root = url->scheme == "https" && !url->host.empty() && url->username.empty() && url->password.empty() &&
              url->path == "/" && !url->query && !url->fragment && url->host != refused_host;
  if (!root) return std::unexpected(std::string(not_a_server_root));
  return std::move(*url);
}

std::string hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 of memory cannot fail short of exhausted memory.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) std::abort();
  return torvane::lower_hex(std::span<const unsigned char>(digest, length));
}

std::string window_label(std::string_view space_origin) { return std::string(label_prefix) + hash(space_origin); }

}  // namespace workspace
