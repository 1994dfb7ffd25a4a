// The spaces manager in the real program against an HTTPS space on
// loopback: connecting opens the space's window, a restart resumes it once,
// and invitations from the command line or a second start fill the form.
#include "program.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using nlohmann::json;
using namespace torvane_test;

// Page helpers, run in the main window: typing fires the input events the
// components listen to; buttons are found by their text or label.
constexpr std::string_view page_helpers = R"js(
  const type = (label, value) => {
    const input = document.querySelector(`input[aria-label="${label}"]`);
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const press = (scope, name) => [...document.querySelectorAll(`${scope} button`)]
    .find((b) => b.getAttribute('aria-label') === name || b.textContent.trim() === name).click();
  const tick = () => new Promise((r) => setTimeout(r, 50));
  const value = (label) => document.querySelector(`input[aria-label="${label}"]`)?.value ?? null;
)js";

class Spaces : public ::testing::Test {
 protected:
  void SetUp() override {
    server = Helper::node("tests/fixtures/space-server/cli.js", {"--tls", "--quiet"});
    const auto info = server->read_json(30s);
    ASSERT_TRUE(info) << "space server did not start";
    origin = (*info)["origin"];
    authority = (*info)["authorityFile"];
    server_control = (*info)["control"];
    label = "space-" + sha256_hex(origin);
  }

  std::unique_ptr<Program> start(std::vector<std::string> args = {}, bool wait_ready = true) {
    return Program::start(
        sandbox,
        {.args = std::move(args),
         .env = {{"TORVANE_TEST_TLS_CERT", (std::filesystem::path(authority).parent_path() / "server.pem").string()},
                 {"SSL_CERT_FILE", authority}},
         .wait_ready = wait_ready});
  }

  json page(const Program& p, std::string_view body) const {
    auto v = p.eval("main", std::string(page_helpers) + std::string(body));
    EXPECT_TRUE(v) << v.error();
    return v ? *v : json();
  }

  bool home_shown(const Program& p) const {
    return p.wait_until("main", "return !!document.querySelector('article.spaces')");
  }

  // Closes the window "main", which ends the program.
  void stop(std::unique_ptr<Program>& p) {
    // The window may be gone before the script's answer: only the exit counts.
    (void)p->eval("main", "window.__TORVANE_BRIDGE__.invoke('plugin:window|close'); return null;");
    EXPECT_EQ(p->wait_exit(), 0) << p->stderr_text();
    p.reset();
  }

  // The page's resume check runs in an effect after the Home page's first
  // frame; two frames on, a connect it started shows in the page, or has
  // already ended with a message.
  json settled(const Program& p) const {
    return page(p,
                "for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));"
                "const shown = document.querySelector('article.spaces');"
                "return {connecting: shown.innerText.includes('正在连接'),"
                "        message: shown.querySelector('[role=alert]')?.innerText ?? ''};");
  }

  // The probes the space server has answered: every connect starts with one.
  std::size_t probes() const {
    const auto log = control(server_control, "log");
    EXPECT_TRUE(log.contains("entries")) << log;
    return static_cast<std::size_t>(std::ranges::count_if(
        log.value("entries", json::array()), [](const json& e) { return e.value("event", "") == "workspace-info"; }));
  }

  Sandbox sandbox;
  std::unique_ptr<Helper> server;
  std::string origin, authority, server_control, label;
};

