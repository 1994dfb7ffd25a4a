// The settings blocks in the real program: the built-in device against the
// fake space with the real agent, the key block whose save the program's
// own Yes/No box decides, answered with real key presses, and the update
// block during a real download from the release fixture; a saved proxy
// and a saved update source restart the program with them.
#include "helpers.hpp"
#include "release_fixture.hpp"
#include "versions.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using nlohmann::json;
using namespace torvane_test;
using release_test::ReleaseServer;

// Page helpers: a button by its label or text, and typing into a field
// the way the page sees it.
constexpr std::string_view page_helpers = R"js(
  const buttonNamed = (name, root = document) => [...root.querySelectorAll('button')]
    .find((b) => b.getAttribute('aria-label') === name || b.textContent.trim() === name);
  const press = (name, root) => buttonNamed(name, root).click();
  const type = (label, text) => {
    const input = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === label).querySelector('input');
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const statusText = (selector) => document.querySelector(selector + ' [role=status]')?.textContent;
)js";

using update_versions::running;

// Runs the settings blocks in the real program. There is no SetUp that starts it: each test first
// puts its servers and saved files in place and then calls open, because the program has to find
// update-source.json and its environment when it starts.
class Settings : public ::testing::Test {
 protected:
  // Waits for the side navigation before returning. A press right after open needs its button to
  // exist, since press calls click on whatever buttonNamed finds and throws when that is
  // undefined.
  void open(Program::Options options = {}) {
    program = Program::start(sandbox, std::move(options));
    ASSERT_TRUE(program->wait_until("main", "return !!document.querySelector('aside nav')"));
  }

  // Evaluates the body once, without waiting, with the helpers put in front of it, as each
  // evaluation needs its own copy. An evaluation that fails is recorded as a non-fatal failure and
  // gives a null json, so the test goes on.
  json page(std::string_view body) const {
    auto v = program->eval("main", std::string(page_helpers) + std::string(body));
    EXPECT_TRUE(v) << v.error() << "; the body: " << body;
    return v ? *v : json();
  }
  // For state that arrives later. It records no failure itself: the caller has to assert on the
  // result. Conditions use ?. or !! so that an element not yet shown reads as false.
  bool wait_page(std::string_view body, std::chrono::milliseconds timeout = 30s) const {
    return program->wait_until("main", std::string(page_helpers) + std::string(body), timeout);
  }

  // Focuses the program's box once it is shown and types the keys into it.
  void answer_box(const std::string& keys) {
    const auto box = window_named("Torvane · 按键重映射");
    ASSERT_FALSE(box.empty()) << "the confirmation box did not show";
    ASSERT_TRUE(type_into(box, keys)) << "the confirmation box could not be activated";
  }

  // Presses a button that ends the program. The press comes after this
  // evaluation's answer, but the program may end before it has handed the
  // answer on (WebKit then reports an unsupported result): the restart that
  // follows is the proof that the button was pressed.
  void restart_with(std::string_view button) {
    (void)program->eval(
        "main", std::string(page_helpers) + "setTimeout(() => press('" + std::string(button) + "'), 0); return true");
  }

  // Declared before program, so it is destroyed after it: the program is gone before the folder it
  // works in.
  Sandbox sandbox;
  // Empty until open; the restart tests replace it with the program that came up after the old
  // one.
  std::unique_ptr<Program> program;
};

