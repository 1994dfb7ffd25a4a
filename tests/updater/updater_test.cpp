// The updater facility against the release-server fixture: manifest
// answers, the download with its progress, signature checks and limits.
#include "updater/updater.hpp"

#include "release_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using release_test::ReleaseServer;

// Each test gets a server process of its own, so published releases and scripted answers do not
// carry over. make() builds an updater at version 1.2.0 for it, and download() runs a check and
// then the download.
class Facility : public ::testing::Test {
 protected:
  // Lets TLS accept the fixture's certificate. The member server is constructed before SetUp runs,
  // so its authority file is known here, before make() builds a client.
  void SetUp() override { ::setenv("SSL_CERT_FILE", server.authority.c_str(), 1); }

  updater::Updater make(std::function<void(updater::Builder&)> more = {}) {
    updater::Builder b({"1.2.0", {}, release_test::build_pubkey(), {}});
    EXPECT_TRUE(b.endpoints({*torvane::parse_url(server.origin + "/updates/windows/fenwold/latest.json")}));
    b.timeout(15s);
    b.client([](updater::ClientSettings& s) {
      s.follow_redirects = false;
      s.connect_timeout = 10s;
      s.read_timeout = 45s;
    });
    // Runs after the defaults above, so a test can put shorter limits in their place or add a
    // proxy.
    if (more) more(b);
    auto u = b.build();
    if (!u) throw std::runtime_error(u.error());
    return std::move(*u);
  }

  struct Download {
    std::expected<updater::Package, std::string> bytes;
    std::uint64_t received = 0;
    std::vector<std::optional<std::uint64_t>> totals;
    bool done = false;
  };
  Download download(const updater::Updater& u) {
    auto release = u.check();
    if (!release || !*release) throw std::runtime_error("no release");
    Download d;
    d.bytes = u.download(
        **release,
        [&](std::size_t n, std::optional<std::uint64_t> total) {
          EXPECT_FALSE(d.done);
          d.received += n;
          d.totals.push_back(total);
        },
        [&] { d.done = true; });
    return d;
  }

  ReleaseServer server;
};

// True only when the check succeeded and found no release; a failed check gives false, so an error
// cannot pass for "up to date".
bool nothing_new(const updater::Updater& u) {
  auto r = u.check();
  return r && !*r;
}

TEST_F(Facility, ManifestAnswers) {
  const auto u = make();
  EXPECT_TRUE(nothing_new(u));  // nothing published: 204

  server.publish({{"version", "1.2.0"}});
  EXPECT_TRUE(nothing_new(u));  // not newer
  server.publish({{"version", "1.1.9"}});
  EXPECT_TRUE(nothing_new(u));

  // Parts compare as numbers: 10 is above 2, though as text "1.10.0" sorts before "1.2.0".
  server.publish({{"version", "1.10.0"}});
  auto found = u.check();
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
  EXPECT_EQ((*found)->version, "1.10.0");
  EXPECT_EQ((*found)->download_url.href(), server.origin + "/updates/windows/fenwold/Torvane_1.10.0_x64-setup.exe");

  // Each of these must be an error, not "nothing new". The last redirect leads back to the
  // manifest itself, but the client is set to follow none.
  const json failing[] = {
      {{"answer", "status"}, {"status", 404}},
      {{"answer", "status"}, {"status", 500}},
      {{"answer", "status"}, {"status", 304}},
      {{"answer", "redirect"}, {"status", 302}},
      {{"answer", "redirect"}, {"status", 301}, {"location", server.origin + "/updates/windows/fenwold/latest.json"}},
  };
  for (const auto& answer : failing) {
    server.script("manifest", answer);
    EXPECT_FALSE(u.check()) << answer;
  }
}

TEST_F(Facility, DownloadsWithProgressAndVerifies) {
  const auto u = make();
  for (bool legacy : {false, true}) {
    const auto summary = server.publish({{"version", "1.3.0"}, {"size", 3 * 1024 * 1024 + 7}, {"legacy", legacy}});
    auto d = download(u);
    ASSERT_TRUE(d.bytes) << d.bytes.error();
    EXPECT_TRUE(d.done);
    EXPECT_EQ(d.received, 3u * 1024 * 1024 + 7);
    EXPECT_EQ(torvane_test::sha256_hex(d.bytes->bytes()), summary["sha256"]);
    ASSERT_FALSE(d.totals.empty());
    for (const auto& t : d.totals) EXPECT_EQ(t, 3u * 1024 * 1024 + 7);
  }
  // Without a declared length the download still succeeds, but each progress call carries no
  // total.
  server.script("package", {{"answer", "no-length"}});
  auto d = download(u);
  ASSERT_TRUE(d.bytes) << d.bytes.error();
  for (const auto& t : d.totals) EXPECT_EQ(t, std::nullopt);
}