TEST_F(Spaces, ConnectOpensTheSpaceWindowAndARestartResumesItOnce) {
  auto p = start();
  ASSERT_TRUE(home_shown(*p)) << p->stderr_text();
  // This build's desktop program offers pairing.
  EXPECT_EQ(page(*p, "return !!document.querySelector('.space-form input[type=checkbox]')"), true);

  const std::string typed = "HTTPS://" + origin.substr(8) + "/";
  // Each step in its own task, as a person types and clicks. The page keeps
  // what it threw, and a mark that a reload would take away.
  page(*p,
       "window.pressed = true; window.thrown = [];"
       "addEventListener('error', (e) => thrown.push(String(e.message)));"
       "addEventListener('unhandledrejection', (e) => thrown.push(String(e.reason)));"
       "type('服务地址', " +
           json(typed).dump() +
           "); await tick(); type('空间名称', '家'); await tick(); "
           "press('.space-form', '连接'); return null;");
  ASSERT_TRUE(eventually([&] { return space_windows(*p) == std::vector<std::string>{label}; }))
      << page(*p,
              "return {shown: document.querySelector('.spaces').innerText, pressed: window.pressed ?? false,"
              "        thrown: window.thrown ?? [], fields: [value('服务地址'), value('空间名称')],"
              "        connect_disabled: document.querySelector('.space-form button[type=submit]')?.disabled ?? null}")
      << "\nprobes answered: " << probes();
  EXPECT_EQ((*p->window(label))["title"], origin);
  EXPECT_TRUE(p->wait_until("main", "return !document.querySelector('.space-form')"));
  EXPECT_EQ(
      page(*p, "return JSON.parse(localStorage.getItem('torvane.spaces.v1'))"),
      json({{"spaces", {{{"origin", origin}, {"name", "家"}, {"pair", false}}}}, {"last", origin}, {"resume", true}}));
  stop(p);

  p = start();
  ASSERT_TRUE(eventually([&] { return space_windows(*p) == std::vector<std::string>{label}; }))
      << page(*p, "return document.querySelector('.spaces').innerText");
  EXPECT_EQ((*p->window(label))["title"], origin);
  ASSERT_EQ(page(*p, "await window.__TORVANE_BRIDGE__.invoke('close_workspace', {server: " + json(origin).dump() +
                         "}); return null;"),
            nullptr);
  ASSERT_TRUE(eventually([&] { return space_windows(*p).empty(); }));
  // Showing the Home page again does not resume a second time: no connect
  // starts, not even one that ends before the page is looked at.
  const auto probed = probes();
  page(*p,
       "window.connect_shown = false; new MutationObserver(() => { window.connect_shown ||= "
       "!!document.querySelector('article.spaces')?.innerText.includes('正在连接'); })"
       ".observe(document.body, {childList: true, subtree: true, characterData: true}); return null;");
  page(*p,
       "press('aside', '设置'); await new Promise((r) => setTimeout(r, 300)); press('aside', '首页'); return null;");
  ASSERT_TRUE(home_shown(*p));
  EXPECT_EQ(settled(*p), json({{"connecting", false}, {"message", ""}}));
  EXPECT_EQ(page(*p, "return window.connect_shown"), false);
  EXPECT_EQ(probes(), probed);
  EXPECT_TRUE(space_windows(*p).empty());
  stop(p);
}

TEST_F(Spaces, AnInvitationAtStartShowsTheFormInsteadOfResuming) {
  auto p = start();
  ASSERT_TRUE(home_shown(*p)) << p->stderr_text();
  const json list = {
      {"spaces", {{{"origin", origin}, {"name", "家"}, {"pair", false}}}}, {"last", origin}, {"resume", true}};
  page(*p, "localStorage.setItem('torvane.spaces.v1', " + json(list.dump()).dump() + "); return null;");
  stop(p);

  p = start({"torvane://join?server=https%3A%2F%2Finvited.example&name=%E9%82%80%E8%AF%B7"});
  ASSERT_TRUE(p->wait_until("main",
                            "return !!document.querySelector('.space-form') && "
                            "document.querySelector('.space-form').textContent.includes('请先核对邀请来源')"))
      << p->stderr_text();
  EXPECT_EQ(page(*p, "return [value('服务地址'), value('空间名称')]"), json({"https://invited.example", "邀请"}));
  // The form is shown by the same step that would have resumed, after it.
  EXPECT_EQ(settled(*p), json({{"connecting", false}, {"message", ""}}));
  EXPECT_EQ(probes(), 0u);
  EXPECT_TRUE(space_windows(*p).empty());
  stop(p);
}

