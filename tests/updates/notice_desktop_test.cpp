// The update card and the update-source commands in the real program (test
// build) against the release-server fixture: the card in "main" only, real
// pointer clicks, deferring, a failed and a successful install, and saving
// a new source with its manifest test.
#include "helpers.hpp"
#include "release_fixture.hpp"
#include "versions.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace torvane_test;
using nlohmann::json;
using release_test::ReleaseServer;
using update_versions::later;
using update_versions::running;

// A command through the page's bridge; a rejection as {"rejected": reason}.
json invoke(const Program& p, std::string_view command, const json& args = json::object(),
            std::string_view window = "main") {
  auto v = p.eval(window, "try { return {value: await window.__TORVANE_BRIDGE__.invoke(" + json(command).dump() + ", " +
                              args.dump() + ")}; } catch (e) { return {rejected: typeof e === 'string' ? e : " +
                              "{kind: e.kind, message: e.message}}; }");
  if (!v) return json{{"eval", v.error()}};
  return v->contains("value") ? (*v)["value"] : *v;
}

json rejected(std::string_view text) { return json{{"rejected", text}}; }

// A save that succeeds answers null, but the restart may take the page
// before the answer is read back: then only a failure would be wrong.
bool saved(const json& answer) {
  return answer == nullptr || (answer.contains("eval") && !answer.contains("rejected"));
}

class UpdateCard : public ::testing::Test {
 protected:
  std::unique_ptr<Program> start(const ReleaseServer& server, std::vector<std::string> args = {}) {
    write_file(sandbox.data_folder() / "update-source.json",
               json{{"mode", "custom"}, {"server", server.origin}, {"pubkey", release_test::build_pubkey()}}.dump());
    std::filesystem::create_directories(tmp());
    return Program::start(
        sandbox, {.args = std::move(args), .env = {{"SSL_CERT_FILE", server.authority}, {"TMPDIR", tmp().string()}}});
  }
  std::filesystem::path tmp() const { return sandbox.root() / "tmp"; }

  bool stage_is(const Program& p, std::string_view stage) {
    return eventually([&] { return invoke(p, "update_progress").value("stage", "") == stage; }, 30s);
  }
  static bool card_shown(const Program& p) {
    auto v = p.eval("main", "const c = document.querySelector('torvane-update-notice'); return !!(c && c.isConnected)");
    return v && *v == true;
  }
  // The card's text lies in a closed shadow root, out of the page's reach:
  // it is read as a user would take it, selected by a real triple click.
  static std::string card_title(const Program& p) {
    auto rect = p.eval("main",
                       "const r = document.querySelector('torvane-update-notice')?.getBoundingClientRect();"
                       "return r ? [r.left, r.top] : null");
    auto facts = p.window("main");
    if (!rect || !rect->is_array() || !facts) return {};
    const int x = (*rect)[0].get<double>() + 16 + 19 + 10 + 8, y = (*rect)[1].get<double>() + 14 + 10;
    sh("xdotool mousemove --window " + std::to_string((*facts)["xid"].get<unsigned long>()) + " " + std::to_string(x) +
       " " + std::to_string(y) + " click --repeat 3 --delay 60 1");
    auto text =
        p.eval("main", "const t = getSelection().toString().trim(); getSelection().removeAllRanges(); return t");
    return text && text->is_string() ? text->get<std::string>() : std::string();
  }
  static bool card_reads(const Program& p, std::string_view text) {
    return eventually([&] { return card_title(p) == text; }, 10s);
  }
  // A real pointer click on one of the card's buttons; they sit at the
  // right end of its last row.
  static void click(const Program& p, bool install) {
    auto rect = p.eval("main",
                       "const r = document.querySelector('torvane-update-notice').getBoundingClientRect();"
                       "return [r.right, r.bottom]");
    ASSERT_TRUE(rect) << rect.error();
    auto facts = p.window("main");
    ASSERT_TRUE(facts);
    const int right = (*rect)[0].get<double>(), bottom = (*rect)[1].get<double>();
    const int x = install ? right - 16 - 30 : right - 16 - 89 - 6 - 25;
    const int y = bottom - 14 - 16;
    sh("xdotool mousemove --window " + std::to_string((*facts)["xid"].get<unsigned long>()) + " " + std::to_string(x) +
       " " + std::to_string(y) + " click 1");
  }

