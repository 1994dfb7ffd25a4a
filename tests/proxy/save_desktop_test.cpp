// save_proxy in the real program: what it saves, when it tests, and that a
// failure leaves proxy.json and the running program as they were.
#include "helpers.hpp"
#include "release_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace torvane_test;

json save(const Program& p, const json& settings) { return page_call(p, "save_proxy", {{"settings", settings}}); }

// Updates on, from a release server that offers nothing newer.
void follow(const Sandbox& sandbox, release_test::ReleaseServer& server) {
  server.publish({{"version", "1.2.0"}});
  write_file(sandbox.data_folder() / "update-source.json",
             json{{"mode", "custom"}, {"server", server.origin}, {"pubkey", release_test::build_pubkey()}}.dump());
}

// Starts the save in the page without waiting for its answer, which a
// restart may cut short.
void start_save(const Program& p, const json& settings) {
  p.eval("main", "window.__TORVANE_BRIDGE__.invoke('save_proxy', " + json{{"settings", settings}}.dump() +
                     ").catch(() => {}); return true");
}

struct ConnectProxy {
  std::unique_ptr<Helper> helper;
  std::string address;  // host:port
  explicit ConnectProxy(std::vector<std::string> args = {}) {
    helper = Helper::node("tests/fixtures/connect-proxy/proxy.js", std::move(args));
    address = std::string(helper->ready()["url"]).substr(7);
  }
};

