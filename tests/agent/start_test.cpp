// Start-up of the real agent: the key line, AGENT_KEY, the modes and the
// fatal lines.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "support.hpp"

namespace agent_test {
namespace {

// One fatal log line: local date and time, then the message.
void expect_fatal(Agent& agent, const std::string& message) {
  // The exit comes first, so the log is complete when it is read.
  EXPECT_EQ(agent.wait_exit(), 1);
  // The pattern has to match the whole log and the dot does not match a line feed, so a second log
  // line makes this fail.
  const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n)");
  std::smatch match;
  // The match points into this string, which therefore has to be a variable that outlives it.
  std::string log = agent.log();
  ASSERT_TRUE(std::regex_match(log, match, line)) << log;
  EXPECT_EQ(match[1], message);
}

// A port on which nothing listens.
int free_port() {
  // The address keeps port 0, which lets the kernel choose a free port; getsockname then reads the
  // choice back.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Tries a real connection over loopback; with no listener on the port, connect fails and the
// answer is false.
bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::map<std::string, std::optional<std::string>> sidecar_env() {
  // Nothing answers there: the link keeps trying while the test runs.
  return {{"TORVANE_SIDECAR", "1"}, {"SERVER_URL", "http://127.0.0.1:" + std::to_string(free_port())}};
}

// An accepted case must keep the agent running until its input is closed; a refused one must end
// it with status 1 and a single log line.
struct KeyLineCase {
  std::string name;
  std::string input;
  bool close_input;  // end the input right after it
  bool accepted;
};

TEST(KeyLine, Table) {
  // 32 bytes is the shortest key accepted and 1024 the longest; the table also tries 31 and 1025.
  // One case of 1025 bytes sends no line feed, so the refusal must not wait for the end of the
  // line.
  const std::string key32(32, 'K');
  const std::vector<KeyLineCase> cases = {
      {"32 bytes", key32 + "\n", false, true},
      {"1024 bytes", std::string(1024, '~') + "\n", false, true},
      {"all printable", "!\"#$%&'()*+,-./0123456789:;<=>?@[\\]^_`{|}~\n", false, true},
      {"bytes after the line are drained", key32 + "\nmore input\n" + std::string(100000, 'x'), false, true},
      {"31 bytes", std::string(31, 'K') + "\n", false, false},
      {"1025 bytes", std::string(1025, 'K') + "\n", false, false},
      {"1025 bytes, no line feed yet", std::string(1025, 'K'), false, false},
      {"carriage return", key32 + "\r\n", false, false},
      {"blank", key32 + " x\n", false, false},
      {"tab", key32 + "\tx\n", false, false},
      {"non-ASCII", key32 + "é\n", false, false},
      {"input ends before the line feed", key32, true, false},
      {"no input at all", "", true, false},
  };
  World world;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = sidecar_env();
    env["AGENT_KEY"] = "short";  // plays no part in sidecar mode
    Agent agent(world, env, c.input);
    // Closed only where the end of input is the case itself. Elsewhere the input stays open, which
    // shows that the agent decides without waiting for its end.
    if (c.close_input) agent.close_input();
    if (!c.accepted) {
      expect_fatal(agent, "invalid device key");
      continue;
    }
    // No exit status after 300 ms means the agent took the key and is still running.
    EXPECT_FALSE(agent.wait_exit(300ms)) << agent.log();
    // In sidecar mode the end of standard input is the signal to stop, and it must lead to status
    // 0.
    agent.close_input();
    EXPECT_EQ(agent.wait_exit(3s), 0) << agent.log();
  }
}

TEST(KeyLine, SidecarWithoutServerFailsBeforeReading) {
  World world;
  Agent agent(world, {{"TORVANE_SIDECAR", "1"}});  // standard input stays open and empty
  // No key is ever sent, so the agent can only get to this message by checking the server setting
  // first.
  expect_fatal(agent, "sidecar needs a workspace");
}

TEST(AgentKey, Table) {
  struct Case {
    std::string name;
    std::optional<std::string> key;
    std::string refusal;  // empty: accepted
  };
  // The message speaks of characters, but the limit counts bytes. Eleven three-byte characters
  // make 33 and pass; ten of them and one more byte make 31 and fail.
  const std::string short_text = "AGENT_KEY requires at least 32 characters";
  // The keys with a carriage return or a line feed are long enough, so they reach the second check
  // and get the other message. A tab is accepted here, although the key line refuses it.
  const std::vector<Case> cases = {
      {"32 bytes with blanks and non-ASCII", std::string("  \xe9\x80\x9a  ") + std::string(25, 'k'), ""},
      {"eleven three-byte characters",
       [] {
         std::string s;
         for (int i = 0; i < 11; ++i) s += "钥";
         return s;
       }(),
       ""},
      {"31 bytes", std::string(31, 'k'), short_text},
      {"ten three-byte characters and one byte",
       [] {
         std::string s = "k";
         for (int i = 0; i < 10; ++i) s += "钥";
         return s;
       }(),
       short_text},
      {"unset", std::nullopt, short_text},
      {"empty", "", short_text},
      {"a tab", std::string(16, 'k') + "\t" + std::string(16, 'k'), ""},
      {"a carriage return", std::string(32, 'k') + "\r", "invalid device key"},
      {"a line feed", std::string(32, 'k') + "\nX-Injected: 1", "invalid device key"},
  };
  World world;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent(world, {{"AGENT_KEY", c.key}});
    if (!c.refusal.empty()) {
      expect_fatal(agent, c.refusal);
      continue;
    }
    // Accepted cases have a key set, so it can be dereferenced here. The second request uses
    // another key and must get 401, which shows that the agent compares with exactly the key it
    // was given.
    EXPECT_EQ(request(agent.port(), "GET", "/api/state", "Bearer " + *c.key).status, 200);
    EXPECT_EQ(request(agent.port(), "GET", "/api/state", "Bearer " + test_key).status, 401);
  }
}

