/*
 * Checks how parse_strict_json treats a key written twice in one object, and that the parser's own
 * errors come through. Which repeats are refused is set by a RepeatedKeys value: left at its
 * defaults it covers nested objects too, otherwise only the given names at the given depth. The
 * result holds either the document or an error text.
 */
#include "torvane/strict_json.hpp"

#include <gtest/gtest.h>

namespace {

using torvane::parse_strict_json;
using torvane::RepeatedKeys;

TEST(StrictJson, RefusesTheRepeatedKeysItIsToldOf) {
  // Depth counts arrays as well as objects: the objects in [{"a":1},{"b":1,"b":2}] are at depth 2,
  // so rules_ab refuses the second b, while {"a":1,"a":2} is at depth 1 and passes.
  const RepeatedKeys every{}, top_ab{.depth = 1, .names = {"a", "b"}}, rules_ab{.depth = 2, .names = {"a", "b"}};
  const struct {
    std::string_view text;
    RepeatedKeys refused;
    std::string_view error;  // empty: read
  } cases[] = {
      {R"({"a":1,"b":2})", every, ""},
      {R"({"a":1,"a":1})", every, "duplicate field `a`"},
      {R"([{"x":{"y":[{"k":1,"k":2}]}}])", every, "duplicate field `k`"},
      {R"({"a":{},"b":{"a":1}})", every, ""},  // the same key in two objects
      {R"({"a":1,"c":[{"c":1}]})", every, ""},
      {R"({"a":1,"b":2,"b":3})", top_ab, "duplicate field `b`"},
      {R"({"a":1,"z":2,"z":3})", top_ab, ""},        // not one of the names
      {R"({"a":1,"n":{"a":1,"a":2}})", top_ab, ""},  // not at the depth
      {R"([{"a":1,"a":2}])", top_ab, ""},
      {R"([{"a":1},{"b":1,"b":2}])", rules_ab, "duplicate field `b`"},
      {R"([{"a":1},{"b":1,"z":2,"z":2}])", rules_ab, ""},
      {R"({"a":1,"a":2})", rules_ab, ""},
  };
  for (const auto& c : cases) {
    auto document = parse_strict_json(c.text, c.refused);
    if (c.error.empty()) {
      EXPECT_TRUE(document) << c.text << ": " << document.error();
    } else {
      ASSERT_FALSE(document) << c.text;
      EXPECT_EQ(document.error(), c.error) << c.text;
    }
  }
}

TEST(StrictJson, PassesTheParsersOwnFaultsAndKeepsTheWrittenOrder) {
  for (std::string_view text : {"", "{", R"({"a":1,})", R"({"a":1} x)", "[1]]", "\"\xff\""}) {
    auto document = parse_strict_json(text);
    ASSERT_FALSE(document) << text;
    // Only the start is compared, so the parser's error number, position and wording are left
    // open.
    EXPECT_TRUE(document.error().starts_with("[json.exception.parse_error.")) << document.error();
  }
  // nlohmann::json would sort these keys to a, m, z; ordered_json keeps z first, so the dump
  // equals the input.
  auto ordered = parse_strict_json<nlohmann::ordered_json>(R"({"z":1,"a":2,"m":3})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->dump(), R"({"z":1,"a":2,"m":3})");
}

}  // namespace
