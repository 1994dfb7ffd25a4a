// The shell of the real program, driven through its test control socket:
// the bridge and its refusals, the local origin's assets, window operations.
#include <app_config/assets.hpp>

#include "platform/timing.hpp"

#include "helpers.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

namespace {

using nlohmann::json;
using namespace torvane_test;

class Shell : public ::testing::Test {
 protected:
  Sandbox sandbox;
  std::unique_ptr<Program> program = Program::start(sandbox);
};

TEST_F(Shell, CommandsAnswerValuesBodyTextsAndShellFailures) {
  EXPECT_EQ(page_call(*program, "read_proxy"), json::parse(R"({"ok":{"enabled":false,"address":""}})"));
  EXPECT_EQ(page_call(*program, "device_running"), json::parse(R"({"ok":false})"));

  // Not the program's: shell failures, never a text.
  for (const char* name : {"Read_proxy", "read_proxy ", "read_proxyx", "READ_PROXY", "no_such_command"}) {
    auto answer = page_call(*program, name);
    ASSERT_TRUE(answer.contains("failure")) << name << ": " << answer;
    EXPECT_EQ(answer["failure"]["kind"], "not_found") << name;
    EXPECT_EQ(answer["failure"]["error"], true);
    EXPECT_NE(answer["failure"]["message"].get<std::string>().find(name), std::string::npos);
  }
  struct Case {
    json args;
    const char* kind;
  } cases[] = {
      {json::object(), "missing_key"},
      {{{"rules", "none"}}, "invalid_args"},
      {{{"rules", {{{"from", "Ctrl+A"}, {"to", "Ctrl+B"}, {"enabled", "yes"}}}}}, "invalid_args"},
  };
  for (const auto& c : cases) {
    auto answer = page_call(*program, "save_shortcuts", c.args);
    ASSERT_TRUE(answer.contains("failure")) << c.args << ": " << answer;
    EXPECT_EQ(answer["failure"]["kind"], c.kind) << c.args;
    EXPECT_EQ(answer["failure"]["type"], "object");
  }
  // Refused arguments stop before the body: no agent, no window, also
  // once every command task has ended.
  auto no_start = page_call(*program, "manage_device",
                            {{"server", "https://space.example"}, {"key", std::string(40, 'k')}, {"auto", "下载"}});
  EXPECT_EQ(no_start["failure"]["kind"], "missing_key") << no_start;
  auto text_pair = page_call(*program, "open_workspace", {{"server", "https://space.example"}, {"pair", "true"}});
  EXPECT_EQ(text_pair["failure"]["kind"], "invalid_args") << text_pair;
  EXPECT_TRUE(eventually([&] { return program->request({{"op", "tasks"}})["value"] == 0; }));
  EXPECT_EQ(page_call(*program, "device_running"), json::parse(R"({"ok":false})"));
  EXPECT_EQ(program->request({{"op", "windows"}})["value"], json::array({"main"}));

  // A body's own failure reaches the page as its text.
  auto rejected = page_call(*program, "save_shortcuts",
                            {{"rules", {{{"from", "Ctrl+Ctrl"}, {"to", "Ctrl+B"}, {"enabled", true}}}}});
  ASSERT_TRUE(rejected.contains("error")) << rejected;
  EXPECT_FALSE(rejected["error"].get<std::string>().empty());
}

TEST_F(Shell, PagesOtherThanMainOnTheLocalOriginAreRefused) {
  // The page world cannot reach the message handler itself.
  EXPECT_EQ(program->eval("main", "return typeof window.webkit"), json("undefined"));

  // A frame of the page cannot reach the bridge of the top frame.
  auto frame = program->eval("main", R"(
    return await new Promise((resolve) => {
      addEventListener('message', (e) => resolve(e.data), { once: true });
      const f = document.createElement('iframe');
      f.sandbox = 'allow-scripts';
      f.srcdoc = `<script>
        const out = { webkit: typeof window.webkit, bridge: typeof window.__TORVANE_BRIDGE__ };
        try { out.parent = typeof parent.__TORVANE_BRIDGE__; } catch { out.parent = 'blocked'; }
        try {
          parent.dispatchEvent(new CustomEvent('torvane-bridge:call',
            { detail: JSON.stringify([1, JSON.stringify({ cmd: 'plugin:window|minimize', args: {} })]) }));
          out.dispatch = 'sent';
        } catch { out.dispatch = 'blocked'; }
        parent.postMessage(out, '*');
      <\/script>`;
      document.body.append(f);
    });)");
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(*frame,
            json::parse(R"({"webkit":"undefined","bridge":"undefined","parent":"blocked","dispatch":"blocked"})"));

  // A window whose label is not "main", even on the local origin.
  ASSERT_TRUE(program->request({{"op", "open"}, {"window", "space-0123abcd"}, {"url", "index.html"}})["ok"]);
  ASSERT_TRUE(program->wait_until("space-0123abcd",
                                  "return location.protocol === 'torvane-app:' && document.readyState === 'complete'"));
  for (const char* command : {"read_proxy", "device_running", "plugin:window|minimize", "plugin:app|version",
                              "plugin:deep-link|get_current"}) {
    auto answer = page_call(*program, command, json::object(), "space-0123abcd");
    ASSERT_TRUE(answer.contains("failure")) << command << ": " << answer;
    EXPECT_EQ(answer["failure"]["kind"], "permission") << command;
  }
  auto listen = program->eval("space-0123abcd",
                              "try { await window.__TORVANE_BRIDGE__.listen('deep-link://new-url', () => {}); "
                              "return 'listening' } catch (e) { return e.kind }");
  EXPECT_EQ(listen, json("permission"));
  EXPECT_FALSE(program->window("space-0123abcd")->at("minimized"));
  EXPECT_FALSE(program->window("main")->at("minimized"));

  // "main" never shows another origin, so its bridge never answers one.
  auto remote = Helper::node("tests/fixtures/remote-page/server.js");
  auto ready = remote->read_json();
  ASSERT_TRUE(ready);
  std::string url = (*ready)["url"];
  program->eval("main", "location.href = " + json(url + "/elsewhere").dump() + "; return true");
  EXPECT_TRUE(eventually([&] {
    const auto refused = (*program->window("main"))["refused"];
    return std::find(refused.begin(), refused.end(), json(url + "/elsewhere")) != refused.end();
  }));
  EXPECT_EQ(page_call(*program, "read_proxy"), json::parse(R"({"ok":{"enabled":false,"address":""}})"));
  EXPECT_FALSE(program->window("main")->at("minimized"));
}

// The camera is for reading invitation codes in "main"; nothing else of any
// page is granted.
TEST_F(Shell, OnlyMainOnTheLocalOriginGetsTheCamera) {
  const std::string ask = R"(
    try {
      const stream = await navigator.mediaDevices.getUserMedia(%s);
      stream.getTracks().forEach((t) => t.stop());
      return 'granted';
    } catch (e) { return e.name; })";
  auto asking = [&](const char* constraints) {
    std::string body = ask;
    body.replace(body.find("%s"), 2, constraints);
    return body;
  };
  EXPECT_EQ(program->eval("main", asking("{ video: true }")), json("granted"));
  EXPECT_EQ(program->eval("main", asking("{ audio: true }")), json("NotAllowedError"));
  EXPECT_EQ(program->eval("main", asking("{ video: true, audio: true }")), json("NotAllowedError"));

