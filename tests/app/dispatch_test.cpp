/*
 * Tests command dispatch end to end: a call with a name, JSON argument text and a reply goes
 * through a table, and the JSON envelope that comes back is checked. The fixture builds a fresh
 * app, counter and table for each test, and its helpers turn the reply callback into a future.
 * Envelopes carry "ok" for a result, "error" for an error the body returned, and "failure" with a
 * kind and message when the body could not be run, answered or converted. Bodies record their
 * effects in fixture members, which tests read after the answer arrives or under the mutex.
 */
#include "app/dispatch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace {

using nlohmann::json;

struct Counter {
  int value = 0;
};
// The fixture never hands an instance to the app, so a command asking for this state fails before
// its body runs.
struct Unheld {};

namespace points {
struct Point {
  int x = 0, y = 0;
};
// Returns JSON text, which the "mirror" test expects inside the envelope as an object, not as a
// quoted string.
std::string to_json(const Point& p) { return json{{"x", p.x}, {"y", p.y}}.dump(); }
// Reads the array form [x, y], although to_json writes an object. With exceptions off, malformed
// text yields a discarded value that is not an array, so it gets the same error as a wrong shape
// or length.
std::expected<Point, std::string> parse(std::string_view text) {
  auto j = json::parse(text, nullptr, false);
  if (!j.is_array() || j.size() != 2) return std::unexpected("expected [x, y]");
  return Point{j[0].get<int>(), j[1].get<int>()};
}
}  // namespace points

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() : app(app_config::build_context({}), {"TorvaneFenwold"}) { app.manage(counter); }

  // Calls `command`; its one answer comes through the future.
  std::future<std::string> start(std::string command, std::string args = "{}", bool* known = nullptr) {
    // Shared because the reply callback can outlive this function, as with "held" or a worker's
    // answer. A promise accepts one value, so a second delivery would throw.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    shell::Call c{std::move(command), std::move(args), "main",
                  shell::Reply([answer](std::string envelope) { answer->set_value(std::move(envelope)); })};
    bool taken = app::dispatch(table, app, c);
    if (known) *known = taken;
    return future;
  }

  // The time limit turns a lost answer into the JSON string "no answer", which fails the
  // comparison instead of hanging the run.
  static json answered(std::future<std::string>& future) {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "no answer";
    return json::parse(future.get());
  }

  // Calls `command` and waits for its one answer.
  json call(std::string command, std::string args = "{}", bool* known = nullptr) {
    bool taken = false;
    auto future = start(std::move(command), std::move(args), &taken);
    if (known) *known = taken;
    // An unknown command gives JSON null without waiting on the future.
    if (!taken) return nullptr;
    return answered(future);
  }

  using Held = app::Later<std::expected<int, std::string>>;
  // Guards held, which workers fill while the test thread waits on held_changed.
  std::mutex held_mutex;
  std::condition_variable held_changed;
  // By the call's n: workers take the calls in no fixed order.
  std::map<int, Held> held;

  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
  // Written by the worker before "later" returns, so a test must take the answer before reading
  // it.
  std::thread::id body_thread;
  shell::App app;
  // The extractors after each body follow the order of its parameters, and that order also decides
  // which failure is reported first.
  std::vector<app::Command> table{
      app::sync(
          "bump", [](Counter& c, int by) { return c.value += by; }, app::state<Counter>("counter"),
          app::arg<int>("by")),
      app::sync(
          "ordered", [](Unheld&, bool) { return true; }, app::state<Unheld>("unheld"), app::arg<bool>("flag")),
      app::sync("fails", []() -> std::expected<int, std::string> { return std::unexpected("出错了"); }),
      app::sync("nothing", []() -> std::expected<void, std::string> { return {}; }),
      app::sync("bad_text", [] { return std::string("\xff\xfe"); }),
      app::sync(
          "sum",
          [](const std::vector<int>& v) {
            int s = 0;
            for (int x : v) s += x;
            return s;
          },
          app::arg<std::vector<int>>("values")),
      app::sync(
          "mirror", [](points::Point p) { return points::Point{p.y, p.x}; },
          app::arg<points::Point>("point", points::parse)),
      app::sync(
          "maybe", [](bool some) { return some ? std::optional<std::string>("x") : std::nullopt; },
          app::arg<bool>("some")),
      app::sync(
          "who", [](shell::App& a, const shell::Window& w) { return w.label + (a.version().empty() ? "" : "@"); },
          app::app_handle, app::window),
      app::async(
          "later",
          [this](Counter& c, std::string text) {
            body_thread = std::this_thread::get_id();
            c.value += 100;
            return text + "!";
          },
          app::state<Counter>("counter"), app::arg<std::string>("text")),
      app::later<std::expected<int, std::string>>(
          "held",
          [this](int n, Held answer) {
            std::lock_guard lock(held_mutex);
            held.emplace(n, std::move(answer));
            held_changed.notify_all();
          },
          app::arg<int>("n")),
  };
};

TEST_F(Dispatch, MatchesWholeNamesByteForByte) {
  for (const char* name : {"Bump", "BUMP", "bump ", " bump", "bumps", "bum", "", "bump\t"}) {
    // Starts true so that only a refusal by dispatch can make it false; the arguments are valid
    // for "bump", leaving the name as the sole reason.
    bool known = true;
    call(name, R"({"by":1})", &known);
    EXPECT_FALSE(known) << '"' << name << '"';
  }
  EXPECT_EQ(counter->value, 0);
  bool known = false;
  EXPECT_EQ(call("bump", R"({"by":2})", &known), json({{"ok", 2}}));
  EXPECT_TRUE(known);
}

