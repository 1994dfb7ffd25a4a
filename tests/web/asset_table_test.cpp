/*
 * Compares the table of Brotli-packed web files with the build folder on disk. One test maps the
 * folder's files to keys of the table's form and checks count, order and unpacked bytes. The other
 * checks content types and that the index page names its script, style and icon by key.
 */
#include <app_config/assets.hpp>

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string unpack(const app_config::Asset& asset) {
  // The buffer has exactly the declared size, and `size` goes in as capacity and comes out as
  // bytes written. A longer file therefore fails to decode, and a shorter one fails the size
  // comparison.
  std::string plain(asset.plain_size, '\0');
  std::size_t size = plain.size();
  auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                        reinterpret_cast<std::uint8_t*>(plain.data()));
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS) << asset.key;
  EXPECT_EQ(size, asset.plain_size) << asset.key;
  return plain;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AssetTable, HoldsEveryBuiltFileByteForByteInKeyOrder) {
  std::map<std::string, fs::path> built;
  const fs::path dist = TORVANE_WEB_DIST;
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file()) built["/" + entry.path().lexically_relative(dist).generic_string()] = entry.path();

  auto table = app_config::asset_table();
  // The loop below only looks from table to folder, so a built file absent from the table shows up
  // here.
  ASSERT_EQ(table.size(), built.size());
  EXPECT_TRUE(std::ranges::is_sorted(table, {}, &app_config::Asset::key));
  for (const auto& asset : table) {
    auto file = built.find(std::string(asset.key));
    ASSERT_NE(file, built.end()) << asset.key;
    EXPECT_EQ(unpack(asset), read_file(file->second)) << asset.key;
  }
}

TEST(AssetTable, NamesThePageFilesWithTheirContentTypes) {
  std::map<std::string, int> kinds;
  for (const auto& asset : app_config::asset_table()) {
    std::string key(asset.key);
    std::string type(asset.content_type);
    if (key == "/index.html") {
      EXPECT_EQ(type, "text/html; charset=utf-8");
      ++kinds["html"];
    } else if (key.starts_with("/assets/index-") && key.ends_with(".js")) {
      EXPECT_EQ(type, "text/javascript; charset=utf-8");
      ++kinds["script"];
    } else if (key.starts_with("/assets/index-") && key.ends_with(".css")) {
      EXPECT_EQ(type, "text/css; charset=utf-8");
      ++kinds["style"];
    } else if (key.starts_with("/assets/torvane-") && key.ends_with(".svg")) {
      EXPECT_EQ(type, "image/svg+xml");
      ++kinds["icon"];
    }
  }
  // A kind never met has no entry, and a second script would count 2; either makes the maps
  // differ. Other keys are not counted.
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"html", 1}, {"icon", 1}, {"script", 1}, {"style", 1}}));

  const auto& index =
      *std::ranges::find(app_config::asset_table(), std::string_view("/index.html"), &app_config::Asset::key);
  auto html = unpack(index);
  for (const auto& asset : app_config::asset_table())
    if (asset.key.starts_with("/assets/index-") || asset.key.starts_with("/assets/torvane-")) {
      // The quotes make the key match as a whole quoted value, not as part of a longer path.
      EXPECT_NE(html.find("\"" + std::string(asset.key) + "\""), std::string::npos) << asset.key;
    }
}

}  // namespace
