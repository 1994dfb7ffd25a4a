// The release listener in the real program (test build: 2 s read time-out,
// back-off steps of 100 ms, long connections from 6 s) against the release
// server fixture's notification socket.
#include "helpers.hpp"
#include "release_fixture.hpp"
#include "versions.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace torvane_test;
using nlohmann::json;
using release_test::ReleaseServer;
using update_versions::later;
using update_versions::running;

json invoke(const Program& p, std::string_view command) {
  auto v = p.eval("main", "return await window.__TORVANE_BRIDGE__.invoke(" + json(command).dump() + ", {})");
  return v ? *v : json{{"eval", v.error()}};
}

// Keeps a connection open: pings closer together than the read time-out.
const json keep_open = json::array({{{"repeat", 1000}, {"steps", json::array({{{"wait", 700}}, {{"ping", true}}})}}});

class Listener : public ::testing::Test {
 protected:
  std::unique_ptr<Program> start(std::map<std::string, std::optional<std::string>> env = {}) {
    env["TORVANE_TEST_CHECK_INTERVAL_MS"];  // the timer of the shipped build unless a test asks
    write_file(sandbox.data_folder() / "update-source.json",
               json{{"mode", "custom"}, {"server", server.origin}, {"pubkey", release_test::build_pubkey()}}.dump());
    env["SSL_CERT_FILE"] = server.authority;
    return Program::start(sandbox, {.env = env});
  }

  json events(std::string_view name) const {
    json out = json::array();
    for (const auto& e : server.control("releases.log"))
      if (e["event"] == name) out.push_back(e);
    return out;
  }

  // Package requests, of one version or of all.
  std::size_t packages(const std::string& version = "") const {
    std::size_t n = 0;
    for (const auto& path : server.paths()) n += path.ends_with(version + "_x64-setup.exe");
    return n;
  }

  // The times of the requests whose path ends so, on the server's clock.
  std::vector<double> request_times(std::string_view ending) const {
    std::vector<double> out;
    for (const auto& r : server.control("log"))
      if (r["path"].get<std::string>().ends_with(ending)) out.push_back(r["t"].get<double>());
    return out;
  }

  // Announces `version` to the open connection every few ms, in the
  // background, until `drop` ends the connection.
  struct Flood {
    Flood(const ReleaseServer& server, const std::string& version) : server(server) {
      thread = std::thread([this, version] {
        sent = this->server.control(
            "releases.send", {{"repeat", 1000000}, {"steps", json::array({{{"text", version}}, {{"wait", 20}}})}});
      });
    }
    void drop() {
      if (!thread.joinable()) return;
      server.control("releases.send", {{"drop", true}});
      thread.join();
    }
    ~Flood() { drop(); }
    const ReleaseServer& server;
    std::thread thread;
    json sent;
  };

  std::size_t manifest_requests() const {
    std::size_t n = 0;
    for (const auto& path : server.paths()) n += path.ends_with("/latest.json");
    return n;
  }

  // For each connection but the last, in ms, once `count` were made: from
  // its start and from its end (as the server saw them) to the start of the
  // next. The first bounds a wait from below even when the server notes an
  // end late; the second bounds it from above.
  struct Waits {
    std::vector<double> after_start, after_end;
  };
  Waits waits(std::size_t count, std::chrono::milliseconds timeout) const {
    eventually([&] { return events("release-connect").size() >= count; }, timeout);
    auto connects = events("release-connect");
    auto ends = events("release-end");
    Waits out;
    for (std::size_t i = 0; i + 1 < connects.size() && i < ends.size(); ++i) {
      const double next = connects[i + 1]["t"].get<double>();
      out.after_start.push_back(next - connects[i]["t"].get<double>());
      out.after_end.push_back(next - ends[i]["t"].get<double>());
    }
    return out;
  }

  ReleaseServer server;
  Sandbox sandbox;
};

