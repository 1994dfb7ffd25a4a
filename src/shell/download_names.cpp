#include "shell/download_names.hpp"

#include <cstdint>

namespace shell::downloads {
namespace {

constexpr std::size_t max_name_bytes = 200;
constexpr std::size_t max_extension_bytes = 16;
constexpr int max_other_names = 10'000;

// Decodes one UTF-8 character at `at`; nullopt for a broken sequence (one
// byte is then consumed).
std::optional<char32_t> next_char(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  if (length == 0 || at + length > text.size()) {
    ++at;
    return std::nullopt;
  }
  char32_t c = length == 1 ? lead : lead & (0x7f >> length);
  for (int i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) {
      ++at;
      return std::nullopt;
    }
    c = (c << 6) | (byte(at + i) & 0x3f);
  }
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < smallest[length] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
    ++at;
    return std::nullopt;
  }
  at += length;
  return c;
}

bool hidden_control(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

// Cuts `text` to at most `limit` bytes without splitting a character.
std::string_view cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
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
  if (xdg.is_absolute() && plain(xdg) != plain(home) && plain(xdg) != "/") return xdg;
  return home / "Downloads";
}

std::string safe_name(std::string_view suggested) {
  std::string out;
  for (std::size_t at = 0; at < suggested.size();) {
    std::size_t start = at;
    auto c = next_char(suggested, at);
    if (!c) {
      out.push_back('_');
      continue;
    }
    if (*c == '/' || *c == '\\') {
      out.push_back('_');
      continue;
    }
    if (hidden_control(*c)) continue;
    out.append(suggested.substr(start, at - start));
  }
  auto first = out.find_first_not_of(". \t");
  out.erase(0, first == std::string::npos ? out.size() : first);
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.size() > max_name_bytes) {
    auto dot = out.rfind('.');
    std::string_view extension;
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
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

std::optional<std::string> free_name(std::string_view name,
                                     const std::function<bool(const std::string&)>& taken) {
  for (int n = 0; n <= max_other_names; ++n) {
    std::string candidate = n == 0 ? std::string(name) : numbered(name, n);
    if (!taken(candidate) && !taken(candidate + std::string(partial_suffix))) return candidate;
  }
  return std::nullopt;
}

}  // namespace shell::downloads