  Sandbox sandbox;
};

TEST_F(UpdateCard, TheCardShowsInMainOnlyAndDeferringRemovesIt) {
  const std::string offered = later(1), newer = later(1, 1);
  ReleaseServer server;
  server.publish({{"version", offered}});
  // The release socket stays open, so an announcement can queue a
  // background check.
  server.control(
      "releases.script",
      {{"default", json::array({{{"repeat", 1000}, {"steps", json::array({{{"wait", 700}}, {{"ping", true}}})}}})}});
  auto program = start(server);
  ASSERT_TRUE(stage_is(*program, "ready"));
  ASSERT_TRUE(program->wait_until("main", "return !!document.querySelector('torvane-update-notice')"));
  EXPECT_TRUE(card_reads(*program, "新版本 " + offered + " 已就绪"));
  EXPECT_EQ(invoke(*program, "pending_update"), offered);

  // Not in a frame of the same page, nor in another window on the same origin.
  ASSERT_TRUE(program->eval("main",
                            "const f = document.createElement('iframe'); f.src = 'index.html';"
                            "document.body.append(f); await new Promise((r) => f.onload = r); return true"));
  // A card script in the frame would have asked for the pending update as
  // the frame's document was ready; this later call is answered after it.
  EXPECT_EQ(invoke(*program, "pending_update"), offered);
  EXPECT_EQ(*program->eval("main",
                           "const d = document.querySelector('iframe').contentDocument;"
                           "return d.querySelectorAll('torvane-update-notice').length"),
            0);
  ASSERT_TRUE(program->request({{"op", "open"}, {"window", "space-notice"}, {"url", "index.html"}})["ok"]);
  ASSERT_TRUE(
      program->wait_until("space-notice", "return !!window.__TORVANE_BRIDGE__ && document.readyState === 'complete'"));
  // The window's own later call, answered or refused after any card call.
  {
    const auto answered = program->eval(
        "space-notice", "await window.__TORVANE_BRIDGE__.invoke('pending_update', {}).catch(() => {}); return true");
    ASSERT_TRUE(answered) << answered.error();
  }
  EXPECT_EQ(*program->eval("space-notice", "return document.querySelectorAll('torvane-update-notice').length"), 0);
  program->request({{"op", "close"}, {"window", "space-notice"}});

  // Answers without the run's token are refused and change nothing.
  for (const std::string& token : {std::string(), std::string(64, '0')})
    EXPECT_EQ(invoke(*program, "answer_update", {{"version", offered}, {"install", false}, {"token", token}}),
              rejected("无效的更新确认"));
  EXPECT_EQ(invoke(*program, "pending_update"), offered);

  // A click made by a script reaches no button.
  ASSERT_TRUE(program->eval("main", R"(
    const c = document.querySelector('torvane-update-notice'), r = c.getBoundingClientRect();
    for (const [x, y] of [[r.right - 46, r.bottom - 30], [r.right - 136, r.bottom - 30]]) {
      const t = document.elementFromPoint(x, y);
      for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click'])
        t.dispatchEvent(new MouseEvent(type, {bubbles: true, composed: true, clientX: x, clientY: y}));
    }
    return true)"));
  // An answer the card sent would have gone before this call.
  EXPECT_EQ(invoke(*program, "pending_update"), offered);
  EXPECT_TRUE(card_shown(*program));

  // The card's calls, the token among them, pass by the page unseen.
  ASSERT_TRUE(program->eval("main",
                            "window.seen = []; for (const t of ['torvane-bridge:call', 'torvane-bridge:reply'])"
                            "addEventListener(t, (e) => seen.push(String(e.detail)), true); return true"));
  click(*program, false);
  EXPECT_TRUE(program->wait_until("main", "return !document.querySelector('torvane-update-notice')?.isConnected"));
  EXPECT_EQ(*program->eval("main", "return seen.filter((d) => /_update/.test(d))"), json::array());
  EXPECT_EQ(invoke(*program, "pending_update"), nullptr);
  EXPECT_EQ(invoke(*program, "update_progress")["stage"], "deferred");

  // A background check leaves the deferred version alone ...
  server.control("clear");
  ASSERT_TRUE(eventually([&] { return server.control("releases.send", {{"text", offered}})["connections"] == 1; }));
  ASSERT_TRUE(eventually([&] { return !server.paths().empty(); }, 10s));
  // The check began before its request; it ends by leaving "checking".
  ASSERT_TRUE(eventually([&] { return invoke(*program, "update_progress")["stage"] != "checking"; }, 30s));
  EXPECT_EQ(invoke(*program, "update_progress")["stage"], "deferred");
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/updates/windows/fenwold/latest.json"});
  EXPECT_EQ(invoke(*program, "pending_update"), nullptr);

  // ... while a check the user asks for offers it again, and the card
  // comes back.
  server.control("clear");
  EXPECT_EQ(invoke(*program, "check_updates"), "正在检查更新");
  ASSERT_TRUE(stage_is(*program, "ready"));
  EXPECT_EQ(server.paths().size(), 2u);
  EXPECT_TRUE(program->wait_until("main", "return !!document.querySelector('torvane-update-notice')?.isConnected"));

  // A newer release replaces the one shown.
  server.publish({{"version", newer}});
  EXPECT_EQ(invoke(*program, "check_updates"), "正在检查更新");
  ASSERT_TRUE(eventually([&] { return invoke(*program, "pending_update") == newer; }));
  EXPECT_TRUE(card_reads(*program, "新版本 " + newer + " 已就绪"));
}

TEST_F(UpdateCard, AnInstallerThatCannotStartLeavesTheProgramAsItWasWithTheOfferInPlace) {
  ReleaseServer server;
  server.publish({{"version", later(1)}});
  auto program = start(server);
  // An agent runs, waiting for a space that is not there.
  const auto agent =
      page_call(*program, "manage_device",
                {{"server", "https://127.0.0.1:9"}, {"key", std::string(40, 'k')}, {"auto", ""}, {"start", true}});
  ASSERT_TRUE(agent.contains("ok")) << agent.dump();
  struct Case {
    std::string version;
    json package;
  } cases[] = {
      {later(1), json::object()},  // pattern bytes: no script, refused before anything is given up
      // A script that ends before it begins.
      {later(1, 1), {{"content", "#!/bin/sh\nexit 3\n"}}},
      // One that names another version than the one checked and offered.
      {later(1, 2), {{"content", "#!/bin/sh\necho 'installing " + later(9) + "'\nsleep 60\n"}}},
  };
  for (const auto& c : cases) {
    if (c.package.contains("content")) {
      auto package = c.package;
      package["version"] = c.version;
      server.publish(package);
      EXPECT_EQ(invoke(*program, "check_updates"), "正在检查更新");
    }
    ASSERT_TRUE(eventually([&] { return invoke(*program, "pending_update") == c.version; }, 30s)) << c.version;
    ASSERT_TRUE(program->wait_until("main", "return !!document.querySelector('torvane-update-notice')?.isConnected"));
    ASSERT_TRUE(card_reads(*program, "新版本 " + c.version + " 已就绪")) << c.version;
    click(*program, true);
    EXPECT_TRUE(card_reads(*program, "安装失败，请重试")) << c.version;
    EXPECT_EQ(invoke(*program, "update_progress")["message"], "安装失败，请重试") << c.version;
    EXPECT_EQ(invoke(*program, "pending_update"), c.version);
    EXPECT_TRUE(card_shown(*program)) << c.version;
    EXPECT_FALSE(program->wait_exit(1s)) << c.version;
    // Nothing of the attempt is left behind, the agent runs on, and the
    // program is still the one instance: a second start hands over to it.
    EXPECT_TRUE(std::filesystem::is_empty(tmp())) << c.version;
    EXPECT_EQ(page_call(*program, "device_running"), json({{"ok", true}})) << c.version;
    auto second = Program::start(sandbox, {.wait_ready = false});
    EXPECT_EQ(second->wait_exit(30s), 0) << c.version;
    EXPECT_FALSE(program->wait_exit(1s)) << c.version;
  }
}

// Until the package says it has begun, the program stays the one instance:
// a start meanwhile hands its link over to it. A package that then ends
// without beginning leaves it running with its socket; one that begins
// ends it.
TEST_F(UpdateCard, AStartWhileThePackageHasNotBegunHandsOverToTheProgram) {
  ReleaseServer server;
  const auto waiting = sandbox.root() / "waiting", go = sandbox.root() / "go";
  auto program = start(server);
  struct Case {
    std::string version;
    std::string then;
    bool ends;
  } cases[] = {{later(1), "exit 3", false}, {later(1, 1), "echo 'installing " + later(1, 1) + "'", true}};
  int n = 0;
  for (const auto& c : cases) {
    server.publish({{"version", c.version},
                    {"content", "#!/bin/sh\n: > " + waiting.string() + "\nwhile [ ! -e " + go.string() +
                                    " ]; do sleep 0.05; done\nrm -f " + go.string() + " " + waiting.string() + "\n" +
                                    c.then + "\n"}});
    EXPECT_EQ(invoke(*program, "check_updates"), "正在检查更新");
    ASSERT_TRUE(eventually([&] { return invoke(*program, "pending_update") == c.version; }, 30s)) << c.version;
    ASSERT_TRUE(program->wait_until("main", "return !!document.querySelector('torvane-update-notice')?.isConnected"));
    ASSERT_TRUE(card_reads(*program, "新版本 " + c.version + " 已就绪")) << c.version;
    click(*program, true);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(waiting); }, 30s)) << c.version;

    const std::string space = "https://c" + std::to_string(++n) + ".example";
    auto later_start = Program::start(sandbox, {.args = {"torvane://join?server=" + space + "&name=n"},
                                                .env = {{"TMPDIR", tmp().string()}},
                                                .wait_ready = false});
    EXPECT_EQ(later_start->wait_exit(30s), 0) << c.version << ": " << later_start->stderr_text();
    EXPECT_TRUE(program->wait_until(
        "main", "return [...document.querySelectorAll('input')].some((i) => i.value === '" + space + "')"))
        << c.version;

    write_file(go, "");
    if (c.ends) {
      EXPECT_EQ(program->wait_exit(30s), 0) << c.version;
      break;
    }
    EXPECT_TRUE(card_reads(*program, "安装失败，请重试")) << c.version;
    auto third = Program::start(sandbox, {.wait_ready = false});
    EXPECT_EQ(third->wait_exit(30s), 0) << c.version << ": " << third->stderr_text();
    EXPECT_FALSE(program->wait_exit(0ms)) << c.version;
  }
}

