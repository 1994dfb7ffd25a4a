// The manifest test of a new update source, called as the save command calls
// it.
#include "updates/preflight.hpp"
#include "keys.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace us = torvane_update_source;

// 10 MB passes the server rule, but no client takes it: the user reads that
// the source cannot be reached.
TEST(Preflight, AnAddressNoClientTakesCannotBeReached) {
  const update_source_test::TestKey key;
  const std::string server = "https://" + std::string(10 * 1024 * 1024, 'a') + ".test";
  auto source =
      us::Source::parse(nlohmann::json{{"mode", "custom"}, {"server", server}, {"pubkey", key.pubkey()}}.dump());
  ASSERT_TRUE(source) << source.error();
  auto feed = source->resolve(us::fenwold());
  ASSERT_TRUE(feed && *feed);
  EXPECT_EQ(updates::preflight(**feed, proxy::Proxy{}),
            std::unexpected<std::string>("连接更新源失败，请检查地址、证书和网络"));
}

}  // namespace