TEST_F(Listener, AnnouncementsOfNewerVersionsQueueOneBackgroundCheckEach) {
  server.publish({{"version", running}});
  // Each check waits for its manifest, so its stage can be seen.
  server.script("manifest", {{"answer", "delay"}, {"ms", 1500}});
  server.control("releases.script", {{"default", keep_open}});
  auto program = start();
  ASSERT_TRUE(eventually([&] { return invoke(*program, "update_progress")["stage"] == "current"; }));
  ASSERT_TRUE(eventually([&] { return !events("release-connect").empty(); }));
  EXPECT_EQ(events("release-connect")[0]["path"], "/ws/releases?channel=fenwold");

  std::size_t checks = manifest_requests();
  auto announce = [&](const json& step) {
    auto sent = server.control("releases.send", step);
    ASSERT_EQ(sent["connections"], 1) << sent;
  };
  // The next minor release, and its numbers as text.
  const std::string next = later(1), major = std::to_string(update_versions::numbers().major),
                    minor = std::to_string(update_versions::numbers().minor + 1);
  // The page notes each stage it reads, close together: a check's stage is
  // seen even when the test's own reads come far apart.
  ASSERT_TRUE(program->eval("main", R"(window.stages = []; (async () => {
    for (;;) {
      const stage = (await window.__TORVANE_BRIDGE__.invoke('update_progress', {})).stage;
      if (stages.at(-1) !== stage) stages.push(stage);
      await new Promise((r) => setTimeout(r, 10));
    }
  })(); return true)"));
  for (const std::string& text :
       {update_versions::next_patch(), next, update_versions::next_major(), "+" + major + ".+" + minor + ".+0",
        "0" + major + ".0" + minor + ".00", std::string("18446744073709551615.0.0")}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(program->eval("main", "window.stages = []; return true"));
    announce({{"text", text}});
    EXPECT_TRUE(eventually([&] { return manifest_requests() == checks + 1; }, 10s));
    checks = manifest_requests();
    ASSERT_TRUE(eventually([&] { return invoke(*program, "update_progress")["stage"] == "current"; }));
    EXPECT_TRUE(eventually([&] { return program->eval("main", "return stages.includes('checking')") == json(true); }));
  }

  // None of these queues anything; the marker after them queues one check.
  for (const std::string& text : {running, update_versions::earlier(), next + " ", next + "\n", " " + next, "v" + next,
                                  major + "." + minor, next + ".0", next + ".", major + ".." + minor, next + "-beta",
                                  "-" + next, std::string(), std::string("18446744073709551616.0.0")})
    announce({{"text", text}});
  announce({{"binary", next}});
  announce({{"text", update_versions::next_patch()}});
  EXPECT_TRUE(eventually([&] { return manifest_requests() == checks + 1; }, 10s));
  ASSERT_TRUE(eventually([&] { return invoke(*program, "update_progress")["stage"] == "current"; }));
  EXPECT_EQ(manifest_requests(), checks + 1);
  checks = manifest_requests();

  // Two announcements of one version within a second, while idle: one
  // check.
  announce({{"repeat", 1}, {"steps", json::array({{{"text", next}}, {{"wait", 300}}, {{"text", next}}})}});
  EXPECT_TRUE(eventually([&] { return manifest_requests() == checks + 1; }, 10s));
  ASSERT_TRUE(eventually([&] { return invoke(*program, "update_progress")["stage"] == "current"; }));
  // A check the second one had queued would run before the one that a
  // later announcement queues (more than a second after the first).
  announce({{"text", update_versions::next_patch()}});
  EXPECT_TRUE(eventually([&] { return manifest_requests() >= checks + 2; }, 10s));
  ASSERT_TRUE(eventually([&] { return invoke(*program, "update_progress")["stage"] == "current"; }));
  EXPECT_EQ(manifest_requests(), checks + 2);
  EXPECT_EQ(events("release-connect").size(), 1u) << "the connection was lost on the way";
}

TEST_F(Listener, SilenceEndsEachConnectionAndTheWaitsGrowToTheCap) {
  server.publish({{"version", running}});
  auto program = start();
  auto w = waits(8, 60s);
  ASSERT_EQ(w.after_end.size(), 7u);
  const double expected[] = {100, 200, 400, 800, 1600, 3000, 3000};
  const double read_timeout = 2000;
  for (std::size_t i = 0; i < w.after_end.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(w.after_start[i], read_timeout + expected[i] - 50);
    // A busy machine makes a reconnect late, never early. Late by up to 3 s
    // still tells the cap: without it the last wait would be 6.4 s.
    EXPECT_LT(w.after_end[i], expected[i] + 3000);
  }
  for (const auto& end : events("release-end")) {
    // Ended by the client's read time-out, not by the server (which sees
    // the connection a little after the client's clock has started).
    EXPECT_GE(end["lasted"].get<double>(), 1500);
    EXPECT_LT(end["lasted"].get<double>(), 4000);
  }
}

