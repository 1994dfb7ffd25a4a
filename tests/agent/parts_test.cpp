// The agent's pure parts: the path rule, the listing reader, MIME
// parameters, dates, the key comparison and queries.

#include <gtest/gtest.h>

#include "agent.hpp"
#include "content.hpp"
#include "env.hpp"
#include "http_api.hpp"
#include "listing.hpp"

namespace {

// Calls the agent's functions directly, with no agent process or socket, and compares each result
// with a fixed expectation. The tests share no state and may run in any order. The two path tables
// work as a pair: the first lists what must be refused, the second its near misses, so a change
// that widens or narrows the rule shows up in one of them. The parsers and the query reader return
// a result that may be absent, so failure and an empty value are checked as different outcomes.
TEST(Valid, RefusesWhatCouldEscapeOrClash) {
  // The element type is spelled out because the list mixes literals with a string_view, which
  // leaves nothing to deduce. That string_view carries its length of 3, since a plain literal
  // would end at the zero byte and test only "a".
  for (std::string_view path : std::initializer_list<std::string_view>{
           "",
           ".",
           "/a",
           "a/",
           "a//b",
           "./a",
           "a/./b",
           "a/..",
           "../a",
           "..",
           "NUL",
           "nul",
           "a/Com1",
           "LPT9/x",
           "con ",
           "AUX  ",
           "COM\u00B9",
           "lpt\u00B3",
           "CONIN$",
           "conout$",
           "a\\b",
           "a:b",
           "a\rb",
           "a\nb",
           std::string_view("a\0b", 3),
           "\xff",
           "a/\xc3(",
           ".torvane-part-ABC",
           "x/.torvane-part",
           "a.torvane-partial",
       })
    EXPECT_FALSE(agent::valid(path)) << '"' << path << '"';
}

TEST(Valid, AcceptsOrdinaryNames) {
  // COM0 and COM10 sit on either side of the refused COM1 to COM9 pattern, NUL.txt has an
  // extension, and ".torvane-par" is one letter short of the refused part-file prefix.
  for (std::string_view path : {
           "a",
           "电影/第一季/第01集.mp4",
           "a.b.c.tar.gz",
           ".hidden",
           "dir/.profile",
           "NUL.txt",
           "COM0",
           "COM10",
           "console",
           "a b/c\td",
           "LPT",
           "x/CONIN",
           ".torvane-par",
       })
    EXPECT_TRUE(agent::valid(path)) << '"' << path << '"';
}

TEST(Listing, ReadsPathAndSizeAndIgnoresTheRest) {
  auto files = agent::listing::parse(
      R"([{"Path":"a","Name":"a","Size":9223372036854775807,"IsDir":false,"Hashes":{"x":[1,{"y":2}]}},)"
      R"({"Size":-1,"Path":"b/c"},{"Path":"d"},null,{"Path":"e","Size":null},{"Path":"a","Size":1}])");
  ASSERT_TRUE(files);
  // Six array elements give five files: the null adds none, while the second "a" stays an entry of
  // its own and ends up at index 4 with size 1.
  ASSERT_EQ(files->size(), 5u);
  EXPECT_EQ((*files)[0].Path, "a");
  // The largest size that fits; the next test expects one more than this to fail.
  EXPECT_EQ((*files)[0].Size, INT64_MAX);
  EXPECT_EQ((*files)[1].Path, "b/c");
  EXPECT_EQ((*files)[1].Size, -1);
  EXPECT_EQ((*files)[2].Size, 0);
  EXPECT_EQ((*files)[4].Size, 1);
}

TEST(Listing, NullIsEmptyAndWrongShapesFail) {
  auto empty = agent::listing::parse("null");
  // The result must be present and hold no files, which is different from the absent result of a
  // failed parse.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(agent::listing::parse("[\n]"));
  // Numbers must be written as integers: 1e3 fails although its value is whole. Text after the
  // array and an array cut short fail as well, so no partial listing is returned.
  for (std::string_view text : {
           "",
           "{}",
           R"({"Path":"a"})",
           "[1]",
           R"(["a"])",
           "[[]]",
           R"([{"Path":1}])",
           R"([{"Size":"1"}])",
           R"([{"Size":1.5}])",
           R"([{"Size":1e3}])",
           R"([{"Size":9223372036854775808}])",
           R"([{"Path":true}])",
           R"([{"Path":"a"}] x)",
           R"([{"Path":"a")",
       })
    EXPECT_FALSE(agent::listing::parse(text)) << text;
}

TEST(Disposition, TokenQuotedOrExtended) {
  using agent::content::attachment;
  EXPECT_EQ(attachment("movie.mkv"), "attachment; filename=movie.mkv");
  EXPECT_EQ(attachment("a b.txt"), "attachment; filename=\"a b.txt\"");
  // Inside the quoted form a quote and a backslash each get a backslash in front.
  EXPECT_EQ(attachment("say \"hi\" \\o/.txt"), R"(attachment; filename="say \"hi\" \\o/.txt")");
  EXPECT_EQ(attachment("tab\there"), "attachment; filename=\"tab\there\"");
  // Non-ASCII text switches to the extended form, where each UTF-8 byte is escaped by itself: the
  // first character becomes %E4%B8%AD and the blank %20.
  EXPECT_EQ(attachment("中文 1.mp4"), "attachment; filename*=utf-8''%E4%B8%AD%E6%96%87%201.mp4");
  // The apostrophe and the percent sign have a meaning of their own in this form, so they must be
  // escaped in the name too.
  EXPECT_EQ(attachment("é*'%(x).txt"), "attachment; filename*=utf-8''%C3%A9%2A%27%25%28x%29.txt");
}

TEST(Dates, AllThreeFormsAndNothingElse) {
  using agent::content::parse_http_date;
  EXPECT_EQ(agent::content::http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // The two-digit year 94 has to be read as 1994 to reach the same second.
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_FALSE(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT x"));
  EXPECT_FALSE(parse_http_date("yesterday"));
}

TEST(Key, MatchComparesWholeTexts) {
  EXPECT_TRUE(config::Match("Bearer abc", "Bearer abc"));
  EXPECT_FALSE(config::Match("Bearer abc", "Bearer abd"));
  // The texts agree over the first 10 bytes, so only the differing length can refuse this one.
  EXPECT_FALSE(config::Match("Bearer abc", "Bearer abc "));
  EXPECT_FALSE(config::Match("", "x"));
  EXPECT_TRUE(config::Match("", ""));
}

TEST(Query, FirstValueDecoded) {
  using agent::http::query_value;
  // The first of two values wins; %2F turns into a slash and the plus sign into a blank.
  EXPECT_EQ(query_value("/api/file?path=a%2Fb+c&path=x", "path"), "a/b c");
  // A name without an equals sign is present with an empty value, unlike a name that does not
  // occur.
  EXPECT_EQ(query_value("/api/file?save&path=", "save"), "");
  EXPECT_EQ(query_value("/api/file?path=", "path"), "");
  EXPECT_FALSE(query_value("/api/file", "path"));
  // A broken escape makes the value absent instead of passing the raw text on.
  EXPECT_FALSE(query_value("/api/file?path=%zz", "path"));
  EXPECT_FALSE(query_value("/api/file?a=1;path=2", "path"));
  EXPECT_EQ(agent::http::target_path("/api/%73tate?x=1"), "/api/state");
}

}  // namespace