TEST_F(Settings, MyDeviceStartsTheRealAgentAgainstTheSpaceAndStopsIt) {
  // The same key goes to the space server here and into the page's key field below; the agent can
  // only link up when the two match.
  const std::string key(40, 'k');
  // An empty config file: the remote comes from the RCLONE_CONFIG_PIKPAK_ variables, which rclone
  // reads as the settings of a remote named pikpak. Its type alias points at the local cloud
  // folder, so no cloud service is contacted.
  std::ofstream(sandbox.root() / "rclone.conf");
  std::filesystem::create_directories(sandbox.root() / "cloud");
  auto space = Helper::node("tests/fixtures/space-server/cli.js", {"--tls", "--quiet", "--key", key});
  const auto info = space->read_json(30s);
  ASSERT_TRUE(info) << "the space server did not start";
  const std::string origin = (*info)["origin"], ctl = (*info)["control"], authority = (*info)["authorityFile"];
  // SSL_CERT_FILE names the authority of the fake space, without which its HTTPS certificate would
  // not be accepted.
  open({.env = {{"SSL_CERT_FILE", authority},
                {"RCLONE_CONFIG", (sandbox.root() / "rclone.conf").string()},
                {"RCLONE_CONFIG_PIKPAK_TYPE", "alias"},
                {"RCLONE_CONFIG_PIKPAK_REMOTE", (sandbox.root() / "cloud").string()}}});

  page("press('我的设备'); return true");
  ASSERT_TRUE(wait_page("return !!buttonNamed('启动设备')"));
  // dump() turns each value into a quoted and escaped string literal, so it can be pasted into the
  // script as it is.
  page("type('服务地址', " + json(origin).dump() + "); type('设备密钥', " + json(key).dump() + "); return true");
  // The click of a disabled button does nothing, so the press has to wait until the typed fields
  // have enabled it.
  ASSERT_TRUE(wait_page("return !buttonNamed('启动设备').disabled"));
  page("press('启动设备'); return true");

  // The download folder is named after the hash of the space's origin, and the status line has to
  // show this exact path.
  const auto folder = (sandbox.data_folder() / "downloads" / sha256_hex(origin)).string();
  ASSERT_TRUE(wait_page("return statusText('.market') === " +
                        json("已启动，连接状态请在远程空间查看。下载位置 " + folder).dump()));
  EXPECT_TRUE(wait_page("return !!buttonNamed('停止设备')"));
  // The status text only says that the agent was started. The server's own link-open event proves
  // that it reached the space.
  const auto linked = control(ctl, "waitFor", {{"event", "link-open"}, {"timeoutMs", 60000}});
  ASSERT_FALSE(linked.contains("error")) << linked;
  EXPECT_EQ(program->eval("main", "return await window.__TORVANE_BRIDGE__.invoke('device_running', {})"), json(true));

  // The same button stops it; the agent's link closes.
  page("press('停止设备'); return true");
  EXPECT_TRUE(wait_page("return statusText('.market') === '本机设备已停止'"));
  EXPECT_TRUE(wait_page("return !!buttonNamed('启动设备')"));
  const auto closed = control(ctl, "waitFor", {{"event", "link-closed"}, {"timeoutMs", 20000}});
  EXPECT_FALSE(closed.contains("error")) << closed;
  EXPECT_EQ(program->eval("main", "return await window.__TORVANE_BRIDGE__.invoke('device_running', {})"), json(false));
}

TEST_F(Settings, TheKeyBlockSavesWhatTheProgramsBoxConfirms) {
  const auto file = sandbox.data_folder() / "shortcuts.json";
  open();
  page("press('设置'); return true");
  // The search is limited to the key block.
  ASSERT_TRUE(wait_page("return !!buttonNamed('添加映射', document.querySelector('.shortcuts'))"));
  // An X11 session: the note of a Wayland session stays away.
  EXPECT_EQ(page("return document.querySelectorAll('.shortcuts p').length"), 1);
  page("press('添加映射'); return true");
  ASSERT_TRUE(wait_page("return !!document.querySelector('dialog .chord-editor')"));
  page("press('确定', document.querySelector('dialog')); return true");
  ASSERT_TRUE(wait_page("return !!buttonNamed('保存映射')"));

  // Enter answers the box's default, No.
  page("press('保存映射'); return true");
  // This state lasts only while the box is open, so it has to be checked before the box is
  // answered.
  EXPECT_TRUE(
      wait_page("return statusText('.chord-footer') === '请在 Windows 窗口确认' && buttonNamed('添加映射').disabled"));
  answer_box("Return");
  ASSERT_TRUE(wait_page("return statusText('.chord-footer') === '已取消，原配置保持不变'"));
  // The test never wrote this file, so its absence shows that No saved nothing.
  EXPECT_FALSE(std::filesystem::exists(file));

  page("press('保存映射'); return true");
  // Right moves the focus from No to Yes, and Return presses it.
  answer_box("Right Return");
  ASSERT_TRUE(wait_page("return statusText('.chord-footer') === '已保存到本机'"));
  // One press of the add button leads to two rules: the page already held one, switched off,
  // although no file existed. Both are written, with the same keys, and differ only in enabled.
  EXPECT_EQ(json::parse(read_file(file)), json::parse(R"([{"from":"Ctrl+Alt+A","to":"Win+Shift+S","enabled":false},)"
                                                      R"({"from":"Ctrl+Alt+A","to":"Win+Shift+S","enabled":true}])"));
  EXPECT_EQ(page("return document.querySelectorAll('.chord-footer button').length"), 0);
}