TEST_F(UpdateCard, InstallingStartsThePackageWithTheArgumentsAndEndsTheProgram) {
  ReleaseServer server;
  const auto record = sandbox.root() / "installer.record";
  server.publish({{"version", later(1)},
                  {"content", "#!/bin/sh\n{ stat -c %a \"$0\" \"$(dirname \"$0\")\"; printf '%s\\n' \"$@\"; } > " +
                                  record.string() + ".tmp; mv " + record.string() + ".tmp " + record.string() +
                                  "\necho 'installing " + later(1) + "'\n"}});
  auto program = start(server, {"--flag", "two words"});
  ASSERT_TRUE(stage_is(*program, "ready"));
  ASSERT_TRUE(program->wait_until("main", "return !!document.querySelector('torvane-update-notice')?.isConnected"));
  click(*program, true);
  EXPECT_EQ(program->wait_exit(30s), 0);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record); }, 10s));
  EXPECT_EQ(read_file(record), "700\n700\npassive\n--flag\ntwo words\n");
  // The program removed its copy of the package once the installer began.
  EXPECT_TRUE(std::filesystem::is_empty(tmp()));
}

TEST_F(UpdateCard, UpdateSourceCommandsAreForTheLocalMainWindowOnly) {
  ReleaseServer server;
  server.publish({{"version", running}});
  auto program = start(server);
  ASSERT_TRUE(stage_is(*program, "current"));
  auto view = invoke(*program, "read_update_source");
  ASSERT_TRUE(view.is_object()) << view;
  EXPECT_EQ(view["settings"],
            (json{{"mode", "custom"}, {"pubkey", release_test::build_pubkey()}, {"server", server.origin}}));
  EXPECT_EQ(view["installer"], server.origin + "/updates/windows/fenwold/Torvane-setup.exe");
  EXPECT_TRUE(view["official"].is_string());
  EXPECT_TRUE(view["officialKey"].is_string());
  EXPECT_EQ(view["fenwold"], true);
  std::vector<std::string> keys;
  for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"fenwold", "installer", "official", "officialKey", "settings"}));

  ASSERT_TRUE(program->request({{"op", "open"}, {"window", "space-source"}, {"url", "index.html"}})["ok"]);
  ASSERT_TRUE(program->wait_until("space-source", "return !!window.__TORVANE_BRIDGE__"));
  for (const char* command : {"read_update_source", "save_update_source"}) {
    auto r = invoke(*program, command, {{"settings", {{"mode", "disabled"}}}}, "space-source");
    ASSERT_TRUE(r.contains("rejected")) << r;
    EXPECT_EQ(r["rejected"]["kind"], "permission") << r;
  }
  EXPECT_EQ(read_file(sandbox.data_folder() / "update-source.json").find("disabled"), std::string::npos);
}

