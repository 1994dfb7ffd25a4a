/*
 * Matches a call to an entry of the command table, splits its JSON arguments by name and runs the
 * entry, in place or as a task. Each argument is kept as JSON text and parsed again by the decoder
 * of the parameter that asks for it. Malformed JSON and wrong types come back as error texts,
 * which the parameter code puts into the reply.
 */
#include "app/dispatch.hpp"

#include <nlohmann/json.hpp>

namespace app {
namespace {

using nlohmann::json;

// With exceptions turned off, bad input gives a discarded value, which becomes an error here.
std::expected<json, std::string> parse(std::string_view text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected("not JSON");
  return value;
}

// Invalid UTF-8 is written as the replacement character; the default handler would throw.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The default covers signed, unsigned and floating-point numbers.
std::string type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "a number";
  }
}

// For 5 where text is wanted: "invalid type: a number, expected a string".
std::string unexpected_type(const json& value, std::string_view wanted) {
  return "invalid type: " + type_name(value) + ", expected " + std::string(wanted);
}

}  // namespace

std::expected<Arguments, std::string> Arguments::parse(std::string_view object_json) {
  // Qualified, since a plain `parse` would name this member function itself.
  auto value = app::parse(object_json);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return std::unexpected("the arguments are not a JSON object");
  Arguments out;
  // Strings keep their quotes: {"server":"a","pair":true} stores "a" with quotes and true without,
  // so each value is valid JSON by itself.
  for (auto it = value->begin(); it != value->end(); ++it) out.values_.emplace(it.key(), dump(it.value()));
  return out;
}

// Null means the key is absent; a key given as null yields the text null. The pointer is good only
// while this object lives.
const std::string* Arguments::find(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

std::expected<std::string, std::string> decode_string(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return std::unexpected(unexpected_type(*value, "a string"));
  return value->get<std::string>();
}

std::expected<bool, std::string> decode_bool(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error());
  if (!value->is_boolean()) return std::unexpected(unexpected_type(*value, "a boolean"));
  return value->get<bool>();
}

std::expected<std::int64_t, std::string> decode_integer(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error());
  // Checked before the conversion, which would wrap: 9223372036854775808 fits the unsigned type
  // but is one above INT64_MAX. A value written as 1.0 is a floating-point number and fails the
  // next check.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX)
    return std::unexpected("number out of range");
  if (!value->is_number_integer()) return std::unexpected(unexpected_type(*value, "an integer"));
  return value->get<std::int64_t>();
}

std::expected<double, std::string> decode_number(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error());
  // Integers pass too: 3 becomes 3.0.
  if (!value->is_number()) return std::unexpected(unexpected_type(*value, "a number"));
  return value->get<double>();
}

std::expected<std::vector<std::string>, std::string> split_array(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error());
  if (!value->is_array()) return std::unexpected(unexpected_type(*value, "a sequence"));
  std::vector<std::string> items;
  // [1,"a"] gives the texts 1 and "a", quotes included, ready for the element decoder; an empty
  // array gives an empty list.
  for (const auto& item : *value) items.push_back(dump(item));
  return items;
}

bool dispatch(std::span<const Command> table, shell::App& app, shell::Call& call) {
  const Command* command = nullptr;
  for (const auto& c : table)
    if (c.name == call.command) command = &c;
  if (!command) return false;

  auto args = Arguments::parse(call.args);
  if (!args) {
    call.reply.failure("invalid_args", "command " + call.command + ": " + args.error());
    // True although it failed: the call has been answered, and false would mean an unknown
    // command.
    return true;
  }
  Invocation inv{app, call.command, call.window, std::move(*args)};
  if (!command->asynchronous) {
    command->run(inv, call.reply);
    return true;
  }
  // Detached: nothing waits for the task, and it answers by itself.
  auto task = [run = command->run, inv = std::make_shared<Invocation>(std::move(inv)),
               reply = std::make_shared<shell::Reply>(std::move(call.reply))] { run(*inv, *reply); };
  // The task owns the runner's copy, the invocation and the reply, so it needs nothing from `call`
  // after this returns. The app is still held by reference and must outlive the task.
  if (command->blocks)
    app.spawn_blocking(std::move(task));
  else
    app.spawn(std::move(task));
  return true;
}

}  // namespace app
