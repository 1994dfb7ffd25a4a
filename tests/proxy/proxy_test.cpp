#include "proxy/proxy.hpp"

#include "network/stream.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(ProxyJson, WrittenFormIsCompactWithRecoveryOnlyWhenTrue) {
  EXPECT_EQ(proxy::to_json({.enabled = true, .address = "http://127.0.0.1:7890", .recovery = false}),
            R"({"enabled":true,"address":"http://127.0.0.1:7890"})");
  EXPECT_EQ(proxy::to_json({.enabled = false, .address = "h:1", .recovery = true}),
            R"({"enabled":false,"address":"h:1","recovery":true})");
  EXPECT_EQ(proxy::to_json({.enabled = false, .address = "a\"\\\n\x01/ü", .recovery = false}),
            "{\"enabled\":false,\"address\":\"a\\\"\\\\\\n\\u0001/ü\"}");
}

TEST(ProxyJson, WrittenFormReadsBack) {
  // Adds U+2028 to the awkward characters: whichever way the writer puts it, the reader must
  // return the same string.
  proxy::Proxy p{.enabled = true, .address = "a\"\\\n\x01/ü\u2028", .recovery = false};
  EXPECT_EQ(proxy::from_json(proxy::to_json(p)), p);
  // recovery never reads back
  auto r = proxy::from_json(proxy::to_json({.enabled = false, .address = "x", .recovery = true}));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->recovery);
}

TEST(ProxyJson, AcceptedReadForms) {
  // Key order and outer whitespace don't matter, and unknown keys are skipped with whatever they
  // hold. A recovery key may even repeat or have the wrong type. The array form is positional:
  // enabled first, then address.
  const struct {
    const char* text;
    bool enabled;
    const char* address;
  } cases[] = {
      {R"({"enabled":true,"address":"h:1"})", true, "h:1"},
      {R"( {"address":"h:1", "enabled":false} )", false, "h:1"},
      {R"({"enabled":true,"address":"h:1","recovery":true})", true, "h:1"},
      {R"({"recovery":"x","recovery":1,"other":{"enabled":1,"address":2,"a":[1,{}]},"enabled":true,"address":""})",
       true, ""},
      {R"([false,"h:1"])", false, "h:1"},
      {"\n[true , \"\\u0068:1\"]\t", true, "h:1"},
  };
  for (const auto& c : cases) {
    auto p = proxy::from_json(c.text);
    ASSERT_TRUE(p) << c.text << ": " << p.error();
    EXPECT_EQ(p->enabled, c.enabled) << c.text;
    EXPECT_EQ(p->address, c.address) << c.text;
    EXPECT_FALSE(p->recovery) << c.text;
  }
}

TEST(ProxyJson, RefusedReadForms) {
  // Both fields are required, exactly once and with the right type, and nothing but whitespace may
  // follow the value. Invalid UTF-8, a raw control byte and a lone surrogate are refused inside
  // strings. The array form takes exactly two elements, so a trailing null is too many.
  const char* cases[] = {
      "",
      "null",
      "true",
      R"("h:1")",
      "{}",
      R"({"enabled":true})",
      R"({"address":"h:1"})",
      R"({"enabled":true,"enabled":true,"address":"h:1"})",
      R"({"enabled":true,"address":"h:1","address":"h:2"})",
      R"({"enabled":"true","address":"h:1"})",
      R"({"enabled":1,"address":"h:1"})",
      R"({"enabled":true,"address":null})",
      R"({"enabled":true,"address":["h:1"]})",
      R"({"enabled":true,"address":"h:1"} x)",
      R"({"enabled":true,"address":"h:1"}{})",
      R"({"enabled":true,"address":"h:1",})",
      R"({'enabled':true,"address":"h:1"})",
      R"({"enabled":true,"address":"h:1","x":tru})",
      "{\"enabled\":true,\"address\":\"a\xff\"}",
      "{\"enabled\":true,\"address\":\"a\x01\"}",
      R"({"enabled":true,"address":"\ud800"})",
      "[]",
      "[true]",
      R"([true,"h:1",null])",
      R"(["h:1",true])",
      R"([1,"h:1"])",
      R"([true,{}])",
  };
  for (const char* text : cases) EXPECT_FALSE(proxy::from_json(text)) << text;
}

TEST(ProxyJson, DeepNestingInSkippedKeysIsNoProblem) {
  // A reader that recursed once per bracket could exhaust the stack at 100000 levels, even though
  // the value under x is only skipped.
  std::string deep =
      R"({"enabled":true,"address":"h:1","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_TRUE(proxy::from_json(deep));
}

