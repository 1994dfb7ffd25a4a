/*
 * Pins down how a rule list is read from JSON text and written back. Reading yields either the
 * whole list or an error text, while writing yields one compact form. Since the output is compared
 * as an exact string, its key order and spacing are part of the contract.
 */
#include <gtest/gtest.h>

#include "shortcut_rules/shortcut_rules.hpp"

using namespace shortcut_rules;

namespace {

TEST(RuleJson, ReadsObjectsInAnyKeyOrderAndTriples) {
  auto rules = read_rules(R"([{"enabled":true,"to":"Win+Shift+S","from":"Ctrl+Alt+A"},)"
                          R"( ["Ctrl+B","Alt+\u00e9",false],)"
                          R"({"from":"x","note":{"a":[1,{"b":null}],"a":2},"to":"y","enabled":false,"note":3}])");
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_EQ(*rules,
            (std::vector<Rule>{{"Ctrl+Alt+A", "Win+Shift+S", true}, {"Ctrl+B", "Alt+é", false}, {"x", "y", false}}));
  // Extra keys are dropped when the list is written again.
  EXPECT_EQ(write_rules(*rules), R"([{"from":"Ctrl+Alt+A","to":"Win+Shift+S","enabled":true},)"
                                 R"({"from":"Ctrl+B","to":"Alt+é","enabled":false},)"
                                 R"({"from":"x","to":"y","enabled":false}])");
  EXPECT_TRUE(read_rules("[]")->empty());
  EXPECT_TRUE(read_rules(" [ ] ")->empty());
}

TEST(RuleJson, RefusesEverythingElse) {
  const char* refused[] = {
      R"([{"from":"Ctrl+A","to":"Win+S"}])",                                 // missing enabled
      R"([{"from":"Ctrl+A","to":"Win+S","enabled":true,"enabled":false}])",  // twice
      R"([{"from":"Ctrl+A","from":"Ctrl+B","to":"Win+S","enabled":true}])",
      R"([{"from":"Ctrl+A","to":"Win+S","enabled":1}])",  // wrong types
      R"([{"from":"Ctrl+A","to":null,"enabled":true}])",
      R"([{"from":["Ctrl+A"],"to":"Win+S","enabled":true}])",
      R"([{"from":{},"to":"Win+S","enabled":true}])",
      R"([["Ctrl+A","Win+S"]])",  // triples only
      R"([["Ctrl+A","Win+S",true,true]])",
      R"([["Ctrl+A",true,"Win+S"]])",
      R"([["Ctrl+A","Win+S",[]]])",
      R"({"from":"Ctrl+A","to":"Win+S","enabled":true})",  // not a list
      R"("Ctrl+A")",
      R"([1])",
      R"([null])",
      R"([[]])",
      R"([{"from":"Ctrl+A","to":"Win+S","enabled":true}] [])",    // trailing text
      R"([{"from":"Ctrl+A","to":"Win+S","enabled":true})",        // cut short
      "[{\"from\":\"\xff\",\"to\":\"Win+S\",\"enabled\":true}]",  // not UTF-8
      "",
  };
  for (const char* text : refused) {
    auto rules = read_rules(text);
    EXPECT_FALSE(rules) << text;
    // EXPECT_FALSE lets the loop go on after a failure, and error() may only be called when there
    // is no value.
    if (!rules) {
      EXPECT_FALSE(rules.error().empty()) << text;
    }
  }
}

TEST(RuleJson, WritesTheBuiltInListAndEscapes) {
  EXPECT_EQ(write_rules(defaults()), R"([{"from":"Ctrl+Alt+A","to":"Win+Shift+S","enabled":false}])");
  EXPECT_EQ(write_rules({}), "[]");
  std::vector<Rule> odd{{"a\"b\\c\n\x01", "→", true}};
  EXPECT_EQ(write_rules(odd), R"([{"from":"a\"b\\c\n\u0001","to":"→","enabled":true}])");
  EXPECT_EQ(*read_rules(write_rules(odd)), odd);
}

}  // namespace
