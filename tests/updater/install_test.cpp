// The installer's own steps: a private copy of the package, started
// detached with "passive" and the program's arguments.
#include "updater/install.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path root;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "install-test-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~Scratch() { fs::remove_all(root); }
};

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
  auto b = updater::write_installer(s.root, "other");
  ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
  EXPECT_NE(a->parent_path(), b->parent_path());
  EXPECT_EQ(a->parent_path().parent_path(), s.root);
  EXPECT_EQ(mode_of(a->parent_path()), 0700u);
  EXPECT_EQ(mode_of(*a), 0700u);
  EXPECT_EQ(read(*a), "package bytes");
  EXPECT_FALSE(updater::write_installer(s.root / "missing", "x"));
}

TEST(Install, TheInstallerStartsDetachedWithPassiveAndTheArguments) {
  Scratch s;
  const auto record = s.root / "record";
  const std::string script = "#!/bin/sh\n{ ps -o sid= -p $$; printf '%s\\n' \"$@\"; } > " +
                             record.string() + ".tmp && mv " + record.string() + ".tmp " + record.string() + "\n";
  auto installer = updater::write_installer(s.root, script);
  ASSERT_TRUE(installer);
  ASSERT_TRUE(updater::start_installer(*installer, {"torvane://join?server=https%3A%2F%2Fa.example", "two words"}));
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::istringstream lines(read(record));
  std::string sid, line;
  std::getline(lines, sid);
  std::vector<std::string> args;
  while (std::getline(lines, line)) args.push_back(line);
  ASSERT_EQ(args.size(), 3u) << read(record);
  // A session of its own: its leader is not this test's.
  EXPECT_NE(std::stoi(sid), static_cast<int>(::getsid(0)));
  EXPECT_EQ(args[0], "passive");
  EXPECT_EQ(args[1], "torvane://join?server=https%3A%2F%2Fa.example");
  EXPECT_EQ(args[2], "two words");
}

TEST(Install, BytesThatCannotRunAreReportedBeforeAnythingEnds) {
  for (std::string_view bytes : {"#!/bin/sh\n", "\x7f" "ELF\2\1\1"}) EXPECT_TRUE(updater::startable(bytes));
  for (std::string_view bytes : {"", "#", " #!/bin/sh", "\x7f" "EL", "MZ"}) EXPECT_FALSE(updater::startable(bytes));
  Scratch s;
  auto installer = updater::write_installer(s.root, std::string(4096, '\x5a'));
  ASSERT_TRUE(installer);
  auto started = updater::start_installer(*installer, {});
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("cannot start the installer")) << started.error();
}

}  // namespace