TEST_F(Listener, ALongConnectionIsFollowedByTheShortestWait) {
  server.publish({{"version", running}});
  const json close_now = json::array({{{"close", 1000}}});
  json long_one =
      json::array({{{"repeat", 9}, {"steps", json::array({{{"wait", 700}}, {{"ping", true}}})}}, {{"close", 1000}}});
  // Five short connections first, so that without the rule the waits after
  // the long one would be at the cap (3 s), far from one and two steps.
  server.control("releases.script", {{"scripts", json::array({close_now, close_now, close_now, close_now, close_now,
                                                              long_one, close_now, close_now})},
                                     {"default", keep_open}});
  auto program = start();
  auto w = waits(8, 60s);
  ASSERT_GE(w.after_end.size(), 7u);
  EXPECT_GE(w.after_start[4], 1600 - 50);  // the fifth wait; the delay is at the cap after it
  EXPECT_GE(events("release-end")[5]["lasted"].get<double>(), 6000);
  EXPECT_LT(w.after_end[5], 1600) << "after a long connection the wait is one step";
  EXPECT_GE(w.after_start[6], 200 - 50) << "and the next starts again at two";
  EXPECT_LT(w.after_end[6], 1600);
}

// A server that floods the socket with announcements of a release that
// fails verification: the checks they queue come at most one per spacing
// interval (1 s in the test build), and the release is fetched once, until
// the user asks.
TEST_F(Listener, AFloodOfAnnouncementsIsSpacedAndAFailedReleaseIsFetchedOnce) {
  server.publish({{"version", later(1)}, {"signWith", "other"}});
  server.control("releases.script", {{"default", keep_open}});
  auto program = start();
  auto progress = [&] { return invoke(*program, "update_progress"); };
  auto packages = [&] {
    std::size_t n = 0;
    for (const auto& path : server.paths()) n += path.ends_with("_x64-setup.exe");
    return n;
  };
  const json verify_failed = "安装包验签失败，已停止更新";
  ASSERT_TRUE(eventually([&] { return progress()["stage"] == "failed"; }, 60s));
  EXPECT_EQ(progress()["message"], verify_failed);
  ASSERT_EQ(packages(), 1u);

  const std::size_t before = manifest_requests();
  ASSERT_TRUE(eventually([&] { return !events("release-connect").empty(); }));
  // Played in the background until the connection is dropped below.
  json flood_sent;
  std::thread flooding([&] {
    flood_sent = server.control("releases.send",
                                {{"repeat", 1000000}, {"steps", json::array({{{"text", later(1)}}, {{"wait", 2}}})}});
  });
  const std::size_t checks = 5;
  const bool seen = eventually([&] { return manifest_requests() >= before + checks; }, 60s);
  std::vector<double> times;
  for (const auto& r : server.control("log"))
    if (r["path"].get<std::string>().ends_with("/latest.json")) times.push_back(r["t"].get<double>());
  const std::size_t fetched = packages();
  json during;
  eventually([&] { return (during = progress())["stage"] == "failed"; });
  server.control("releases.send", {{"drop", true}});
  flooding.join();
  ASSERT_TRUE(seen) << "the announcements queued fewer than " << checks << " checks: " << times.size() - before
                    << " after " << flood_sent << "; " << server.control("releases.log");
  // On the server's clock: n checks that announcements queued span at
  // least n-1 intervals, less a little for each one's way to the server.
  const std::vector<double> flooded(times.begin() + static_cast<std::ptrdiff_t>(before), times.end());
  EXPECT_GE(flooded.back() - flooded.front(), static_cast<double>(flooded.size() - 1) * 1000.0 - 300)
      << flooded.size() << " checks";
  EXPECT_EQ(fetched, 1u) << "a release that failed was fetched again";
  EXPECT_EQ(during["message"], verify_failed);

  // The user's check tries again.
  ASSERT_TRUE(eventually([&] { return progress()["stage"] == "failed"; }));
  EXPECT_EQ(invoke(*program, "check_updates"), "正在检查更新");
  EXPECT_TRUE(eventually([&] { return packages() == 2; }));
  EXPECT_TRUE(eventually([&] { return progress()["stage"] == "failed"; }));
}