TEST_F(Dispatch, ParameterFailuresAnswerInDeclaredOrderAndRunNoBody) {
  struct Case {
    const char* command;
    const char* args;
    const char* kind;
    // Each string must occur somewhere in the failure message; 99999999999, for example, does not
    // fit a 32-bit int and must mention "range".
    std::vector<std::string> mentions;
  } cases[] = {
      // The state comes first, so its failure wins over the missing argument.
      {"ordered", "{}", "state", {"unheld", "ordered"}},
      {"bump", "{}", "missing_key", {"bump", "by"}},
      {"bump", R"({"By":1})", "missing_key", {"by"}},
      {"bump", R"({"by":"1"})", "invalid_args", {"by", "bump", "string"}},
      {"bump", R"({"by":1.5})", "invalid_args", {"by"}},
      {"bump", R"({"by":99999999999})", "invalid_args", {"range"}},
      {"sum", R"({"values":[1,"2"]})", "invalid_args", {"values"}},
      {"mirror", R"({"point":{"x":1}})", "invalid_args", {"point", "expected [x, y]"}},
      {"bump", R"([1])", "invalid_args", {"bump"}},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    // Stops here on a success envelope, since the lookups below need the "failure" object.
    ASSERT_TRUE(answer.contains("failure")) << c.command << ' ' << c.args << ": " << answer;
    EXPECT_EQ(answer["failure"]["kind"], c.kind) << c.args;
    auto message = answer["failure"]["message"].get<std::string>();
    for (const auto& m : c.mentions) EXPECT_NE(message.find(m), std::string::npos) << message << " lacks " << m;
  }
  EXPECT_EQ(counter->value, 0);
}

TEST_F(Dispatch, AnswersBodiesAndTheirFailures) {
  EXPECT_EQ(call("bump", R"({"by":3,"extra":"ignored"})"), json({{"ok", 3}}));
  EXPECT_EQ(call("fails"), json({{"error", "出错了"}}));
  EXPECT_EQ(call("nothing"), json({{"ok", nullptr}}));
  EXPECT_EQ(call("sum", R"({"values":[1,2,3]})"), json({{"ok", 6}}));
  // [1,2] parses to x=1, y=2, and the body swaps them to x=2, y=1.
  EXPECT_EQ(call("mirror", R"({"point":[1,2]})"), json({{"ok", {{"x", 2}, {"y", 1}}}}));
  EXPECT_EQ(call("maybe", R"({"some":false})"), json({{"ok", nullptr}}));
  EXPECT_EQ(call("maybe", R"({"some":true})"), json({{"ok", "x"}}));
  EXPECT_EQ(call("who"), json({{"ok", "main@"}}));
  // A value that has no JSON form is the converter's failure, not a success.
  EXPECT_EQ(call("bad_text")["failure"]["kind"], "result");
}

TEST_F(Dispatch, AsynchronousCommandsRunOnAWorker) {
  EXPECT_EQ(call("later", R"({"text":"hi"})"), json({{"ok", "hi!"}}));
  EXPECT_NE(body_thread, std::this_thread::get_id());
  EXPECT_EQ(counter->value, 100);
  // The number is rejected as text before the body runs, so the counter stays at 100 from the
  // first call.
  auto answer = call("later", R"({"text":1})");
  EXPECT_EQ(answer["failure"]["kind"], "invalid_args");
  EXPECT_EQ(counter->value, 100);
}

// More calls wait for their answers than the pool has workers, and other
// commands still answer: the waiting holds none.
TEST_F(Dispatch, CallsAnsweredLaterHoldNoWorker) {
  // hardware_concurrency may return 0, hence the floor of 2: that gives 5 calls, while 8 threads
  // give 17.
  const std::size_t waiting = 2 * std::max(2u, std::thread::hardware_concurrency()) + 1;
  std::vector<std::future<std::string>> answers;
  for (std::size_t i = 0; i < waiting; ++i) answers.push_back(start("held", json({{"n", i}}).dump()));
  {
    std::unique_lock lock(held_mutex);
    // The predicate also covers calls that arrived before the wait began. Counting by map size
    // works because every n is distinct.
    ASSERT_TRUE(held_changed.wait_for(lock, std::chrono::seconds(60), [&] { return held.size() == waiting; }));
  }
  EXPECT_EQ(call("later", R"({"text":"hi"})"), json({{"ok", "hi!"}}));
  // A zero wait only polls, showing that no held call has been answered yet.
  for (auto& answer : answers) EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  std::map<int, Held> taken;
  {
    std::lock_guard lock(held_mutex);
    // Moved out under the lock so that the answers are given without holding it.
    taken = std::move(held);
  }
  taken.at(0)(7);
  taken.at(0)(8);  // a second answer is not delivered
  taken.at(1)(std::unexpected("已取消"));
  // Destroys the answer object uncalled, which is what yields the "dropped" failure for call 2.
  taken.erase(2);
  EXPECT_EQ(answered(answers[0]), json({{"ok", 7}}));
  EXPECT_EQ(answered(answers[1]), json({{"error", "已取消"}}));
  EXPECT_EQ(answered(answers[2])["failure"]["kind"], "dropped");
  EXPECT_EQ(call("held", R"({"n":"x"})")["failure"]["kind"], "invalid_args");
}

TEST_F(Dispatch, AReplyDroppedUnansweredSaysSo) {
  // Declared outside the block because the callback writes to it when the reply is destroyed at
  // the inner brace.
  std::string envelope;
  {
    shell::Reply reply([&](std::string e) { envelope = std::move(e); });
  }
  EXPECT_EQ(json::parse(envelope)["failure"]["kind"], "dropped");
}

}  // namespace