TEST_F(UpdateCard, ACustomSourceIsSavedOnlyAfterItsManifestPasses) {
  adopt_orphans();
  ReleaseServer server;
  server.publish({{"version", running}});
  auto program = start(server);
  ASSERT_TRUE(stage_is(*program, "current"));
  const auto file = sandbox.data_folder() / "update-source.json";
  const auto before = read_file(file);
  const json custom = {
      {"mode", "custom"}, {"server", "  " + server.origin + " "}, {"pubkey", release_test::build_pubkey()}};
  const std::string package = "/Torvane_" + running + "_x64-setup.exe";
  struct Case {
    const char* name;
    json publish, manifest;
    std::string_view error;
  };
  const Case cases[] = {
      {"redirect", {}, {{"answer", "redirect"}}, "未找到更新清单，请检查服务器的发布目录"},
      {"404", {}, {{"answer", "status"}, {"status", 404}}, "未找到更新清单，请检查服务器的发布目录"},
      {"65,537 bytes", {}, {{"answer", "pad"}, {"size", 65537}}, "更新清单过大"},
      {"not JSON", {}, {{"answer", "body"}, {"text", "{\"version\":"}}, "更新清单格式错误"},
      {"another host",
       {{"version", running}, {"url", "https://elsewhere.example/updates/windows/fenwold" + package}},
       {},
       "清单版本或安装包地址与所选渠道不符"},
      {"another channel",
       {{"version", running}, {"url", server.origin + "/updates/windows" + package}},
       {},
       "清单版本或安装包地址与所选渠道不符"},
      {"another key", {{"version", running}, {"signWith", "other"}}, {}, "公钥与清单签名的密钥标识不一致"},
      {"slower than 15 s", {}, {{"answer", "delay"}, {"ms", 30000}}, "连接更新源失败，请检查地址、证书和网络"},
  };
  for (const auto& c : cases) {
    server.publish(c.publish.empty() ? json{{"version", running}} : c.publish);
    server.script("manifest", c.manifest.empty() ? json{{"answer", ""}} : c.manifest);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(invoke(*program, "save_update_source", {{"settings", custom}}), rejected(c.error)) << c.name;
    if (std::string_view(c.name) == "slower than 15 s") {
      // The answer would come after 30 s.
      EXPECT_GE(std::chrono::steady_clock::now() - began, 14500ms);
      EXPECT_LT(std::chrono::steady_clock::now() - began, 25s);
    }
    EXPECT_EQ(read_file(file), before) << c.name;
  }
  // A source that the key rule refuses is not even tried.
  server.control("clear");
  auto bad_key = custom;
  bad_key["pubkey"] = "not a key";
  EXPECT_EQ(invoke(*program, "save_update_source", {{"settings", bad_key}}),
            rejected("请填写发行者提供的 minisign .pub 公钥"));
  EXPECT_TRUE(server.paths().empty());

  // A file that cannot be written: nothing changes, no restart.
  server.publish({{"version", running}});
  server.script("manifest", {{"answer", "pad"}, {"size", 65536}});
  std::filesystem::create_directories(sandbox.data_folder() / "update-source.tmp" / "x");
  EXPECT_EQ(invoke(*program, "save_update_source", {{"settings", custom}}), rejected("无法保存更新来源，原配置未更改"));
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(program->wait_exit(1s), std::nullopt);
  std::filesystem::remove_all(sandbox.data_folder() / "update-source.tmp");

  // 65,536 bytes are read whole; the source is written as submitted and the
  // program starts again.
  {
    const auto answer = invoke(*program, "save_update_source", {{"settings", custom}});
    EXPECT_TRUE(saved(answer)) << answer.dump();
  }
  EXPECT_EQ(json::parse(read_file(file)), custom);
  auto renewed = restarted(sandbox, *program);  // ended with 0 and the new one is ready
  ASSERT_TRUE(renewed);
  EXPECT_EQ(invoke(*renewed, "read_update_source")["settings"]["server"], custom["server"]);
}

