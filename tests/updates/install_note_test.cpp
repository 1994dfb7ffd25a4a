// The installer's note that an update failed, as the program takes it at
// start: only a small regular file counts, and whatever stands at its name
// goes without being followed or read.
#include "updates/updates.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Owns a new folder for as long as the object lives, so cases share no files and leave none
// behind.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "install-note-XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs the string's own writable buffer, and it
    // returns that same buffer.
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller goes on.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A missing file reads as an empty string, so a comparison with real text fails for it too.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(InstallFailureNote, OnlyASmallRegularFileCountsAndAnythingAtItsNameGoes) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& note, const fs::path& outside)> plant;
    bool counts;
  };
  const Case cases[] = {
      {"the installer's note", [](const fs::path& note, const fs::path&) { write(note, "1.3.0\n"); }, true},
      {"an empty file", [](const fs::path& note, const fs::path&) { write(note, ""); }, true},
      {"a file beyond the limit",
       [](const fs::path& note, const fs::path&) {
         // One byte past the limit, the smallest size that must not count.
         write(note, std::string(updates::install_failure_note_limit + 1, 'x'));
       },
       false},
      {"an empty folder", [](const fs::path& note, const fs::path&) { fs::create_directory(note); }, false},
      {"a folder holding a note",
       [](const fs::path& note, const fs::path&) {
         // Removing a single entry fails on a folder with contents, so this case needs the removal
         // to be recursive.
         fs::create_directory(note);
         write(note / "install-failed", "1.3.0\n");
       },
       false},
      {"a pipe", [](const fs::path& note, const fs::path&) { ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0); }, false},
      {"a link to a file outside",
       [](const fs::path& note, const fs::path& outside) { fs::create_symlink(outside / "kept", note); }, false},
      {"a link to a folder outside",
       [](const fs::path& note, const fs::path& outside) { fs::create_directory_symlink(outside, note); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data, outside;
    write(outside.path / "kept", "1.3.0\n");
    c.plant(data.path / updates::install_failure_note, outside.path);
    EXPECT_EQ(updates::take_install_failure(data.path), c.counts);
    // symlink_status looks at the name itself; following a link here would report a dangling one
    // as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data.path / updates::install_failure_note)));
    // For the two link cases, this shows that removal took the link and not what it points to.
    EXPECT_EQ(read(outside.path / "kept"), "1.3.0\n");
    EXPECT_FALSE(updates::take_install_failure(data.path)) << "taken twice";
  }
}

}  // namespace