// A version newer than any before, announced within the spacing that
// follows an announced check (1 s in the test build): its check waits for
// the spacing to end, and comes; repeats within it add nothing.
TEST_F(Listener, ANewerVersionAnnouncedWithinTheSpacingIsCheckedWhenItEnds) {
  server.publish({{"version", running}});
  server.control("releases.script", {{"default", keep_open}});
  auto program = start();
  auto stage = [&] { return invoke(*program, "update_progress")["stage"]; };
  ASSERT_TRUE(eventually([&] { return stage() == "current"; }));
  ASSERT_TRUE(eventually([&] { return !events("release-connect").empty(); }));
  const std::size_t before = manifest_requests();
  auto sent = server.control("releases.send", {{"repeat", 1},
                                               {"steps", json::array({{{"text", later(1)}},
                                                                      {{"wait", 150}},
                                                                      {{"text", later(1)}},
                                                                      {{"wait", 150}},
                                                                      {{"text", later(2)}},
                                                                      {{"wait", 150}},
                                                                      {{"text", later(2)}}})}});
  ASSERT_EQ(sent["connections"], 1) << sent;
  EXPECT_TRUE(eventually([&] { return manifest_requests() >= before + 2; }, 10s));
  ASSERT_TRUE(eventually([&] { return stage() == "current"; }));
  // A check a repeat had queued would run before the one that this newer
  // version asks for.
  server.control("releases.send", {{"text", later(3)}});
  EXPECT_TRUE(eventually([&] { return manifest_requests() >= before + 3; }, 10s));
  ASSERT_TRUE(eventually([&] { return stage() == "current"; }));
  EXPECT_EQ(manifest_requests(), before + 3);
  const auto times = request_times("/latest.json");
  ASSERT_GE(times.size(), before + 2);
  // On the server's clock, less a little for the first check's way there.
  EXPECT_GE(times[before + 1] - times[before], 1000 - 300) << "the spacing was not kept";
  EXPECT_EQ(events("release-connect").size(), 1u) << "the connection was lost on the way";
}

// A download that broke off, and a server that works again: announcements
// do not fetch the release again until a timer's period (12 s here) has
// passed since the check that failed was asked for; the timer's check then
// does.
TEST_F(Listener, ADownloadThatBrokeOffIsFetchedAgainByTheTimerNotByAnnouncements) {
  constexpr double period = 12000;
  constexpr std::uint64_t mib = 1024 * 1024;
  struct Case {
    const char* name;
    json package;
  };
  const Case cases[] = {
      {"503", {{"answer", "status"}, {"status", 503}}},
      {"dropped after 1 MiB", {{"answer", "cut"}, {"after", mib}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.publish({{"version", running}});
    server.script("package", {{"answer", ""}});
    server.control("releases.script", {{"default", keep_open}});
    const auto connections = events("release-connect").size();
    auto program = start({{"TORVANE_TEST_CHECK_INTERVAL_MS", std::to_string(static_cast<int>(period))}});
    auto progress = [&] { return invoke(*program, "update_progress"); };
    ASSERT_TRUE(eventually([&] { return progress()["stage"] == "current"; }, 60s));
    ASSERT_TRUE(eventually([&] { return events("release-connect").size() > connections; }));

    // However slow the start was, the failing check comes from here: the
    // announcement's, or the timer's if its tick comes first.
    server.control("clear");
    server.script("package", c.package);
    server.publish({{"version", later(1)}, {"size", 2 * mib}});
    server.control("releases.send", {{"text", later(1)}});
    ASSERT_TRUE(eventually([&] { return progress()["stage"] == "failed"; }, 60s));
    EXPECT_EQ(progress()["message"], "下载中断或超时，请检查网络和代理后重试");
    server.script("package", {{"answer", ""}});
    // A starved machine can give up the fetch on the way (a handshake's
    // limit) before the server hears it: a broken-off download all the
    // same, whose check the server did hear.
    const auto failing = request_times("_x64-setup.exe");
    ASSERT_LE(failing.size(), 1u);
    ASSERT_FALSE(request_times("/latest.json").empty());
    const double failed_at = failing.empty() ? request_times("/latest.json").back() : failing.front();

    // Checks that announcements ask for find the release and leave it.
    const std::size_t checks = manifest_requests();
    {
      Flood flood(server, later(1));
      EXPECT_TRUE(eventually([&] { return manifest_requests() >= checks + 3 || packages() > 1; }, 30s));
    }
    // Nobody asks any more: the timer does.
    EXPECT_TRUE(eventually([&] { return progress()["stage"] == "ready"; }, 60s)) << progress();
    const auto fetched = request_times("_x64-setup.exe");
    ASSERT_EQ(fetched.size(), failing.size() + 1);
    // The failed fetch came a little after its check was asked for.
    EXPECT_GE(fetched.back() - failed_at, period - 3000) << "fetched again before the timer's period";
    std::size_t between = 0;
    for (double t : request_times("/latest.json")) between += t > failed_at && t < fetched.back();
    EXPECT_GE(between, 3u) << "the announcements' checks did not run";
  }
}

// A manifest that names two releases in turn, both failing verification:
// each is downloaded once, however many announcements ask.
TEST_F(Listener, AlternatingUnverifiableReleasesAreEachFetchedOnce) {
  server.publish({{"version", later(1)}, {"signWith", "other"}});
  server.publish({{"version", later(2)}, {"signWith", "other"}, {"alongside", true}});
  server.control("releases.script", {{"default", keep_open}});
  auto program = start();
  auto progress = [&] { return invoke(*program, "update_progress"); };
  ASSERT_TRUE(eventually([&] { return progress()["stage"] == "failed"; }, 60s));
  ASSERT_TRUE(eventually([&] { return !events("release-connect").empty(); }));
  const std::size_t checks = manifest_requests();
  bool seen = false;
  {
    Flood flood(server, later(2));
    seen = eventually([&] { return manifest_requests() >= checks + 6; }, 60s);
  }
  ASSERT_TRUE(seen) << "the announcements asked for fewer than 6 checks";
  ASSERT_TRUE(eventually([&] { return progress()["stage"] == "failed"; }));
  EXPECT_EQ(progress()["message"], "安装包验签失败，已停止更新");
  EXPECT_EQ(packages(later(1)), 1u);
  EXPECT_EQ(packages(later(2)), 1u);
}

// The server's close message ends the connection: the listener sends
// nothing after it (no close frame, no TLS alert) and reads nothing more,
// so each short connection is followed by the back-off's wait alone.
TEST_F(Listener, ACloseMessageEndsTheConnectionWithoutAnotherByte) {
  server.publish({{"version", running}});
  const json close_now = json::array({{{"close", 1000}}});
  server.control("releases.script", {{"scripts", json::array({close_now, close_now, close_now, close_now, close_now})},
                                     {"default", keep_open}});
  auto program = start();
  auto w = waits(6, 60s);
  ASSERT_EQ(w.after_start.size(), 5u);
  const auto closes = events("release-close");
  const auto ends = events("release-end");
  ASSERT_GE(closes.size(), 5u);
  const double expected[] = {100, 200, 400, 800, 1600};
  const double read_timeout = 2000;
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ends[i]["afterClose"], 0) << "the listener wrote after the close message";
    // Ended by the listener at once, not after another read's time-out.
    EXPECT_LT(ends[i]["t"].get<double>() - closes[i]["t"].get<double>(), read_timeout / 2);
    EXPECT_GE(w.after_start[i], expected[i] - 50);
    EXPECT_LT(w.after_start[i], expected[i] + read_timeout * 3 / 4);
  }
}