  ASSERT_TRUE(program->request({{"op", "open"}, {"window", "space-0123abcd"}, {"url", "index.html"}})["ok"]);
  ASSERT_TRUE(program->wait_until("space-0123abcd",
                                  "return location.protocol === 'torvane-app:' && document.readyState === 'complete'"));
  EXPECT_EQ(program->eval("space-0123abcd", asking("{ video: true }")), json("NotAllowedError"));
}

TEST_F(Shell, EvaluatesScriptInAWindowFromAnyThread) {
  // The control socket asks from a thread of its own.
  auto answer = program->request({{"op", "evaluate"}, {"window", "main"}, {"script", "[document.title, 6 * 7]"}});
  EXPECT_EQ(answer["value"], json::array({"Torvane · 个人空间", 42})) << answer;
  answer = program->request({{"op", "evaluate"}, {"window", "main"}, {"script", "throw new Error('boom')"}});
  EXPECT_FALSE(answer["ok"]);
  EXPECT_NE(answer.value("error", "").find("boom"), std::string::npos) << answer;
  answer = program->request({{"op", "evaluate"}, {"window", "nowhere"}, {"script", "1"}});
  EXPECT_FALSE(answer["ok"]);

  // A page that never answers (as one that another site's page replaces
  // meanwhile) is given up on, and the next question is answered.
  // (The resolver is kept: an unreachable one is reported as such.)
  auto silent = program->eval("main", "return await new Promise((r) => { window.neverCalled = r; })", 1s);
  EXPECT_EQ(silent ? json(*silent).dump() : silent.error(), "no answer from the page");
  EXPECT_EQ(program->eval("main", "return 6 * 7"), json(42));
}

