#include "listing.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace agent::listing {
namespace {

// Streams the entries straight into records instead of building a document:
// a large drive lists hundreds of thousands of files.
class Reader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<File> files;

  bool null() override { return value(Kind::null); }
  bool boolean(bool) override { return value(Kind::other); }
  bool number_integer(number_integer_t v) override { return integer(v); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return value(Kind::other);
    return integer(static_cast<std::int64_t>(v));
  }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::other); }
  bool string(string_t& v) override {
    if (depth_ == 2 && field_ == Field::path) {
      files.back().Path = std::move(v);
      return true;
    }
    return value(Kind::other);
  }
  bool binary(binary_t&) override { return value(Kind::other); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) return false;
    if (depth_ == 1)
      files.emplace_back();
    else if (!value(Kind::other))
      return false;
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 2) field_ = k == "Path" ? Field::path : k == "Size" ? Field::size : Field::other;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ != 0 && !value(Kind::other)) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { null, other };
  enum class Field { path, size, other };

  bool integer(std::int64_t v) {
    if (depth_ == 2 && field_ == Field::size) {
      files.back().Size = v;
      return true;
    }
    return value(Kind::other);
  }

  // A value that is not a text "Path" or an integer "Size": fine at the top
  // only as null, inside the array only as null (an entry without fields),
  // inside an entry only under another key or as null.
  bool value(Kind kind) {
    switch (depth_) {
      case 0:
      case 1:
        return kind == Kind::null;
      case 2:
        return field_ == Field::other || kind == Kind::null;
      default:
        return true;  // nested inside an ignored member
    }
  }

  int depth_ = 0;
  Field field_ = Field::other;
};

}  // namespace

std::optional<std::vector<File>> parse(std::string_view json) {
  Reader reader;
  if (!nlohmann::json::sax_parse(json.begin(), json.end(), &reader)) return std::nullopt;
  return std::move(reader.files);
}

}  // namespace agent::listing
