// The progress record, the request channel and the check's decision table.
#include "updates/updates.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using network::Stage;
using updates::Decision;

// Without a feed the optional stays empty, which makes queue do nothing. Each call creates a new
// progress record, so two results of make share at most the channel.
updates::Requests make(updates::Sender sender, bool with_feed = true) {
  std::optional<torvane_update_source::Feed> feed;
  if (with_feed) feed = torvane_update_source::Feed{"https://u.example", "k", 1, true};
  return {sender, "/x/update-source.json", feed, {}, std::make_shared<updates::SharedProgress>()};
}

TEST(Progress, BusyStagesRefuseToBeginAndTheRestRestart) {
  // A refused begin leaves the record as it was, so a running check or download keeps its version
  // and counts.
  for (Stage stage : {Stage::checking, Stage::download, Stage::verifying}) {
    network::Progress p{stage, "1.3.0", 10, 20, ""};
    EXPECT_FALSE(p.begin());
    EXPECT_EQ(p.stage, stage);
    EXPECT_EQ(p.received, 10u);
  }
  // The seven stages that are not busy. Beginning from one of them also wipes the old version,
  // counts and message, and total turns into null instead of keeping 20.
  for (Stage stage : {Stage::none, Stage::current, Stage::ready, Stage::deferred, Stage::failed, Stage::disabled,
                      Stage::unconfigured}) {
    network::Progress p{stage, "1.3.0", 10, 20, "m"};
    EXPECT_TRUE(p.begin());
    EXPECT_EQ(network::to_json(p), R"({"stage":"checking","version":"","received":0,"total":null,"message":""})");
  }
  // The largest 64-bit count must come out digit for digit, not rounded through a floating-point
  // number. It is also not clamped to the total of 5, and the quote in the version is escaped.
  EXPECT_EQ(network::to_json({Stage::download, "1.3.0\"", 18446744073709551615u, 5, "正在"}),
            R"({"stage":"download","version":"1.3.0\"","received":18446744073709551615,"total":5,"message":"正在"})");
}

// The page tells the stages apart by these texts alone.
TEST(Progress, EachStageIsSpelledAsThePageReadsIt) {
  const std::pair<Stage, std::string_view> cases[] = {
      {Stage::none, ""},
      {Stage::checking, "checking"},
      {Stage::download, "download"},
      {Stage::verifying, "verifying"},
      {Stage::ready, "ready"},
      {Stage::deferred, "deferred"},
      {Stage::current, "current"},
      {Stage::failed, "failed"},
      {Stage::disabled, "disabled"},
      {Stage::unconfigured, "unconfigured"},
  };
  for (const auto& [stage, text] : cases) EXPECT_EQ(network::spelling(stage), text);
}

TEST(Requests, QueueHoldsOneRequestAndDropsDuringACheck) {
  auto [sender, receiver] = updates::channel();
  auto requests = make(sender);
  requests.queue(true);
  EXPECT_EQ(requests.snapshot().stage, Stage::checking);
  requests.queue(false);  // busy: dropped without a trace
  EXPECT_EQ(requests.snapshot().stage, Stage::checking);
  EXPECT_EQ(receiver.receive(), true);

  // The stage went on while the request still waits in the channel: the
  // send fails and says so.
  requests.finish(Stage::current, "已是最新版本");
  auto copy = requests;
  // The receive above emptied the channel, so this request takes its only place. The finish that
  // follows ends the stage but leaves the request in the channel, so the next queue gets past the
  // busy check and fails at the send.
  copy.queue(false);
  copy.finish(Stage::failed, "x");
  requests.queue(false);
  EXPECT_EQ(requests.snapshot().stage, Stage::failed);
  EXPECT_EQ(requests.snapshot().message, "更新服务不可用，请重启客户端");
  // This is the request sent through copy; the refused one never entered the channel.
  EXPECT_EQ(receiver.receive(), false);

  // Without a feed nothing changes.
  auto none = make(sender, false);
  none.queue(true);
  EXPECT_EQ(none.snapshot().stage, Stage::none);
}

