// The update service in the real program (test build) against the release
// server fixture: stages, the download road, failures, busy checks, the
// update source at start and the proxy.
#include "helpers.hpp"
#include "release_fixture.hpp"
#include "versions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace torvane_test;
using nlohmann::json;
using release_test::ReleaseServer;
using update_versions::later;
using update_versions::running;

constexpr std::string_view checking_failed = "版本查询失败，请检查网络和代理后重试";
constexpr std::string_view download_failed = "下载中断或超时，请检查网络和代理后重试";
constexpr std::string_view verify_failed = "安装包验签失败，已停止更新";
constexpr std::string_view ready_text = "已下载并通过验签，请在左下角确认";
constexpr std::uint64_t mib = 1024 * 1024;
constexpr std::uint64_t updater_limit = 512 * mib;  // the largest package the program takes

json invoke(const Program& p, std::string_view command) {
  auto v = p.eval("main", "return await window.__TORVANE_BRIDGE__.invoke(" + json(command).dump() + ", {})");
  return v ? *v : json{{"eval", v.error()}};
}

class Updates : public ::testing::Test {
 protected:
  // Starts the program trusting the server's authority, with
  // update-source.json naming the server and the build's release key (or,
  // with `source` false, without the file).
  std::unique_ptr<Program> start(const ReleaseServer& server, bool source = true,
                                 std::optional<std::string> proxy = {}) {
    if (source)
      write_file(sandbox.data_folder() / "update-source.json",
                 json{{"mode", "custom"}, {"server", server.origin}, {"pubkey", release_test::build_pubkey()}}.dump());
    else
      std::filesystem::remove(sandbox.data_folder() / "update-source.json");
    if (proxy) write_file(sandbox.data_folder() / "proxy.json", json{{"enabled", true}, {"address", *proxy}}.dump());
    return Program::start(sandbox, {.env = {{"SSL_CERT_FILE", server.authority}}});
  }

  // Polls update_progress until `stage` stands; every record seen, in order.
  std::vector<json> until_stage(const Program& p, std::string_view stage, std::chrono::milliseconds timeout = 30s) {
    std::vector<json> seen;
    eventually(
        [&] {
          auto r = invoke(p, "update_progress");
          if (seen.empty() || seen.back() != r) seen.push_back(r);
          return r.value("stage", "") == stage;
        },
        timeout);
    return seen;
  }

  Sandbox sandbox;
};

TEST_F(Updates, WithoutAFileTheBuildsOfficialServerIsAsked) {
  ReleaseServer official(TORVANE_TEST_RELEASE_PORT);
  official.publish({{"version", running}});
  auto program = start(official, false);
  auto seen = until_stage(*program, "current");
  EXPECT_EQ(
      seen.back(),
      (json{{"stage", "current"}, {"version", ""}, {"received", 0}, {"total", nullptr}, {"message", "已是最新版本"}}));
  EXPECT_EQ(official.paths(), std::vector<std::string>{"/updates/windows/fenwold/latest.json"});
}

TEST_F(Updates, ANewerVersionIsDownloadedVerifiedAndOffered) {
  ReleaseServer server;
  const std::uint64_t size = 1536 * 1024;
  server.publish({{"version", running}});
  auto program = start(server);
  until_stage(*program, "current");
  // Published once the page is there to watch the whole download.
  server.publish({{"version", later(1)}, {"size", size}});
  server.script("package", {{"answer", "slow"}, {"chunk", 128 * 1024}, {"ms", 150}});
  EXPECT_EQ(invoke(*program, "check_updates"), "正在检查更新");
  auto seen = until_stage(*program, "ready");
  ASSERT_EQ(seen.back()["stage"], "ready") << json(seen);
  EXPECT_EQ(
      seen.back(),
      (json{{"stage", "ready"}, {"version", later(1)}, {"received", size}, {"total", size}, {"message", ready_text}}));
  // The download showed growing counts against the declared total.
  std::vector<std::uint64_t> received;
  for (const auto& r : seen)
    if (r["stage"] == "download" && r["received"] != 0) {  // the total comes with the first piece
      EXPECT_EQ(r["total"], size);
      received.push_back(r["received"]);
    }
  EXPECT_GE(received.size(), 3u) << json(seen);
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));

  // A check that finds the waiting version in the slot downloads nothing.
  server.control("clear");
  EXPECT_EQ(invoke(*program, "check_updates"), "正在检查更新");
  EXPECT_EQ(until_stage(*program, "ready").back()["stage"], "ready");
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/updates/windows/fenwold/latest.json"});
}

