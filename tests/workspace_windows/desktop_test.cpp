// Space windows of the real program against HTTPS space servers on
// loopback: one window per origin, the navigation guard, the pairing global,
// the agent's life beside its window, and the whole pairing road with the
// real agent.
#include "helpers.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using nlohmann::json;
using namespace torvane_test;

std::string label_of(const std::string& origin) { return "space-" + sha256_hex(origin); }

const json ok_null = {{"ok", nullptr}};
json error_text(const char* text) { return {{"error", text}}; }

// Children of `pid` running the agent program.
std::vector<pid_t> agents_of(pid_t pid) { return children_named(pid, "torvane-agent"); }

std::map<std::string, std::string> environment_of(pid_t pid) {
  std::map<std::string, std::string> env;
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/environ"));
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

// Every run of 64 lower-case hex digits in `text` whose SHA-256 is `digest`:
// a pairing token written down somewhere.
bool holds_token_of(const std::string& text, const std::string& digest) {
  static const std::regex run("[0-9a-f]{64}");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), run); it != std::sregex_iterator(); ++it)
    if (sha256_hex(it->str()) == digest) return true;
  return false;
}

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto pages = sandbox.root() / "pages";
    std::filesystem::create_directories(pages / "assets");
    std::ofstream(pages / "index.html") << "<!doctype html><title>space page</title><body>space</body>";
    std::ofstream(pages / "assets" / "frame.html") << "<!doctype html><title>frame</title><body>frame</body>";
    spaces = Helper::start({"node", (source_dir() / "tests/workspace_windows/spaces.mjs").string(), pages.string()});
    const auto info = spaces->read_json(30s);
    ASSERT_TRUE(info) << "space servers did not start";
    origin = (*info)["space"]["origin"];
    space_control = (*info)["space"]["control"];
    other_port = (*info)["otherPort"]["origin"];
    plain = (*info)["plain"]["origin"];
    refusing = (*info)["refusing"]["origin"];
    authority = (*info)["space"]["authorityFile"];
    certificate = (std::filesystem::path(authority).parent_path() / "server.pem").string();
    label = label_of(origin);
  }

  std::unique_ptr<Program> start(std::map<std::string, std::optional<std::string>> env = {}) {
    env["TORVANE_TEST_TLS_CERT"] = certificate;
    env["SSL_CERT_FILE"] = authority;
    return Program::start(sandbox, {.env = env});
  }

  // A minute: on a busy machine a space window's web process can take long
  // to start, the more so beside the other programs of a test.
  bool page_loaded(const Program& p, const std::string& window) const {
    return p.wait_until(window, "return document.readyState === 'complete' && document.title === 'space page'", 60s);
  }

  Sandbox sandbox;
  std::unique_ptr<Helper> spaces;
  std::string origin, space_control, other_port, plain, refusing, authority, certificate, label;
};

