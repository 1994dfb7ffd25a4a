/*
 * Checks how a download gets its place on disk: an offered name is cleaned, numbered if taken, and
 * put in a folder that is not the home directory itself. The helpers are called with plain strings
 * and a caller's predicate, so no files are touched.
 */
#include "shell/download_names.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

namespace downloads = shell::downloads;

TEST(DownloadNames, SuggestedNamesAreMadeHarmless) {
  struct Case {
    std::string offered, safe;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"空间 导出.csv", "空间 导出.csv"},
      {"../../evil.desktop", "_.._evil.desktop"},
      {"/etc/passwd", "_etc_passwd"},
      {"a\\b", "a_b"},
      {".bash_profile", "bash_profile"},
      {"  . .hidden", "hidden"},
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"x\u2066y\u2069\u200Fz\u061C", "xyz"},
      {std::string("a\x01"
                   "b\nc\x7f\t.txt"),
       "abc.txt"},
      {"c\u0085d", "cd"},
      {"name. . ", "name"},
      {"bad\xff\xfe.bin", "bad__.bin"},
      {"\xed\xa0\x80", "___"},  // an encoded surrogate is no character
      {"", "download"},
      {"..", "download"},
      {"/", "download"},
      {"\u202E", "download"},
  };
  // Separators and each invalid byte become "_", while control and text-direction characters
  // vanish. Leading dots and spaces go as well, so "../../evil.desktop" keeps only its inner pair.
  for (const auto& c : cases) EXPECT_EQ(downloads::safe_name(c.offered), c.safe) << c.offered;

  // Long names are cut on a character boundary and keep their extension.
  std::string long_name;
  // Three bytes each in UTF-8, so the name is 300 bytes before its extension, well over the limit
  // of 200.
  for (int i = 0; i < 100; ++i) long_name += "长";
  auto cut = downloads::safe_name(long_name + ".tar.gz");
  EXPECT_LE(cut.size(), 200u);
  // Only the last extension survives the cut, and a whole character stands before it.
  EXPECT_TRUE(cut.ends_with("长.gz")) << cut;
}

TEST(DownloadNames, OtherNamesReplaceNothing) {
  EXPECT_EQ(downloads::numbered("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(downloads::numbered("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(downloads::numbered("notes", 3), "notes (3)");

  // Taken: a file, or another download's partial file.
  std::set<std::string> taken = {"report.pdf", "report (1).pdf.part", "report (2).pdf"};
  auto is_taken = [&](const std::string& n) { return taken.contains(n); };
  // Number 1 is passed over only because its ".part" name is taken, and 2 because the file itself
  // exists.
  EXPECT_EQ(downloads::free_name("report.pdf", is_taken), "report (3).pdf");
  EXPECT_EQ(downloads::free_name("new.pdf", is_taken), "new.pdf");
  // When every candidate is taken the search must end with no name instead of looping on.
  EXPECT_FALSE(downloads::free_name("x", [](const std::string&) { return true; }));
}

TEST(DownloadNames, TheFolderIsNeverHomeItself) {
  EXPECT_EQ(downloads::folder("/home/u/Dl", "/home/u"), "/home/u/Dl");
  // Empty, relative and root paths fall back just as home does in its various spellings.
  for (const char* home_itself : {"", "/home/u", "/home/u/", "/home/u/.", "/", "relative/Dl"})
    EXPECT_EQ(downloads::folder(home_itself, "/home/u"), "/home/u/Downloads") << home_itself;
}

}  // namespace
