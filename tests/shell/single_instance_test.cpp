#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using shell::Handover;
using shell::SingleInstance;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string p = (fs::temp_directory_path() / "torvane-si-XXXXXX").string();
    path = ::mkdtemp(p.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// The running instance's side: records each hand-over, then acknowledges it.
void take_handovers(SingleInstance& first, std::optional<Handover>& got) {
  first.serve([&got](Handover h, int connection) {
    got = std::move(h);
    SingleInstance::acknowledge(connection);
  });
}

TEST(SingleInstance, HandoverMessageRoundTrips) {
  for (const Handover& h :
       {Handover{{}, "/"}, Handover{{"TorvaneFenwold", "", "torvane://join?server=x&name=空间"}, "/home/u"}}) {
    auto back = shell::decode_handover(shell::encode_handover(h));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->args, h.args);
    EXPECT_EQ(back->cwd, h.cwd);
  }
  EXPECT_FALSE(shell::decode_handover(""));
  EXPECT_FALSE(shell::decode_handover(std::string_view("/\0a", 3)));
}

TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
  TempDir dir;
  auto folder = dir.path / "org.torvane.fenwold";
  SingleInstance first;
  ASSERT_EQ(SingleInstance::acquire(folder, {{"a"}, "/"}, first), SingleInstance::Role::first);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  std::optional<Handover> got;
  take_handovers(first, got);
  SingleInstance second;
  auto role = SingleInstance::acquire(folder, {{"TorvaneFenwold", "torvane://join?x"}, "/tmp"}, second);
  ASSERT_TRUE(role);
  EXPECT_EQ(*role, SingleInstance::Role::handed_over);
  EXPECT_FALSE(second.listening());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, (std::vector<std::string>{"TorvaneFenwold", "torvane://join?x"}));
  EXPECT_EQ(got->cwd, "/tmp");

  // Released (as before a restart), the next start is the first again.
  first.release();
  EXPECT_FALSE(fs::exists(folder / "instance.sock"));
  SingleInstance third;
  EXPECT_EQ(SingleInstance::acquire(folder, {{}, "/"}, third), SingleInstance::Role::first);

  // The same process can take the socket back and serve again (a restart
  // that could not go ahead).
  third.release();
  ASSERT_EQ(SingleInstance::acquire(folder, {{}, "/"}, first), SingleInstance::Role::first);
  got.reset();
  take_handovers(first, got);
  EXPECT_EQ(SingleInstance::acquire(folder, {{"again"}, "/"}, second), SingleInstance::Role::handed_over);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"again"});
}

TEST(SingleInstance, StaleSocketOfAnEndedInstanceIsTakenOver) {
  TempDir dir;
  auto folder = dir.path / "app";
  // An instance that ended without clean-up: the socket file stays, nobody
  // listens.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (folder / "instance.sock").c_str());
  int ended = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(ended, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(ended, 1), 0);
  ::close(ended);
  ASSERT_TRUE(fs::exists(folder / "instance.sock"));
  SingleInstance next;
  EXPECT_EQ(SingleInstance::acquire(folder, {{}, "/"}, next), SingleInstance::Role::first);
}

TEST(SingleInstance, RefusesAFolderOthersCanEnter) {
  TempDir dir;
  auto folder = dir.path / "open";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  SingleInstance instance;
  auto role = SingleInstance::acquire(folder, {{}, "/"}, instance);
  ASSERT_FALSE(role);
  EXPECT_NE(role.error().find("not a private folder"), std::string::npos);
  fs::create_directory_symlink(dir.path, dir.path / "link");
  EXPECT_FALSE(SingleInstance::acquire(dir.path / "link", {{}, "/"}, instance));
}

// Broken messages are dropped unanswered: a length above the bound, a
// message cut short, one that is not NUL-terminated.
TEST(SingleInstance, RefusesOversizedAndTruncatedHandovers) {
  TempDir dir;
  auto folder = dir.path / "app";
  SingleInstance first;
  ASSERT_EQ(SingleInstance::acquire(folder, {{}, "/"}, first), SingleInstance::Role::first);
  std::optional<Handover> got;
  take_handovers(first, got);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (folder / "instance.sock").c_str());
  for (std::string message : {std::string("\x00\x10\x00\x01", 4), std::string("\x00\x00\x00\x08/a", 6),
                              std::string("\x00\x00\x00\x02/a", 6)}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    EXPECT_EQ(::recv(fd, &ack, 1, 0), 0) << message.size();
    ::close(fd);
  }
  EXPECT_FALSE(got);
}