// Nothing takes "main" off the program's own page: not a script of the
// page, not a file or an address dropped on the window (the engine loads
// what is dropped as the control's load does). The page and its commands
// answer after each.
TEST_F(Shell, MainStaysOnItsOwnPage) {
  const auto note = sandbox.root() / "home" / "note.txt";
  write_file(note, "a note");
  const std::string file = "file://" + note.string();
  auto remote = Helper::node("tests/fixtures/remote-page/server.js");
  const auto ready = remote->read_json();
  ASSERT_TRUE(ready);
  const std::string site = (*ready)["url"].get<std::string>() + "/";
  const std::string home = (*program->window("main"))["url"];
  ASSERT_TRUE(home.starts_with("torvane-app://localhost/")) << home;
  const auto refused = [&] { return (*program->window("main"))["refused"].get<std::vector<std::string>>(); };
  struct Case {
    bool dropped;
    std::string url;
  } cases[] = {{true, file}, {true, site + "dropped"}, {true, "https://127.0.0.1:47/"}, {false, site + "scripted"}};
  for (const auto& c : cases) {
    const auto before = refused().size();
    if (c.dropped) {
      const auto answer = program->request({{"op", "load"}, {"window", "main"}, {"url", c.url}});
      ASSERT_EQ(answer["ok"], true) << answer;
    } else {
      ASSERT_TRUE(program->eval("main", "location.href = " + json(c.url).dump() + "; return null;"));
    }
    EXPECT_TRUE(eventually([&] {
      const auto seen = refused();
      return std::find(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end(), c.url) != seen.end();
    })) << c.url
        << ": " << json(refused());
    EXPECT_EQ((*program->window("main"))["url"], home) << c.url;
    EXPECT_EQ(page_call(*program, "read_proxy"), json::parse(R"({"ok":{"enabled":false,"address":""}})")) << c.url;
  }
  // Its own addresses still load.
  ASSERT_TRUE(program->eval("main", "location.href = '/?local=1'; return null;"));
  EXPECT_TRUE(eventually([&] { return (*program->window("main"))["url"] == "torvane-app://localhost/?local=1"; }));
  EXPECT_TRUE(program->wait_ready());
}

// When the page process of "main" ends (a crash, the memory killer), the
// page comes back and answers; one that keeps ending ends the program, which
// says why on its error output.
TEST_F(Shell, MainPageComesBackWhenItsProcessEndsWithinABound) {
  const auto end_pages = [&] {
    const auto pages = children_named(program->pid(), "WebKitWebProcess");
    for (const pid_t page : pages) ::kill(page, SIGKILL);
    return !pages.empty();
  };
  for (int i = 0; i < timing::page_revivals; ++i) {
    ASSERT_TRUE(program->eval("main", "window.before_end = true; return null;"));
    ASSERT_TRUE(end_pages()) << i;
    EXPECT_TRUE(program->wait_until("main",
                                    "return window.before_end === undefined && document.readyState === 'complete' "
                                    "&& typeof window.__TORVANE_BRIDGE__ === 'object'"))
        << i;
    EXPECT_EQ(page_call(*program, "device_running"), json::parse(R"({"ok":false})")) << i;
  }
  ASSERT_TRUE(end_pages());
  const auto status = program->wait_exit();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(program->stderr_text().find("the page of window main ended"), std::string::npos) << program->stderr_text();
}

