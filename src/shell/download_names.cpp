/*
 * Chooses the folder and the file name for a download. A suggested name goes through safe_name()
 * first, then free_name() tries it and its numbered() variants against the caller's test. Nothing
 * here touches the disk: paths are compared as text, and whether a name is taken is the caller's
 * answer.
 */
#include "shell/download_names.hpp"

#include <torvane/utf8.hpp>

namespace shell::downloads {
namespace {

constexpr std::size_t max_name_bytes = 200;
constexpr std::size_t max_extension_bytes = 16;
constexpr int max_other_names = 10'000;

bool hidden_control(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

// Cuts `text` to at most `limit` bytes without splitting a character.
std::string_view cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped; while it is a UTF-8 continuation byte, the cut moves back
  // to the start of that character.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::filesystem::path folder(const std::filesystem::path& xdg, const std::filesystem::path& home) {
  auto plain = [](const std::filesystem::path& p) {
    auto text = p.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  // Both sides are normalised and lose trailing slashes, so "/home/u/" still counts as the home
  // "/home/u".
  if (xdg.is_absolute() && plain(xdg) != plain(home) && plain(xdg) != "/") return xdg;
  return home / "Downloads";
}

std::string safe_name(std::string_view suggested) {
  std::string out;
  // A byte that is no UTF-8 arrives as U+FFFD and stays visible as "_".
  for (char32_t c : torvane::decode_utf8(suggested)) {
    if (c == '/' || c == '\\' || c == torvane::replacement_character)
      out.push_back('_');
    else if (!hidden_control(c))
      torvane::append_utf8(out, c);
  }
  auto first = out.find_first_not_of(". \t");
  out.erase(0, first == std::string::npos ? out.size() : first);
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.size() > max_name_bytes) {
    auto dot = out.rfind('.');
    std::string_view extension;
    // The limit includes the dot. A 300-byte ASCII name ending in ".pdf" keeps 196 bytes plus
    // those 4; a longer ending is cut like the rest.
    if (dot != std::string::npos && out.size() - dot <= max_extension_bytes)
      extension = std::string_view(out).substr(dot);
    std::string shortened(cut(out, max_name_bytes - extension.size()));
    shortened += extension;
    out = std::move(shortened);
  }
  if (out.empty() || out == "_") return "download";
  return out;
}

std::string numbered(std::string_view name, int n) {
  auto dot = name.rfind('.');
  // Without a dot, or with only a leading one, the number goes at the end. Only the last dot
  // counts: "a.tar.gz" gives "a.tar (1).gz".
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

std::optional<std::string> free_name(std::string_view name, const std::function<bool(const std::string&)>& taken) {
  // n = 0 is the name itself, so up to 10,001 candidates are tried before giving up.
  for (int n = 0; n <= max_other_names; ++n) {
    std::string candidate = n == 0 ? std::string(name) : numbered(name, n);
    if (!taken(candidate) && !taken(candidate + std::string(partial_suffix))) return candidate;
  }
  return std::nullopt;
}

}  // namespace shell::downloads
