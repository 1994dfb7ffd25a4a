#include "network/address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Normalize, AcceptedAddressesAndTheirNormalForm) {
  const std::string host253 =
      std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
  const std::string label63 = std::string(63, 'x');
  const struct {
    std::string input, expected;
  } cases[] = {
      {"127.0.0.1:7890", "http://127.0.0.1:7890"},
      {"http://127.0.0.1:7890/", "http://127.0.0.1:7890"},
      {"  http://127.0.0.1:7890/ \t\n", "http://127.0.0.1:7890"},
      {"\u3000\u00a0127.0.0.1:7890\u2029\u205f", "http://127.0.0.1:7890"},
      {"proxy.local:+8080", "http://proxy.local:8080"},
      {"proxy.local:0008080", "http://proxy.local:8080"},
      {"Proxy.EXAMPLE.com:1", "http://Proxy.EXAMPLE.com:1"},
      {"a-b.c:65535", "http://a-b.c:65535"},
      {"[::1]:8080", "http://[::1]:8080"},
      {"http://[::ffff:1.2.3.4]:3128/", "http://[::ffff:1.2.3.4]:3128"},
      {"[FE80::1]:80", "http://[FE80::1]:80"},
      {host253 + ":1", "http://" + host253 + ":1"},
      {label63 + ".com:1", "http://" + label63 + ".com:1"},
      {"1.2.3.999:80", "http://1.2.3.999:80"},  // labels of digits; the URL parser decides later
  };
  for (const auto& c : cases) {
    auto result = network::normalize(c.input);
    ASSERT_TRUE(result) << c.input;
    EXPECT_EQ(*result, c.expected) << c.input;
  }
}

TEST(Normalize, RefusedAddressesAllGiveTheOneText) {
  const std::string host254 =
      std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd');
  const std::string label64 = std::string(64, 'x');
  const std::string cases[] = {
      "",
      "   ",
      "127.0.0.1",
      "http://",
      "127.0.0.1:",
      "127.0.0.1:0",
      "127.0.0.1:000",
      "127.0.0.1:65536",
      "127.0.0.1:99999999999999999999",
      "127.0.0.1:-1",
      "127.0.0.1:+",
      "127.0.0.1:-",
      "127.0.0.1:++1",
      "127.0.0.1: 80",
      "127.0.0.1:8 0",
      "127.0.0.1:８０",
      "HTTP://127.0.0.1:7890",
      "https://127.0.0.1:7890",
      "socks5://h:1080",
      "http://127.0.0.1:7890//",
      "127.0.0.1:7890/x",
      ":7890",
      "::1:8080",
      "[::1]",
      "[::1%eth0]:80",
      "[not-ipv6]:80",
      "[1::2::3]:80",
      "[::1]x:80",
      host254 + ":1",
      label64 + ".com:1",
      "-a.com:1",
      "a-.com:1",
      "a_b.com:1",
      "a..b:1",
      ".a.b:1",
      "a.b.:1",
      "bücher.de:80",
      "user@host:80",
      "h ost:80",
      "h:ost:80",
  };
  for (const auto& input : cases) {
    auto result = network::normalize(input);
    ASSERT_FALSE(result) << input << " gave " << result.value_or("");
    EXPECT_EQ(result.error(), "请填写 HTTP 代理主机和端口，例如 127.0.0.1:7890") << input;
  }
}

}  // namespace
