// The installer's own steps: a private copy of the package, run by the
// system shell detached with "passive" and the program's arguments, and
// counted as started once it says it has begun.
#include "updater/install.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of the test's own; the destructor removes it with everything in it, also when an ASSERT
// leaves the test early.
struct Scratch {
  fs::path root;
  Scratch() {
    // mkdtemp writes the final name over the X's in place, so it needs this writable string.
    std::string pattern = (fs::temp_directory_path() / "install-test-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~Scratch() { fs::remove_all(root); }
};

// lstat looks at the entry itself and does not follow a link. The mask drops the file type and
// keeps the set-id and sticky bits, so comparing with 0700 also proves those are clear.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Install, ThePackageGoesIntoAFreshPrivateFolder) {
  Scratch s;
  auto a = updater::write_installer(s.root, "package bytes");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->parent_path().parent_path(), s.root);
  EXPECT_EQ(mode_of(a->parent_path()), 0700u);
  EXPECT_EQ(mode_of(*a), 0700u);
  EXPECT_EQ(read(*a), "package bytes");
  // The first copy is checked before this call, because a second write under the same root sweeps
  // the first away, as CopiesOfEarlierRunsAreSwept shows.
  auto b = updater::write_installer(s.root, "other");
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(a->parent_path(), b->parent_path());
  EXPECT_FALSE(updater::write_installer(s.root / "missing", "x"));
}

TEST(Install, TheShellRunsTheInstallerDetachedWithPassiveAndTheArguments) {
  Scratch s;
  // What the script leaves here: its session id on the first line, then one argument per line.
  // "two words" stays on one line because the script quotes "$@".
  const auto record = s.root / "record";
  // The copy is not executable: the system shell runs it all the same.
  const std::string script = "#!/bin/sh\n{ ps -o sid= -p $$; printf '%s\\n' \"$@\"; } > " + record.string() +
                             ".tmp && mv " + record.string() + ".tmp " + record.string() +
                             "\necho 'installing 9.9.9'\n";
  auto installer = updater::write_installer(s.root, script);
  ASSERT_TRUE(installer);
  // Takes away the execute bit that write_installer set, so starting the file directly would fail
  // and only a shell reading it can run it.
  fs::permissions(*installer, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(updater::start_installer(*installer, "9.9.9",
                                       {"torvane://join?server=https%3A%2F%2Fa.example", "two words"}, 30s));
  // It said it had begun, so its record is complete.
  std::istringstream lines(read(record));
  std::string sid, line;
  std::getline(lines, sid);
  std::vector<std::string> args;
  while (std::getline(lines, line)) args.push_back(line);
  // "passive" and the two given arguments. It asserts, since the lines below index the list; a
  // split "two words" would make four.
  ASSERT_EQ(args.size(), 3u) << read(record);
  // A session of its own: its leader is not this test's.
  EXPECT_NE(std::stoi(sid), static_cast<int>(::getsid(0)));
  EXPECT_EQ(args[0], "passive");
  EXPECT_EQ(args[1], "torvane://join?server=https%3A%2F%2Fa.example");
  EXPECT_EQ(args[2], "two words");
}

TEST(Install, AnInstallerThatDoesNotBeginIsAFailure) {
  Scratch s;
  struct Case {
    const char* name;
    std::string script;
    std::chrono::milliseconds limit;
    const char* error;
  } cases[] = {
      {"ends first", "#!/bin/sh\nexit 3\n", 30s, "the installer ended with status 3"},
      {"says something else", "#!/bin/sh\necho 'no such thing'\nsleep 60\n", 30s, "the installer said something else"},
      // The package was checked for 1.3.0: any other version is not it.
      {"names another version", "#!/bin/sh\necho 'installing 9.9.9'\nsleep 60\n", 30s,
       "the installer said something else: installing 9.9.9"},
      {"names a longer version", "#!/bin/sh\necho 'installing 1.3.0.1'\nsleep 60\n", 30s,
       "the installer said something else"},
      {"names no version", "#!/bin/sh\necho 'installing '\nsleep 60\n", 30s, "the installer said something else"},
      {"stays silent", "#!/bin/sh\nsleep 60\n", 300ms, "the installer did not begin in time"},
  };
  for (const auto& c : cases) {
    auto installer = updater::write_installer(s.root, c.script);
    ASSERT_TRUE(installer) << c.name;
    // The 20 s below is less than the 30 s limit and the 60 s sleeps, so a wrong line or an early
    // end has to be reported at once, not when a wait runs out.
    const auto began = std::chrono::steady_clock::now();
    auto started = updater::start_installer(*installer, "1.3.0", {}, c.limit);
    ASSERT_FALSE(started) << c.name;
    // Only the start is compared, as the message may go on with the line that was read.
    EXPECT_TRUE(started.error().starts_with(c.error)) << c.name << ": " << started.error();
    // The waits end with the installer, which is gone: no sleep outlives it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << c.name;
  }
}

TEST(Install, OnlyAScriptIsStartable) {
  // The two bytes "#!" at the very start decide: they suffice alone, while a lone "#" or a blank
  // before them does not pass.
  for (std::string_view bytes : {"#!/bin/sh\n", "#!"}) EXPECT_TRUE(updater::startable(bytes));
  for (std::string_view bytes : {"", "#", " #!/bin/sh",
                                 "\x7f"
                                 "ELF\2\1\1",
                                 "MZ"})
    EXPECT_FALSE(updater::startable(bytes));
}

TEST(Install, CopiesOfEarlierRunsAreSwept) {
  Scratch s;
  auto earlier = updater::write_installer(s.root, "#!/bin/sh\n");
  ASSERT_TRUE(earlier);
  // Both folders are empty and made by the test, so only their names can tell the sweep which one
  // to take.
  fs::create_directory(s.root / "torvane-update-other");
  fs::create_directory(s.root / "unrelated");
  auto now = updater::write_installer(s.root, "#!/bin/sh\n");
  ASSERT_TRUE(now);
  EXPECT_FALSE(fs::exists(earlier->parent_path()));
  EXPECT_FALSE(fs::exists(s.root / "torvane-update-other"));
  EXPECT_TRUE(fs::exists(s.root / "unrelated"));
  EXPECT_TRUE(fs::exists(*now));
}

}  // namespace
