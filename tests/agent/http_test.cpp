// The HTTP interface of the real agent over its local listener.

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "support.hpp"

namespace agent_test {
namespace {

// Gives each test its own World and room for one agent. Tests that need files lay them out first
// and then call start(), which also records the port for the requests. `agent_` is declared after
// `world_`, so it is destroyed first, while the world it was started on still exists.
class Interface : public ::testing::Test {
 protected:
  void start(std::map<std::string, std::optional<std::string>> env = {}) {
    // Written over the caller's entries, so a test cannot start the agent with a key other than
    // the one its requests use.
    env["AGENT_KEY"] = test_key;
    agent_.emplace(world_, env);
    port_ = agent_->port();
  }
  World world_;
  std::optional<Agent> agent_;
  int port_ = 0;
};

// Sends each refused value to a route that exists and to one that does not. The same 401 for both
// shows that the key is checked before the route is looked up, so a caller without the key cannot
// learn which routes there are.
TEST_F(Interface, KeyCheckComesFirst) {
  start();
  // The near misses pin an exact match: the scheme's case, a second blank, one character too many,
  // the first character missing, another scheme, and the key without a scheme.
  const std::vector<std::optional<std::string>> refused = {
      std::nullopt,
      "",
      "bearer " + test_key,
      "Bearer  " + test_key,
      "Bearer " + test_key + "x",
      "Bearer " + test_key.substr(1),
      "Basic " + test_key,
      test_key,
  };
  for (const auto& auth : refused) {
    for (std::string target : {"/api/state", "/nothing/here"}) {
      SCOPED_TRACE(auth.value_or("(none)") + " " + target);
      auto reply = request(port_, "GET", target, auth);
      EXPECT_EQ(reply.status, 401);
      EXPECT_EQ(reply.body, "unauthorized\n");
      EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    }
  }
  // Trailing blanks in a header value are not part of it.
  EXPECT_EQ(request(port_, "GET", "/api/state", "Bearer " + test_key + " ").status, 200);
}

// Paths match exactly, so a trailing slash gives 404, while the query plays no part in choosing a
// route. A known path with the wrong method gives 405 and names the accepted methods in Allow.
TEST_F(Interface, Routes) {
  start();
  struct Case {
    std::string method, target;
    int status;
    std::string allow;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/nothing", 404, ""},
      {"GET", "/api/state/", 404, ""},
      {"GET", "/api/download", 405, "POST"},
      {"POST", "/api/state", 405, "GET, HEAD"},
      {"DELETE", "/api/file?path=a", 405, "GET, HEAD"},
      {"GET", "/api/refresh", 405, "POST"},
      {"POST", "/api/refresh?ignored=1", 200, ""},
      {"GET", "/api/state?x=y", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto reply = request(port_, c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    // Checked for the other statuses too: an empty `allow` means that no methods may be named
    // there.
    EXPECT_EQ(reply.header("Allow"), c.allow);
    if (c.status == 404) {
      EXPECT_EQ(reply.body, "404 page not found\n");
    }
  }
  // The length in the HEAD reply is compared with the body of the GET just before it, so the state
  // must stay the same between the two requests.
  auto get = request(port_, "GET", "/api/state");
  auto head = request(port_, "HEAD", "/api/state");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
  EXPECT_EQ(head.header("Content-Type"), "application/json");
  auto refresh = request(port_, "POST", "/api/refresh");
  EXPECT_EQ(refresh.body, "");
  EXPECT_EQ(refresh.header("Content-Length"), "0");
}

// Both ways of confining names: openat2, and the walk used without it.
class Confined : public Interface, public ::testing::WithParamInterface<bool> {};

// Lays out one bait for each way a name could lead to something other than a regular file inside
// the downloads folder, then expects the same plain 404 for them as for a missing file. The reply
// therefore does not tell a refused name from an absent one.
TEST_P(Confined, FileAnswersOnlyRegularFilesInside) {
  write_file(world_.downloads / "dir/inner.txt", "inner");
  write_file(world_.downloads / ".torvane-part-AAAAAAAAAAAAAAAAAAAAAAAAAA", "partial");
  write_file(world_.dir / "outside.txt", "secret");
  fs::create_symlink(world_.dir / "outside.txt", world_.downloads / "link.txt");
  // This link stays inside the folder and is still refused, as is the path through `dir-link`:
  // being a link is enough, wherever it points.
  fs::create_symlink("dir/inner.txt", world_.downloads / "inner-link.txt");
  fs::create_directory_symlink("dir", world_.downloads / "dir-link");
  // A plain open of a FIFO for reading blocks until a writer comes, so an agent that opened it
  // that way would hang here instead of answering.
  ASSERT_EQ(::mkfifo((world_.downloads / "fifo").c_str(), 0600), 0);
  write_file(world_.cloud / "deep/er/new.txt", "new");
  if (GetParam())
    start({{"TORVANE_TEST_NO_OPENAT2", "1"}});
  else
    start();
  // "dir/../dir/inner.txt" would end at a file that is served below, so it is the ".." itself that
  // is refused. "%2Fetc%2Fpasswd" decodes to an absolute path.
  for (std::string target : {
           "/api/file",
           "/api/file?path=",
           "/api/file?path=dir",
           "/api/file?path=dir/",
           "/api/file?path=.torvane-part-AAAAAAAAAAAAAAAAAAAAAAAAAA",
           "/api/file?path=dir/../dir/inner.txt",
           "/api/file?path=../outside.txt",
           "/api/file?path=%2Fetc%2Fpasswd",
           "/api/file?path=link.txt",
           "/api/file?path=inner-link.txt",
           "/api/file?path=dir-link/inner.txt",
           "/api/file?path=fifo",
           "/api/file?path=missing.txt",
       }) {
    SCOPED_TRACE(target);
    auto reply = request(port_, "GET", target);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "404 page not found\n");
  }
  // The counterpart to the refusals: the same file under its plain name is served, so the 404s
  // come from the names and not from the file.
  auto reply = request(port_, "GET", "/api/file?path=dir/inner.txt");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "inner");
  EXPECT_EQ(reply.header("Content-Security-Policy"), "default-src 'none'; sandbox");

  // A fetch makes its folders beneath the root; then the file counts as present.
  ASSERT_TRUE(eventually([&] { return state(port_)["cloud"].contains("deep/er/new.txt"); }));
  EXPECT_EQ(request(port_, "POST", "/api/download?path=deep/er/new.txt").status, 200);
  // The file is read only once its task has the finished status; a second request for the same
  // name then conflicts with the file on disk and gets 409.
  ASSERT_TRUE(task_status(port_, "deep/er/new.txt", "完成"));
  EXPECT_EQ(request(port_, "GET", "/api/file?path=deep/er/new.txt").body, "new");
  EXPECT_EQ(request(port_, "POST", "/api/download?path=deep/er/new.txt").status, 409);
}

// The parameter is whether openat2 is switched off, so `true` is the run named "Walk".
INSTANTIATE_TEST_SUITE_P(Agent, Confined, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Openat2"; });

// The last extension decides the type, whatever its case: "clip.MP4" is video, but "x.mp4.part" is
// not. Recognised media is shown in place; the rest is sent as an attachment of plain bytes.
// `save` forces the attachment by being present, so even "save=0" does.
TEST_F(Interface, MediaTypesAndDispositions) {
  for (std::string name :
       {"clip.MP4", "song.mp3", "pic.JpEg", "doc.txt", "noext", "中文 名.webm", "a b.bin", "x.mp4.part"})
    write_file(world_.downloads / name, "data");
  start();
  struct Case {
    std::string query, type, disposition;
  };
  // The file name takes three forms: bare when it is a simple token, quoted when it holds a blank,
  // and percent-encoded UTF-8 in `filename*` when it goes beyond ASCII.
  const std::vector<Case> cases = {
      {"path=clip.MP4", "video/mp4", ""},
      {"path=clip.MP4&save", "application/octet-stream", "attachment; filename=clip.MP4"},
      {"path=clip.MP4&save=0", "application/octet-stream", "attachment; filename=clip.MP4"},
      {"path=song.mp3", "audio/mpeg", ""},
      {"path=pic.JpEg", "image/jpeg", ""},
      {"path=doc.txt", "application/octet-stream", "attachment; filename=doc.txt"},
      {"path=noext", "application/octet-stream", "attachment; filename=noext"},
      {"path=x.mp4.part", "application/octet-stream", "attachment; filename=x.mp4.part"},
      {"path=a%20b.bin", "application/octet-stream", "attachment; filename=\"a b.bin\""},
      {"path=%E4%B8%AD%E6%96%87%20%E5%90%8D.webm", "video/webm", ""},
      {"path=%E4%B8%AD%E6%96%87%20%E5%90%8D.webm&save=", "application/octet-stream",
       "attachment; filename*=utf-8''%E4%B8%AD%E6%96%87%20%E5%90%8D.webm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto reply = request(port_, "GET", "/api/file?" + c.query);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "data");
    EXPECT_EQ(reply.header("Content-Type"), c.type);
    EXPECT_EQ(reply.header("Content-Disposition"), c.disposition);
  }
}

TEST_F(Interface, RangesAndConditions) {
  write_file(world_.downloads / "r.bin", "0123456789");
  // A fixed time in whole seconds, the finest step an HTTP date can carry, lets the conditions
  // below hit it exactly or miss it by one second.
  const std::time_t modified = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
  utimbuf times{modified, modified};
  ::utime((world_.downloads / "r.bin").c_str(), &times);
  start();
  const std::string target = "/api/file?path=r.bin";
  const std::string at = "Tue, 14 Nov 2023 22:13:20 GMT", before = "Tue, 14 Nov 2023 22:13:19 GMT";

  auto whole = request(port_, "GET", target);
  EXPECT_EQ(whole.header("Last-Modified"), at);
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(whole.header("Content-Length"), "10");
  // There is no entity tag, so the If-Range case with a tag below cannot match and gets the whole
  // file.
  EXPECT_EQ(whole.header("ETag"), "");

  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body, range;
  };
  // Offsets run from 0 to 9. "bytes=-3" starts at 10 - 3 = 7, an end of 100 is cut to 9, and a
  // start of 10 lies past the last byte, hence 416. An unknown unit or an unreadable date is
  // ignored and gives 200. A failed If-Unmodified-Since wins over a Range: 412, not 206.
  const std::vector<Case> cases = {
      {{{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
      {{{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {{{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
      {{{"Range", "bytes=8-100"}}, 206, "89", "bytes 8-9/10"},
      {{{"Range", "bytes=-100"}}, 206, "0123456789", "bytes 0-9/10"},
      {{{"Range", "bytes=10-"}}, 416, "", "bytes */10"},
      {{{"Range", "bytes=5-2"}}, 416, "", "bytes */10"},
      {{{"Range", "lines=1-2"}}, 200, "0123456789", ""},
      {{{"Range", "bytes=0-9,0-9"}}, 200, "0123456789", ""},  // more than the file: all of it
      {{{"Range", "bytes=2-4"}, {"If-Range", at}}, 206, "234", "bytes 2-4/10"},
      {{{"Range", "bytes=2-4"}, {"If-Range", before}}, 200, "0123456789", ""},
      {{{"Range", "bytes=2-4"}, {"If-Range", "\"tag\""}}, 200, "0123456789", ""},
      {{{"If-Modified-Since", at}}, 304, "", ""},
      {{{"If-Modified-Since", before}}, 200, "0123456789", ""},
      {{{"If-Modified-Since", "not a date"}}, 200, "0123456789", ""},
      {{{"If-Unmodified-Since", before}}, 412, "", ""},
      {{{"If-Unmodified-Since", at}}, 200, "0123456789", ""},
      {{{"If-Unmodified-Since", before}, {"Range", "bytes=0-0"}}, 412, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.front().first + ": " + c.headers.front().second);
    auto reply = request(port_, "GET", target, "Bearer " + test_key, c.headers);
    EXPECT_EQ(reply.status, c.status);
    // The body of a 416 is left open here; the empty text in those cases is only a filler.
    if (c.status != 416) {
      EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_EQ(reply.header("Content-Range"), c.range);
    if (c.status == 304) {
      EXPECT_EQ(reply.header("Content-Type"), "");
    }
  }

  // Two ranges of two bytes ask for 4 of the 10 bytes, less than the file, so they come as
  // separate parts. The blank after the comma is accepted.
  auto multi = request(port_, "GET", target, "Bearer " + test_key, {{"Range", "bytes=0-1, 5-6"}});
  EXPECT_EQ(multi.status, 206);
  const std::string type = multi.header("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary="));
  // The boundary is known only from the reply, so it is read from there before the whole body is
  // compared byte for byte.
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(multi.body, "--" + boundary +
                            "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: application/octet-stream\r\n\r\n01" +
                            "\r\n--" + boundary +
                            "\r\nContent-Range: bytes 5-6/10\r\nContent-Type: application/octet-stream\r\n\r\n56" +
                            "\r\n--" + boundary + "--\r\n");
  EXPECT_EQ(multi.header("Content-Length"), std::to_string(multi.body.size()));

  // HEAD honours the range as well: the length is that of bytes 1 to 2, not the file's 10.
  auto head = request(port_, "HEAD", target, "Bearer " + test_key, {{"Range", "bytes=1-2"}});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), "2");
}

// Pins the exact text of the state, including key order, escapes and the final newline. The
// partial file, the name with a colon, the empty folder and the link are laid out to show that
// they do not appear under "local".
TEST_F(Interface, StateBytes) {
  write_file(world_.downloads / "b<&>.txt", "12345");
  write_file(world_.downloads / "a/中文.mp4", "abc");
  write_file(world_.downloads / "a/.torvane-part-ABCDEFGHIJKLMNOPQRSTUVWXYZ", "part");
  write_file(world_.downloads / "a:b", "colon");
  write_file(world_.downloads / "tab\tname", "t");
  write_file(world_.downloads / "q\"x", "q");
  fs::create_directories(world_.downloads / "empty");
  fs::create_symlink("b<&>.txt", world_.downloads / "link");
  write_file(world_.cloud / "c.txt", "cc");
  write_file(world_.cloud / "line\u2028sep", "l");
  start();
  // The cloud listing must be complete before the comparison, and c.txt must be in it before it is
  // fetched.
  ASSERT_TRUE(eventually([&] { return state(port_)["cloud"].size() == 2; }));
  ASSERT_EQ(request(port_, "POST", "/api/download?path=c.txt").status, 200);
  ASSERT_TRUE(task_status(port_, "c.txt", "完成"));
  EXPECT_EQ(request(port_, "GET", "/api/state").body,
            "{\"auto\":\"\","
            "\"cloud\":{\"c.txt\":{\"Path\":\"c.txt\",\"Size\":2},"
            "\"line\\u2028sep\":{\"Path\":\"line\\u2028sep\",\"Size\":1}},"
            "\"local\":[{\"Path\":\"a/中文.mp4\",\"Size\":3},{\"Path\":\"b\\u003c\\u0026\\u003e.txt\",\"Size\":5},"
            "{\"Path\":\"c.txt\",\"Size\":2},{\"Path\":\"q\\\"x\",\"Size\":1},{\"Path\":\"tab\\tname\",\"Size\":1}],"
            "\"tasks\":{\"c.txt\":{\"Path\":\"c.txt\",\"Size\":2,\"Status\":\"完成\",\"Done\":2}},"
            "\"warning\":\"\"}\n");
}

}  // namespace
}  // namespace agent_test