TEST_F(UpdateCard, TheManifestTestGoesThroughTheProxyOfTheRun) {
  adopt_orphans();
  ReleaseServer server;
  server.publish({{"version", running}});
  auto proxy = Helper::node("tests/fixtures/connect-proxy/proxy.js");
  auto proxy_info = proxy->read_json();
  ASSERT_TRUE(proxy_info);
  const std::string proxy_url = (*proxy_info)["url"];
  write_file(sandbox.data_folder() / "proxy.json", json{{"enabled", true}, {"address", proxy_url}}.dump());
  auto program = start(server);
  ASSERT_TRUE(stage_is(*program, "current"));
  server.control("clear");
  // A refused manifest keeps the program running: a saved source would
  // restart it, and the new program would check the server on its own.
  server.script("manifest", {{"answer", "status"}, {"status", 404}});
  const json custom = {{"mode", "custom"}, {"server", server.origin}, {"pubkey", release_test::build_pubkey()}};

  // A proxy that refuses every tunnel: the server is not reached around it.
  ASSERT_EQ(control(proxy_url, "script", {{"answer", "HTTP/1.1 403 Forbidden\r\n\r\n"}, {"then", "close"}})["ok"],
            true);
  EXPECT_EQ(invoke(*program, "save_update_source", {{"settings", custom}}),
            rejected("连接更新源失败，请检查地址、证书和网络"));
  EXPECT_TRUE(server.paths().empty());

  // Through its tunnel the server's answer is read.
  ASSERT_EQ(control(proxy_url, "script", json::object())["ok"], true);
  EXPECT_EQ(invoke(*program, "save_update_source", {{"settings", custom}}),
            rejected("未找到更新清单，请检查服务器的发布目录"));
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/updates/windows/fenwold/latest.json"});
}

