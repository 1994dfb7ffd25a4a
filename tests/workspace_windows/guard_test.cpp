/*
 * Exercises three workspace window helpers: the check that a target address shares a space's
 * origin, the text of the pairing script, and the choice between a proxy URL and a browser
 * argument. Each test compares returned values with literal expectations, so no window has to be
 * opened.
 */
#include <gtest/gtest.h>

#include "workspace/windows.hpp"

namespace {

TEST(Guard, OnlyTheSpaceOriginPasses) {
  const std::string space = "https://space.example";
  struct Case {
    const char* target;
    bool allowed;
  };
  // Scheme, host and port must all agree. Writing out the default port 443 or changing the host's
  // letter case makes no difference, while a subdomain or a longer host that begins with the same
  // text does. A blob: address is judged by the origin inside it.
  const Case cases[] = {
      {"https://space.example/", true},
      {"https://space.example/a/b?c=d#e", true},
      {"https://space.example:443/login", true},
      {"https://SPACE.example/", true},
      {"https://user:pw@space.example/", true},  // credentials are no part of an origin
      {"blob:https://space.example/0b4c1b4e-1d2f", true},
      {"https://space.example:8443/", false},
      {"http://space.example/", false},
      {"wss://space.example/", false},
      {"https://other.example/", false},
      {"https://sub.space.example/", false},
      {"https://space.example.evil/", false},
      {"blob:https://other.example/0b4c", false},
      {"blob:null/0b4c", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"torvane-app://localhost/index.html", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace::allows(space, c.target), c.allowed) << c.target;

  // Hosts are compared in normal form, so 0:0::1 equals ::1. An address without a port means 443
  // for https and therefore differs from 8443.
  EXPECT_TRUE(workspace::allows("https://[::1]:8443", "https://[0:0::1]:8443/x"));
  EXPECT_FALSE(workspace::allows("https://[::1]:8443", "https://[::1]/x"));
  EXPECT_TRUE(workspace::allows("https://xn--bcher-kva.example", "https://bücher.example/"));
}

TEST(PairingScript, IsOneLineNamingTheOriginAndDigest) {
  const std::string digest(64, 'a');
  EXPECT_EQ(workspace::pairing_script("https://space.example:8443", digest),
            "if(window.top===window && location.origin===\"https://space.example:8443\")"
            "Object.defineProperty(window,'__TORVANE_PAIR__',{value:'" +
                digest + "'})");
  // Whatever the text, it stays one string literal.
  EXPECT_EQ(workspace::pairing_script("a\"b\\c\n", "d"),
            "if(window.top===window && location.origin===\"a\\\"b\\\\c\\n\")"
            "Object.defineProperty(window,'__TORVANE_PAIR__',{value:'d'})");
  // The lone byte 0xFF is not UTF-8, so the result must be empty, not a script with altered text.
  EXPECT_FALSE(workspace::pairing_script("\xff", digest));
}

TEST(WindowProxy, PortEightyGoesAsBrowserArgument) {
  // ASSERT_TRUE leaves just this lambda, which keeps the dereferences below from touching a failed
  // result while the later calls still run.
  const auto check = [](std::string_view address, std::optional<std::string> url, std::optional<std::string> args) {
    const auto proxy = workspace::window_proxy(address);
    ASSERT_TRUE(proxy) << address;
    EXPECT_EQ(proxy->proxy_url, url) << address;
    EXPECT_EQ(proxy->browser_args, args) << address;
  };
  // 80 is the default port of http, which a normalised URL leaves out; the argument form keeps it
  // spelled out.
  check("http://127.0.0.1:80", std::nullopt, "--proxy-server=http://127.0.0.1:80");
  check("http://proxy.example:8080", "http://proxy.example:8080/", std::nullopt);
  check("http://[::1]:7890", "http://[::1]:7890/", std::nullopt);
  EXPECT_EQ(workspace::window_proxy("http://bad host:1"), std::unexpected(std::string(workspace::invalid_proxy)));
  EXPECT_EQ(workspace::window_proxy(""), std::unexpected(std::string(workspace::invalid_proxy)));
}

}  // namespace
