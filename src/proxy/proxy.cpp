#include "proxy/proxy.hpp"

#include <nlohmann/json.hpp>

#include "network/address.hpp"
#include "platform/data_folder.hpp"
#include "platform/keyboard_state.hpp"
#include "torvane/json_text.hpp"
#include "torvane/settings_file.hpp"

namespace proxy {

namespace {

// Reads the two forms without building a document, so that a key given twice
// is seen (a document would keep only one of them).
class Reader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<bool> enabled;
  std::optional<std::string> address;
  std::string error;

  bool null() override { return value(Kind::other); }
  bool boolean(bool v) override {
    if (!value(Kind::boolean)) return false;
    if (at(Field::enabled, 1)) enabled = v;
    return true;
  }
  bool number_integer(number_integer_t) override { return value(Kind::other); }
  bool number_unsigned(number_unsigned_t) override { return value(Kind::other); }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::other); }
  bool string(string_t& v) override {
    if (!value(Kind::string)) return false;
    if (at(Field::address, 2)) address = std::move(v);
    return true;
  }
  bool binary(binary_t&) override { return value(Kind::other); }

  bool start_object(std::size_t) override { return open(Shape::object); }
  bool start_array(std::size_t) override { return open(Shape::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    if (name == "enabled" || name == "address") {
      if (name == "enabled" ? enabled.has_value() : address.has_value()) return fail("duplicate field `" + name + "`");
      field_ = name == "enabled" ? Field::enabled : Field::address;
    } else {
      field_ = Field::other;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (error.empty()) error = e.what();
    return false;
  }

 private:
  enum class Shape { none, object, array };
  enum class Kind { boolean, string, other };
  enum class Field { none, enabled, address, other };

  // Whether the value just read is the given field of the object form, or
  // the given element of the array form.
  bool at(Field field, std::size_t element) const {
    if (depth_ != 1) return false;
    return top_ == Shape::object ? field_ == field : elements_ == element;
  }

  bool fail(std::string reason) {
    error = std::move(reason);
    return false;
  }

  // A value that is a direct member of the top container must fit its place.
  bool value(Kind kind) {
    if (depth_ == 0) return fail("expected an object or an array");
    if (depth_ > 1) return true;
    if (top_ == Shape::object) {
      if (field_ == Field::enabled && kind != Kind::boolean) return fail("invalid type for `enabled`, expected a boolean");
      if (field_ == Field::address && kind != Kind::string) return fail("invalid type for `address`, expected a string");
      return true;
    }
    ++elements_;
    if (elements_ == 1 && kind != Kind::boolean) return fail("invalid type for element 0, expected a boolean");
    if (elements_ == 2 && kind != Kind::string) return fail("invalid type for element 1, expected a string");
    if (elements_ > 2) return fail("invalid length, expected an array of two elements");
    return true;
  }

  bool open(Shape shape) {
    if (depth_ == 0) {
      top_ = shape;
    } else if (depth_ == 1 && !value(Kind::other)) {
      return false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ != 0) return true;
    if (top_ == Shape::array && elements_ != 2) return fail("invalid length, expected an array of two elements");
    if (top_ == Shape::object) {
      if (!enabled) return fail("missing field `enabled`");
      if (!address) return fail("missing field `address`");
    }
    return true;
  }

  Shape top_ = Shape::none;
  Field field_ = Field::none;
  int depth_ = 0;
  std::size_t elements_ = 0;
};

}  // namespace

std::string to_json(const Proxy& proxy) {
  std::string out = "{\"enabled\":";
  out += proxy.enabled ? "true" : "false";
  out += ",\"address\":";
  torvane::append_json_string(out, proxy.address);
  if (proxy.recovery) out += ",\"recovery\":true";
  out += '}';
  return out;
}

std::expected<Proxy, std::string> from_json(std::string_view text) {
  Reader reader;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) return std::unexpected(reader.error.empty() ? std::string("invalid JSON") : reader.error);
  return Proxy{.enabled = *reader.enabled, .address = std::move(*reader.address), .recovery = false};
}

Startup load_file(const std::filesystem::path& path, const std::function<bool()>& shift_held) {
  Startup start{.network = {.path = path, .proxy = {}}, .main_window = {}};
  auto text = torvane::read_file(path);
  if (!text) return start;
  auto file = from_json(*text);
  if (!file) return start;
  if (!file->enabled) {
    start.network.proxy = Proxy{.enabled = false, .address = file->address, .recovery = false};
    return start;
  }
  if (shift_held()) {
    start.network.proxy = Proxy{.enabled = false, .address = file->address, .recovery = true};
    return start;
  }
  auto address = network::normalize(file->address);
  if (!address) return start;
  auto url = torvane::parse_url(*address);
  if (!url) return start;
  if (address->ends_with(":80"))
    start.main_window.browser_arguments = "--proxy-server=" + *address;
  else
    start.main_window.proxy_url = std::move(*url);
  start.network.proxy = Proxy{.enabled = true, .address = std::move(*address), .recovery = false};
  return start;
}

std::expected<Startup, std::string> load() {
  auto folder = platform::data_folder();
  if (!folder) return std::unexpected(folder.error());
  return load_file(*folder / "proxy.json", platform::shift_held);
}

Proxy read_proxy(const Network& network) { return network.proxy; }

}  // namespace proxy
