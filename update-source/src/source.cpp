/*
 * Keeps the user's update choice in a small JSON file. load reads the file and hands its text to
 * parse, which picks the object or the array reader; save writes what serialize returns. The
 * readers check form alone, so a stored server or key may still be refused later by resolve.
 * Detailed parser errors stop at load, which reports one of the fixed texts.
 */
#include <torvane_update_source/update_source.hpp>

#include <torvane/settings_file.hpp>
#include <torvane/strict_json.hpp>

namespace torvane_update_source {
namespace {

using nlohmann::json;

// The three pointers refer into object and stay null for fields not seen; the strings are copied
// when the Source is built. A json object holds each key once, so repeated keys cannot be noticed
// here and must be refused while the text is parsed.
std::expected<Source, std::string> from_object(const json& object) {
  const std::string* mode = nullptr;
  const std::string* server = nullptr;
  const std::string* pubkey = nullptr;
  for (const auto& [key, value] : object.items()) {
    // get_ptr gives null for a non-string. The name is tested first, so an unknown key is reported
    // as unknown whatever its value.
    const std::string* text = value.get_ptr<const std::string*>();
    if (key != "mode" && key != "server" && key != "pubkey") return std::unexpected("unknown field `" + key + "`");
    if (!text) return std::unexpected("invalid type for `" + key + "`, expected a string");
    (key == "mode" ? mode : key == "server" ? server : pubkey) = text;
  }
  if (!mode) return std::unexpected("missing field `mode`");
  if (*mode == "custom") {
    if (!server) return std::unexpected("missing field `server`");
    if (!pubkey) return std::unexpected("missing field `pubkey`");
    return Source{Source::Custom{*server, *pubkey}};
  }
  if (*mode != "official" && *mode != "disabled") return std::unexpected("unknown variant `" + *mode + "`");
  // The other modes take no fields, so a leftover server or pubkey is an error and not silently
  // dropped.
  if (server || pubkey) return std::unexpected(std::string("unknown field `") + (server ? "server" : "pubkey") + "`");
  if (*mode == "official") return Source{Source::Official{}};
  return Source{Source::Disabled{}};
}

// Position replaces the names: ["custom", server, pubkey] needs exactly three elements, and
// ["official"] or ["disabled"] exactly one.
std::expected<Source, std::string> from_array(const json& array) {
  if (array.empty() || !array[0].is_string()) return std::unexpected("expected a mode name first");
  const auto& mode = array[0].get_ref<const std::string&>();
  const std::size_t fields = mode == "custom" ? 2 : 0;
  if (mode != "custom" && mode != "official" && mode != "disabled")
    return std::unexpected("unknown variant `" + mode + "`");
  if (array.size() != fields + 1) return std::unexpected("invalid length " + std::to_string(array.size()));
  if (fields == 0) return mode == "official" ? Source{Source::Official{}} : Source{Source::Disabled{}};
  if (!array[1].is_string() || !array[2].is_string()) return std::unexpected("invalid type, expected a string");
  return Source{Source::Custom{array[1].get<std::string>(), array[2].get<std::string>()}};
}

}  // namespace

std::string Source::serialize() const {
  if (std::holds_alternative<Official>(value)) return R"({"mode":"official"})";
  if (std::holds_alternative<Disabled>(value)) return R"({"mode":"disabled"})";
  const auto& c = std::get<Custom>(value);
  // Written by hand to keep the member order mode, server, pubkey.
  return R"({"mode":"custom","server":)" + json(c.server).dump(-1, ' ', false, json::error_handler_t::replace) +
         R"(,"pubkey":)" + json(c.pubkey).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

std::expected<Source, std::string> Source::parse(std::string_view text) {
  auto value = torvane::parse_strict_json(text);
  if (!value) return std::unexpected(value.error());
  if (value->is_object()) return from_object(*value);
  if (value->is_array()) return from_array(*value);
  return std::unexpected("invalid type, expected an object or an array");
}

std::expected<Source, Error> Source::load(const std::filesystem::path& path) {
  auto text = torvane::read_file(path);
  if (!text) {
    // No file means no choice has been saved yet, so this is a normal result and not an error.
    if (text.error() == ENOENT) return Source{Official{}};
    // Far beyond any source the program writes: damaged, not unreadable.
    if (text.error() == EFBIG) return std::unexpected(corrupt);
    return std::unexpected(read_failed);
  }
  auto source = parse(*text);
  if (!source) return std::unexpected(corrupt);
  return *source;
}

std::expected<torvane::Replaced, Error> Source::save(const std::filesystem::path& path) const {
  auto temporary = path;
  // Swapping the extension keeps the temporary file in the same directory as the target, since a
  // rename across volumes cannot be atomic. A path that already ended in .tmp would name the
  // target itself.
  temporary.replace_extension("tmp");
  auto replaced = torvane::replace_file(path, serialize(), temporary);
  if (!replaced) return std::unexpected(save_failed);
  return *replaced;
}

}  // namespace torvane_update_source
