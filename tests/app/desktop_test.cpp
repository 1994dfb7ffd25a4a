// The life of the real program: start, second start with deep links,
// exit, fatal start-up, restart, and the proxy of the window "main".
#include "helpers.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

using nlohmann::json;
using namespace torvane_test;

json invoke(const Program& p, std::string_view command, const json& args = json::object()) {
  auto v = p.eval("main", "return await window.__TORVANE_BRIDGE__.invoke(" + json(command).dump() + ", " +
                              args.dump() + ")");
  return v ? *v : json{{"eval", v.error()}};
}

std::string cmdline(pid_t pid) { return read_file("/proc/" + std::to_string(pid) + "/cmdline"); }

TEST(Program, StartsWithTheMainWindowShowingThePage) {
  Sandbox sandbox;
  auto program = Program::start(sandbox);
  auto facts = *program->window("main");
  EXPECT_EQ(facts["title"], "Torvane Fenwold");
  EXPECT_EQ(facts["url"], "torvane-app://localhost/index.html");
  EXPECT_EQ(std::make_pair(facts["width"].get<int>(), facts["height"].get<int>()), std::make_pair(1120, 760));
  EXPECT_EQ(program->eval("main", "return document.title"), json("Torvane · 个人空间"));
  EXPECT_EQ(invoke(*program, "plugin:app|version"), "1.2.0");
  EXPECT_EQ(invoke(*program, "plugin:deep-link|get_current"), nullptr);
  EXPECT_EQ(program->request({{"op", "windows"}})["value"], json::array({"main"}));
}

TEST(Program, SecondStartHandsOverItsLinkAndBringsMainBack) {
  Sandbox sandbox;
  const std::string first_link = "torvane://join?server=https%3A%2F%2Fone.example&name=%E4%B8%80";
  const std::string second_link = "torvane://join/?server=https%3A%2F%2Ftwo.example";
  auto first = Program::start(sandbox, {.args = {"--flag", first_link}});
  EXPECT_EQ(invoke(*first, "plugin:deep-link|get_current"), json::array({first_link}));

  ASSERT_TRUE(first->eval("main", R"(
    window.received = [];
    await window.__TORVANE_BRIDGE__.listen('deep-link://new-url', (e) => window.received.push(e.payload));
    await window.__TORVANE_BRIDGE__.invoke('plugin:window|minimize');
    return true;)"));
  ASSERT_TRUE(eventually([&] { return first->window("main")->at("minimized") == true; }));

  auto second = Program::start(sandbox, {.args = {"other", second_link, "torvane:x"}, .wait_ready = false});
  EXPECT_EQ(second->wait_exit(), 0);
  EXPECT_TRUE(first->wait_until("main", "return window.received.length === 1"));
  EXPECT_EQ(first->eval("main", "return window.received"), json::array({json::array({second_link, "torvane:x"})}));
  EXPECT_TRUE(eventually([&] {
    auto f = *first->window("main");
    return f["minimized"] == false && f["focused"] == true;
  })) << *first->window("main");
  // The first start's own link stays what the page asks for.
  EXPECT_EQ(invoke(*first, "plugin:deep-link|get_current"), json::array({first_link}));

  // A start without links still brings the window forward and sends nothing.
  auto third = Program::start(sandbox, {.wait_ready = false});
  EXPECT_EQ(third->wait_exit(), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(first->eval("main", "return window.received.length"), json(1));
  EXPECT_EQ(first->request({{"op", "windows"}})["value"], json::array({"main"}));
}

// A start while the first is still starting: its link waits until the page
// listens, and the page then shows the invitation.
TEST(Program, LinkOfAStartDuringStartUpReachesThePage) {
  Sandbox sandbox;
  auto first = Program::start(sandbox, {.wait_ready = false});
  const auto socket = sandbox.runtime() / "org.torvane.fenwold" / "instance.sock";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, 30s));
  auto second = Program::start(
      sandbox, {.args = {"torvane://join?server=https%3A%2F%2Ftwo.example&name=two"}, .wait_ready = false});
  EXPECT_EQ(second->wait_exit(), 0);
  ASSERT_TRUE(first->wait_ready());
  EXPECT_TRUE(first->wait_until(
      "main", "return [...document.querySelectorAll('input')].some((i) => i.value === 'https://two.example')"));
}

// Seventy local clients that announce a hand-over and then trickle do not
// hold up a real second start: it is handed over and ends at once.
TEST(Program, SlowClientsDoNotDelayASecondStart) {
  using namespace std::chrono;
  Sandbox sandbox;
  auto first = Program::start(sandbox);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto socket_path = sandbox.runtime() / "org.torvane.fenwold" / "instance.sock";
  std::strcpy(addr.sun_path, socket_path.c_str());
  std::vector<int> slow;
  for (int i = 0; i < 70; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, "\0\0\0d/", 5, MSG_NOSIGNAL), 5);
    slow.push_back(fd);
  }
  const auto started = steady_clock::now();
  auto second = Program::start(sandbox, {.args = {"torvane:slow"}, .wait_ready = false});
  EXPECT_EQ(second->wait_exit(), 0);
  EXPECT_LT(steady_clock::now() - started, 2500ms);
  for (int fd : slow) ::close(fd);
}

