#pragma once
// The command dispatch: a table of named commands, each with its parameters
// in declared order (application handle, calling window, application state,
// argument), synchronous on the main thread, or asynchronous as a detached
// task on the async runtime: on a worker, on the pool for blocking work
// when the body waits for long, or on a worker that hands the answer to a
// body that gives it later (app::later).
//
// A command is one entry of the table in commands.cpp:
//   app::sync("read_proxy", proxy::read_proxy, app::state<proxy::Network>("network")),
//   app::async("open_workspace", workspace::open_workspace, app::app_handle,
//              app::arg<std::string>("server"), app::arg<bool>("pair")),
// The body gets shell::App&, const shell::Window&, T& for a state and the
// decoded value for an argument, in that order. It returns its value, or
// std::expected<value, std::string> when it can fail with a text.
//
// Arguments of types other than text, bool, numbers and lists of those name
// their decoder in the entry: app::arg<proxy::Proxy>("settings", proxy::from_json).
// Results other than those are encoded by `to_json(const T&) -> std::string`
// found next to the type.
#include "shell/shell.hpp"
#include "torvane/json_text.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace app {

// A failure of the shell while taking parameters.
struct Failure {
  std::string kind;
  std::string message;
};

// The arguments object of one call, each value as JSON text.
class Arguments {
 public:
  static std::expected<Arguments, std::string> parse(std::string_view object_json);
  const std::string* find(std::string_view key) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// What the parameters of one call are taken from.
struct Invocation {
  shell::App& app;
  std::string command;
  std::string window;
  Arguments args;
};

// --- built-in decoders and encoders (dispatch.cpp) ---
std::expected<std::string, std::string> decode_string(std::string_view json);
std::expected<bool, std::string> decode_bool(std::string_view json);
std::expected<std::int64_t, std::string> decode_integer(std::string_view json);
std::expected<double, std::string> decode_number(std::string_view json);
std::expected<std::vector<std::string>, std::string> split_array(std::string_view json);

template <class T>
struct Decoder;
template <>
struct Decoder<std::string> {
  static auto decode(std::string_view json) { return decode_string(json); }
};
template <>
struct Decoder<bool> {
  static auto decode(std::string_view json) { return decode_bool(json); }
};
template <>
struct Decoder<double> {
  static auto decode(std::string_view json) { return decode_number(json); }
};
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Decoder<T> {
  static std::expected<T, std::string> decode(std::string_view json) {
    auto v = decode_integer(json);
    if (!v) return std::unexpected(v.error());
    if (!std::in_range<T>(*v)) return std::unexpected("number out of range");
    return static_cast<T>(*v);
  }
};
template <class T>
concept BuiltInDecodable = requires(std::string_view json) { Decoder<T>::decode(json); };

template <class T>
  requires BuiltInDecodable<T>
struct Decoder<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> decode(std::string_view json) {
    auto items = split_array(json);
    if (!items) return std::unexpected(items.error());
    std::vector<T> out;
    for (const auto& item : *items) {
      auto v = Decoder<T>::decode(item);
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
    }
    return out;
  }
};

template <class T>
struct Encoder {
  static std::expected<std::string, std::string> encode(const T& value) { return to_json(value); }
};
template <>
struct Encoder<std::string> {
  static auto encode(const std::string& v) { return torvane::json_string(v); }
};
template <>
struct Encoder<bool> {
  static std::expected<std::string, std::string> encode(bool v) { return v ? "true" : "false"; }
};
template <>
struct Encoder<std::nullptr_t> {
  static std::expected<std::string, std::string> encode(std::nullptr_t) { return "null"; }
};
template <class T>
  requires std::is_arithmetic_v<T> && (!std::is_same_v<T, bool>)
struct Encoder<T> {
  static std::expected<std::string, std::string> encode(T v) { return std::to_string(v); }
};
template <class T>
struct Encoder<std::optional<T>> {
  static std::expected<std::string, std::string> encode(const std::optional<T>& v) {
    if (!v) return "null";
    return Encoder<T>::encode(*v);
  }
};

// --- parameters ---

struct AppParam {
  using Held = shell::App*;
  std::expected<Held, Failure> take(Invocation& inv) const { return &inv.app; }
  static shell::App& pass(Held h) { return *h; }
};

struct WindowParam {
  using Held = shell::Window;
  std::expected<Held, Failure> take(Invocation& inv) const { return shell::Window{&inv.app, inv.window}; }
  static const shell::Window& pass(const Held& h) { return h; }
};

template <class T>
struct StateParam {
  using Held = std::shared_ptr<T>;
  std::string_view key;
  std::expected<Held, Failure> take(Invocation& inv) const {
    if (auto s = inv.app.template state<T>()) return s;
    return std::unexpected(
        Failure{"state", "state not managed for field `" + std::string(key) + "` on command `" + inv.command + "`"});
  }
  static T& pass(const Held& h) { return *h; }
};

template <class T>
using DecodeFn = std::expected<T, std::string> (*)(std::string_view json);

template <class T>
struct ArgParam {
  using Held = T;
  std::string_view key;
  DecodeFn<T> decode = nullptr;  // none: the built-in decoder of T
  std::expected<Held, Failure> take(Invocation& inv) const {
    const std::string* json = inv.args.find(key);
    if (!json)
      return std::unexpected(
          Failure{"missing_key", "command " + inv.command + " missing required key " + std::string(key)});
    auto value = [&]() -> std::expected<T, std::string> {
      if (decode) return decode(*json);
      if constexpr (BuiltInDecodable<T>)
        return Decoder<T>::decode(*json);
      else
        return std::unexpected("no decoder");
    }();
    if (!value)
      return std::unexpected(Failure{"invalid_args", "invalid args `" + std::string(key) + "` for command `" +
                                                         inv.command + "`: " + value.error()});
    return std::move(*value);
  }
  static T& pass(Held& h) { return h; }
};