// A folder that cannot hold the socket leaves the next one to try: one that
// another user made first, one that is not a folder, one that cannot be
// made at all (as a read-only runtime folder).
TEST(SingleInstance, UnusableFoldersFallBackToTheNext) {
  TempDir dir;
  fs::create_directory(dir.path / "squatted");
  fs::permissions(dir.path / "squatted", fs::perms::all);
  if (::getuid() == 0) {
    ASSERT_EQ(::chown((dir.path / "squatted").c_str(), 65534, 65534), 0);
  }
  ::close(::open((dir.path / "file").c_str(), O_CREAT | O_WRONLY, 0600));
  const fs::path fallback = dir.path / "cache" / "app";
  fs::create_directories(fallback.parent_path());
  for (const fs::path& unusable : {dir.path / "squatted", dir.path / "file", fs::path("/proc/self/app")}) {
    SingleInstance first;
    auto role = SingleInstance::acquire(std::vector{unusable, fallback}, {{}, "/"}, first);
    ASSERT_TRUE(role) << unusable << ": " << role.error();
    EXPECT_EQ(*role, SingleInstance::Role::first) << unusable;
    EXPECT_EQ(first.folders(), std::vector{fallback});

    // A later start finds the first through the same road.
    std::optional<Handover> got;
    take_handovers(first, got);
    SingleInstance second;
    EXPECT_EQ(SingleInstance::acquire(std::vector{unusable, fallback}, {{"x"}, "/"}, second),
              SingleInstance::Role::handed_over);
    EXPECT_TRUE(got) << unusable;
  }
  SingleInstance none;
  EXPECT_FALSE(SingleInstance::acquire(std::vector{dir.path / "file"}, {{}, "/"}, none));
}

// Starts whose environments name different runtime folders meet in the
// folder they share: the first listens in every folder it can use, a later
// one looks in every folder it knows before it listens anywhere.
TEST(SingleInstance, StartsThatShareOneFolderFindEachOther) {
  TempDir dir;
  const fs::path cache = dir.path / "cache", run = dir.path / "run", other_run = dir.path / "run2";
  const struct {
    std::vector<fs::path> first, later;
  } cases[] = {
      {{run, cache}, {cache}},
      {{cache}, {run, cache}},
      {{run, cache}, {other_run, cache}},
      {{run, cache}, {run}},
  };
  for (const auto& c : cases) {
    SingleInstance first;
    ASSERT_EQ(SingleInstance::acquire(c.first, {{}, "/"}, first), SingleInstance::Role::first);
    EXPECT_EQ(first.folders(), c.first);
    std::optional<Handover> got;
    take_handovers(first, got);
    SingleInstance later;
    EXPECT_EQ(SingleInstance::acquire(c.later, {{"x"}, "/"}, later), SingleInstance::Role::handed_over)
        << c.later.front();
    EXPECT_TRUE(got) << c.later.front();
  }
}

// A folder named twice (through a linked parent folder) is one folder: the
// start neither waits for its own lock nor listens twice there.
TEST(SingleInstance, OneFolderReachedTwiceIsUsedOnce) {
  TempDir dir;
  fs::create_directory(dir.path / "run");
  fs::create_directory_symlink(dir.path / "run", dir.path / "alias");
  const std::vector<fs::path> twice = {dir.path / "run" / "app", dir.path / "alias" / "app"};
  SingleInstance first;
  ASSERT_EQ(SingleInstance::acquire(twice, {{}, "/"}, first), SingleInstance::Role::first);
  EXPECT_EQ(first.folders(), std::vector{twice[0]});
}

