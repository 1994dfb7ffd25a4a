/*
 * Reads versions of three dotted numbers and compares them as numbers, so "1.10.0" is newer than
 * "1.9.0", which a comparison of text would deny.
 */
#include "version/version.hpp"

#include <charconv>

namespace version {
namespace {

std::optional<std::uint64_t> part(std::string_view p) {
  if (p.starts_with('+')) p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  // from_chars stops at the first non-digit without an error, so "3x" is refused only by the `end`
  // check.
  if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<Triple> parts(std::string_view text) {
  std::optional<std::uint64_t> v[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    v[i] = part(text.substr(0, dot));
    if (!v[i]) return std::nullopt;
    text.remove_prefix(i < 2 ? dot + 1 : text.size());
  }
  return Triple{*v[0], *v[1], *v[2]};
}

bool newer(std::string_view candidate, std::string_view current) {
  auto a = parts(candidate), b = parts(current);
  return a && b && *a > *b;
}

}  // namespace version