TEST_F(Shell, ServesEveryAssetByteEqualAndNothingElse) {
  auto table = app_config::asset_table();
  ASSERT_FALSE(table.empty());
  for (const auto& asset : table) {
    std::ifstream in(std::string(TORVANE_WEB_DIST) + std::string(asset.key), std::ios::binary);
    ASSERT_TRUE(in) << asset.key;
    std::stringstream file;
    file << in.rdbuf();
    auto served = program->eval("main", "const r = await fetch(" + json(asset.key).dump() + R"();
      const bytes = await r.arrayBuffer();
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      return { status: r.status, type: r.headers.get('content-type'),
               sha256: [...digest].map((b) => b.toString(16).padStart(2, '0')).join('') };)");
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ((*served)["status"], 200) << asset.key;
    EXPECT_EQ((*served)["type"], asset.content_type) << asset.key;
    EXPECT_EQ((*served)["sha256"], sha256_hex(file.str())) << asset.key;
  }
  for (const char* path : {"/", "/index.html/", "/INDEX.HTML", "/index", "/assets/", "/assets/missing.js",
                           "/favicon.ico", "/%69ndex.html"}) {
    auto status = program->eval("main", "return (await fetch(" + json(path).dump() + ")).status");
    ASSERT_TRUE(status) << path << ": " << status.error();
    EXPECT_EQ(*status, 404) << path;
  }
  // Other hosts of the scheme serve nothing (their refusal carries no CORS
  // grant, so the page sees a failed load rather than the status).
  for (const char* url : {"torvane-app://other/index.html", "torvane-app://localhost.other/index.html"}) {
    auto status = program->eval(
        "main", "try { return (await fetch(" + json(url).dump() + ")).status } catch { return 'failed' }");
    ASSERT_TRUE(status) << url;
    EXPECT_NE(*status, 200) << url;
  }
}

TEST_F(Shell, WindowOperationsOfThePage) {
  auto facts = *program->window("main");
  EXPECT_EQ(facts["title"], "Torvane Fenwold");
  EXPECT_EQ(facts["width"], 1120);
  EXPECT_EQ(facts["height"], 760);
  std::string xid = std::to_string(facts["xid"].get<unsigned long>());
  EXPECT_NE(sh("xprop -id " + xid + " WM_NORMAL_HINTS").find("minimum size: 380 by 520"), std::string::npos);

  EXPECT_EQ(page_call(*program, "plugin:window|set_decorations", {{"value", false}}), json({{"ok", nullptr}}));
  EXPECT_FALSE(program->window("main")->at("decorated"));
  EXPECT_EQ(page_call(*program, "plugin:window|set_decorations", {{"value", "no"}})["failure"]["kind"], "invalid_args");

  page_call(*program, "plugin:window|toggle_maximize");
  EXPECT_TRUE(eventually([&] { return program->window("main")->at("maximized") == true; }));
  EXPECT_EQ(page_call(*program, "plugin:window|is_maximized"), json({{"ok", true}}));
  page_call(*program, "plugin:window|toggle_maximize");
  EXPECT_TRUE(eventually([&] { return program->window("main")->at("maximized") == false; }));

  // The drag region: a press moves the window, but not on a button inside
  // it nor below an element marked "false"; a double press maximizes.
  ASSERT_TRUE(program->eval("main", R"(
    document.body.innerHTML = `<div data-torvane-drag="deep" style="position:fixed;left:0;top:0;width:600px;height:200px">
        <button style="position:absolute;left:400px;top:20px;width:100px;height:60px">b</button>
        <div data-torvane-drag="false" style="position:absolute;left:400px;top:120px;width:100px;height:60px"></div>
      </div>`;
    return true;)"));
  auto place = [&] {
    auto f = *program->window("main");
    return std::make_pair(f["x"].get<int>(), f["y"].get<int>());
  };
  auto drag_from = [&](int dx, int dy) {
    auto [x, y] = place();
    sh("xdotool mousemove " + std::to_string(x + dx) + " " + std::to_string(y + dy) +
       " sleep 0.2 mousedown 1 sleep 0.2 mousemove_relative 40 30 sleep 0.1 mousemove_relative 60 40 sleep 0.2 mouseup "
       "1");
  };
  auto before = place();
  // A move would be begun while the button is down: once the page has seen
  // the button come up, the shell has had any request for one.
  ASSERT_TRUE(
      program->eval("main", "window.ups = 0; addEventListener('mouseup', () => ++window.ups, true); return true"));
  drag_from(450, 50);   // the button
  drag_from(450, 150);  // the "false" subtree
  EXPECT_TRUE(program->wait_until("main", "return window.ups === 2"));
  EXPECT_EQ(program->window("main")->at("move_drags"), 0);
  EXPECT_EQ(place(), before);
  // The button stays down, the pointer a little way off, until the shell
  // has had the page's request to start moving, as a person's does: on a
  // busy machine the request can take longer than any fixed pause. Should the desktop still miss the
  // press, a person would simply drag again.
  const auto move_drags = [&] { return program->window("main")->at("move_drags").get<int>(); };
  bool moved = false;
  for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
    auto [x, y] = place();
    const int requested = move_drags();
    sh("xdotool mousemove " + std::to_string(x + 100) + " " + std::to_string(y + 50) +
       " sleep 0.2 mousedown 1 sleep 0.2 mousemove_relative 10 8");
    EXPECT_TRUE(eventually([&] { return move_drags() > requested; }, 60s)) << "no request to move";
    sh("xdotool mousemove_relative 30 22 sleep 0.1 mousemove_relative 60 40 sleep 0.2 mouseup 1");
    moved = eventually([&] { return place() != before; });
  }
  EXPECT_TRUE(moved) << "the window did not move";
  // Likewise, when a busy machine delivers the two presses too far apart
  // for a double press, a person would double-click again.
  bool maximized = false;
  for (int attempt = 0; attempt < 3 && !maximized; ++attempt) {
    auto [x, y] = place();
    sh("xdotool mousemove " + std::to_string(x + 100) + " " + std::to_string(y + 100) +
       " sleep 0.3 click --repeat 2 --delay 80 1");
    maximized = eventually([&] { return program->window("main")->at("maximized") == true; }, 10s);
  }
  EXPECT_TRUE(maximized) << "a double press did not maximize the window";

  page_call(*program, "plugin:window|minimize");
  EXPECT_TRUE(eventually([&] { return program->window("main")->at("minimized") == true; }));
}

}  // namespace