TEST(Requests, AGoneReceiverFailsTheSendAndGoneSendersEndTheReceiver) {
  {
    auto [sender, receiver] = updates::channel();
    auto requests = make(sender);
    {
      // A structured binding lives until its scope ends, so the receiver is moved into a block of
      // its own to be destroyed before the send.
      auto dropped = std::move(receiver);
    }
    requests.queue(false);
    // The failed send must not leave the stage at checking, as a busy stage would refuse every
    // later request.
    EXPECT_EQ(requests.snapshot().stage, Stage::failed);
  }
  // The optional lets the test destroy the sender at a chosen moment. The receiver is moved out
  // first, so that reset does not take it along.
  std::optional<std::pair<updates::Sender, updates::Receiver>> ends(updates::channel());
  auto receiver = std::move(ends->second);
  // The reset may run before or during the receive; both orders must end in nullopt rather than a
  // wait without end.
  std::thread t([&] { ends.reset(); });
  EXPECT_EQ(receiver.receive(), std::nullopt);
  t.join();
}

TEST(Check, DecisionTable) {
  using Slot = pending::Pending<updates::Offer>;
  // Builds the state directly instead of through offer and retire, because a retired slot takes no
  // offers and the first two rows need one that still holds 1.3.0.
  auto slot = [](std::optional<std::string> current, std::optional<std::string> declined, bool retired) {
    Slot s;
    if (current) s.current.emplace(*current, updates::Offer{});
    s.declined = declined;
    s.retired = retired;
    return s;
  };
  struct Case {
    Slot slot;
    bool manual;
    Decision expected;
  };
  // Every row asks about 1.3.0. If that version already waits, the answer is ready, even when it
  // was declined or the slot is retired. Otherwise a retired slot defers, manual or not. A
  // declined version is deferred for an automatic check but downloaded for a manual one, and
  // declining 1.2.9 does not hold back 1.3.0.
  const Case cases[] = {
      {slot("1.3.0", {}, true), false, Decision::ready},
      {slot("1.3.0", {}, true), true, Decision::ready},
      {slot({}, {}, true), true, Decision::deferred},
      {slot("1.2.9", {}, true), true, Decision::deferred},
      {slot("1.3.0", "1.3.0", false), false, Decision::ready},
      {slot({}, "1.3.0", false), true, Decision::download},
      {slot({}, "1.3.0", false), false, Decision::deferred},
      {slot("1.2.9", "1.2.9", false), false, Decision::download},
      {slot({}, {}, false), false, Decision::download},
  };
  for (const auto& c : cases) EXPECT_EQ(updates::decide(c.slot, "1.3.0", c.manual), c.expected);
}

TEST(Pending, OfferDecideRetire) {
  pending::Pending<int> slot;
  slot.offer("1.3.0", 1);
  slot.offer("1.3.1", 2);  // replaces
  EXPECT_EQ(slot.decide("1.3.0", true), std::unexpected(pending::Pending<int>::version_changed));
  EXPECT_EQ(slot.current->second, 2);
  // Two layers: the decision succeeded, and the empty optional inside says there is nothing to
  // install.
  EXPECT_EQ(slot.decide("1.3.1", false).value(), std::optional<int>());
  EXPECT_EQ(slot.declined, "1.3.1");
  EXPECT_FALSE(slot.current);
  slot.offer("1.3.1", 3);
  // A declined version can be offered and accepted later. Accepting hands out the value and leaves
  // the declined mark in place.
  EXPECT_EQ(slot.decide("1.3.1", true).value(), std::optional<int>(3));
  EXPECT_EQ(slot.declined, "1.3.1");
  slot.offer("1.4.0", 4);
  slot.retire();
  EXPECT_FALSE(slot.current);
  // Retiring lasts: it empties the slot and also makes later offers vanish, while the declined
  // version is kept.
  slot.offer("1.5.0", 5);
  EXPECT_FALSE(slot.current);
  EXPECT_EQ(slot.declined, "1.3.1");
}

}  // namespace