// Six starts at once, each knowing another set of folders, give one
// instance that receives the other five.
TEST(SingleInstance, ConcurrentStartsWithDifferentFoldersGiveOneInstance) {
  TempDir dir;
  const fs::path cache = dir.path / "cache", run = dir.path / "run";
  const std::vector<std::vector<fs::path>> knows = {{run, cache}, {cache},      {run, cache},
                                                    {cache},      {cache, run}, {cache}};
  std::mutex mutex;
  std::vector<Handover> received;
  std::vector<std::unique_ptr<SingleInstance>> instances;
  std::vector<std::expected<SingleInstance::Role, std::string>> roles(knows.size(), std::unexpected("not run"));
  for (std::size_t i = 0; i < knows.size(); ++i) instances.push_back(std::make_unique<SingleInstance>());
  {
    std::vector<std::jthread> starts;
    for (std::size_t i = 0; i < knows.size(); ++i)
      starts.emplace_back([&, i] {
        roles[i] = SingleInstance::acquire(knows[i], {{std::to_string(i)}, "/"}, *instances[i]);
        if (roles[i] == SingleInstance::Role::first)
          instances[i]->serve([&](Handover h, int connection) {
            {
              std::lock_guard lock(mutex);
              received.push_back(std::move(h));
            }
            SingleInstance::acknowledge(connection);
          });
      });
  }
  int firsts = 0;
  for (const auto& role : roles) {
    ASSERT_TRUE(role) << role.error();
    firsts += *role == SingleInstance::Role::first;
  }
  EXPECT_EQ(firsts, 1);
  std::lock_guard lock(mutex);
  EXPECT_EQ(received.size(), knows.size() - 1);
}

// The folder lies in the data folder, which a long home path can put far
// beyond what a socket address holds; starts there still find each other,
// and the stale socket of an ended instance is still taken over.
TEST(SingleInstance, AFolderTooDeepForASocketAddressWorks) {
  TempDir dir;
  fs::path data = dir.path;
  for (int i = 0; i < 6; ++i) data /= std::string(40, static_cast<char>('a' + i));
  const auto folder = SingleInstance::folder_of(data);
  EXPECT_EQ(folder.parent_path(), data);
  ASSERT_GT(folder.native().size(), sizeof(sockaddr_un::sun_path));
  {
    SingleInstance ended;
    ASSERT_EQ(SingleInstance::acquire(folder, {{}, "/"}, ended), SingleInstance::Role::first);
    EXPECT_TRUE(fs::is_socket(folder / "instance.sock"));
    ended.release();
  }
  int stale = ::open((folder / "instance.sock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ::close(stale);

  SingleInstance first;
  ASSERT_EQ(SingleInstance::acquire(folder, {{"a"}, "/"}, first), SingleInstance::Role::first);
  std::optional<Handover> got;
  take_handovers(first, got);
  SingleInstance second;
  ASSERT_EQ(SingleInstance::acquire(folder, {{"torvane:deep"}, "/w"}, second), SingleInstance::Role::handed_over);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"torvane:deep"});
  first.release();
  EXPECT_FALSE(fs::exists(folder / "instance.sock"));
}

// Seventy clients that trickle a byte at a time do not hold up a later
// start: its whole hand-over is read at once, and a trickler is given up
// when its message has not arrived whole within the time limit.
TEST(SingleInstance, SlowClientsDoNotDelayAHandover) {
  using namespace std::chrono;
  TempDir dir;
  auto folder = dir.path / "app";
  SingleInstance first;
  ASSERT_EQ(SingleInstance::acquire(folder, {{}, "/"}, first), SingleInstance::Role::first);
  std::mutex mutex;
  std::vector<Handover> received;
  first.serve([&](Handover h, int connection) {
    {
      std::lock_guard lock(mutex);
      received.push_back(std::move(h));
    }
    SingleInstance::acknowledge(connection);
  });

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (folder / "instance.sock").c_str());
  std::vector<int> slow;
  for (int i = 0; i < 70; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A message of 100 bytes announced, none of them sent yet.
    ASSERT_EQ(::send(fd, "\0\0\0d", 4, MSG_NOSIGNAL), 4);
    slow.push_back(fd);
  }
  auto started = steady_clock::now();
  SingleInstance second;
  EXPECT_EQ(SingleInstance::acquire(folder, {{"torvane://join?x"}, "/"}, second), SingleInstance::Role::handed_over);
  EXPECT_LT(steady_clock::now() - started, 1s);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, std::vector<std::string>{"torvane://join?x"});
  }

  // One that keeps trickling is closed when the whole message is overdue.
  int trickler = slow.back();
  bool closed = false;
  while (!closed && steady_clock::now() - started < 6s) {
    std::this_thread::sleep_for(300ms);
    (void)::send(trickler, "a", 1, MSG_NOSIGNAL);
    char byte;
    closed = ::recv(trickler, &byte, 1, MSG_DONTWAIT) == 0;
  }
  EXPECT_TRUE(closed);
  EXPECT_GT(steady_clock::now() - started, 1500ms);
  EXPECT_LT(steady_clock::now() - started, 4s);
  for (int fd : slow) ::close(fd);
  first.release();
  EXPECT_FALSE(fs::exists(folder / "instance.sock"));
}

}  // namespace
