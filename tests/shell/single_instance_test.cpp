#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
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

// The running instance's side: takes one hand-over, then acknowledges it.
std::thread take_one(const SingleInstance& first, std::optional<Handover>& got) {
  return std::thread([&first, &got] {
    int c = -1;
    for (int i = 0; i < 500 && c < 0; ++i) {
      c = ::accept4(first.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto h = SingleInstance::read_handover(c);
    if (h) got = *h;
    SingleInstance::acknowledge(c);
  });
}

TEST(SingleInstance, HandoverMessageRoundTrips) {
  for (const Handover& h : {Handover{{}, "/"}, Handover{{"TorvaneFenwold", "", "torvane://join?server=x&name=空间"}, "/home/u"}}) {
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
  auto peer = take_one(first, got);
  SingleInstance second;
  auto role = SingleInstance::acquire(folder, {{"TorvaneFenwold", "torvane://join?x"}, "/tmp"}, second);
  peer.join();
  ASSERT_TRUE(role);
  EXPECT_EQ(*role, SingleInstance::Role::handed_over);
  EXPECT_EQ(second.fd(), -1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, (std::vector<std::string>{"TorvaneFenwold", "torvane://join?x"}));
  EXPECT_EQ(got->cwd, "/tmp");

  // Released (as before a restart), the next start is the first again.
  first.release();
  EXPECT_FALSE(fs::exists(folder / "instance.sock"));
  SingleInstance third;
  EXPECT_EQ(SingleInstance::acquire(folder, {{}, "/"}, third), SingleInstance::Role::first);
}

TEST(SingleInstance, StaleSocketOfAnEndedInstanceIsTakenOver) {
  TempDir dir;
  auto folder = dir.path / "app";
  {
    SingleInstance ended;
    ASSERT_EQ(SingleInstance::acquire(folder, {{}, "/"}, ended), SingleInstance::Role::first);
    // Ends without clean-up: the socket file stays, nobody listens.
    ::close(ended.fd());
    ::link((folder / "instance.sock").c_str(), (folder / "kept").c_str());
  }
  ::rename((folder / "kept").c_str(), (folder / "instance.sock").c_str());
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

TEST(SingleInstance, RefusesOversizedAndTruncatedHandovers) {
  for (std::string message : {std::string("\x00\x10\x00\x01", 4),  // a length above the bound
                              std::string("\x00\x00\x00\x08/a", 6)}) {  // cut short
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::write(pair[0], message.data(), message.size()), static_cast<ssize_t>(message.size()));
    ::shutdown(pair[0], SHUT_WR);
    EXPECT_FALSE(SingleInstance::read_handover(pair[1]));
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

}  // namespace
