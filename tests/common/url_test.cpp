/*
 * Compares torvane::parse_url with Node's URL over a table of inputs, then pins further cases by
 * hand: names libidn2 refuses, bytes that are not UTF-8, and the host and port used for
 * connecting. For the table, a Node script is run once on the same case file and prints a JSON
 * array. Its results are paired with the inputs by index, so both must keep the same order.
 */
#include "torvane/url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using torvane::parse_url;
using torvane::UrlError;

// Node's protocol keeps its colon, hence the colons here. ftp: and file: are left out although the
// URL standard calls them special, so parse_url may answer "unsupported scheme" for them.
bool special(const std::string& protocol) {
  return protocol == "http:" || protocol == "https:" || protocol == "ws:" || protocol == "wss:";
}

// Returns what the command prints, or an empty string if the pipe cannot be opened; json::parse
// then throws on the empty text and the table test fails.
std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[65536];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

// Every input of the table must come out of our parser exactly as it comes out
// of Node's URL: the same parts, or a failure where Node fails.
TEST(Url, AgreesWithNodeOverTheTable) {
  std::ifstream file(URL_CASES);
  auto inputs = nlohmann::json::parse(file);
  // The three macros must be string literals, as they are joined into the command at compile time;
  // the inner quotes let paths contain spaces.
  auto expected = nlohmann::json::parse(run("\"" NODE_PROGRAM "\" \"" URL_ORACLE "\" \"" URL_CASES "\""));
  ASSERT_EQ(expected.size(), inputs.size());

  // Differences are gathered, so one run lists every input that disagrees instead of stopping at
  // the first.
  std::ostringstream mismatches;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string input = inputs[i];
    const auto& node = expected[i];
    auto url = parse_url(input);
    std::ostringstream ours;
    if (!url) {
      ours << (url.error() == UrlError::invalid ? "invalid" : "unsupported scheme");
      // "invalid" agrees only if Node failed as well. "unsupported scheme" agrees only if Node
      // read the URL and its scheme is outside special(), as with mailto:.
      bool agrees = url.error() == UrlError::invalid ? !node["ok"].get<bool>()
                                                     : node["ok"].get<bool>() && !special(node["protocol"]);
      if (!agrees) mismatches << nlohmann::json(input) << ": ours " << ours.str() << ", node " << node << "\n";
      continue;
    }
    nlohmann::json mine = {
        {"ok", true},
        {"href", url->href()},
        {"origin", url->origin()},
        {"protocol", url->scheme + ":"},
        {"username", url->username},
        {"password", url->password},
        {"hostname", url->host},
        {"port", url->port ? std::to_string(*url->port) : ""},
        {"pathname", url->path},
        {"search", url->query && !url->query->empty() ? "?" + *url->query : ""},
        {"hash", url->fragment && !url->fragment->empty() ? "#" + *url->fragment : ""},
    };
    if (mine != node) mismatches << nlohmann::json(input) << ": ours " << mine << ", node " << node << "\n";
  }
  EXPECT_EQ(mismatches.str(), "");
}

// libidn2 applies IDNA2008's stricter rules to international labels: these
// names, which browsers take, are refused rather than read another way.
TEST(Url, RefusesWhatLibidn2RefusesAmongInternationalNames) {
  for (const char* input :
       {"http://☃.com", "http://😀.example", "http://xn--ls8h.la", "http://ü-.com", "http://-ü.com"}) {
    auto url = parse_url(input);
    ASSERT_FALSE(url) << input;
    EXPECT_EQ(url.error(), UrlError::invalid) << input;
  }
}

TEST(Url, BytesThatAreNotUtf8AreReadAsReplacementCharacters) {
  // A cut-off sequence becomes one replacement character, not one per byte: \xff and \xc3 give two
  // in the path, but \xe2\x82 gives one in the query.
  auto url = parse_url("http://h/a\xff\xc3?\xe2\x82#\x80");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://h/a%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
  // In a host the replacement character is not allowed, so the whole URL is refused, whether the
  // bad byte is raw or percent-encoded.
  EXPECT_FALSE(parse_url("http://h\xff.com/"));
  EXPECT_FALSE(parse_url("http://h%ff.com/"));
}

TEST(Url, PortsAndHostnameForConnecting) {
  auto v6 = parse_url("wss://[::1]:8443/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host_kind, torvane::Url::HostKind::ipv6);
  // hostname() gives the address without the brackets the URL needs.
  EXPECT_EQ(v6->hostname(), "::1");
  EXPECT_EQ(v6->effective_port(), 8443);
  auto plain = parse_url("ws://Example.com");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->host_kind, torvane::Url::HostKind::domain);
  // No port is written, so the default for ws applies.
  EXPECT_EQ(plain->effective_port(), 80);
  EXPECT_EQ(parse_url("https://1.2.3.4:443")->effective_port(), 443);
  // Numeric parts make an IPv4 address: 0x7f is the first byte and the last part fills the other
  // three, giving 127.0.0.1.
  EXPECT_EQ(parse_url("https://0x7f.1")->host_kind, torvane::Url::HostKind::ipv4);
}

}  // namespace