TEST_F(UpdateCard, OfficialAndDisabledAreSavedWithoutNetworkAndRestart) {
  adopt_orphans();
  ReleaseServer server;
  server.publish({{"version", running}});
  auto program = start(server);
  ASSERT_TRUE(stage_is(*program, "current"));
  server.control("clear");
  {
    const auto answer = invoke(*program, "save_update_source", {{"settings", {{"mode", "disabled"}}}});
    EXPECT_TRUE(saved(answer)) << answer.dump();
  }
  EXPECT_EQ(read_file(sandbox.data_folder() / "update-source.json"), R"({"mode":"disabled"})");
  auto renewed = restarted(sandbox, *program);  // ended with 0 and the new one is ready
  ASSERT_TRUE(renewed);
  EXPECT_EQ(invoke(*renewed, "update_progress")["stage"], "disabled");
  {
    const auto answer = invoke(*renewed, "save_update_source", {{"settings", {{"mode", "official"}}}});
    EXPECT_TRUE(saved(answer)) << answer.dump();
  }
  EXPECT_EQ(read_file(sandbox.data_folder() / "update-source.json"), R"({"mode":"official"})");
  EXPECT_EQ(renewed->wait_exit(), 0);
  EXPECT_TRUE(server.paths().empty());
  // The program that the second restart started.
  ASSERT_TRUE(eventually(
      [&] {
        auto answer = renewed->request({{"op", "pid"}});
        return answer.value("ok", false) && answer["value"].get<pid_t>() != renewed->pid() &&
               (Program::attach(sandbox, answer["value"].get<pid_t>())->kill(), true);
      },
      30s));
}

}  // namespace
