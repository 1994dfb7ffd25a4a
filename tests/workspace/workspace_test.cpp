/*
 * Pins down how a typed server address becomes the identity of a space. workspace::origin either
 * reduces the address to scheme, host and any non-default port, or refuses it with a text in
 * Chinese. That origin string is then hashed, and window_label puts "space-" before the digest, so
 * a change in normalisation would also change the labels.
 */
#include "workspace/workspace.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WorkspaceOrigin, SpellingsOfOneServerGiveOneOriginAndLabel) {
  const char* same[] = {"https://example.com",        "https://example.com/",   "HTTPS://EXAMPLE.com:443/",
                        " https://example.com:0443 ", "https://example.com/./", "https://example.com./"};
  // The sixth spelling is left out because its trailing dot gives a different origin.
  for (const char* server : {same[0], same[1], same[2], same[3], same[4]}) {
    auto url = workspace::origin(server);
    ASSERT_TRUE(url) << server;
    EXPECT_EQ(url->origin(), "https://example.com") << server;
    EXPECT_EQ(workspace::window_label(url->origin()),
              "space-100680ad546ce6a577f42f52df33b4cfdca756859e664b8d7de329b150d09ce9")
        << server;
  }
  // A trailing dot is another host, so another space.
  EXPECT_EQ(workspace::origin(same[5])->origin(), "https://example.com.");
  EXPECT_EQ(workspace::origin("https://example.com:8443")->origin(), "https://example.com:8443");
  auto international = workspace::origin("https://Bücher.de:8443/");
  ASSERT_TRUE(international);
  EXPECT_EQ(international->origin(), "https://xn--bcher-kva.de:8443");
  EXPECT_EQ(workspace::hash(international->origin()),
            "4d00b20ae4194bb4700d953b94c9a60839ccf5ef6beb8e4555e9a7dd01089fbc");
  EXPECT_EQ(workspace::origin("https://127.1")->origin(), "https://127.0.0.1");
  // The embedded IPv4 part becomes two hex groups: 1.2 is 0x0102, written 102, and 3.4 is 0x0304,
  // written 304.
  EXPECT_EQ(workspace::origin("https://[::FFFF:1.2.3.4]")->origin(), "https://[::ffff:102:304]");
  // Six characters of "space-" plus 64 hex digits, whatever the input length.
  EXPECT_EQ(workspace::window_label("x").size(), 70u);
}

TEST(WorkspaceOrigin, RefusedAddressesAndTheirTexts) {
  // The first text is for input that does not parse as a URL with a host, such as port 65536, one
  // past the maximum. The second is for URLs that parse but are not an HTTPS root:
  // "localhost:8080" reads as scheme "localhost", and a bare "?" or "#" already counts as extra.
  const struct {
    const char* server;
    const char* error;
  } cases[] = {
      {"example.com", "服务地址无效"},
      {"", "服务地址无效"},
      {"//example.com", "服务地址无效"},
      {"https://", "服务地址无效"},
      {"https://exa mple.com", "服务地址无效"},
      {"https://example.com:65536", "服务地址无效"},
      {"https://[::1", "服务地址无效"},
      {"http://example.com", "请输入 HTTPS 服务根地址"},
      {"wss://example.com", "请输入 HTTPS 服务根地址"},
      {"ftp://example.com", "请输入 HTTPS 服务根地址"},
      {"localhost:8080", "请输入 HTTPS 服务根地址"},
      {"https://user@example.com", "请输入 HTTPS 服务根地址"},
      {"https://:pass@example.com", "请输入 HTTPS 服务根地址"},
      {"https://example.com/space", "请输入 HTTPS 服务根地址"},
      {"https://example.com?", "请输入 HTTPS 服务根地址"},
      {"https://example.com/?a=1", "请输入 HTTPS 服务根地址"},
      {"https://example.com#", "请输入 HTTPS 服务根地址"},
      {"https://example.com/#top", "请输入 HTTPS 服务根地址"},
      {"https://localhost", "请输入 HTTPS 服务根地址"},
      {"https://LocalHost:8443/", "请输入 HTTPS 服务根地址"},
  };
  for (const auto& c : cases) {
    auto url = workspace::origin(c.server);
    ASSERT_FALSE(url) << c.server;
    EXPECT_EQ(url.error(), c.error) << c.server;
  }
}

TEST(WorkspaceHash, LowerHexSha256OfTheBytes) {
  EXPECT_EQ(workspace::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(workspace::hash("https://example.com"), "100680ad546ce6a577f42f52df33b4cfdca756859e664b8d7de329b150d09ce9");
}

}  // namespace
