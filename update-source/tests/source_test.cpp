// The saved update source: its JSON forms and its file.
#include <torvane_update_source/update_source.hpp>

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>

namespace {

namespace us = torvane_update_source;
using Source = us::Source;

const Source official{Source::Official{}};
const Source disabled{Source::Disabled{}};
Source custom(std::string server, std::string key) { return Source{Source::Custom{std::move(server), std::move(key)}}; }

// Parsing judges the shape alone: server s and key k are accepted here, though Source::resolve
// would refuse them, and blanks stay as written.
TEST(SourceJson, ReadsBothFormsAndRefusesEverythingElse) {
  struct Case {
    std::string_view text;
    std::optional<Source> expected;
  };
  // The array form goes by position, mode first, and its length must fit the mode. In the object
  // form a custom source needs exactly three members; even a known field such as server is refused
  // beside official.
  const Case cases[] = {
      {R"({"mode":"official"})", official},
      {R"({"mode":"disabled"})", disabled},
      {R"({"mode":"custom","server":"s","pubkey":"k"})", custom("s", "k")},
      {R"({"pubkey":"k","server":" s/ ","mode":"custom"})", custom(" s/ ", "k")},  // mode anywhere, kept as is
      {" \n{\"mode\":\"official\"}\r\n\t ", official},
      {R"(["official"])", official},
      {R"(["disabled"])", disabled},
      {R"(["custom","s","k"])", custom("s", "k")},
      {"", std::nullopt},
      {"null", std::nullopt},
      {R"("official")", std::nullopt},
      {R"({"mode":"Official"})", std::nullopt},
      {R"({"mode":"official","server":"s"})", std::nullopt},
      {R"({"mode":"official","extra":1})", std::nullopt},
      {R"({"mode":"custom","server":"s"})", std::nullopt},
      {R"({"mode":"custom","server":"s","pubkey":1})", std::nullopt},
      {R"({"mode":"custom","server":"s","pubkey":"k","x":"y"})", std::nullopt},
      {R"({"mode":"official","mode":"official"})", std::nullopt},
      {R"({"mode":"custom","server":"s","server":"t","pubkey":"k"})", std::nullopt},
      {R"({"mode":"official"} x)", std::nullopt},
      {R"({"mode":"official"}{})", std::nullopt},
      {R"({"server":"s","pubkey":"k"})", std::nullopt},
      {R"(["official","x"])", std::nullopt},
      {R"(["custom","s"])", std::nullopt},
      {R"(["custom","s","k","x"])", std::nullopt},
      {R"(["custom","s",2])", std::nullopt},
      {R"([])", std::nullopt},
      {R"(["other"])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = Source::parse(c.text);
    if (c.expected) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

TEST(SourceJson, WritesCompactWithModeServerPubkeyInOrder) {
  EXPECT_EQ(official.serialize(), R"({"mode":"official"})");
  EXPECT_EQ(disabled.serialize(), R"({"mode":"disabled"})");
  EXPECT_EQ(custom("https://a.example/", "k\"\u3000").serialize(),
            "{\"mode\":\"custom\",\"server\":\"https://a.example/\",\"pubkey\":\"k\\\"\u3000\"}");
  // Blanks and line breaks survive the round trip because neither writing nor reading trims;
  // trimming waits until resolve.
  for (const auto& s : {official, disabled, custom(" x ", "y\n")}) EXPECT_EQ(Source::parse(s.serialize()), s);
}

class SourceFile : public ::testing::Test {
 protected:
  // The process number and test name keep runs side by side out of each other's folder. Anything
  // left under the same name goes first, since the tests rely on starting without a file.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("update-source-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    path = dir / "data" / "update-source.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Puts any text in place directly, bypassing save, so that the tests can plant broken files.
  void write(std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::filesystem::path dir, path;
};

TEST_F(SourceFile, LoadsWhatItSavedAndAMissingFileIsOfficial) {
  // No file exists yet, and that counts as official. An empty file does not: the next test expects
  // corrupt for it.
  EXPECT_EQ(Source::load(path), official);
  const auto saved = custom("https://a.example", "key");
  ASSERT_TRUE(saved.save(path));  // creates the missing folder
  EXPECT_EQ(Source::load(path), saved);
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), saved.serialize());
  // The temporary file sits beside the target, and a successful save must leave none behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "update-source.tmp"));
}

TEST_F(SourceFile, BrokenOrUnreadableFilesGiveTheirTexts) {
  for (auto text : {"", "{", R"({"mode":"official","x":1})", R"({"mode":"official"} trailing)"}) {
    write(text);
    EXPECT_EQ(Source::load(path), std::unexpected(us::corrupt)) << text;
  }
  // The last broken file must go first, as a folder cannot be created over it. A path that exists
  // but cannot be read gives read_failed, not official.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);  // a folder where the file should be
  EXPECT_EQ(Source::load(path), std::unexpected(us::read_failed));
}

TEST_F(SourceFile, AFailedSaveKeepsTheOldContent) {
  write(R"({"mode":"disabled"})");
  // A folder in the way of update-source.tmp makes the write fail.
  std::filesystem::create_directories(dir / "data" / "update-source.tmp" / "x");
  // The inner folder x keeps update-source.tmp from being removed as an empty folder. The save
  // must report the failure and leave the target alone, so the old disabled text still loads.
  EXPECT_EQ(official.save(path), std::unexpected(us::save_failed));
  EXPECT_EQ(Source::load(path), disabled);
}

}  // namespace
