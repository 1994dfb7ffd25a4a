/*
 * Runs the fixture as a node process owned by ReleaseServer, takes its addresses from the first
 * line it prints, and then steers it over its HTTP control API: a test publishes a release,
 * scripts how a target answers and reads the request log. build_pubkey() gives the key that the
 * updater under test checks signatures with.
 */
#pragma once
// The release-server fixture for one test: started on a free port (or the
// one given), signing with the test build's release key.
#include "program.hpp"

#include <cstdlib>
#include <fstream>

namespace release_test {

// Base64 of the whole key file, with no line breaks. Three bytes give four characters; a rest of
// one byte, "M", gives "TQ==", and of two, "Ma", gives "TWE=".
inline std::string build_pubkey() {
  std::ifstream in(TORVANE_TEST_RELEASE_PUB, std::ios::binary);
  std::string file{std::istreambuf_iterator<char>(in), {}};
  std::string out;
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 2 < file.size(); i += 3) {
    unsigned v = (unsigned char)file[i] << 16 | (unsigned char)file[i + 1] << 8 | (unsigned char)file[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += alphabet[(v >> k) & 63];
  }
  if (i < file.size()) {
    unsigned v = (unsigned char)file[i] << 16 | (i + 1 < file.size() ? (unsigned char)file[i + 1] << 8 : 0);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < file.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

struct ReleaseServer {
  std::unique_ptr<torvane_test::Helper> helper;
  nlohmann::json info;
  std::string origin, control_url, authority;

  explicit ReleaseServer(int port = 0) {
    helper = torvane_test::Helper::node(
        "tests/fixtures/release-server/cli.js",
        {"--signing-key", TORVANE_TEST_RELEASE_KEY, "--port", std::to_string(port), "--quiet"});
    // Blocks until the fixture listens; with port 0 the addresses are not known before.
    info = helper->ready();
    origin = info["origin"];
    control_url = info["control"];
    authority = info["authority"];
  }
  nlohmann::json control(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) const {
    return torvane_test::control(control_url, command, args);
  }
  nlohmann::json publish(const nlohmann::json& args) const { return control("publish", args); }
  void script(const std::string& target, nlohmann::json args) const {
    args["target"] = target;
    control("script", args);
  }
  // Paths of the requests seen so far.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : control("log")) out.push_back(r["path"]);
    return out;
  }
};

}  // namespace release_test
