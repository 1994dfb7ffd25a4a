// The answer to the card: token, slot and stage, without a window; and the
// card's script as the window "main" gets it.
#include "updates/notice.hpp"
#include "updates/requests.hpp"

#include <gtest/gtest.h>

namespace {

using updates::Offer;

// Each test gets its own slot with 1.3.0 waiting, the collaborators that updates::answer needs,
// and a count of the installs it asked for.
struct Slot {
  std::shared_ptr<updates::Notice> notice = updates::make_notice();
  // Must stay above requests: members are initialized in declaration order, and requests is built
  // from channel.first.
  std::pair<updates::Sender, updates::Receiver> channel = updates::channel();
  updates::Requests requests{channel.first,
                             "/x/update-source.json",
                             torvane_update_source::Feed{"https://u.example", "k", 1, true},
                             {},
                             std::make_shared<updates::SharedProgress>()};
  int installs = 0;

  // The payload "bytes" is what the fake installer checks for, so the two strings have to change
  // together.
  Slot() { notice->pending.offer("1.3.0", Offer{updater::Release{"1.3.0", {}, "sig", {}}, updater::Package("bytes")}); }
  std::optional<std::string> waiting() { return updates::pending_update(*notice); }
  // The lambda keeps a pointer to this Slot, so it must not outlive it. Passing {} builds an
  // expected that holds a value, which means an install that succeeds.
  updates::Install installer(std::expected<void, std::string> result) {
    return [this, result](const Offer& offer) {
      // Counted before the result is returned, so a failed attempt counts too.
      ++installs;
      EXPECT_EQ(offer.second.bytes(), "bytes");
      return result;
    };
  }
};

TEST(Notice, TokensAreFreshLowerHex) {
  auto a = updates::make_notice(), b = updates::make_notice();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->token.size(), 64u);
  EXPECT_EQ(a->token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a->token, b->token);
}

TEST(Notice, TheScriptCarriesTheTokenAndTheOfficialOriginOnly) {
  auto source = updates::notice_source("ab12", "https://releases.example");
  EXPECT_EQ(source.find("__NOTICE_SECRET__"), std::string::npos);
  EXPECT_EQ(source.find("__OFFICIAL_ORIGIN__"), std::string::npos);
  EXPECT_NE(source.find("const token = 'ab12';"), std::string::npos);
  // The origin goes in as a double-quoted literal with its quotes escaped: x"y becomes "x\"y".
  EXPECT_NE(source.find(R"(['torvane-app://localhost', "https://releases.example"])"), std::string::npos);
  // A quote in the origin cannot end the list early.
  EXPECT_NE(updates::notice_source("t", "x\"y").find(R"("x\"y")"), std::string::npos);
}

TEST(Notice, AWrongTokenChangesNothing) {
  Slot s;
  // Right length and the first 63 digits right. The last digit becomes b if it was a, and a
  // otherwise, so it differs whatever token was drawn.
  const std::string near = s.notice->token.substr(0, 63) + (s.notice->token[63] == 'a' ? "b" : "a");
  // Empty, last digit wrong, one digit too many, first digit missing: a comparison of only a
  // prefix or only a suffix would let one of the last two through.
  for (const std::string& token : {std::string(), near, s.notice->token + "0", s.notice->token.substr(1)}) {
    for (bool accept : {true, false}) {
      auto r = updates::answer(*s.notice, s.requests, "1.3.0", accept, token, s.installer({}));
      EXPECT_EQ(r, std::unexpected(std::string("无效的更新确认"))) << token;
    }
  }
  // After eight refused calls, four tokens with both answers, the offer, the declined version and
  // the stage are as they were at the start.
  EXPECT_EQ(s.waiting(), "1.3.0");
  EXPECT_FALSE(s.notice->pending.declined);
  EXPECT_EQ(s.installs, 0);
  EXPECT_EQ(s.requests.snapshot().stage, network::Stage::none);
}

TEST(Notice, AnAnswerForAnotherVersionIsRefused) {
  Slot s;
  // The token is right here, so only the version can cause the refusal. The trailing space shows
  // that the match is exact, without trimming.
  for (const char* version : {"1.2.9", "1.3.0 ", ""}) {
    auto r = updates::answer(*s.notice, s.requests, version, true, s.notice->token, s.installer({}));
    EXPECT_EQ(r, std::unexpected(std::string("更新版本已变化"))) << version;
  }
  EXPECT_EQ(s.waiting(), "1.3.0");
  // Replaced while the card still showed the older one.
  s.notice->pending.offer("1.3.1", Offer{updater::Release{"1.3.1", {}, "sig", {}}, updater::Package("bytes")});
  // Deferring is held to the same version check as accepting. Otherwise a "no" meant for 1.3.0
  // would discard 1.3.1, which the user has not seen.
  EXPECT_EQ(updates::answer(*s.notice, s.requests, "1.3.0", false, s.notice->token, s.installer({})),
            std::unexpected(std::string("更新版本已变化")));
  EXPECT_EQ(s.waiting(), "1.3.1");
  EXPECT_EQ(s.installs, 0);
}

TEST(Notice, DeferringEmptiesTheSlotAndRemembersTheVersion) {
  Slot s;
  EXPECT_TRUE(updates::answer(*s.notice, s.requests, "1.3.0", false, s.notice->token, s.installer({})));
  EXPECT_EQ(s.waiting(), std::nullopt);
  EXPECT_EQ(s.notice->pending.declined, "1.3.0");
  EXPECT_EQ(s.requests.snapshot().stage, network::Stage::deferred);
  EXPECT_EQ(s.requests.snapshot().message, "已暂缓更新，可手动重新检查");
  EXPECT_EQ(s.installs, 0);
  // A second answer finds the slot empty.
  EXPECT_EQ(updates::answer(*s.notice, s.requests, "1.3.0", true, s.notice->token, s.installer({})),
            std::unexpected(std::string("更新版本已变化")));
}

TEST(Notice, AFailedInstallPutsTheOfferBack) {
  Slot s;
  auto r = updates::answer(*s.notice, s.requests, "1.3.0", true, s.notice->token,
                           s.installer(std::unexpected("cannot start the installer")));
  // The installer's own error text does not reach the caller, who gets this fixed one.
  EXPECT_EQ(r, std::unexpected(std::string("安装失败")));
  EXPECT_EQ(s.waiting(), "1.3.0");
  EXPECT_EQ(s.requests.snapshot().stage, network::Stage::failed);
  EXPECT_EQ(s.requests.snapshot().message, "安装失败，请重试");
  // The card can try again.
  EXPECT_TRUE(updates::answer(*s.notice, s.requests, "1.3.0", true, s.notice->token, s.installer({})));
  // One failed and one successful attempt. The second also passed the payload check in the
  // installer, so the offer came back with its package intact.
  EXPECT_EQ(s.installs, 2);
  EXPECT_EQ(s.waiting(), std::nullopt);
}

}  // namespace
