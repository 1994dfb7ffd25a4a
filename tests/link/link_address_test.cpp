// The link's addressing rules: SERVER_URL to the WebSocket address, the
// explicit and the environment's proxy, and the back-off between dials.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "link_backoff.hpp"
#include "link_endpoint.hpp"

namespace agent::link {
namespace {

using namespace std::chrono_literals;

TEST(LinkEndpoint, AddressesAndRefusals) {
  struct Case {
    const char* server_url;
    const char* expected;  // the WebSocket address, or the error text
  };
  const Case cases[] = {
      {"https://space.example", "wss://space.example/ws/agent"},
      {"https://space.example/", "wss://space.example/ws/agent"},
      {"HTTPS://Space.Example:8443", "wss://space.example:8443/ws/agent"},
      {"https://space.example?", "wss://space.example/ws/agent"},
      {"https://space.example/#", "wss://space.example/ws/agent"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws/agent"},
      {"http://[::1]:9000/", "ws://[::1]:9000/ws/agent"},
      {"http://localhost:8080", "SERVER_URL requires HTTPS"},
      {"http://space.example", "SERVER_URL requires HTTPS"},
      {"wss://space.example", "SERVER_URL requires HTTPS"},
      {"ftp://space.example", "SERVER_URL requires HTTPS"},
      {"https://user@space.example", "invalid SERVER_URL"},
      {"https://@space.example", "invalid SERVER_URL"},
      {"https://u:p@space.example/", "invalid SERVER_URL"},
      {"https://space.example/app", "invalid SERVER_URL"},
      {"https://space.example/.", "invalid SERVER_URL"},
      {"https://space.example//", "invalid SERVER_URL"},
      {"https://space.example?x=1", "invalid SERVER_URL"},
      {"https://space.example#top", "invalid SERVER_URL"},
      {"https://", "invalid SERVER_URL"},
      {"space.example", "invalid SERVER_URL"},
      {"", "invalid SERVER_URL"},
  };
  for (const auto& c : cases) {
    auto ep = endpoint(c.server_url);
    EXPECT_EQ(ep ? ep->url : std::string(ep.error()), c.expected) << c.server_url;
  }
}

TEST(LinkEndpoint, KeepsPortAndHostForTheDial) {
  auto ep = endpoint("https://Space.Example:8443/");
  ASSERT_TRUE(ep);
  EXPECT_TRUE(ep->tls);
  EXPECT_EQ(ep->host, "space.example");
  EXPECT_EQ(ep->port, 8443);
  EXPECT_EQ(ep->authority, "space.example:8443");

  auto v6 = endpoint("http://[::1]:9000");
  ASSERT_TRUE(v6);
  EXPECT_FALSE(v6->tls);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->authority, "[::1]:9000");

  auto plain = endpoint("https://space.example");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port, 443);
  EXPECT_EQ(plain->authority, "space.example");
}

TEST(LinkProxy, ServerProxySetting) {
  struct Case {
    const char* text;
    const char* authority;  // nullptr: refused
  };
  const Case cases[] = {
      {"http://127.0.0.1:3128", "127.0.0.1:3128"},
      {"http://proxy.example", "proxy.example:80"},
      {"HTTP://Proxy.Example:8080/ignored/path?and=query", "proxy.example:8080"},
      {"http://[::1]:3128", "[::1]:3128"},
      {"https://proxy.example", nullptr},
      {"socks5://proxy.example:1080", nullptr},
      {"http://user:secret@proxy.example", nullptr},
      {"http://@proxy.example", nullptr},
      {"proxy.example:3128", nullptr},
      {"http://", nullptr},
  };
  for (const auto& c : cases) {
    auto p = server_proxy(c.text);
    if (c.authority == nullptr) {
      ASSERT_FALSE(p) << c.text;
      EXPECT_EQ(p.error(), "invalid server proxy");
    } else {
      ASSERT_TRUE(p) << c.text;
      EXPECT_EQ(p->authority, c.authority) << c.text;
      EXPECT_FALSE(p->authorization);
    }
  }
  auto v6 = server_proxy("http://[::1]:3128");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 3128);
}

std::map<std::string, std::string> fake_env;
std::optional<std::string> fake_getenv(const char* name) {
  auto it = fake_env.find(name);
  if (it == fake_env.end()) return std::nullopt;
  return it->second;
}

