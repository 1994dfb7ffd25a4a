#include "torvane/settings_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "settings-file-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ReplaceFile, WritesNewFileAndItsMissingFolders) {
  TempDir dir;
  fs::path target = dir.path / "a" / "b" / "proxy.json";
  ASSERT_TRUE(torvane::replace_file(target, "{\"x\":1}", dir.path / "a" / "b" / "proxy.tmp"));
  EXPECT_EQ(content(target), "{\"x\":1}");
  EXPECT_FALSE(fs::exists(dir.path / "a" / "b" / "proxy.tmp"));
  ASSERT_TRUE(torvane::replace_file(target, ""));
  EXPECT_EQ(content(target), "");
  EXPECT_FALSE(fs::exists(dir.path / "a" / "b" / "proxy.json.tmp"));
}

// The failure cases are made with folders standing where files must go, as
// permissions do not stop root.
TEST(ReplaceFile, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  fs::path target = dir.path / "proxy.json";
  ASSERT_TRUE(torvane::replace_file(target, "old"));

  fs::create_directory(dir.path / "busy.tmp");
  auto blocked_temporary = torvane::replace_file(target, "new", dir.path / "busy.tmp");
  ASSERT_FALSE(blocked_temporary);
  EXPECT_EQ(blocked_temporary.error(), EISDIR);
  EXPECT_EQ(content(target), "old");

  fs::path folder_target = dir.path / "folder";
  fs::create_directories(folder_target / "inside");
  auto blocked_rename = torvane::replace_file(folder_target, "new");
  ASSERT_FALSE(blocked_rename);
  EXPECT_TRUE(fs::is_directory(folder_target / "inside"));
  EXPECT_FALSE(fs::exists(dir.path / "folder.tmp"));

  ASSERT_TRUE(std::ofstream(dir.path / "plain"));
  EXPECT_FALSE(torvane::replace_file(dir.path / "plain" / "under-a-file.json", "new"));
}

// The folder's flush fails after the rename (tests/support/unsynced, which
// the test's environment preloads): the file already holds the new bytes and
// the next read gets them, so the replacement has succeeded and says why its
// folder was not flushed.
TEST(ReplaceFile, AFailedFolderFlushAfterTheRenameIsASuccess) {
  TempDir dir;
  fs::path target = dir.path / "shortcuts.json";
  ASSERT_TRUE(torvane::replace_file(target, "old"));
  ASSERT_EQ(::setenv("TORVANE_TEST_UNSYNCED_FOLDER", dir.path.c_str(), 1), 0);
  auto replaced = torvane::replace_file(target, "new", dir.path / "shortcuts.4242.tmp");
  ::unsetenv("TORVANE_TEST_UNSYNCED_FOLDER");
  ASSERT_TRUE(replaced) << "errno " << replaced.error();
  EXPECT_EQ(replaced->unsynced, EIO) << "the folder's flush did not fail: is the library preloaded?";
  EXPECT_EQ(torvane::read_file(target), "new");
  EXPECT_FALSE(fs::exists(dir.path / "shortcuts.4242.tmp"));
  EXPECT_EQ(torvane::replace_file(target, "again")->unsynced, 0);
}

TEST(ReadFile, ReadsRegularFilesOnly) {
  TempDir dir;
  std::string bytes("a\0b\xff", 4);
  ASSERT_TRUE(torvane::replace_file(dir.path / "f", bytes));
  EXPECT_EQ(torvane::read_file(dir.path / "f").value_or(""), bytes);
  EXPECT_EQ(torvane::read_file(dir.path / "missing").error(), ENOENT);
  EXPECT_EQ(torvane::read_file(dir.path).error(), EINVAL);
  ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(torvane::read_file(dir.path / "fifo").error(), EINVAL);  // returns at once, no writer needed
}

// A settings file is read up to the limit and no further: a larger one,
// however it was made, is refused without being read whole.
TEST(ReadFile, RefusesFilesBeyondTheLimit) {
  TempDir dir;
  const auto limit = torvane::settings_file_limit;
  EXPECT_EQ(limit, 1024u * 1024u);
  const std::string at_limit(limit, ' ');
  ASSERT_TRUE(torvane::replace_file(dir.path / "at", at_limit));
  EXPECT_EQ(torvane::read_file(dir.path / "at").value_or("").size(), limit);
  ASSERT_TRUE(torvane::replace_file(dir.path / "over", at_limit + " "));
  EXPECT_EQ(torvane::read_file(dir.path / "over").error(), EFBIG);
  // A sparse file of 256 MiB costs nothing to refuse.
  {
    std::ofstream(dir.path / "sparse") << "{}";
  }
  fs::resize_file(dir.path / "sparse", 256u << 20);
  EXPECT_EQ(torvane::read_file(dir.path / "sparse").error(), EFBIG);
}

}  // namespace