TEST(AgentKey, NoRcloneCommandInheritsIt) {
  World world;
  {
    Agent local(world, {{"AGENT_KEY", test_key}});
    // The count goes on in the shared World: one run from the local agent, two once the sidecar
    // has listed as well.
    ASSERT_TRUE(eventually([&] { return world.count_runs("lsjson") == 1; }));
  }
  {
    auto env = sidecar_env();
    // The key is given in the environment as well as on standard input, so neither way may pass it
    // on to rclone.
    env["AGENT_KEY"] = test_key;
    Agent sidecar(world, env, test_key + "\n");
    ASSERT_TRUE(eventually([&] { return world.count_runs("lsjson") == 2; }));
  }
  // The blank straight after the equals sign means the run was recorded with an empty key.
  for (const auto& line : world.run_lines()) EXPECT_NE(line.find(" key= "), std::string::npos) << line;
}

TEST(Start, DownloadFolderThatIsAFile) {
  World world;
  write_file(world.dir / "plain", "x");
  Agent agent(world, {{"AGENT_KEY", test_key}, {"DOWNLOAD_DIR", (world.dir / "plain").string()}});
  EXPECT_EQ(agent.wait_exit(), 1);
  EXPECT_NE(agent.log().find("Not a directory"), std::string::npos) << agent.log();
}

TEST(Start, DownloadFolderIsCreatedWithParents) {
  World world;
  // A relative folder is resolved against the World's directory, where the check below looks for
  // it.
  Agent agent(world, {{"AGENT_KEY", test_key}, {"DOWNLOAD_DIR", "deep/er/downloads"}});
  agent.port();
  EXPECT_TRUE(fs::is_directory(world.dir / "deep/er/downloads"));
  // Mode 0700: the owner alone may enter the folder.
  EXPECT_EQ(fs::status(world.dir / "deep/er/downloads").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(Start, ListenAddressInUse) {
  // This socket holds a port chosen by the kernel and is closed only after the agent has exited;
  // closing it earlier would free the address.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  World world;
  Agent agent(world,
              {{"AGENT_KEY", test_key}, {"AGENT_LISTEN", "127.0.0.1:" + std::to_string(ntohs(address.sin_port))}});
  EXPECT_EQ(agent.wait_exit(), 1);
  EXPECT_NE(agent.log().find("Address already in use"), std::string::npos) << agent.log();
  ::close(fd);
}

TEST(Start, PairingWithoutServerServesButNeverLists) {
  World world;
  write_file(world.cloud / "a.txt", "a");
  Agent agent(world, {{"AGENT_KEY", test_key}, {"TORVANE_PAIR", "1"}, {"AUTO_FOLDER", "///"}});
  auto reply = request(agent.port(), "GET", "/api/state");
  // Comparing the whole body fixes the order of the names, the empty object and array forms and
  // the final line feed. The setting "///" shows as an empty name.
  EXPECT_EQ(reply.body, "{\"auto\":\"\",\"cloud\":{},\"local\":[],\"tasks\":{},\"warning\":\"正在连接网盘…\"}\n");
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  // The file exists in the cloud folder, but without a listing the agent does not know it.
  EXPECT_EQ(request(agent.port(), "POST", "/api/download?path=a.txt").status, 409);
  // The scan loop would have started before the listener opened.
  EXPECT_EQ(world.count_scan_reports("started"), 0);
  EXPECT_EQ(world.count_runs("lsjson"), 0);
}

TEST(Start, ServerModeListensNowhere) {
  World world;
  const int port = free_port();
  auto env = sidecar_env();
  // An explicit address gives the test a port to probe; server mode must ignore the setting.
  env["AGENT_LISTEN"] = "127.0.0.1:" + std::to_string(port);
  Agent agent(world, env, test_key + "\n");
  // The first listing proves that the agent is up; before that, a refused connection could just
  // mean it had not started yet.
  ASSERT_TRUE(eventually([&] { return world.count_runs("lsjson") == 1; }));
  EXPECT_FALSE(accepts_connections(port));
  // Rules out that the connection failed because the agent had exited.
  EXPECT_TRUE(agent.running());
}

}  // namespace
}  // namespace agent_test