// A fresh folder for one test or one table row, removed with its contents at scope end.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string and not the
    // temporary path itself.
    std::string pattern = (fs::temp_directory_path() / "proxy-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// One row per file content: the proxy in effect and how the main window
// gets it.
TEST(ProxyLoad, OutcomesOfTheStartUpReading) {
  const struct {
    const char* file;  // nullptr: no file
    bool shift;
    proxy::Proxy expected;
    const char* window_url;
    const char* window_arguments;
  } cases[] = {
      {R"({"enabled":true,"address":" http://127.0.0.1:7890/ "})",
       false,
       {true, "http://127.0.0.1:7890", false},
       "http://127.0.0.1:7890/",
       nullptr},
      {R"({"enabled":true,"address":"Proxy.Example:+0080"})",
       false,
       {true, "http://Proxy.Example:80", false},
       nullptr,
       "--proxy-server=http://Proxy.Example:80"},
      {R"([true,"[::1]:80"])", false, {true, "http://[::1]:80", false}, nullptr, "--proxy-server=http://[::1]:80"},
      {R"({"enabled":true,"address":"[::1]:3128"})",
       false,
       {true, "http://[::1]:3128", false},
       "http://[::1]:3128/",
       nullptr},
      {R"({"enabled":false,"address":" not normalized "})",
       false,
       {false, " not normalized ", false},
       nullptr,
       nullptr},
      {R"({"enabled":false,"address":" not normalized "})", true, {false, " not normalized ", false}, nullptr, nullptr},
      {R"({"enabled":true,"address":" raw:1 "})", true, {false, " raw:1 ", true}, nullptr, nullptr},
      {R"({"enabled":true,"address":"nonsense"})", true, {false, "nonsense", true}, nullptr, nullptr},
      {R"({"enabled":true,"address":"127.0.0.1"})", false, {false, "", false}, nullptr, nullptr},
      {R"({"enabled":true,"address":"1.2.3.999:8080"})", false, {false, "", false}, nullptr, nullptr},
      {R"({"enabled":true,"address":"h:1","recovery":true})",
       false,
       {true, "http://h:1", false},
       "http://h:1/",
       nullptr},
      {R"({"enabled":true,"address":"h:1"}x)", false, {false, "", false}, nullptr, nullptr},
      {"", false, {false, "", false}, nullptr, nullptr},
      {nullptr, true, {false, "", false}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so the rows without a file can't find one left by an earlier row.
    TempDir dir;
    fs::path file = dir.path / "proxy.json";
    if (c.file) std::ofstream(file) << c.file;
    bool asked = false;
    // The callback stands in for the keyboard and records whether it was called at all, which is
    // checked at the end of the row.
    auto start = proxy::load_file(file, [&] {
      asked = true;
      return c.shift;
    });
    const char* label = c.file ? c.file : "(no file)";
    EXPECT_EQ(start.network.path, file);
    EXPECT_EQ(proxy::read_proxy(start.network), c.expected) << label;
    if (c.window_url) {
      ASSERT_TRUE(start.main_window.proxy_url) << label;
      EXPECT_EQ(start.main_window.proxy_url->href(), c.window_url) << label;
    } else {
      EXPECT_FALSE(start.main_window.proxy_url) << label;
    }
    // Absence is compared as the text "(none)", because a null pointer can't be compared with a
    // std::string.
    EXPECT_EQ(start.main_window.browser_arguments.value_or("(none)"),
              c.window_arguments ? c.window_arguments : "(none)")
        << label;
    // Shift matters only when the file switches a proxy on.
    bool on = c.file && proxy::from_json(c.file) && proxy::from_json(c.file)->enabled;
    EXPECT_EQ(asked, on) << label;
  }
}

TEST(ProxyLoad, ReadProxyAnswersTheStateInJson) {
  TempDir dir;
  std::ofstream(dir.path / "proxy.json") << R"({"enabled":true,"address":"127.0.0.1:7890"})";
  // Shift is answered as held, so the enabled proxy from the file is expected back as disabled,
  // with recovery in the JSON.
  auto skipped = proxy::load_file(dir.path / "proxy.json", [] { return true; });
  EXPECT_EQ(proxy::to_json(proxy::read_proxy(skipped.network)),
            R"({"enabled":false,"address":"127.0.0.1:7890","recovery":true})");
  auto missing = proxy::load_file(dir.path / "other.json", [] { return false; });
  // A missing file is no recovery: the key is left out and the address is empty.
  EXPECT_EQ(proxy::to_json(proxy::read_proxy(missing.network)), R"({"enabled":false,"address":""})");
}

// The probe's connection to a proxy whose name the resolver sits on (the
// slow resolver is preloaded): the lookup is left at the probe's deadline.
TEST(ProxyProbe, ALookupThatDoesNotAnswerEndsAtTheDeadline) {
  using namespace std::chrono_literals;
  auto probed = network::proxy_connection("http://proxy.slow.test:8080", std::chrono::steady_clock::now() + 300ms);
  ASSERT_FALSE(probed);
  // The code must be the time-out, so a lookup that fails early for another reason doesn't pass.
  EXPECT_EQ(probed.error().code, std::errc::timed_out) << probed.error().message();
}

}  // namespace