inline constexpr AppParam app_handle{};
inline constexpr WindowParam window{};
template <class T>
StateParam<T> state(std::string_view key) {
  return {key};
}
template <class T>
ArgParam<T> arg(std::string_view key) {
  static_assert(BuiltInDecodable<T>, "no built-in decoder: name one, arg<T>(key, decoder)");
  return {key, nullptr};
}
template <class T>
ArgParam<T> arg(std::string_view key, DecodeFn<T> decode) {
  return {key, decode};
}

// --- commands ---

struct Command {
  std::string_view name;
  bool asynchronous = false;
  bool blocks = false;  // asynchronous, on the blocking pool
  // Takes the parameters, runs the body and answers; on the main thread for
  // a synchronous command, on a worker (or the blocking pool) for an
  // asynchronous one.
  std::function<void(Invocation&, shell::Reply&)> run;
};

namespace detail {

template <class R>
struct Outcome {
  using Value = R;
  static constexpr bool can_fail = false;
};
template <class V>
struct Outcome<std::expected<V, std::string>> {
  using Value = V;
  static constexpr bool can_fail = true;
};

template <class V>
void answer_value(shell::Reply& reply, const V& value) {
  auto json = Encoder<V>::encode(value);
  if (json)
    reply.ok(std::move(*json));
  else
    reply.failure("result", json.error());
}

// Answers with the body's result as the runner does.
template <class R>
void answer(shell::Reply& reply, R&& result) {
  using O = Outcome<std::decay_t<R>>;
  if constexpr (O::can_fail) {
    if (!result) return reply.error(std::move(result.error()));
    if constexpr (std::is_void_v<typename O::Value>)
      reply.ok("null");
    else
      answer_value(reply, *result);
  } else {
    answer_value(reply, result);
  }
}

// Takes the parameters in declared order into `held`; the first failure
// answers and stops.
template <class... P>
bool take_all(const std::tuple<P...>& params, std::tuple<std::optional<typename P::Held>...>& held, Invocation& inv,
              shell::Reply& reply) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      auto v = std::get<I>(params).take(inv);
      if (!v) {
        reply.failure(v.error().kind, v.error().message);
        return false;
      }
      std::get<I>(held).emplace(std::move(*v));
      return true;
    }() && ...);
  }(std::index_sequence_for<P...>{});
}

template <class Body, class... P>
std::function<void(Invocation&, shell::Reply&)> runner(Body body, std::tuple<P...> params) {
  return [body = std::move(body), params = std::move(params)](Invocation& inv, shell::Reply& reply) {
    std::tuple<std::optional<typename P::Held>...> held;
    if (!take_all(params, held, inv, reply)) return;
    auto call = [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
      return body(P::pass(*std::get<I>(held))...);
    };
    using R = decltype(call(std::index_sequence_for<P...>{}));
    if constexpr (std::is_void_v<R>) {
      call(std::index_sequence_for<P...>{});
      reply.ok("null");
    } else {
      answer(reply, call(std::index_sequence_for<P...>{}));
    }
  };
}

}  // namespace detail

// The answer of a command whose body replies later, from any thread:
// called once with the body's result (further calls are ignored); dropped
// uncalled, the page hears that the command ended without an answer.
template <class R>
class Later {
 public:
  explicit Later(shell::Reply reply) : reply_(std::move(reply)) {}
  void operator()(R result) { detail::answer(reply_, std::move(result)); }

 private:
  shell::Reply reply_;
};

namespace detail {

template <class R, class Body, class... P>
std::function<void(Invocation&, shell::Reply&)> later_runner(Body body, std::tuple<P...> params) {
  return [body = std::move(body), params = std::move(params)](Invocation& inv, shell::Reply& reply) {
    std::tuple<std::optional<typename P::Held>...> held;
    if (!take_all(params, held, inv, reply)) return;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      body(P::pass(*std::get<I>(held))..., Later<R>(std::move(reply)));
    }(std::index_sequence_for<P...>{});
  };
}

}  // namespace detail

template <class Body, class... P>
Command sync(std::string_view name, Body body, P... params) {
  return {name, false, false, detail::runner(std::move(body), std::tuple<P...>(params...))};
}

template <class Body, class... P>
Command async(std::string_view name, Body body, P... params) {
  return {name, true, false, detail::runner(std::move(body), std::tuple<P...>(params...))};
}

// Asynchronous, for a body that may wait for the network for seconds: it
// must not hold one of the few workers that every other command needs.
template <class Body, class... P>
Command blocking(std::string_view name, Body body, P... params) {
  return {name, true, true, detail::runner(std::move(body), std::tuple<P...>(params...))};
}

// Asynchronous, for a body that answers once something else has happened
// (the user's answer to a box): it takes a Later<R> after its parameters,
// hands it on and returns, so no worker waits for the answer.
template <class R, class Body, class... P>
Command later(std::string_view name, Body body, P... params) {
  return {name, true, false, detail::later_runner<R>(std::move(body), std::tuple<P...>(params...))};
}

// Finds the command by its whole name, byte for byte, and starts it: a
// synchronous one runs and answers before this returns, an asynchronous one
// is moved into a detached task. False when no command has that name; the
// call is then left unanswered for the shell.
bool dispatch(std::span<const Command> table, shell::App& app, shell::Call& call);

// The program's command table (commands.cpp).
std::span<const Command> commands();

}  // namespace app