TEST_F(Settings, TheUpdateBlockFollowsARealDownloadToTheReadyStage) {
  ReleaseServer server;
  // The running version is published first, so that the check at the start finds nothing newer and
  // the download begins only at the press below.
  server.publish({{"version", running}});
  std::filesystem::create_directories(sandbox.data_folder());
  // Has to be written before open. The saved source takes precedence over the sandbox's default,
  // which is updates switched off.
  std::ofstream(sandbox.data_folder() / "update-source.json")
      << json{{"mode", "custom"}, {"server", server.origin}, {"pubkey", release_test::build_pubkey()}}.dump();
  open({.env = {{"SSL_CERT_FILE", server.authority}}});
  page("press('设置'); return true");
  ASSERT_TRUE(wait_page("return statusText('.app-updates') === '已是最新版本'"));

  const std::string newer = update_versions::later(1);
  // 1536 * 1024 is 1572864 bytes, the bar's maximum in the condition below and the 1.50 MB in its
  // text.
  server.publish({{"version", newer}, {"size", 1536 * 1024}});
  // Slows the package down so that a half-filled bar can be seen: 1572864 bytes in chunks of
  // 131072 make 12 chunks, about 3 seconds at 250 ms each. It has to be set before the check is
  // pressed.
  server.script("package", {{"answer", "slow"}, {"chunk", 128 * 1024}, {"ms", 250}});
  page("press('检查更新'); return true");
  // Sizes against the declared total, with the bar, while the bytes come in.
  ASSERT_TRUE(wait_page(R"(
    const bar = document.querySelector('.app-updates progress[aria-label="下载进度"]');
    return !!bar && bar.max === 1572864 && bar.value > 0 && bar.value < bar.max &&
      statusText('.app-updates').startsWith('正在下载 ' + )" +
                        json(newer).dump() + R"( + ' · ') &&
      / · \d+ KB \/ 1\.50 MB · \d+%$/.test(statusText('.app-updates')) &&
      buttonNamed('下载中…').getAttribute('aria-disabled') === 'true';)"));
  EXPECT_TRUE(wait_page("return statusText('.app-updates') === '已下载并通过验签，请在左下角确认'"));
  EXPECT_EQ(page("return document.querySelectorAll('.app-updates progress').length"), 0);
  EXPECT_EQ(page("return buttonNamed('检查更新')?.getAttribute('aria-disabled') === 'false'"), true);
}

TEST_F(Settings, DisabledUpdatesShowTheirStageAndNoCheck) {
  // The sandbox starts every program with updates switched off.
  open();
  page("press('设置'); return true");
  ASSERT_TRUE(wait_page("return statusText('.app-updates') === '已禁用更新'"));
  EXPECT_EQ(page("return document.querySelectorAll('.app-updates button').length"), 0);
}

TEST_F(Settings, SavingAProxyRestartsTheProgramWithIt) {
  adopt_orphans();
  auto proxy = Helper::node("tests/fixtures/connect-proxy/proxy.js");
  const std::string address = std::string(proxy->ready()["url"]).substr(7);
  open();
  page("press('设置'); return true");
  ASSERT_TRUE(wait_page("return !!document.querySelector('.proxy-settings [role=switch]')"));
  page("document.querySelector('.proxy-settings [role=switch]').click(); return true");
  ASSERT_TRUE(wait_page("return !!document.querySelector('.proxy-settings input')"));
  // Typed with a space on both sides; the saved file below must hold the address trimmed and with
  // the scheme added.
  page(R"(const input = document.querySelector('.proxy-settings input');
          input.value = )" +
       json(" " + address + " ").dump() + R"(;
          input.dispatchEvent(new Event('input', { bubbles: true })); return true)");
  // While the button is missing, ?. gives undefined, which is not false, so this waits for a
  // button that both exists and is enabled.
  ASSERT_TRUE(wait_page("return buttonNamed('保存并重启')?.disabled === false"));
  restart_with("保存并重启");

  // The old program is still needed as the argument; the assignment destroys it only after the new
  // one has been found.
  program = restarted(sandbox, *program);
  ASSERT_TRUE(program);
  // Compares the raw text, so the order of the keys and the spacing count too.
  EXPECT_EQ(read_file(sandbox.data_folder() / "proxy.json"), R"({"enabled":true,"address":"http://)" + address + "\"}");
  ASSERT_TRUE(program->wait_until("main", "return !!document.querySelector('aside nav')"));
  page("press('设置'); return true");
  ASSERT_TRUE(wait_page(
      "return document.querySelector('.proxy-settings [role=switch]')?.getAttribute('aria-checked') === 'true'"));
  EXPECT_EQ(page("return document.querySelector('.proxy-settings input').value"), json("http://" + address));
  // Nothing differs from the saved proxy after the restart, so no save row is offered.
  EXPECT_EQ(page("return document.querySelectorAll('.proxy-save').length"), 0);
}

TEST_F(Settings, SwitchingUpdatesOffRestartsTheProgramWithoutThem) {
  adopt_orphans();
  ReleaseServer server;
  server.publish({{"version", running}});
  const auto file = sandbox.data_folder() / "update-source.json";
  std::filesystem::create_directories(sandbox.data_folder());
  std::ofstream(file)
      << json{{"mode", "custom"}, {"server", server.origin}, {"pubkey", release_test::build_pubkey()}}.dump();
  open({.env = {{"SSL_CERT_FILE", server.authority}}});
  page("press('设置'); return true");

  // The source block sits before the update block and shows the saved source.
  ASSERT_TRUE(wait_page("return statusText('.app-updates') === '已是最新版本'"));
  ASSERT_TRUE(wait_page("return !!document.querySelector('.update-source + .app-updates')"));
  // Reads the chosen mode, the server, the key and the number of confirm rows in one evaluation,
  // so all four belong to the same moment. Zero confirm rows means no change is pending.
  EXPECT_EQ(page(R"(const block = document.querySelector('.update-source');
    return [block.querySelector('input[name=update-source]:checked').value,
            block.querySelector('input[aria-label="更新服务器地址"]').value,
            block.querySelector('textarea[aria-label="签名公钥"]').value,
            block.querySelectorAll('.source-confirm').length])"),
            json::array({"custom", server.origin, release_test::build_pubkey(), 0}));

  // Clicking a radio button fires its own events, so none has to be dispatched as for a typed
  // field.
  page("document.querySelector('input[name=update-source][value=disabled]').click(); return true");
  ASSERT_TRUE(wait_page("return buttonNamed('保存来源并重启')?.disabled === false"));
  restart_with("保存来源并重启");

  program = restarted(sandbox, *program);
  ASSERT_TRUE(program);
  // The whole file is replaced: the custom server and its key are no longer in it.
  EXPECT_EQ(read_file(file), R"({"mode":"disabled"})");
  ASSERT_TRUE(program->wait_until("main", "return !!document.querySelector('aside nav')"));
  page("press('设置'); return true");
  ASSERT_TRUE(wait_page("return statusText('.app-updates') === '已禁用更新'"));
  EXPECT_EQ(page("return document.querySelectorAll('.app-updates button').length"), 0);
  EXPECT_EQ(page("return document.querySelector('.update-source input[name=update-source]:checked')?.value"),
            "disabled");
  EXPECT_EQ(page("return document.querySelectorAll('.source-confirm').length"), 0);
}

}  // namespace