// A sign-in to a space lasts as long as its cookie says, across restarts:
// a cookie for a day outlives the run, an expired one and one without an
// expiry do not. The cookie jar is the user's alone. Each case has a
// program and a sandbox of its own, and the programs start side by side:
// one after the other, six starts of the program take minutes on a busy
// machine.
TEST_F(Workspace, SignInLastsAsLongAsTheSpaceCookieSays) {
  namespace fs = std::filesystem;
  auto session = [&](const Program& p) { return p.eval(label, "return (await fetch('/api/session')).status;"); };
  auto sign_in = [&](const Program& p) {
    return p.eval(label,
                  "return (await fetch('/api/login', {method: 'POST', "
                  "body: JSON.stringify({username: 'u', password: 'p'})})).status;");
  };
  auto launch = [&](const Sandbox& box) {
    return Program::start(
        box, {.env = {{"TORVANE_TEST_TLS_CERT", certificate}, {"SSL_CERT_FILE", authority}}, .wait_ready = false});
  };
  auto open_space = [&](Program& p) {
    return p.wait_ready() && page_call(p, "open_workspace", {{"server", origin}, {"pair", false}}) == ok_null &&
           page_loaded(p, label);
  };
  auto stop = [&](std::unique_ptr<Program>& p) {
    p->request({{"op", "exit"}});
    EXPECT_EQ(p->wait_exit(), 0);
    p.reset();
  };

  struct Case {
    const char* cookie;
    std::optional<int> max_age;  // seconds; none: a cookie without expiry
    int after_restart;
    Sandbox box{};
    std::unique_ptr<Program> program{};
    std::chrono::steady_clock::time_point signed_in{};
  } cases[] = {
      {"for a day", 86400, 200},
      {"expired", 2, 401},
      {"without expiry", std::nullopt, 401},
  };
  for (auto& c : cases) c.program = launch(c.box);
  // The space has one account at a time: each program signs in while the
  // account gives its cookie the case's lifetime.
  for (auto& c : cases) {
    json account = {{"username", "u"}, {"password", "p"}};
    if (c.max_age) account["maxAge"] = *c.max_age;
    ASSERT_TRUE(open_space(*c.program)) << c.cookie;
    ASSERT_TRUE(control(space_control, "api.account", account).is_object());
    ASSERT_EQ(sign_in(*c.program), json(200)) << c.cookie;
    c.signed_in = std::chrono::steady_clock::now();
    EXPECT_EQ(session(*c.program), json(200)) << c.cookie;
  }
  for (auto& c : cases) stop(c.program);
  for (auto& c : cases) {
    // The cookie's own lifetime, not an event anything could report.
    if (c.max_age && *c.max_age < 60) std::this_thread::sleep_until(c.signed_in + std::chrono::seconds(*c.max_age + 1));
    c.program = launch(c.box);
  }
  for (auto& c : cases) {
    ASSERT_TRUE(open_space(*c.program)) << c.cookie;
    EXPECT_EQ(session(*c.program), json(c.after_restart)) << c.cookie;
    stop(c.program);
  }

  for (const auto& c : cases) {
    const auto store = c.box.data_folder() / "webview";
    EXPECT_EQ(fs::status(store).permissions() & fs::perms::all, fs::perms::owner_all) << c.cookie;
    EXPECT_TRUE(fs::exists(store / "cookies.sqlite")) << c.cookie;
    for (const auto& entry : fs::directory_iterator(store)) {
      if (entry.path().filename().string().starts_with("cookies")) {
        EXPECT_EQ(entry.symlink_status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
      }
    }
  }
}

// A space whose server refuses the connection says so in its window, with
// the address as plain text, and loads once the server listens and the
// user tries again.
TEST_F(Workspace, UnreachableSpaceSaysSoAndCanBeTriedAgain) {
  auto p = start();
  const auto refused = label_of(refusing);
  ASSERT_EQ(page_call(*p, "open_workspace", {{"server", refusing}, {"pair", false}}), ok_null);
  const std::string shows_failure = "return document.readyState === 'complete' && document.title === '无法连接到空间'";
  ASSERT_TRUE(p->wait_until(refused, shows_failure));
  EXPECT_EQ((*p->window(refused))["url"], refusing + "/");
  const auto page = p->eval(refused, R"js(
    return {address: document.getElementById('address').textContent,
            retry: document.getElementById('retry').getAttribute('href'),
            scripts: document.scripts.length};)js");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, json({{"address", refusing + "/"}, {"retry", refusing + "/"}, {"scripts", 0}}));
  if (std::getenv("TORVANE_SCREENSHOTS")) {
    p->eval(refused, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
    screenshot("unreachable-space");
  }

  // An address that would be markup stays text.
  const std::string hostile = refusing + "/a?<script>window.hostile=1</script>&x=\"'<b>";
  p->eval(refused, "location.href = " + json(hostile).dump() + "; return null;");
  ASSERT_TRUE(p->wait_until(refused, shows_failure + " && location.search.length > 0"));
  const auto escaped = p->eval(refused, R"js(
    return {hostile: window.hostile === undefined, bold: document.getElementsByTagName('b').length,
            scripts: document.scripts.length, shown: document.getElementById('address').textContent,
            url: location.href};)js");
  ASSERT_TRUE(escaped) << escaped.error();
  EXPECT_EQ((*escaped)["hostile"], true) << *escaped;
  EXPECT_EQ((*escaped)["bold"], 0) << *escaped;
  EXPECT_EQ((*escaped)["scripts"], 0) << *escaped;
  EXPECT_EQ((*escaped)["shown"], (*escaped)["url"]) << *escaped;

  // Once the server listens, trying again loads the space.
  p->eval(refused, "location.href = " + json(refusing + "/").dump() + "; return null;");
  ASSERT_TRUE(p->wait_until(refused, shows_failure + " && location.search === ''"));
  ASSERT_FALSE(control(space_control, "refusing.listen").contains("error"));
  const auto xid = std::to_string((*p->window(refused))["xid"].get<unsigned long>());
  const auto at = p->eval(refused,
                          "const r = document.getElementById('retry').getBoundingClientRect(); "
                          "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];");
  ASSERT_TRUE(at) << at.error();
  sh("xdotool mousemove --window " + xid + " " + std::to_string((*at)[0].get<int>()) + " " +
     std::to_string((*at)[1].get<int>()) + " sleep 0.2 click 1");
  EXPECT_TRUE(page_loaded(*p, refused));
  EXPECT_EQ((*p->window(refused))["url"], refusing + "/");
}

TEST_F(Workspace, OneWindowPerOriginKeptOnItsOrigin) {
  auto p = start();
  for (const char* command : {"open_workspace", "close_workspace"}) {
    EXPECT_EQ(page_call(*p, command, {{"server", "127.0.0.1"}, {"pair", false}}), error_text("服务地址无效"));
    EXPECT_EQ(page_call(*p, command, {{"server", "http://127.0.0.1"}, {"pair", false}}),
              error_text("请输入 HTTPS 服务根地址"));
  }
  EXPECT_EQ(page_call(*p, "close_workspace", {{"server", origin}}), ok_null);

  // Two opens at once, spelled differently, make one window.
  const auto both = p->eval("main",
                            "const open = (server) => window.__TORVANE_BRIDGE__.invoke('open_workspace', "
                            "{server, pair: false}).then(() => null, (e) => e);"
                            "return await Promise.all([open(" +
                                json(origin).dump() + "), open(" + json(origin + "/").dump() + ")]);");
  ASSERT_TRUE(both) << both.error();
  EXPECT_TRUE((*both)[0].is_null() || (*both)[1].is_null()) << *both;
  for (const auto& answer : *both) EXPECT_TRUE(answer.is_null() || answer == "无法打开远程空间") << answer;
  EXPECT_EQ(space_windows(*p), std::vector<std::string>{label});
  ASSERT_TRUE(page_loaded(*p, label));
  const auto facts = p->window(label);
  ASSERT_TRUE(facts);
  EXPECT_TRUE((*facts)["title"] == origin || (*facts)["title"] == origin + "/") << *facts;
  EXPECT_EQ((*facts)["url"], origin + "/");
  EXPECT_EQ((*facts)["width"], 1120);
  EXPECT_EQ((*facts)["height"], 760);

  // The addresses the window turned away since the `from`-th one.
  const auto refused_since = [&](std::size_t from) {
    const auto all = (*p->window(label))["refused"].get<std::vector<std::string>>();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  };

  // Frames: only the space's own origin loads. A refused frame stays on its
  // empty first document; an allowed cross-origin one could not be read.
  // The allowed one is waited for up to 45 s: a starved machine can take
  // many seconds over a frame.
  const std::string localhost = "https://localhost:" + origin.substr(origin.rfind(':') + 1);
  const std::vector<std::string> elsewhere = {other_port + "/", plain + "/", localhost + "/"};
  ASSERT_TRUE(p->eval(
      label, R"js(
    const targets = )js" +
                 json::array({origin + "/assets/frame.html", other_port + "/", plain + "/", localhost + "/"}).dump() +
                 R"js(;
    window.frames_under_test = targets.map((src) => { const f = document.createElement('iframe'); f.src = src;
      document.body.append(f); return f; });
    return true;)js"));
  const auto first_frame = [&] {
    return p->eval(label, "return window.frames_under_test[0].contentDocument?.URL ?? ''");
  };
  eventually(
      [&] {
        const auto url = first_frame();
        return url && url->is_string() && url->get<std::string>().ends_with("frame.html");
      },
      std::chrono::seconds(45));
  const auto loaded = first_frame();
  ASSERT_EQ(loaded, json(origin + "/assets/frame.html")) << (loaded ? loaded->dump() : loaded.error());
  EXPECT_TRUE(eventually([&] {
    const auto seen = refused_since(0);
    return std::set<std::string>(seen.begin(), seen.end()) == std::set<std::string>(elsewhere.begin(), elsewhere.end());
  })) << json(refused_since(0));
  const auto frames = p->eval(label,
                              "return window.frames_under_test.map((f) => { try { return f.contentDocument ? "
                              "f.contentDocument.URL : 'other origin'; } catch { return 'other origin'; } });");
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(*frames, json::array({origin + "/assets/frame.html", "about:blank", "about:blank", "about:blank"}));

  // Top-level navigation and new windows.
  for (const auto& target : elsewhere) {
    const auto before = refused_since(0).size();
    p->eval(label, "location.href = " + json(target).dump() + "; return null;");
    EXPECT_TRUE(eventually([&] { return refused_since(before) == std::vector<std::string>{target}; }))
        << target << ": " << json(refused_since(before));
    EXPECT_EQ((*p->window(label))["url"], origin + "/") << target;
  }
  const auto opened =
      p->eval(label, "return window.open(" + json(origin + "/assets/frame.html").dump() + ") === null;");
  EXPECT_EQ(opened, json(true));
  p->eval(label, "location.href = '/assets/frame.html'; return null;");
  EXPECT_TRUE(eventually([&] { return (*p->window(label))["url"] == origin + "/assets/frame.html"; }));
  EXPECT_EQ(space_windows(*p), std::vector<std::string>{label});

  // Another open only brings the window forward; close destroys it.
  EXPECT_EQ(page_call(*p, "open_workspace", {{"server", origin}, {"pair", false}}), ok_null);
  EXPECT_TRUE(eventually([&] { return (*p->window(label))["focused"] == true; }));
  EXPECT_EQ(space_windows(*p), std::vector<std::string>{label});
  EXPECT_EQ(page_call(*p, "close_workspace", {{"server", origin + "/"}}), ok_null);
  EXPECT_TRUE(eventually([&] { return space_windows(*p).empty(); }));
}

TEST_F(Workspace, PairingRoadWithTheRealAgent) {
  const auto cloud = sandbox.root() / "cloud";
  std::filesystem::create_directories(cloud / "films");
  std::ofstream(cloud / "films" / "a.mkv") << "twelve bytes";
  std::ofstream(sandbox.root() / "rclone.conf");
  auto p = start({{"RCLONE_CONFIG", (sandbox.root() / "rclone.conf").string()},
                  {"RCLONE_CONFIG_PIKPAK_TYPE", "alias"},
                  {"RCLONE_CONFIG_PIKPAK_REMOTE", cloud.string()}});
  ASSERT_TRUE(control(space_control, "api.account", {{"username", "u"}, {"password", "p"}}).is_object());

  // Typed in upper case, the address still names the space origin the
  // page's own origin is compared with.
  const std::string typed = "HTTPS://" + origin.substr(8) + "/";
  ASSERT_EQ(page_call(*p, "open_workspace", {{"server", typed}, {"pair", true}}), ok_null);
  EXPECT_EQ(page_call(*p, "device_running", json::object()), json({{"ok", true}}));
  ASSERT_TRUE(page_loaded(*p, label));
  EXPECT_EQ((*p->window(label))["title"], typed);

  const auto global = p->eval(label, R"js(
    const digest = window.__TORVANE_PAIR__;
    window.__TORVANE_PAIR__ = 'changed';
    const deleted = delete window.__TORVANE_PAIR__;
    let redefined = true;
    try { Object.defineProperty(window, '__TORVANE_PAIR__', {value: 'x'}); } catch { redefined = false; }
    const f = document.createElement('iframe'); f.src = '/assets/frame.html'; document.body.append(f);
    await new Promise((r) => f.onload = r);
    return {digest, after: window.__TORVANE_PAIR__, deleted, redefined,
            enumerable: Object.keys(window).includes('__TORVANE_PAIR__'),
            inFrame: typeof f.contentWindow.__TORVANE_PAIR__};)js");
  ASSERT_TRUE(global) << global.error();
  const std::string digest = (*global)["digest"];
  EXPECT_TRUE(std::regex_match(digest, std::regex("[0-9a-f]{64}"))) << *global;
  EXPECT_EQ((*global)["after"], digest);
  EXPECT_EQ((*global)["deleted"], false);
  EXPECT_EQ((*global)["redefined"], false);
  EXPECT_EQ((*global)["enumerable"], false);
  EXPECT_EQ((*global)["inFrame"], "undefined");
  // Every page of the window gets it again; other pages and frames never.
  p->eval(label, "window.before_reload = true; location.reload(); return null;");
  EXPECT_TRUE(p->wait_until(label,
                            "return window.before_reload === undefined && document.readyState === 'complete' "
                            "&& window.__TORVANE_PAIR__ === " +
                                json(digest).dump()));

  // The agent: the key only on its input, the environment of a pairing.
  const auto agents = agents_of(p->pid());
  ASSERT_EQ(agents.size(), 1u);
  const auto env = environment_of(agents[0]);
  EXPECT_EQ(env.count("AGENT_KEY"), 0u);
  EXPECT_EQ(env.at("TORVANE_PAIR"), "1");
  EXPECT_EQ(env.at("SERVER_URL"), origin + "/");
  EXPECT_EQ(env.at("DOWNLOAD_DIR"), (sandbox.data_folder() / "downloads" / sha256_hex(origin)).string());
  EXPECT_EQ(env.count("TORVANE_SERVER_PROXY"), 0u);

  // The space's page posts the digest; the server then takes the agent
  // whose key hashes to it, and the agent answers over the link.
  const auto posted = p->eval(label, R"js(
    const login = await fetch('/api/login', {method: 'POST', body: JSON.stringify({username: 'u', password: 'p'})});
    const pair = await fetch('/api/device/pair', {method: 'POST',
      body: JSON.stringify({challenge: window.__TORVANE_PAIR__})});
    return [login.status, pair.status];)js");
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(*posted, json::array({200, 200}));
  const auto linked = control(space_control, "waitFor", {{"event", "link-open"}, {"timeoutMs", 30000}});
  ASSERT_FALSE(linked.contains("error")) << linked;
  json state;
  EXPECT_TRUE(eventually(
      [&] {
        const auto answer = control(space_control, "link.request", {{"path", "/api/state"}});
        if (answer.value("status", 0) != 200) return false;
        state = json::parse(answer.value("text", ""), nullptr, false);
        return state.is_object() && state["cloud"].contains("films/a.mkv");
      },
      30s))
      << state;
  for (const char* key : {"auto", "cloud", "local", "tasks", "warning"}) EXPECT_TRUE(state.contains(key)) << key;

  // The token was never written anywhere but the agent's input.
  std::string everything = read_file("/proc/" + std::to_string(agents[0]) + "/environ") +
                           read_file("/proc/" + std::to_string(agents[0]) + "/cmdline") + p->stderr_text();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.root()))
    if (entry.is_regular_file()) everything += read_file(entry.path());
  EXPECT_FALSE(holds_token_of(everything, digest));

  // One agent at a time, whoever asks.
  EXPECT_EQ(page_call(*p, "manage_device",
                      {{"server", origin}, {"key", std::string(40, 'k')}, {"auto", ""}, {"start", true}}),
            error_text("已有下载设备运行，请先在我的设备中停止，或关闭自动配对后连接"));
  EXPECT_EQ(page_call(*p, "open_workspace", {{"server", other_port}, {"pair", true}}),
            error_text("已有下载设备运行，请先在我的设备中停止，或关闭自动配对后连接"));
  EXPECT_EQ(space_windows(*p), std::vector<std::string>{label});
  // A second pairing open of a window whose agent runs only focuses it.
  EXPECT_EQ(page_call(*p, "open_workspace", {{"server", origin}, {"pair", true}}), ok_null);
  EXPECT_EQ(agents_of(p->pid()), agents);

  // My device stops the pairing agent; the window stays, and a pairing
  // open then replaces it.
  EXPECT_EQ(page_call(*p, "manage_device", {{"server", ""}, {"key", ""}, {"auto", ""}, {"start", false}}),
            json({{"ok", "本机设备已停止"}}));
  EXPECT_TRUE(agents_of(p->pid()).empty());
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(agents[0])));
  EXPECT_EQ(page_call(*p, "open_workspace", {{"server", origin}, {"pair", false}}), ok_null);
  EXPECT_EQ(space_windows(*p), std::vector<std::string>{label});
  EXPECT_EQ(page_call(*p, "open_workspace", {{"server", origin}, {"pair", true}}),
            error_text("配对已结束，已关闭旧窗口，请重试连接"));
  EXPECT_TRUE(eventually([&] { return space_windows(*p).empty(); }));
  ASSERT_EQ(page_call(*p, "open_workspace", {{"server", origin}, {"pair", true}}), ok_null);
  ASSERT_TRUE(page_loaded(*p, label));
  const auto second = p->eval(label, "return window.__TORVANE_PAIR__;");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, json(digest));
  const auto second_agents = agents_of(p->pid());
  ASSERT_EQ(second_agents.size(), 1u);

  // Closing the window stops its agent.
  EXPECT_EQ(page_call(*p, "close_workspace", {{"server", origin}}), ok_null);
  EXPECT_TRUE(eventually([&] { return agents_of(p->pid()).empty(); }));
  EXPECT_EQ(page_call(*p, "device_running", json::object()), json({{"ok", false}}));

  // A window that does not own the running agent leaves it alone.
  ASSERT_EQ(page_call(*p, "open_workspace", {{"server", origin}, {"pair", false}}), ok_null);
  const auto started = page_call(
      *p, "manage_device", {{"server", origin}, {"key", std::string(40, 'k')}, {"auto", "films"}, {"start", true}});
  EXPECT_EQ(started["ok"], "已启动，连接状态请在远程空间查看。下载位置 " +
                               (sandbox.data_folder() / "downloads" / sha256_hex(origin)).string());
  EXPECT_EQ(page_call(*p, "close_workspace", {{"server", origin}}), ok_null);
  EXPECT_TRUE(eventually([&] { return space_windows(*p).empty(); }));
  EXPECT_EQ(page_call(*p, "device_running", json::object()), json({{"ok", true}}));
  EXPECT_EQ(environment_of(agents_of(p->pid()).at(0)).at("TORVANE_PAIR"), "0");
}

