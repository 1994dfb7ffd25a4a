// The application states that commands and background work depend on.
#include "app_config/config.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>

namespace {

struct Counter {
  int value = 0;
};
namespace settings {
struct Unheld {};
}  // namespace settings

TEST(AppState, RequireGivesTheManagedStateOrEndsTheProgramNamingIt) {
  shell::App app(app_config::build_context({}), {"TorvaneFenwold"});
  ASSERT_TRUE(app.manage(std::make_shared<Counter>(Counter{7})));
  EXPECT_EQ(app.require<Counter>()->value, 7);
  EXPECT_EQ(app.require<Counter>(), app.state<Counter>());  // the one value, not a copy

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(app.require<settings::Unheld>(), testing::ExitedWithCode(101),
              "state not managed: \\(anonymous namespace\\)::settings::Unheld");
}

}  // namespace
