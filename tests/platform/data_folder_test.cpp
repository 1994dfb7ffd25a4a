/*
 * Checks how the data folder is chosen from XDG_DATA_HOME and HOME, with each case run under
 * temporary values of both variables.
 */
#include "platform/data_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets a variable, or unsets it for a null value, and puts the earlier state back at scope end, so
// no case leaks into the next. The name pointer is kept, so it must outlive the object.
class Environment {
 public:
  Environment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~Environment() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataFolder, FromXdgDataHomeElseHome) {
  const struct {
    const char *xdg, *home, *expected;
  } cases[] = {
      {"/x/data", "/home/u", "/x/data/org.torvane.fenwold"},
      {nullptr, "/home/u", "/home/u/.local/share/org.torvane.fenwold"},
      {"", "/home/u", "/home/u/.local/share/org.torvane.fenwold"},
      {"relative/data", "/home/u", "/home/u/.local/share/org.torvane.fenwold"},
      {"/x/data", nullptr, "/x/data/org.torvane.fenwold"},
  };
  for (const auto& c : cases) {
    Environment xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
    // An unset, empty or relative XDG_DATA_HOME must fall through to HOME; an absolute one must
    // work even without HOME.
    auto folder = platform::data_folder();
    ASSERT_TRUE(folder) << (c.xdg ? c.xdg : "(unset)");
    EXPECT_EQ(folder->string(), c.expected);
  }
}

TEST(DataFolder, NeitherVariableIsTheFatalText) {
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative"}) {
    Environment xdg("XDG_DATA_HOME", nullptr), h("HOME", home);
    auto folder = platform::data_folder();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "missing Windows local data directory");
  }
}

}  // namespace