// A space window whose page process ends (a crash, the memory killer)
// shows our page that names the space and offers to try again, which loads
// the space; the main window keeps its own page process and answers.
TEST_F(Workspace, EndedPageProcessOfASpaceWindowOffersToTryAgain) {
  auto p = start();
  const auto pages_of = [&] {
    const auto found = children_named(p->pid(), "WebKitWebProcess");
    return std::set<pid_t>(found.begin(), found.end());
  };
  const auto main_pages = pages_of();
  ASSERT_EQ(page_call(*p, "open_workspace", {{"server", origin}, {"pair", false}}), ok_null);
  ASSERT_TRUE(page_loaded(*p, label));
  std::vector<pid_t> space_pages;
  std::ranges::set_difference(pages_of(), main_pages, std::back_inserter(space_pages));
  ASSERT_FALSE(space_pages.empty());
  for (const pid_t page : space_pages) ::kill(page, SIGKILL);

  ASSERT_TRUE(p->wait_until(label, "return document.readyState === 'complete' && document.title === '无法连接到空间'"));
  const auto shown = p->eval(label,
                             "return {address: document.getElementById('address').textContent, "
                             "retry: document.getElementById('retry').getAttribute('href')};");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, json({{"address", origin + "/"}, {"retry", origin + "/"}}));
  EXPECT_EQ(page_call(*p, "read_proxy"), json::parse(R"({"ok":{"enabled":false,"address":""}})"));

  p->eval(label, "document.getElementById('retry').click(); return null;");
  EXPECT_TRUE(page_loaded(*p, label));
  EXPECT_EQ((*p->window(label))["url"], origin + "/");
}