TEST(SaveProxy, OffIsSavedUntestedWithTheAddressInEffectForGarbage) {
  adopt_orphans();
  Sandbox sandbox;
  const auto file = sandbox.data_folder() / "proxy.json";
  write_file(file, R"({"enabled":true,"address":" 127.0.0.1:9/ "})");
  auto program = Program::start(sandbox);
  start_save(*program, {{"enabled", false}, {"address", "no port here"}});
  auto second = restarted(sandbox, *program);
  ASSERT_TRUE(second);
  EXPECT_EQ(read_file(file), R"({"enabled":false,"address":"http://127.0.0.1:9"})");
  EXPECT_EQ(page_call(*second, "read_proxy", json::object()),
            (json{{"ok", {{"enabled", false}, {"address", "http://127.0.0.1:9"}}}}));

  // A valid address is saved in its normal form, still untested.
  start_save(*second, {{"enabled", false}, {"address", " 127.0.0.1:07890/ "}});
  EXPECT_TRUE(restarted(sandbox, *second));
  EXPECT_EQ(read_file(file), R"({"enabled":false,"address":"http://127.0.0.1:7890"})");
  EXPECT_FALSE(std::filesystem::exists(sandbox.data_folder() / "proxy.tmp"));
}

TEST(SaveProxy, WithoutUpdatesAProxyThatRefusesTunnelsIsSavedAndTheNewRunUsesIt) {
  adopt_orphans();
  Sandbox sandbox;
  ConnectProxy proxy({"--refuse", "403"});
  write_file(sandbox.data_folder() / "update-source.json", R"({"mode":"disabled"})");
  auto program = Program::start(sandbox);
  start_save(*program, {{"enabled", true}, {"address", proxy.address}});
  auto second = restarted(sandbox, *program);
  ASSERT_TRUE(second);
  const json saved = {{"enabled", true}, {"address", "http://" + proxy.address}};
  EXPECT_EQ(read_file(sandbox.data_folder() / "proxy.json"),
            R"({"enabled":true,"address":"http://)" + proxy.address + "\"}");
  EXPECT_EQ(page_call(*second, "read_proxy", json::object()), (json{{"ok", saved}}));
  EXPECT_FALSE(proxy.helper->read_line(200ms)) << "the probe asked for a tunnel";
}

TEST(SaveProxy, FailuresChangeNothing) {
  Sandbox sandbox;
  const auto file = sandbox.data_folder() / "proxy.json";
  const std::string before = R"({"enabled":false,"address":"kept as it was"})";
  write_file(file, before);
  auto program = Program::start(sandbox);
  const auto pid = program->pid();
  const struct {
    json args;
    json expected;
  } cases[] = {
      {{{"settings", {{"enabled", true}, {"address", "no-port"}}}},
       {{"error", "请填写 HTTP 代理主机和端口，例如 127.0.0.1:7890"}}},
      {{{"settings", {{"enabled", true}, {"address", "1.2.3.999:80"}}}}, {{"error", "代理地址无效"}}},
      // Nothing listens on the discard port of loopback.
      {{{"settings", {{"enabled", true}, {"address", "127.0.0.1:9"}}}},
       {{"error", "代理连接失败，请检查地址、端口和 HTTPS 隧道支持"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(page_call(*program, "save_proxy", c.args), c.expected);
  }
  // Settings that are no proxy setting fail in the shell, before the body.
  for (const json& args : {json{{"settings", {{"enabled", true}}}},
                           json{{"settings", {{"enabled", "yes"}, {"address", ""}}}}, json::object()}) {
    SCOPED_TRACE(args.dump());
    EXPECT_TRUE(page_call(*program, "save_proxy", args).contains("failure"));
  }
  EXPECT_EQ(read_file(file), before);
  EXPECT_FALSE(std::filesystem::exists(sandbox.data_folder() / "proxy.tmp"));

  // The file cannot be written: a folder stands where the temporary file goes.
  std::filesystem::create_directories(sandbox.data_folder() / "proxy.tmp" / "in-the-way");
  EXPECT_EQ(save(*program, {{"enabled", false}, {"address", "127.0.0.1:8080"}}), (json{{"error", "保存代理设置失败"}}));
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(program->request({{"op", "pid"}})["value"], pid);
}

// With updates on, the probe is the release socket through the new proxy.
TEST(SaveProxy, WithAFeedTheProbeOpensTheReleaseSocketThroughTheProxy) {
  adopt_orphans();
  Sandbox sandbox;
  release_test::ReleaseServer server;
  follow(sandbox, server);
  const auto file = sandbox.data_folder() / "proxy.json";
  const std::string before = R"({"enabled":false,"address":""})";
  write_file(file, before);
  auto program = Program::start(sandbox, {.env = {{"SSL_CERT_FILE", server.authority}}});
  const auto pid = program->pid();
  const std::string authority = server.origin.substr(8);

  // Accepts TCP connections but refuses every tunnel.
  ConnectProxy refusing({"--refuse", "403"});
  EXPECT_EQ(save(*program, {{"enabled", true}, {"address", refusing.address}}),
            (json{{"error", "代理连接失败，请检查地址、端口和 HTTPS 隧道支持"}}));
  auto asked = refusing.helper->read_json();
  ASSERT_TRUE(asked);
  EXPECT_EQ((*asked)["target"], authority);

  // Answers a byte every 6 s: no read waits out its time-out, and the probe
  // is still at the status line when the wait ends.
  ConnectProxy dribbling(
      {"--script", json{{"answer", "HTTP/1.1 200 OK\r\n\r\n"}, {"dribbleMs", 6000}, {"then", "silent"}}.dump()});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(save(*program, {{"enabled", true}, {"address", dribbling.address}}),
            (json{{"error", "代理连接超时，原配置未变"}}));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 15s);
  EXPECT_LT(took, 20s);
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(program->request({{"op", "pid"}})["value"], pid);

  // A proxy that tunnels: saved, and the new run goes through it.
  ConnectProxy tunnelling;
  start_save(*program, {{"enabled", true}, {"address", tunnelling.address}});
  auto second = restarted(sandbox, *program);
  ASSERT_TRUE(second);
  EXPECT_EQ(read_file(file), R"({"enabled":true,"address":"http://)" + tunnelling.address + "\"}");
  auto probe = tunnelling.helper->read_json();
  ASSERT_TRUE(probe);
  EXPECT_EQ((*probe)["target"], authority);
  EXPECT_EQ((*probe)["headers"], json::array({"Host", authority}));
}

// Saves that wait for a dribbling proxy, more of them than the blocking
// pool has threads: each waits on a thread of its own kind, never on an
// async worker, so other commands answer at once; update checks run
// meanwhile; and every probe ends with its save's limit, not when the proxy
// has finished dribbling.
TEST(SaveProxy, ManyWaitingSavesHoldNeitherCommandsNorChecks) {
  adopt_orphans();
  Sandbox sandbox;
  release_test::ReleaseServer server;
  follow(sandbox, server);
  auto program = Program::start(sandbox, {.env = {{"SSL_CERT_FILE", server.authority}}});
  auto progress = [&] { return page_call(*program, "update_progress")["ok"]; };
  ASSERT_TRUE(eventually([&] { return progress()["stage"] == "current"; }));

  ConnectProxy dribbling(
      {"--script", json{{"answer", "HTTP/1.1 200 OK\r\n\r\n"}, {"dribbleMs", 6000}, {"then", "silent"}}.dump()});
  constexpr int saves = 70;
  const json settings = {{"enabled", true}, {"address", dribbling.address}};
  program->eval("main", "window.saveAnswers = []; for (let i = 0; i < " + std::to_string(saves) +
                            "; i++) window.__TORVANE_BRIDGE__.invoke('save_proxy', " +
                            json{{"settings", settings}}.dump() +
                            ").then((v) => saveAnswers.push({ok: v}), (e) => saveAnswers.push(e)); return true");
  auto answered = [&] { return program->eval("main", "return window.saveAnswers").value_or(json()); };
  std::size_t connects = 0;
  while (connects < 8)
    if (auto line = dribbling.helper->read_json(30s); line && (*line)["event"] == "connect")
      ++connects;
    else if (!line)
      break;
  ASSERT_GE(connects, 8u) << "the saves did not reach the proxy";

  // An unrelated asynchronous command, and an update check, while every
  // save still waits.
  EXPECT_EQ(page_call(*program, "close_workspace", {{"server", "not an address"}}), (json{{"error", "服务地址无效"}}));
  const auto manifests = [&] {
    std::size_t n = 0;
    for (const auto& path : server.paths()) n += path.ends_with("/latest.json");
    return n;
  };
  const auto before = manifests();
  EXPECT_EQ(page_call(*program, "check_updates"), (json{{"ok", "正在检查更新"}}));
  EXPECT_TRUE(eventually([&] { return manifests() == before + 1 && progress()["stage"] == "current"; }, 10s));
  EXPECT_EQ(answered(), json::array()) << "a save answered before the check ran";

  ASSERT_TRUE(eventually([&] { return answered().size() == saves; }, 120s));
  for (const auto& a : answered()) EXPECT_EQ(a, "代理连接超时，原配置未变");
  std::size_t closed = 0;
  while (closed < saves) {
    auto line = dribbling.helper->read_json(30s);
    if (!line) break;
    if ((*line)["event"] != "closed") continue;
    ++closed;
    // The probe gave up at its save's limit; the proxy would have taken
    // 19 bytes times 6 s.
    EXPECT_LT((*line)["lasted"].get<double>(), 15000 + 3000);
  }
  EXPECT_EQ(closed, static_cast<std::size_t>(saves));
  EXPECT_FALSE(std::filesystem::exists(sandbox.data_folder() / "proxy.json"));
}

}  // namespace
