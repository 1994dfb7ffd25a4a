// The whole road of a space: the real program opens a space window with
// pairing against the fake space over HTTPS, the space's page signs in and
// posts the pairing value, the real agent links up and lists a cloud folder
// through real rclone, and the page downloads a file and previews it.
#include "helpers.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

namespace {

using nlohmann::json;
using namespace torvane_test;

// A 1 × 1 PNG.
const unsigned char dot_png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                                 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Clicks the first element matching `selector` whose text is `text`
// (any text when empty); true when there was one.
std::string click(std::string_view selector, std::string_view text = {}) {
  return "const el = [...document.querySelectorAll(" + json(selector).dump() + ")].find((e) => " +
         (text.empty() ? std::string("true") : "e.textContent === " + json(text).dump()) +
         "); if (!el) return false; el.click(); return true;";
}

// The row of the file list for `path`: a script fragment defining `row`.
std::string row_of(std::string_view path) {
  return "const row = [...document.querySelectorAll('.file-list .row')].find((r) => r.querySelector('b')"
         ".textContent === " +
         json(path).dump() + ");";
}

TEST(SpaceRoad, PairedSpaceShowsAndDownloadsThroughTheRealAgent) {
  Sandbox sandbox;
  const auto cloud = sandbox.root() / "cloud";
  std::filesystem::create_directories(cloud / "films");
  std::filesystem::create_directories(cloud / "pics");
  std::ofstream(cloud / "films" / "clip.bin", std::ios::binary) << std::string(3 << 20, 'x');
  const std::string png(reinterpret_cast<const char*>(dot_png), sizeof dot_png);
  std::ofstream(cloud / "pics" / "dot.png", std::ios::binary) << png;
  std::ofstream(sandbox.root() / "rclone.conf");

  auto space = Helper::node("tests/fixtures/space-server/cli.js", {"--tls", "--quiet"});
  const auto info = space->read_json(30s);
  ASSERT_TRUE(info) << "the space server did not start";
  const std::string origin = (*info)["origin"], ctl = (*info)["control"], authority = (*info)["authorityFile"];
  ASSERT_FALSE(control(ctl, "api.account", {{"username", "ada"}, {"password", "pa55"}}).contains("error"));
  // Like a real space, it takes no device until the page has paired one.
  ASSERT_FALSE(control(ctl, "link.pair", {{"digest", std::string(64, '0')}}).contains("error"));

  auto p = Program::start(
      sandbox,
      {.env = {{"TORVANE_TEST_TLS_CERT", (std::filesystem::path(authority).parent_path() / "server.pem").string()},
               {"SSL_CERT_FILE", authority},
               {"RCLONE_CONFIG", (sandbox.root() / "rclone.conf").string()},
               {"RCLONE_CONFIG_PIKPAK_TYPE", "alias"},
               {"RCLONE_CONFIG_PIKPAK_REMOTE", cloud.string()}}});
  const auto opened =
      p->eval("main", "await window.__TORVANE_BRIDGE__.invoke('open_workspace', {server: " + json(origin).dump() +
                          ", pair: true}); return null;");
  ASSERT_TRUE(opened) << opened.error();
  const std::string label = "space-" + sha256_hex(origin);

  // The space's own page, in remote mode: sign in.
  ASSERT_TRUE(p->wait_until(label, "return !!document.querySelector('.login form input[name=password]')", 30s));
  const auto signed_in = p->eval(label, R"js(
    document.querySelector('input[name=username]').value = 'ada';
    document.querySelector('input[name=password]').value = 'pa55';
    document.querySelector('.login form').requestSubmit();
    return null;)js");
  ASSERT_TRUE(signed_in) << signed_in.error();
  ASSERT_TRUE(p->wait_until(label, "return !!document.querySelector('main')"));

  // The page posted the window's pairing value, and the agent whose key
  // hashes to it linked up.
  const auto pair =
      control(ctl, "waitFor", {{"event", "api"}, {"match", {{"route", "device/pair"}}}, {"timeoutMs", 20000}});
  ASSERT_FALSE(pair.contains("error")) << pair;
  EXPECT_EQ(json(pair["challenge"]), *p->eval(label, "return window.__TORVANE_PAIR__;"));
  const auto linked = control(ctl, "waitFor", {{"event", "link-open"}, {"timeoutMs", 60000}});
  ASSERT_FALSE(linked.contains("error")) << linked;
  EXPECT_GT(linked["index"].get<int>(), pair["index"].get<int>());
  EXPECT_TRUE(p->wait_until(label, "return document.querySelector('.bar span').textContent === '下载设备 在线'", 30s));

  // The cloud listing from rclone; download the picture.
  ASSERT_TRUE(*p->eval(label, click("aside button[aria-label=PikPak]")) == true);
  ASSERT_TRUE(
      p->wait_until(label, row_of("films/clip.bin") + "return !!row && row.textContent.includes('3.0 MB');", 30s));
  ASSERT_TRUE(p->wait_until(
      label,
      row_of("pics/dot.png") +
          "const b = row && row.querySelector(':scope > button'); if (!b) return false; b.click(); return true;"));

  // The tasks page opens and the task reaches "完成".
  EXPECT_TRUE(p->wait_until(label, "return document.querySelector('h1').textContent === '下载任务'"));
  EXPECT_TRUE(p->wait_until(
      label, row_of("pics/dot.png") + "return !!row && row.querySelector('small').textContent.includes(' · 完成');",
      60s));
  const auto downloads = sandbox.data_folder() / "downloads" / sha256_hex(origin);
  EXPECT_EQ(read_file(downloads / "pics" / "dot.png"), png);

  // The Local files page previews it through "/api/file".
  ASSERT_TRUE(*p->eval(label, click("aside button[aria-label=本地文件]")) == true);
  ASSERT_TRUE(
      p->wait_until(label, row_of("pics/dot.png") + "if (!row) return false;" + click(".file-list button", "预览")));
  EXPECT_TRUE(p->wait_until(label,
                            "const img = document.querySelector('dialog img');"
                            "return !!img && img.complete && img.naturalWidth === 1 && img.getAttribute('src') === "
                            "'/api/file?path=pics%2Fdot.png';",
                            20s));
  const auto log = control(ctl, "log");
  bool served = false;
  for (const auto& e : log["entries"])
    served = served || (e["event"] == "api-answer" && e["route"] == "file" && e["status"] == 200);
  EXPECT_TRUE(served);
}

}  // namespace
