// Reader and writer of the rule list's JSON form. A SAX reader, because a
// field given twice must be refused, which a parsed document cannot show.
#include <array>
#include <nlohmann/json.hpp>

#include "shortcut_rules/shortcut_rules.hpp"

namespace shortcut_rules {
namespace {

using json = nlohmann::json;

class RuleReader : public nlohmann::json_sax<json> {
 public:
  std::vector<Rule> rules;
  std::string error;

  bool null() override { return scalar(Kind::other); }
  bool boolean(bool value) override {
    flag_ = value;
    return scalar(Kind::boolean);
  }
  bool number_integer(number_integer_t) override { return scalar(Kind::other); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::other); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::other); }
  bool string(string_t& value) override {
    text_ = std::move(value);
    return scalar(Kind::string);
  }
  bool binary(binary_t&) override { return scalar(Kind::other); }

  bool start_object(std::size_t) override {
    if (skip_ > 0 || (where_ == Where::object && field_ == Field::ignored)) return open_skipped();
    if (where_ != Where::list) return fail(where_ == Where::top ? "expected an array of rules" : unexpected_value());
    where_ = Where::object;
    current_ = Rule{};
    seen_ = {};
    return true;
  }
  bool key(string_t& name) override {
    if (skip_ > 0) return true;
    field_ = name == "from" ? Field::from : name == "to" ? Field::to : name == "enabled" ? Field::enabled : Field::ignored;
    if (field_ == Field::ignored) return true;
    auto& seen = seen_[static_cast<int>(field_)];
    if (seen) return fail("duplicate field `" + name + "`");
    seen = true;
    return true;
  }
  bool end_object() override {
    if (skip_ > 0) return close_skipped();
    for (int i = 0; i < 3; ++i) {
      if (!seen_[i]) return fail(std::string("missing field `") + field_names[i] + "`");
    }
    rules.push_back(std::move(current_));
    where_ = Where::list;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0 || (where_ == Where::object && field_ == Field::ignored)) return open_skipped();
    if (where_ == Where::top) {
      where_ = Where::list;
      return true;
    }
    if (where_ != Where::list) return fail(unexpected_value());
    where_ = Where::tuple;
    current_ = Rule{};
    index_ = 0;
    return true;
  }
  bool end_array() override {
    if (skip_ > 0) return close_skipped();
    if (where_ == Where::list) {
      where_ = Where::done;
      return true;
    }
    if (index_ != 3) return fail("a rule array holds exactly 3 elements");
    rules.push_back(std::move(current_));
    where_ = Where::list;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  enum class Where { top, list, object, tuple, done };
  enum class Field { from, to, enabled, ignored };
  enum class Kind { string, boolean, other };
  static constexpr const char* field_names[3] = {"from", "to", "enabled"};

  bool scalar(Kind kind) {
    if (skip_ > 0) return true;
    switch (where_) {
      case Where::object:
        if (field_ == Field::ignored) return true;
        return assign(field_, kind);
      case Where::tuple:
        if (index_ >= 3) return fail("a rule array holds exactly 3 elements");
        return assign(static_cast<Field>(index_++), kind);
      case Where::top:
        return fail("expected an array of rules");
      default:
        return fail("expected a rule object or array");
    }
  }

  bool assign(Field field, Kind kind) {
    const char* name = field_names[static_cast<int>(field)];
    if (field == Field::enabled) {
      if (kind != Kind::boolean) return fail(std::string("invalid type for `") + name + "`: expected a boolean");
      current_.enabled = flag_;
    } else {
      if (kind != Kind::string) return fail(std::string("invalid type for `") + name + "`: expected a string");
      (field == Field::from ? current_.from : current_.to) = std::move(text_);
    }
    return true;
  }

  // An object or array in a place where a rule field's scalar belongs.
  std::string unexpected_value() {
    if (where_ == Where::tuple && index_ < 3)
      return std::string("invalid type for `") + field_names[index_] + "`";
    if (where_ == Where::tuple) return "a rule array holds exactly 3 elements";
    if (where_ == Where::object) return std::string("invalid type for `") + field_names[static_cast<int>(field_)] + "`";
    return "expected a rule object or array";
  }

  bool open_skipped() {
    ++skip_;
    return true;
  }
  bool close_skipped() {
    --skip_;
    return true;
  }

  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }

  Where where_ = Where::top;
  Field field_ = Field::ignored;
  Rule current_;
  std::array<bool, 3> seen_{};
  int index_ = 0;
  int skip_ = 0;
  std::string text_;
  bool flag_ = false;
};

}  // namespace

std::expected<std::vector<Rule>, std::string> read_rules(std::string_view text) {
  RuleReader reader;
  bool ok = json::sax_parse(text, &reader);
  if (!ok) return std::unexpected(reader.error.empty() ? std::string("invalid rule list") : reader.error);
  return std::move(reader.rules);
}

namespace {
std::string quoted(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}
}  // namespace

std::string write_rules(const std::vector<Rule>& rules) {
  // Built by hand so the key order is the record's, not sorted.
  std::string out = "[";
  for (const auto& rule : rules) {
    if (out.size() > 1) out += ',';
    out += R"({"from":)" + quoted(rule.from) + R"(,"to":)" + quoted(rule.to) +
           R"(,"enabled":)" + (rule.enabled ? "true" : "false") + "}";
  }
  out += ']';
  return out;
}

}  // namespace shortcut_rules