TEST_F(Updates, WithoutContentLengthTheTotalIsNull) {
  ReleaseServer server;
  server.publish({{"version", later(1)}, {"size", 1024 * 1024}});
  server.script("package", {{"answer", "slow"}, {"chunk", 256 * 1024}, {"ms", 200}, {"noLength", true}});
  auto program = start(server);
  auto seen = until_stage(*program, "ready");
  ASSERT_EQ(seen.back()["stage"], "ready") << json(seen);
  EXPECT_EQ(seen.back()["total"], nullptr);
  EXPECT_EQ(seen.back()["received"], 1024 * 1024);
}

// A package without a declared length that never ends: cut at the limit,
// with the program's memory never above the package plus a small margin on
// the way (growing by doubling and copying would take more than twice it).
TEST_F(Updates, AnEndlessBodyWithoutLengthStaysWithinThePackagesMemory) {
  ReleaseServer server;
  server.publish({{"version", later(1)}});
  server.script("package", {{"answer", "endless"}});
  auto program = start(server);
  auto seen = until_stage(*program, "failed", 120s);
  ASSERT_EQ(seen.back()["stage"], "failed") << json(seen);
  EXPECT_EQ(seen.back()["message"], download_failed);
  EXPECT_EQ(seen.back()["total"], nullptr);
  const auto received = seen.back()["received"].get<std::uint64_t>();
  EXPECT_GT(received, updater_limit - 2 * mib);
  EXPECT_LE(received, updater_limit);
  // The package is gone again, so the high-water mark above today's
  // resident size is at least what the download took at its peak.
  auto kib = [&](std::string_view field) -> std::uint64_t {
    std::ifstream in("/proc/" + std::to_string(program->pid()) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
    return 0;
  };
  const std::uint64_t peak = kib("VmHWM:") * 1024, now = kib("VmRSS:") * 1024;
  ASSERT_GT(peak, 0u);
  EXPECT_LE(peak - std::min(peak, now), updater_limit + 48 * mib)
      << "peak " << peak / mib << " MiB, resident now " << now / mib << " MiB";
}

TEST_F(Updates, FailuresShowTheStageThatFailedAndOfferNothing) {
  ReleaseServer server;
  server.publish({{"version", running}});
  auto program = start(server);
  until_stage(*program, "current");
  struct Case {
    const char* name;
    json publish;
    json manifest, package;
    std::string_view message;
  };
  const std::string elsewhere = server.origin + "/updates/windows/fenwold/Torvane_" + later(1) + "_x64-setup.exe?x=1";
  const Case cases[] = {
      {"tampered bytes", {{"version", later(1)}}, {}, {{"answer", "tamper"}}, verify_failed},
      {"another key", {{"version", later(1, 1)}, {"signWith", "other"}}, {}, {}, verify_failed},
      {"another version", {{"version", later(1, 2)}, {"signedVersion", later(1, 3)}}, {}, {}, verify_failed},
      {"manifest redirect", {{"version", later(1, 4)}}, {{"answer", "redirect"}}, {}, checking_failed},
      {"manifest 500", {{"version", later(1, 4)}}, {{"answer", "status"}, {"status", 500}}, {}, checking_failed},
      {"package redirect", {{"version", later(1, 5)}}, {}, {{"answer", "redirect"}}, download_failed},
      {"package 404", {{"version", later(1, 5)}}, {}, {{"answer", "status"}, {"status", 404}}, download_failed},
      {"package above the cap",
       {{"version", later(1, 6)}},
       {},
       {{"answer", "oversize"}, {"declared", 512 * 1024 * 1024 + 1}},
       download_failed},
      {"unexpected address", {{"version", later(1, 7)}, {"url", elsewhere}}, {}, {}, checking_failed},
  };
  for (const auto& c : cases) {
    server.publish(c.publish);
    server.script("manifest", c.manifest.empty() ? json{{"answer", ""}} : c.manifest);
    server.script("package", c.package.empty() ? json{{"answer", ""}} : c.package);
    server.control("clear");
    ASSERT_EQ(invoke(*program, "check_updates"), "正在检查更新") << c.name;
    auto seen = until_stage(*program, "failed");
    ASSERT_EQ(seen.back()["stage"], "failed") << c.name << json(seen);
    EXPECT_EQ(seen.back()["message"], c.message) << c.name;
    if (std::string_view(c.name) == "unexpected address") {
      EXPECT_EQ(server.paths(), std::vector<std::string>{"/updates/windows/fenwold/latest.json"});
    }
  }
}

TEST_F(Updates, ACheckDuringACheckStartsNothing) {
  ReleaseServer server;
  server.publish({{"version", running}});
  auto program = start(server);
  until_stage(*program, "current");
  server.publish({{"version", later(1)}, {"size", 64 * 1024}});
  server.script("package", {{"answer", "slow"}, {"chunk", 4096}, {"ms", 200}});
  server.control("clear");
  EXPECT_EQ(invoke(*program, "check_updates"), "正在检查更新");
  ASSERT_EQ(until_stage(*program, "download").back()["stage"], "download");
  const auto before = invoke(*program, "update_progress");
  EXPECT_EQ(invoke(*program, "check_updates"), "正在检查更新");
  const auto after = invoke(*program, "update_progress");
  EXPECT_EQ(after["stage"], "download");
  EXPECT_GE(after["received"].get<std::uint64_t>(), before["received"].get<std::uint64_t>());
  // Checks run one after another: a check that the second call had queued
  // would run before the one asked for once the download is done.
  ASSERT_EQ(until_stage(*program, "ready").back()["stage"], "ready");
  EXPECT_EQ(invoke(*program, "check_updates"), "正在检查更新");
  auto manifests = [&] {
    return std::ranges::count_if(server.paths(), [](const std::string& p) { return p.ends_with("latest.json"); });
  };
  ASSERT_TRUE(eventually([&] { return manifests() >= 2 && invoke(*program, "update_progress")["stage"] == "ready"; }));
  EXPECT_EQ(manifests(), 2);
}

TEST_F(Updates, AManifestSlowerThanFifteenSecondsFails) {
  ReleaseServer server;
  server.publish({{"version", later(1)}});
  server.script("manifest", {{"answer", "delay"}, {"ms", 30000}});
  auto program = start(server);
  auto seen = until_stage(*program, "failed", 60s);
  const auto failed_at =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_EQ(
      seen.back(),
      (json{{"stage", "failed"}, {"version", ""}, {"received", 0}, {"total", nullptr}, {"message", checking_failed}}));
  // Given up after 15 s, long before the answer (30 s) came: a busy machine
  // only makes the failure show later.
  const auto log = server.control("log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_GE(failed_at - log[0]["t"].get<std::int64_t>(), 14500);
  EXPECT_LT(failed_at - log[0]["t"].get<std::int64_t>(), 25000);
}

TEST_F(Updates, DisabledOrUnusableSourcesSendNothing) {
  ReleaseServer server;
  server.publish({{"version", later(1)}});
  struct Case {
    std::string file;
    json progress;
  };
  const Case cases[] = {
      {R"({"mode":"disabled"})", {{"stage", "disabled"}, {"message", "已禁用更新"}}},
      {R"({"mode":"official","x":1})", {{"stage", "unconfigured"}, {"message", "更新配置损坏，请重新选择来源"}}},
      {json{{"mode", "custom"}, {"server", server.origin + "/path"}, {"pubkey", release_test::build_pubkey()}}.dump(),
       {{"stage", "unconfigured"}, {"message", "请填写 HTTPS 服务根地址，不含账号、路径或参数"}}},
  };
  for (const auto& c : cases) {
    Sandbox own;
    write_file(own.data_folder() / "update-source.json", c.file);
    auto program = Program::start(own, {.env = {{"SSL_CERT_FILE", server.authority}}});
    auto expected = c.progress;
    expected.update(json{{"version", ""}, {"received", 0}, {"total", nullptr}});
    EXPECT_EQ(invoke(*program, "update_progress"), expected) << c.file;
    EXPECT_EQ(invoke(*program, "check_updates"), "当前未启用更新");
    EXPECT_EQ(invoke(*program, "update_progress"), expected);
  }
  // Those programs have ended; a request they had sent came before the
  // check of a program whose source works.
  server.publish({{"version", running}});
  Sandbox working;
  write_file(working.data_folder() / "update-source.json",
             json{{"mode", "custom"}, {"server", server.origin}, {"pubkey", release_test::build_pubkey()}}.dump());
  auto program = Program::start(working, {.env = {{"SSL_CERT_FILE", server.authority}}});
  ASSERT_EQ(until_stage(*program, "current").back()["stage"], "current");
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/updates/windows/fenwold/latest.json"});
}

TEST_F(Updates, AnEnabledProxyCarriesEveryRequest) {
  ReleaseServer server;
  server.publish({{"version", later(1)}, {"size", 256 * 1024}});
  auto proxy = Helper::node("tests/fixtures/connect-proxy/proxy.js");
  auto proxy_info = proxy->read_json();
  ASSERT_TRUE(proxy_info);
  auto program = start(server, true, (*proxy_info)["url"].get<std::string>());
  EXPECT_EQ(until_stage(*program, "ready").back()["stage"], "ready");
  // Each request (manifest, package) went through a CONNECT tunnel of its
  // own, named by the updater's user agent; the release listener's tunnel
  // goes beside them.
  std::size_t tunnels = 0;
  while (auto line = proxy->read_json(1s)) {
    if ((*line)["event"] != "connect") continue;
    EXPECT_EQ((*line)["target"], server.origin.substr(8));
    const auto& headers = (*line)["headers"];
    tunnels += std::find(headers.begin(), headers.end(), "User-Agent") != headers.end();
  }
  EXPECT_EQ(server.paths().size(), 2u);
  EXPECT_EQ(tunnels, server.paths().size());
}

}  // namespace