TEST_F(Listener, ThroughTheProxyInEffectAndDirectOtherwise) {
  server.publish({{"version", running}});
  server.control("releases.script", {{"default", keep_open}});
  const std::string authority = server.origin.substr(8);
  {
    auto proxy = Helper::node("tests/fixtures/connect-proxy/proxy.js");
    std::string address = proxy->ready()["url"];
    write_file(sandbox.data_folder() / "proxy.json", json{{"enabled", true}, {"address", address}}.dump());
    auto program = start();
    ASSERT_TRUE(eventually([&] { return !events("release-connect").empty(); }));
    auto port = events("release-connect")[0]["remotePort"];
    bool bare_connect = false, came_through = false;
    while (auto line = proxy->read_json(3s)) {
      if ((*line)["event"] == "connect" && (*line)["target"] == authority &&
          (*line)["headers"] == json::array({"Host", authority}))
        bare_connect = true;
      if ((*line)["event"] == "relay" && (*line)["localPort"] == port) came_through = true;
      if (bare_connect && came_through) break;
    }
    EXPECT_TRUE(bare_connect) << "no CONNECT of the listener's own form";
    EXPECT_TRUE(came_through) << "the release socket did not come through the proxy";
  }
  // Off: a proxy named by the environment refuses everything, and the
  // listener reaches the server all the same.
  std::filesystem::remove(sandbox.data_folder() / "proxy.json");
  auto refusing = Helper::node("tests/fixtures/connect-proxy/proxy.js", {"--refuse", "403"});
  std::string refusing_url = refusing->ready()["url"];
  const auto before = events("release-connect").size();
  auto program = start({{"HTTPS_PROXY", refusing_url}, {"https_proxy", refusing_url}, {"ALL_PROXY", refusing_url}});
  EXPECT_TRUE(eventually([&] { return events("release-connect").size() > before; }));
}

}  // namespace