TEST_F(Facility, RefusesWhatTheSignatureDoesNotCover) {
  const auto u = make();
  struct Case {
    const char* name;
    json publish;
    json package_script;
  };
  // The first case changes the bytes sent; the others change what was signed. A signature for
  // 1.2.9 does not cover a manifest that offers 1.3.0, so an older package cannot be passed off as
  // a newer one.
  const Case cases[] = {
      {"tampered bytes", {{"version", "1.3.0"}}, {{"answer", "tamper"}}},
      {"another key", {{"version", "1.3.0"}, {"signWith", "other"}}, {}},
      {"another version", {{"version", "1.3.0"}, {"signedVersion", "1.2.9"}}, {}},
      {"no version", {{"version", "1.3.0"}, {"signedVersion", nullptr}}, {}},
  };
  for (const auto& c : cases) {
    server.publish(c.publish);
    server.script("package", c.package_script.empty() ? json{{"answer", ""}} : c.package_script);
    auto d = download(u);
    EXPECT_FALSE(d.bytes) << c.name;
    EXPECT_TRUE(d.done) << c.name;  // every byte came; the check failed after
  }
}

TEST_F(Facility, DownloadFailures) {
  const auto u = make();
  server.publish({{"version", "1.3.0"}});
  // Each is refused before the body is taken: no byte is counted and the finish callback stays
  // silent, unlike a failed signature, which shows only after the whole body. The declared length
  // is one byte over the limit.
  const json cases[] = {
      {{"answer", "status"}, {"status", 404}},
      {{"answer", "redirect"}},
      {{"answer", "oversize"}, {"declared", updater::package_limit + 1}},
  };
  for (const auto& c : cases) {
    server.script("package", c);
    auto d = download(u);
    EXPECT_FALSE(d.bytes) << c;
    EXPECT_EQ(d.received, 0u) << c;
    EXPECT_FALSE(d.done) << c;
  }
}

// VmRSS or VmHWM of this process, in bytes.
std::uint64_t status_bytes(std::string_view field) {
  // A line reads like "VmRSS:    1234 kB": stoull skips the blanks and stops at the unit, giving
  // 1234 * 1024 = 1263616.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  return 0;
}

TEST_F(Facility, ABodyWithoutLengthIsCutAtTheLimit) {
  const auto u = make();
  server.publish({{"version", "1.3.0"}});
  server.script("package", {{"answer", "endless"}});
  std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again here
  const auto before = status_bytes("VmRSS:");
  auto d = download(u);
  // Read while d still lives. Should the peak be below the earlier reading, std::min makes the
  // difference 0 instead of letting the unsigned subtraction wrap.
  const auto peak = status_bytes("VmHWM:");
  EXPECT_FALSE(d.bytes);
  EXPECT_FALSE(d.done);
  EXPECT_LE(d.received, updater::package_limit);
  // Within 2 MiB of the limit: the cut came from the limit, not from an earlier failure.
  EXPECT_GT(d.received, updater::package_limit - 2 * 1024 * 1024);
  // The package and a margin, whatever the server leaves undeclared.
  EXPECT_LE(peak - std::min(peak, before), updater::package_limit + 32 * 1024 * 1024)
      << "peak " << (peak >> 20) << " MiB, before " << (before >> 20) << " MiB";
}

TEST_F(Facility, TimeLimits) {
  // Shorter limits than the program's, for the same rules.
  const auto u = make([](updater::Builder& b) {
    b.timeout(1500ms);
    b.client([](updater::ClientSettings& s) {
      s.follow_redirects = false;
      s.read_timeout = 1500ms;
    });
  });
  server.publish({{"version", "1.3.0"}, {"size", 4096}});
  server.script("package", {{"answer", "slow"}, {"chunk", 1024}, {"ms", 3500}});
  auto d = download(u);
  EXPECT_FALSE(d.bytes);
  // The first chunk arrives; the next would come 3500 ms later, past the 1500 ms read limit.
  EXPECT_EQ(d.received, 1024u);

  // Data that keeps coming passes the no-data limit.
  server.script("package", {{"answer", "slow"}, {"chunk", 1024}, {"ms", 400}});
  EXPECT_TRUE(download(u).bytes);

  // The answer would come, and pass, after the whole-request limit.
  server.script("manifest", {{"answer", "delay"}, {"ms", 4000}});
  EXPECT_FALSE(u.check());
  server.script("manifest", {{"answer", "hang"}});
  EXPECT_FALSE(u.check());
}

TEST_F(Facility, GoesThroughTheGivenProxyOnly) {
  auto proxy = torvane_test::Helper::node("tests/fixtures/connect-proxy/proxy.js");
  // The proxy's first line says where it listens; the later ones name the target of a tunnel.
  auto proxy_info = proxy->read_json();
  ASSERT_TRUE(proxy_info);
  // A proxy in the environment is not used.
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  const auto direct = make();
  server.publish({{"version", "1.3.0"}});
  EXPECT_TRUE(download(direct).bytes);

  const auto through =
      make([&](updater::Builder& b) { b.proxy(*torvane::parse_url((*proxy_info)["url"].get<std::string>())); });
  EXPECT_TRUE(download(through).bytes);
  ::unsetenv("https_proxy");
  const std::string target = server.origin.substr(8);
  // One tunnel for the check and one for the package.
  for (int i = 0; i < 2; ++i) {
    auto line = proxy->read_json();
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["target"], target);
  }
}

}  // namespace