namespace {

// The name of the pointer shape the display shows now.
std::string pointer_shape() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return "no display";
  std::string name;
  if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
    name = image->name ? image->name : "";
    XFree(image);
  }
  XCloseDisplay(display);
  return name;
}

// A screenshot once the window's page has painted its latest frame.
void painted_screenshot(const Program& program, const char* window, const std::string& name) {
  if (!std::getenv("TORVANE_SCREENSHOTS")) return;
  program.eval(window, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
  screenshot(name);
}

class Resizing : public Shell {
 protected:
  json facts() const { return *program->window("main"); }
  std::string xid() const { return std::to_string(facts()["xid"].get<unsigned long>()); }
  // Root position of a point of the window: 0 and 1 name its first and last
  // pixels, anything between a share of its size.
  std::pair<int, int> point(double fx, double fy) const {
    auto f = facts();
    auto along = [](double share, int origin, int size) {
      if (share <= 0) return origin + 1;
      if (share >= 1) return origin + size - 2;
      return origin + static_cast<int>(share * size);
    };
    return {along(fx, f["x"], f["width"]), along(fy, f["y"], f["height"])};
  }
  void hover(std::pair<int, int> at) const {
    sh("xdotool mousemove " + std::to_string(at.first) + " " + std::to_string(at.second));
  }
  void drag(std::pair<int, int> from, int dx, int dy) const {
    hover(from);
    sh("xdotool sleep 0.2 mousedown 1 sleep 0.2 mousemove_relative -- " + std::to_string(dx / 2) + " " +
       std::to_string(dy / 2) + " sleep 0.1 mousemove_relative -- " + std::to_string(dx - dx / 2) + " " +
       std::to_string(dy - dy / 2) + " sleep 0.2 mouseup 1");
  }
};

// Without decorations the window has no frame to grab: its edges and
// corners resize it, showing each edge's pointer, and the page does not
// see those presses. Maximized, it keeps its size and the page gets them.
TEST_F(Resizing, EdgesAndCornersResizeTheUndecoratedWindow) {
  ASSERT_EQ(page_call(*program, "plugin:window|set_decorations", {{"value", false}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(program->eval("main", R"(
    window.presses = 0; window.moves = 0;
    addEventListener('mousedown', () => presses++, true);
    addEventListener('mousemove', () => moves++, true);
    return true;)"));
  sh("xdotool windowmove " + xid() + " 200 150");
  ASSERT_TRUE(eventually([&] { return facts()["x"] == 200 && facts()["y"] == 150; })) << facts();

  struct Case {
    const char* where;
    double fx, fy;  // where the drag starts
    int dx, dy;     // how far the pointer goes
    int dw, dh;     // how the size changes
    int mx, my;     // how the window's place changes
    const char* shape;
  } cases[] = {
      {"right edge", 1, 0.5, 120, 0, 120, 0, 0, 0, "e-resize"},
      {"bottom right corner", 1, 1, 80, 60, 80, 60, 0, 0, "se-resize"},
      {"top left corner", 0, 0, -50, -40, 50, 40, -50, -40, "nw-resize"},
      {"top edge", 0.5, 0, 0, 30, 0, -30, 0, 30, "n-resize"},
      {"left edge", 0, 0.5, 40, 0, -40, 0, 40, 0, "w-resize"},
      {"bottom left corner", 0, 1, -30, 20, 30, 20, -30, 0, "sw-resize"},
  };
  for (const auto& c : cases) {
    auto now = [&] {
      auto f = facts();
      return json{{"width", f["width"]}, {"height", f["height"]}, {"x", f["x"]}, {"y", f["y"]}};
    };
    const auto before = now();
    const json expected = {{"width", before["width"].get<int>() + c.dw},
                           {"height", before["height"].get<int>() + c.dh},
                           {"x", before["x"].get<int>() + c.mx},
                           {"y", before["y"].get<int>() + c.my}};
    hover(point(c.fx, c.fy));
    EXPECT_TRUE(eventually([&] { return pointer_shape() == c.shape; }, 10s)) << c.where << ": " << pointer_shape();
    // On a busy machine the window manager may take the pointer only after
    // the first motion; a person would simply drag again.
    bool resized = false;
    for (int attempt = 0; attempt < 3 && !resized; ++attempt) {
      if (now() != before) break;
      drag(point(c.fx, c.fy), c.dx, c.dy);
      resized = eventually([&] { return now() == expected; }, 5s);
    }
    EXPECT_EQ(now(), expected) << c.where;
    EXPECT_EQ(program->eval("main", "return presses"), json(0)) << c.where;
    // The page follows the window.
    EXPECT_TRUE(program->wait_until("main", "return innerWidth === " + expected["width"].dump() +
                                                " && innerHeight === " + expected["height"].dump()))
        << c.where;
    hover(point(c.fx, c.fy));
    painted_screenshot(*program, "main", std::string("resize-") + c.where);
  }
  // Inside the band's reach the page keeps its own pointer.
  hover(point(0.5, 0.5));
  EXPECT_TRUE(eventually([&] { return !pointer_shape().ends_with("-resize"); }, 10s)) << pointer_shape();

  page_call(*program, "plugin:window|toggle_maximize");
  ASSERT_TRUE(eventually([&] { return facts()["maximized"] == true; }));
  ASSERT_TRUE(eventually([&] { return facts()["width"] == 1600; })) << facts();
  const auto maximized = facts();
  const auto edge = point(1, 0.5);
  ASSERT_TRUE(program->eval("main", "window.moves = 0; window.presses = 0; return true"));
  hover(edge);
  // The page hears the pointer at the edge, so the shell has judged it.
  ASSERT_TRUE(program->wait_until("main", "return moves > 0"));
  EXPECT_FALSE(pointer_shape().ends_with("-resize")) << pointer_shape();
  drag(edge, -200, 0);
  ASSERT_TRUE(program->wait_until("main", "return presses > 0"));
  EXPECT_EQ(facts()["width"], maximized["width"]);
  EXPECT_EQ(facts()["maximized"], true);
  painted_screenshot(*program, "main", "resize-maximized");
}

// In the program's own page the menu offers the editing that fits what is
// under the pointer, and nothing elsewhere; another page keeps a browser's.
TEST_F(Shell, ContextMenuOffersOnlyTheEditingThatFits) {
  ASSERT_TRUE(program->eval("main", R"(
    document.body.innerHTML = `
      <p id="words" style="position:fixed;left:40px;top:300px;margin:0;font-size:24px;user-select:text">一段文字 plain words</p>
      <a href="#elsewhere" style="position:fixed;left:40px;top:360px;font-size:24px">一个链接</a>
      <input id="field" value="字段 field" style="position:fixed;left:40px;top:420px;width:300px;height:32px">`;
    return true;)"));
  auto menus = [&](const char* window) { return program->request({{"op", "menus"}, {"window", window}})["value"]; };
  auto asked = [&](const char* window) { return (*program->window(window))["context_menus"].get<int>(); };
  auto right_click = [&](const char* window, int x, int y) {
    const int before = asked(window);
    sh("xdotool mousemove --window " + std::to_string((*program->window(window))["xid"].get<unsigned long>()) + " " +
       std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click 3");
    return eventually([&] { return asked(window) > before; });
  };
  auto dismiss = [&](const char* window) {
    sh("xdotool key Escape");
    return eventually([&] { return menus(window).empty(); });
  };

  const auto xid = std::to_string((*program->window("main"))["xid"].get<unsigned long>());
  struct Case {
    const char* where;
    int x, y;
    const char* prepare;  // script run first
    json offered;
    bool select = false;  // select the words by dragging over them first
  } cases[] = {
      {"plain page area", 700, 600, "", json::array()},
      {"plain text", 60, 312, "", json::array()},
      {"a link", 60, 375, "", json::array()},
      {"a text field", 100, 436, "document.getElementById('field').focus();",
       json::array({"cut", "copy", "paste", "select-all"})},
      {"selected text", 100, 312, "document.activeElement.blur();", json::array({"copy"}), true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(program->eval("main", std::string(c.prepare) + "return true;"));
    if (c.select) {
      sh("xdotool mousemove --window " + xid + " 42 312 sleep 0.2 mousedown 1 sleep 0.1 mousemove --window " + xid +
         " 150 312 sleep 0.1 mousemove --window " + xid + " 270 312 sleep 0.2 mouseup 1");
      ASSERT_TRUE(program->wait_until("main", "return getSelection().toString().includes('plain')"));
    }
    ASSERT_TRUE(right_click("main", c.x, c.y)) << c.where;
    const auto facts = *program->window("main");
    EXPECT_EQ(facts["offered"], c.offered) << c.where;
    const auto shown = menus("main");
    if (c.offered.empty()) {
      EXPECT_EQ(shown, json::array()) << c.where;
      continue;
    }
    ASSERT_EQ(shown.size(), 1u) << c.where << ": " << shown;
    EXPECT_EQ(shown[0].size(), c.offered.size()) << c.where << ": " << shown;
    painted_screenshot(*program, "main", std::string("menu-") + c.where);
    EXPECT_TRUE(dismiss("main")) << c.where;
  }

  ASSERT_TRUE(program->request({{"op", "open"}, {"window", "space-0123abcd"}, {"url", "index.html"}})["ok"]);
  ASSERT_TRUE(program->wait_until("space-0123abcd",
                                  "return location.protocol === 'torvane-app:' && document.readyState === 'complete'"));
  ASSERT_TRUE(program->eval("space-0123abcd", "document.body.innerHTML = ''; return true"));
  ASSERT_TRUE(right_click("space-0123abcd", 500, 500));
  const auto offered = (*program->window("space-0123abcd"))["offered"];
  for (const char* action : {"go-back", "go-forward", "reload"})
    EXPECT_NE(std::ranges::find(offered, json(action)), offered.end()) << action << ": " << offered;
  EXPECT_EQ(menus("space-0123abcd").size(), 1u);
  painted_screenshot(*program, "space-0123abcd", "menu-space-window");
  EXPECT_TRUE(dismiss("space-0123abcd"));
}

}  // namespace