TEST(LinkProxy, EnvironmentChoosesPerTarget) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* server_url;
    const char* proxy;  // authority, or nullptr for a direct dial
  };
  const Case cases[] = {
      {{{"HTTPS_PROXY", "http://p.example:3128"}}, "https://space.example", "p.example:3128"},
      {{{"https_proxy", "http://low.example:3128"}}, "https://space.example", "low.example:3128"},
      {{{"HTTPS_PROXY", "http://up.example:1"}, {"https_proxy", "http://low.example:2"}},
       "https://space.example",
       "up.example:1"},
      {{{"HTTPS_PROXY", "p.example:3128"}}, "https://space.example", "p.example:3128"},
      {{{"HTTP_PROXY", "http://p.example:3128"}}, "https://space.example", nullptr},
      {{{"HTTPS_PROXY", "http://p.example:3128"}}, "https://127.0.0.1:8443", nullptr},
      {{{"HTTPS_PROXY", "http://p.example:3128"}}, "https://[::1]:8443", nullptr},
      {{{"HTTPS_PROXY", "http://p.example:3128"}}, "https://localhost", nullptr},
      {{{"HTTP_PROXY", "http://p.example:3128"}}, "http://127.0.0.1:8080", nullptr},
      {{{"HTTPS_PROXY", "http://p.example"}, {"NO_PROXY", "space.example"}}, "https://space.example", nullptr},
      {{{"HTTPS_PROXY", "http://p.example"}, {"no_proxy", "example"}}, "https://space.example", nullptr},
      {{{"HTTPS_PROXY", "http://p.example"}, {"NO_PROXY", ".space.example"}}, "https://space.example", "p.example:80"},
      {{{"HTTPS_PROXY", "http://p.example"}, {"NO_PROXY", "*.example"}}, "https://a.space.example", nullptr},
      {{{"HTTPS_PROXY", "http://p.example"}, {"NO_PROXY", "other.example, *"}}, "https://space.example", nullptr},
      {{{"HTTPS_PROXY", "http://p.example"}, {"NO_PROXY", "space.example:8443"}},
       "https://space.example",
       "p.example:80"},
      {{{"HTTPS_PROXY", "http://p.example"}, {"NO_PROXY", "space.example:443"}}, "https://space.example", nullptr},
      {{{"HTTPS_PROXY", "http://p.example"}, {"NO_PROXY", "myspace.example"}}, "https://space.example", "p.example:80"},
      {{{"HTTPS_PROXY", "http://p.example"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.1.2.3", nullptr},
      {{{"HTTPS_PROXY", "http://p.example"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://11.1.2.3", "p.example:80"},
      {{{"HTTPS_PROXY", "http://p.example"}, {"NO_PROXY", "fd00::/8"}}, "https://[fd12::1]", nullptr},
      {{{"HTTPS_PROXY", "http://p.example"}, {"NO_PROXY", "10.1.2.3"}}, "https://10.1.2.3", nullptr},
  };
  for (const auto& c : cases) {
    fake_env = c.env;
    auto target = endpoint(c.server_url);
    ASSERT_TRUE(target) << c.server_url;
    auto p = environment_proxy(*target, fake_getenv);
    if (c.proxy == nullptr) {
      EXPECT_FALSE(p) << c.server_url << " via " << (p ? p->authority : "");
    } else {
      ASSERT_TRUE(p) << c.server_url;
      EXPECT_EQ(p->authority, c.proxy) << c.server_url;
      EXPECT_FALSE(p->unusable);
    }
  }
}

TEST(LinkProxy, EnvironmentCredentialsAndSchemes) {
  auto target = endpoint("https://space.example");
  ASSERT_TRUE(target);

  fake_env = {{"HTTPS_PROXY", "http://user:pa%3Ass@p.example:3128"}};
  auto p = environment_proxy(*target, fake_getenv);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->authorization, "Basic dXNlcjpwYTpzcw==");  // user:pa:ss

  // A proxy the CONNECT dial cannot speak to is chosen but makes dials fail,
  // rather than silently going direct.
  fake_env = {{"HTTPS_PROXY", "socks5://p.example:1080"}};
  p = environment_proxy(*target, fake_getenv);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->unusable);
}

TEST(LinkBackoff, DurationText) {
  EXPECT_EQ(format_duration(1s), "1s");
  EXPECT_EQ(format_duration(30s), "30s");
  EXPECT_EQ(format_duration(1500ms), "1.5s");
  EXPECT_EQ(format_duration(1250ms), "1.25s");
  EXPECT_EQ(format_duration(200ms), "200ms");
}

}  // namespace
}  // namespace agent::link
