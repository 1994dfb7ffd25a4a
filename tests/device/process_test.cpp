#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <csignal>

#include "support.hpp"

namespace {

using namespace std::chrono_literals;

const std::filesystem::path fixture_agent = FIXTURE_AGENT;

platform::Command fixture_command(const std::filesystem::path& record, std::string mode = "") {
  platform::Command command{fixture_agent, {}, {{"TORVANE_FIXTURE_RECORD", record.string()}}};
  command.environment.emplace_back("TORVANE_FIXTURE_MODE", mode);
  return command;
}

bool reaped(pid_t pid) {
  errno = 0;
  return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(Process, ChildStartsCleanWhateverTheParentHolds) {
  fixture::TempDir dir;
  const auto record_path = dir.path() / "record";
  // The parent ignores SIGPIPE, blocks a signal and holds a descriptor
  // without close-on-exec, as libraries in the desktop program may.
  const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  const int leaked = open("/dev/null", O_RDONLY);
  setenv("TORVANE_FIXTURE_INHERITED", "kept", 1);
  setenv("AGENT_KEY", "from-parent", 1);
  setenv("REMOTE", "old", 1);

  auto command = fixture_command(record_path);
  command.environment.emplace_back("AGENT_KEY", std::nullopt);
  command.environment.emplace_back("REMOTE", "first");
  command.environment.emplace_back("REMOTE", "pikpak:");
  auto child = platform::Child::spawn(command);

  close(leaked);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  std::signal(SIGPIPE, old_pipe);
  unsetenv("AGENT_KEY");
  unsetenv("REMOTE");
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->write_input("the key\n"));

  const auto record = fixture::wait_for_record(record_path);
  EXPECT_EQ(record.get("key"), " the key");
  EXPECT_EQ(record.env("TORVANE_FIXTURE_INHERITED"), "kept");
  EXPECT_EQ(record.env("AGENT_KEY"), std::nullopt);
  EXPECT_EQ(record.env("REMOTE"), "pikpak:");
  EXPECT_FALSE(fixture::mask_has_sigpipe(record.get("SigIgn")));
  EXPECT_EQ(record.get("SigBlk"), ":\t0000000000000000");
  EXPECT_EQ(record.get("fds"), " 0 1 2 ");
  EXPECT_EQ(record.get("stdout"), " /dev/null");
  EXPECT_EQ(record.get("stderr"), " /dev/null");
  EXPECT_EQ(record.get("session_leader"), " yes");

  child->close_input();
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(Process, SpawnFailuresReportTheirCause) {
  EXPECT_EQ(platform::Child::spawn({"/nonexistent/torvane-agent", {}, {}}).error(), ENOENT);
  for (const auto& command : {
           platform::Command{fixture_agent, {}, {{"AUTO_FOLDER", std::string("a\0b", 3)}}},
           platform::Command{fixture_agent, {std::string("a\0b", 3)}, {}},
           platform::Command{fixture_agent, {}, {{"A=B", "x"}}},
       })
    EXPECT_EQ(platform::Child::spawn(command).error(), EINVAL);
}

TEST(Process, WritingToAChildThatHasGoneFailsWithoutASignal) {
  // The default disposition would end this test program on SIGPIPE.
  ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  fixture::TempDir dir;
  auto child = platform::Child::spawn(fixture_command(dir.path() / "record", "exit"));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->write_input("key\n"));
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(child->write_input("late\n").error(), EPIPE);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(Process, TryWaitKillAndWait) {
  fixture::TempDir dir;
  auto child = platform::Child::spawn(fixture_command(dir.path() / "record", "hold"));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->write_input("key\n"));
  fixture::wait_for_record(dir.path() / "record");
  EXPECT_EQ(child->try_wait(), false);
  child->close_input();
  EXPECT_EQ(child->try_wait(), false);  // this child ignores the end of its input
  child->kill();
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  EXPECT_EQ(child->try_wait(), true);
  child->kill();  // a reaped child is never signalled again
  EXPECT_EQ(child->wait(), status);
}

// Ending a child gives it its grace to stop on the end of its input; one
// that cannot (it ignores its input, or is stopped) is killed when the
// grace is up, and every one is reaped. A grace far beyond the time a
// well-behaved child needs shows that only the stuck ones are killed.
TEST(Process, EndingGivesAStuckChildABoundedGraceThenKillsIt) {
  struct Case {
    const char* mode;
    bool stopped;  // SIGSTOP before the end
    std::chrono::milliseconds grace;
    bool killed;
  } cases[] = {
      {"", false, 30s, false},
      {"hold", false, 200ms, true},
      {"", true, 200ms, true},
  };
  for (const auto& c : cases) {
    fixture::TempDir dir;
    auto child = platform::Child::spawn(fixture_command(dir.path() / "record", c.mode));
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->write_input("key\n"));
    fixture::wait_for_record(dir.path() / "record");
    const pid_t pid = child->pid();
    if (c.stopped) {
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT), 0);
    }
    const auto status = child->end(c.grace);
    ASSERT_TRUE(status) << c.mode;
    EXPECT_EQ(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL, c.killed) << c.mode << " " << c.stopped;
    if (!c.killed) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }
    EXPECT_TRUE(reaped(pid));
  }
}

TEST(Process, DroppingAHandleStopsAndReapsTheChild) {
  fixture::TempDir dir;
  pid_t first = -1, second = -1;
  {
    auto a = platform::Child::spawn(fixture_command(dir.path() / "a"));
    auto b = platform::Child::spawn(fixture_command(dir.path() / "b"));
    ASSERT_TRUE(a && b);
    first = a->pid();
    second = b->pid();
    platform::Child moved = std::move(*a);
    moved = std::move(*b);  // the first child is stopped and reaped here
    EXPECT_TRUE(reaped(first));
    EXPECT_FALSE(reaped(second));
  }
  EXPECT_TRUE(reaped(second));
}

TEST(Process, OwnExecutableIsThisProgram) {
  const auto self = platform::own_executable();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->filename(), "device_process_test");
  EXPECT_TRUE(self->is_absolute());
}

}  // namespace