TEST_F(Spaces, ASecondStartHandsItsInvitationOver) {
  auto p = start();
  ASSERT_TRUE(home_shown(*p)) << p->stderr_text();
  auto second = start({"--flag", "torvane://join/?server=https%3A%2F%2Fsecond.example%3A8443"}, false);
  EXPECT_EQ(second->wait_exit(), 0) << second->stderr_text();
  EXPECT_TRUE(
      p->wait_until("main", std::string(page_helpers) + "return value('服务地址') === 'https://second.example:8443'"));
  EXPECT_EQ(
      page(
          *p,
          "return [value('空间名称'), document.querySelector('.space-form').textContent.includes('请先核对邀请来源')]"),
      json({"second.example:8443", true}));
  EXPECT_TRUE(space_windows(*p).empty());
  stop(p);
}

// A small file system mounted in this process's own mount namespace, which
// the programs it starts share; unmounted before the sandbox that holds it
// goes.
class SmallDisk {
 public:
  static std::expected<std::unique_ptr<SmallDisk>, std::string> mount_at(const std::filesystem::path& where) {
    if (::unshare(CLONE_NEWNS) != 0) return std::unexpected(std::string("unshare: ") + std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::unexpected(std::string("private mounts: ") + std::strerror(errno));
    std::filesystem::create_directories(where);
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=2m") != 0)
      return std::unexpected(std::string("tmpfs: ") + std::strerror(errno));
    return std::unique_ptr<SmallDisk>(new SmallDisk(where));
  }
  ~SmallDisk() { ::umount2(where_.c_str(), MNT_DETACH); }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Takes every block that is left.
  void fill() const {
    std::ofstream out(where_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }

 private:
  explicit SmallDisk(std::filesystem::path where) : where_(std::move(where)) {}
  std::filesystem::path where_;
};

TEST_F(Spaces, ASaveOnAFullDiskShowsTheFailureAndTheNextStartHasTheListAsItWas) {
  auto disk = SmallDisk::mount_at(sandbox.data_folder() / "webview");
  if (!disk) GTEST_SKIP() << "needs a mount namespace of its own (root): " << disk.error();
  auto p = start();
  ASSERT_TRUE(home_shown(*p)) << p->stderr_text();
  const json before = {{"spaces", {{{"origin", "https://kept.example"}, {"name", "kept"}, {"pair", false}}}},
                       {"last", ""},
                       {"resume", true}};
  page(*p, "localStorage.setItem('torvane.spaces.v1', " + json(before.dump()).dump() + "); return null;");
  stop(p);

  p = start();
  ASSERT_TRUE(home_shown(*p)) << p->stderr_text();
  (*disk)->fill();
  page(*p, "press('.spaces', '添加空间'); await tick(); type('服务地址', " + json(origin).dump() +
               "); await tick(); type('空间名称', 'new'); await tick(); press('.space-form', '保存'); return null;");
  EXPECT_TRUE(p->wait_until("main", "return !!document.querySelector('.spaces [role=alert]')?.textContent"));
  EXPECT_EQ(page(*p,
                 "return {alert: document.querySelector('.spaces [role=alert]')?.textContent ?? '',"
                 "        rows: [...document.querySelectorAll('.space-row strong')].map((e) => e.textContent),"
                 "        stored: JSON.parse(localStorage.getItem('torvane.spaces.v1'))}"),
            json({{"alert", "本机存储空间不足，未保存更改"}, {"rows", {"kept"}}, {"stored", before}}));
  stop(p);

  p = start();
  ASSERT_TRUE(home_shown(*p)) << p->stderr_text();
  EXPECT_EQ(page(*p, "return JSON.parse(localStorage.getItem('torvane.spaces.v1'))"), before);
  stop(p);
}

}  // namespace