// Closing a space window whose pairing agent hangs (stopped here) leaves
// the program answering: the agent gets a few seconds, then it is killed
// and reaped, and nothing waits for that on the window thread.
TEST_F(Workspace, ClosingASpaceWindowWhoseAgentHangsFreezesNothing) {
  auto p = start();
  ASSERT_EQ(page_call(*p, "open_workspace", {{"server", origin}, {"pair", true}}), ok_null);
  const auto agents = agents_of(p->pid());
  ASSERT_EQ(agents.size(), 1u);
  const std::string proc = "/proc/" + std::to_string(agents[0]);
  ASSERT_EQ(::kill(agents[0], SIGSTOP), 0);
  // The third field of the process's stat line is its state: T for stopped.
  ASSERT_TRUE(eventually([&] {
    const auto stat = read_file(proc + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.substr(close + 2, 1) == "T";
  }));

  EXPECT_EQ(page_call(*p, "close_workspace", {{"server", origin}}), ok_null);
  EXPECT_TRUE(eventually([&] { return space_windows(*p).empty(); }));
  EXPECT_EQ(p->eval("main", "return 6 * 7"), json(42));
  EXPECT_TRUE(eventually([&] {
    return page_call(*p, "device_running") == json({{"ok", false}}) && !std::filesystem::exists(proc);
  })) << read_file(proc + "/stat");
  EXPECT_TRUE(agents_of(p->pid()).empty());
}

// The main window's only links out are files to save: a click on one that
// leads to a page saves that page as a file and leaves the main window on
// its own page.
TEST_F(Workspace, ClickedLinkOffTheMainPageIsSavedNotFollowed) {
  namespace fs = std::filesystem;
  auto p = start();
  const std::string home = (*p->window("main"))["url"];
  ASSERT_TRUE(p->eval("main", "const a = document.createElement('a'); a.href = " + json(origin + "/").dump() +
                                  "; a.textContent = 'out'; a.style.cssText = 'position:fixed;left:200px;top:200px;"
                                  "width:200px;height:100px;display:block;z-index:2147483647;background:#fff';"
                                  "document.body.append(a); return null;"));
  const auto xid = (*p->window("main"))["xid"].get<unsigned long>();
  sh("xdotool mousemove --window " + std::to_string(xid) + " 300 250 sleep 0.2 click 1");
  const auto saved = [&] {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(sandbox.root() / "home", ec))
      if (e.is_regular_file() && read_file(e.path()).find("space page") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(eventually(saved));
  EXPECT_EQ((*p->window("main"))["url"], home);
  EXPECT_TRUE(p->wait_ready());
}

TEST_F(Workspace, WindowAndAgentGoThroughTheUserProxy) {
  auto proxy = Helper::node("tests/fixtures/connect-proxy/proxy.js");
  const auto proxy_info = proxy->read_json(20s);
  ASSERT_TRUE(proxy_info);
  const std::string proxy_url = (*proxy_info)["url"];
  std::filesystem::create_directories(sandbox.data_folder());
  std::ofstream(sandbox.data_folder() / "proxy.json")
      << json({{"enabled", true}, {"address", proxy_url.substr(7)}}).dump();
  auto p = start();

  ASSERT_EQ(page_call(*p, "open_workspace", {{"server", origin}, {"pair", true}}), ok_null);
  ASSERT_TRUE(page_loaded(*p, label));
  std::set<std::string> targets;
  while (!targets.contains(origin.substr(8))) {
    const auto line = proxy->read_line(10s);
    if (!line) break;
    const auto entry = json::parse(*line, nullptr, false);
    if (entry.is_object() && entry.contains("target")) targets.insert(entry["target"].get<std::string>());
  }
  EXPECT_TRUE(targets.contains(origin.substr(8))) << json(targets);
  const auto agents = agents_of(p->pid());
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(environment_of(agents[0]).at("TORVANE_SERVER_PROXY"), proxy_url);
}

}  // namespace

namespace download_checks {

namespace fs = std::filesystem;

// Name, content and mode of every entry below `folder`, hidden ones too.
std::map<std::string, std::pair<std::string, fs::perms>> files_in(const fs::path& folder) {
  std::map<std::string, std::pair<std::string, fs::perms>> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    out[fs::relative(e.path(), folder).string()] = {e.is_regular_file() ? read_file(e.path()) : "",
                                                    e.symlink_status().permissions()};
  return out;
}

}  // namespace download_checks

// A hostile space page saves files: by script without a click, through a
// clicked link, with names that try to leave the folder, hide or deceive,
// and one whose answer is cut off. With the download folder set to the home
// folder itself, everything lands in ~/Downloads, replaces nothing, and the
// window tells the user.
TEST_F(Workspace, PageDownloadsStayInTheDownloadFolderAndReplaceNothing) {
  using download_checks::files_in;
  namespace fs = std::filesystem;
  const fs::path home = sandbox.root() / "home";
  const fs::path downloads = home / "Downloads";
  fs::create_directories(sandbox.root() / "config");
  std::ofstream(sandbox.root() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/\"\n";
  fs::create_directories(home);
  std::ofstream(home / "report.pdf") << "precious";
  std::ofstream(home / ".bash_profile") << "mine";
  const auto home_before = files_in(home);
  std::ofstream(sandbox.root() / "pages" / "assets" / "links.html")
      << "<!doctype html><title>links</title><body style='margin:0'>"
         "<a id=save download href='/attachment?name=report.pdf&amp;body=clicked' "
         "style='display:block;width:300px;height:100px'>下载到电脑</a></body>";

  auto p = start();
  ASSERT_EQ(page_call(*p, "open_workspace", {{"server", origin}, {"pair", false}}), ok_null);
  ASSERT_TRUE(page_loaded(*p, label));

  // Each download by script, no click; the notice names where it went. The
  // web view offers some names already cleaned; the shell's own cleaning of
  // every name is shown case by case in the shell's unit tests.
  struct Case {
    const char* offered;
    const char* saved;  // empty: the download fails and nothing stays
    bool cut = false;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"report.pdf", "report (1).pdf"},
      {"../../evil.desktop", "evil.desktop"},
      {"/etc/second.sh", "second.sh"},
      {".bash_profile", "bash_profile"},
      {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
      {"a\x01"
       "b\nc\x7f.txt",
       "a_b_c_.txt"},
      {"..", "attachment"},
      {"cut.bin", "", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(p->eval(label, "const u = new URL('/attachment', location.href); u.searchParams.set('name', " +
                                   json(c.offered).dump() + "); u.searchParams.set('body', " + json(c.offered).dump() +
                                   ");" + (c.cut ? "u.searchParams.set('cut', '1');" : "") +
                                   "location.href = u.href; return null;"));
    const std::string told = *c.saved ? "已下载到 " + (downloads / c.saved).string() : "下载失败";
    EXPECT_TRUE(eventually([&] { return (*p->window(label))["notice"].get<std::string>().starts_with(told); }))
        << c.offered << ": " << (*p->window(label))["notice"];
    if (*c.saved) {
      EXPECT_EQ(read_file(downloads / c.saved), c.offered);
    }
    p->eval(label, "return null;");  // the window still shows the space page
    EXPECT_EQ((*p->window(label))["url"], origin + "/") << c.offered;
  }
  EXPECT_TRUE(eventually([&] { return !fs::exists(downloads / "cut.bin.part"); }));

  // A real click on the space page's link.
  p->eval(label, "location.href = '/assets/links.html'; return null;");
  ASSERT_TRUE(p->wait_until(label, "return document.title === 'links'"));
  const auto xid = (*p->window(label))["xid"].get<unsigned long>();
  ASSERT_EQ(std::system(("xdotool mousemove --window " + std::to_string(xid) + " 100 50 click 1").c_str()), 0);
  EXPECT_TRUE(eventually([&] { return fs::exists(downloads / "report (2).pdf"); }));
  EXPECT_EQ(read_file(downloads / "report (2).pdf"), "clicked");

  // Nothing else anywhere: home as it was, and in Downloads only the saved
  // files, none hidden, none executable, no partial one left.
  auto home_after = files_in(home);
  for (auto it = home_after.begin(); it != home_after.end();)
    it = it->first.starts_with("Downloads") ? home_after.erase(it) : std::next(it);
  EXPECT_EQ(home_after, home_before);
  std::set<std::string> expected = {"report (2).pdf"};
  for (const auto& c : cases)
    if (*c.saved) expected.insert(c.saved);
  std::set<std::string> saved;
  for (const auto& [name, file] : files_in(downloads)) {
    saved.insert(name);
    EXPECT_EQ(file.second & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec), fs::perms::none)
        << name;
  }
  EXPECT_EQ(saved, expected);
}
