/*
 * Pins the exact bytes of two ways to write a JSON string: append_json_string, which replaces
 * bytes that are not UTF-8, and json_string, which returns an error for them.
 */
#include "torvane/json_text.hpp"

#include <gtest/gtest.h>

namespace {

using torvane::JsonEscape;

std::string quoted(std::string_view text, JsonEscape escape) {
  std::string out;
  torvane::append_json_string(out, text, escape);
  return out;
}

TEST(JsonText, EscapesExactlyInBothStyles) {
  struct Case {
    std::string_view text;
    std::string_view plain;
    std::string_view html_safe;
  };
  // The html_safe column differs only for <, >, & and U+2028 and U+2029; their neighbour U+2027
  // stays as it is. 0x7f stays raw in both, as JSON requires escapes only below 0x20.
  const Case cases[] = {
      {"plain 中文", "\"plain 中文\"", "\"plain 中文\""},
      {"\"\\/", R"("\"\\/")", R"("\"\\/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
      {std::string_view("\x01\x1f\x00\x7f", 4), "\"\\u0001\\u001f\\u0000\x7f\"", "\"\\u0001\\u001f\\u0000\x7f\""},
      {"<a>&", "\"<a>&\"", R"("\u003ca\u003e\u0026")"},
      {"\u2028\u2029\u2027", "\"\u2028\u2029\u2027\"", "\"\\u2028\\u2029\u2027\""},
      // Each byte that begins no sequence becomes one U+FFFD.
      {"a\xff"
       "b\xe4\xb8",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\"",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(quoted(c.text, JsonEscape::plain), c.plain);
    EXPECT_EQ(quoted(c.text, JsonEscape::html_safe), c.html_safe);
  }
}

TEST(JsonText, StrictFormRefusesWhatIsNotUtf8) {
  EXPECT_EQ(torvane::json_string("a\"<\n中"), "\"a\\\"<\\n中\"");
  EXPECT_EQ(torvane::json_string(""), "\"\"");
  // In order: a byte UTF-8 never uses, a sequence cut off by the end, an encoded surrogate
  // (U+D800), and an overlong form of the slash.
  for (std::string_view bad : {"\xff", "ok\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
    auto result = torvane::json_string(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_NE(result.error().find("UTF-8"), std::string::npos);
  }
}

}  // namespace