// Without a usable runtime folder (unset while another user holds the old
// shared fallback, or one that cannot take a folder) the program starts with
// its socket in the user's own cache folder, and a later start finds it.
TEST(Program, StartsAndHandsOverWithoutAUsableRuntimeFolder) {
  namespace fs = std::filesystem;
  const fs::path squatted = "/tmp/org.torvane.fenwold-" + std::to_string(::getuid());
  std::error_code ec;
  if (fs::create_directory(squatted, ec)) {
    fs::permissions(squatted, fs::perms::all, ec);
    if (::getuid() == 0) (void)::chown(squatted.c_str(), 65534, 65534);
  }
  for (const std::optional<std::string>& runtime : {std::optional<std::string>(), std::optional<std::string>("/proc/self/fdinfo")}) {
    Sandbox sandbox;
    const std::map<std::string, std::optional<std::string>> env = {{"XDG_RUNTIME_DIR", runtime}};
    auto first = Program::start(sandbox, {.env = env});
    EXPECT_TRUE(fs::exists(sandbox.root() / "cache" / "org.torvane.fenwold" / "instance.sock")) << runtime.value_or("unset");
    auto second = Program::start(sandbox, {.args = {"torvane:x"}, .env = env, .wait_ready = false});
    EXPECT_EQ(second->wait_exit(), 0) << runtime.value_or("unset");
    EXPECT_EQ(first->request({{"op", "windows"}})["value"], json::array({"main"}));
  }
}

TEST(Program, ClosingMainEndsTheProgramWithStatusZero) {
  Sandbox sandbox;
  auto program = Program::start(sandbox);
  ASSERT_TRUE(program->request({{"op", "open"}, {"window", "space-abc"}, {"url", "index.html"}})["ok"]);
  program->eval("main", "window.__TORVANE_BRIDGE__.invoke('plugin:window|close'); return true");
  EXPECT_EQ(program->wait_exit(), 0);
}

TEST(Program, PageStorageLivesInTheDataFolderAndOutlivesTheRun) {
  Sandbox sandbox;
  auto first = Program::start(sandbox);
  ASSERT_TRUE(first->eval("main", "localStorage.setItem('kept', '保存'); return true"));
  first->eval("main", "window.__TORVANE_BRIDGE__.invoke('plugin:window|close'); return true");
  ASSERT_EQ(first->wait_exit(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.data_folder() / "webview"));

  auto second = Program::start(sandbox);
  EXPECT_EQ(second->eval("main", "return localStorage.getItem('kept')"), json("保存"));
}

TEST(Program, MissingLocalDataFolderIsFatal) {
  Sandbox sandbox;
  auto program = Program::start(
      sandbox, {.env = {{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}}, .wait_ready = false});
  EXPECT_EQ(program->wait_exit(), 101);
  EXPECT_NE(program->stderr_text().find("missing Windows local data directory"), std::string::npos)
      << program->stderr_text();
  EXPECT_EQ(program->request({{"op", "ping"}}).value("unreachable", false), true);
}

TEST(Program, RestartStartsANewProcessWithTheSameArguments) {
  adopt_orphans();
  Sandbox sandbox;
  auto old = Program::start(sandbox, {.args = {"--one", "two words", "torvane://join?server=x"}});
  auto args = cmdline(old->pid());
  ASSERT_TRUE(old->request({{"op", "restart"}})["ok"]);
  EXPECT_EQ(old->wait_exit(), 0);

  std::optional<pid_t> pid;
  ASSERT_TRUE(eventually(
      [&] {
        auto answer = old->request({{"op", "pid"}});
        if (answer.value("ok", false)) pid = answer["value"].get<pid_t>();
        return pid.has_value();
      },
      30s));
  auto renewed = Program::attach(sandbox, *pid);
  EXPECT_NE(*pid, old->pid());
  EXPECT_EQ(cmdline(*pid), args);
  ASSERT_TRUE(renewed->wait_ready());
  EXPECT_EQ(invoke(*renewed, "plugin:deep-link|get_current"), json::array({"torvane://join?server=x"}));
  renewed->eval("main", "window.__TORVANE_BRIDGE__.invoke('plugin:window|close'); return true");
  EXPECT_EQ(renewed->wait_exit(), 0);
}

TEST(Program, MainWindowGoesThroughAnEnabledProxy) {
  Sandbox sandbox;
  auto proxy = Helper::node("tests/fixtures/connect-proxy/proxy.js");
  auto ready = proxy->read_json();
  ASSERT_TRUE(ready);
  std::string address = std::string((*ready)["url"]).substr(7);  // host:port
  write_file(sandbox.data_folder() / "proxy.json",
             json{{"enabled", true}, {"address", " http://" + address + "/ "}}.dump());
  auto program = Program::start(sandbox);
  EXPECT_EQ(invoke(*program, "read_proxy"), (json{{"enabled", true}, {"address", "http://" + address}}));

  program->eval("main", "location.href = 'https://through-the-proxy.example/'; return true");
  auto seen = proxy->read_json();
  ASSERT_TRUE(seen) << "the proxy saw no request";
  EXPECT_EQ((*seen)["target"], "through-the-proxy.example:443");
}

TEST(Program, ShiftHeldAtStartSkipsTheProxy) {
  Sandbox sandbox;
  write_file(sandbox.data_folder() / "proxy.json", R"({"enabled":true,"address":"127.0.0.1:9"})");
  ASSERT_EQ(std::system("xdotool keydown shift"), 0);
  auto program = Program::start(sandbox);
  std::system("xdotool keyup shift");
  EXPECT_EQ(invoke(*program, "read_proxy"),
            (json{{"enabled", false}, {"address", "127.0.0.1:9"}, {"recovery", true}}));
}

}  // namespace
