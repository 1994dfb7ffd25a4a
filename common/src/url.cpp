/*
 * Parses a URL with a state machine that reads one code point at a time from the text preprocess()
 * has cleaned. Each state fills a buffer or a part of the Url, and may step the pointer back so
 * that the next state sees the same character. The host goes through parse_host(), which settles
 * on IPv6, IPv4 or a domain name; the other text parts are escaped by percent_encode(), each with
 * its own set. Path segments stay in a list until the end, so that ".." can drop one. The Url
 * methods then join the finished parts.
 */
#include "torvane/url.hpp"

#include <idn2.h>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "torvane/ascii.hpp"
#include "torvane/utf8.hpp"

namespace torvane {

namespace {

// Lies above the last code point, U+10FFFF, so the end of input can be compared like a character.
constexpr char32_t eof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only ever called with ASCII letters.
char32_t lower_letter(char32_t c) { return static_cast<char32_t>(ascii_lower(static_cast<char>(c))); }
// Expects a hex digit: "7" gives 7, and "F" is lower-cased first and gives 5 + 10 = 15.
unsigned hex_value(char32_t c) {
  if (is_ascii_digit(c)) return c - '0';
  return lower_letter(c) - 'a' + 10;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Characters below 0x20 and above 0x7E are escaped whatever the set. userinfo falls through to
// path and path to query, so "@" is escaped only in userinfo, "?" in userinfo and path, and a
// space in all three. special_query adds the single quote to query; fragment has the backquote but
// not "#".
bool in_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::userinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|') return true;
      [[fallthrough]];
    case EncodeSet::path:
      if (c == '?' || c == '`' || c == '{' || c == '}') return true;
      [[fallthrough]];
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::c0_control:
      return false;
  }
  return false;
}

// Escapes the UTF-8 bytes of the character, not its number: U+00E9 becomes %C3%A9. "%" is in none
// of the sets, so escapes already present in the input pass through and are not escaped twice.
void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  std::string bytes;
  append_utf8(bytes, c);
  if (!in_set(c, set)) {
    out += bytes;
    return;
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
}

// A "%" without two hex digits after it is kept as it stands: "%41%4" gives "A%4".
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

// ---- IPv6 ----------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads the text between the brackets into eight 16-bit pieces. piece is the next slot to fill,
// and compress holds the slot that follows "::". While reading, "::" takes up a single slot; the
// missing zeros are put in at the end, when the number of pieces after it is known.
std::optional<Ipv6> parse_ipv6(std::u32string_view input) {
  Ipv6 address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto c = [&](std::size_t at) -> char32_t { return at < input.size() ? input[at] : eof; };

  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (c(p) != eof) {
    if (piece == 8) return std::nullopt;
    if (c(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(c(p))) {
      value = value * 16 + hex_value(c(p));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex are the first decimal part of a dotted IPv4 tail, so they are
      // read again as decimal.
      p -= length;
      // The dotted tail fills two pieces, so at most six may stand before it.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c(p) != eof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(c(p))) return std::nullopt;
        while (is_ascii_digit(c(p))) {
          unsigned number = c(p) - '0';
          // A value of 0 with another digit after it means a leading zero: "0" is accepted, "01"
          // is refused.
          if (!v4)
            v4 = number;
          else if (*v4 == 0)
            return std::nullopt;
          else
            v4 = *v4 * 10 + number;
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one piece: 192.168 becomes 192 * 256 + 168 = 0xC0A8. That is why
        // piece moves on only after the second and fourth parts.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (c(p) == ':') {
      ++p;
      // A single ":" must have something after it: "1:" is refused here, while "1::" goes on to
      // the compression branch.
      if (c(p) == eof) return std::nullopt;
    } else if (c(p) != eof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Swaps the pieces after "::" with the zeros at the end, last piece first. For "::1" the 1 was
    // read into slot 1, with compress 1 and piece 2; the one swap moves it to slot 7. When "::"
    // stands last there is nothing to move.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (best == i) {
      // The piece before the run has already written its ":", so one more completes the "::"; a
      // run at the very start has to write both. 1:0:0:0:0:0:0:2 comes out as [1::2].
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    unsigned v = address[i];
    do {
      piece.insert(piece.begin(), digits[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- IPv4 ----------------------------------------------------------------

// A number in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix);
// values beyond 32 bits are kept only as "too large".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" has no digits left here and counts as 0. "010" is read as octal and gives 8, while
  // "08" is refused because 8 is no octal digit.
  std::uint64_t value = 0;
  for (char ch : input) {
    unsigned digit;
    if (is_ascii_digit(ch))
      digit = ch - '0';
    else if (radix == 16 && is_ascii_hex(ch))
      digit = hex_value(ch);
    else
      return std::nullopt;
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Capping after each digit also keeps the next step within 64 bits: at most 2^32 * 16 + 15.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // stays too large
  }
  return value;
}

// A text with n dots gives n + 1 parts, empty ones included, so even an empty text has one part
// and back() can be used unchecked. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides by the last label alone whether the host has to be an IPv4 address, ignoring one
// trailing dot. "foo.0x1" counts as ending in a number, so parse_host() refuses it when
// parse_ipv4() fails on "foo", instead of keeping it as a domain.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even "09", which parse_ipv4_number() would refuse as octal.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes that the earlier ones leave free. For "127.1" the limit is
  // 2^24, and the address is 127 shifted by 24 bits plus 1, written as 127.0.0.1.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---- domains -------------------------------------------------------------

bool forbidden_domain_code_point(unsigned char c) {
  switch (c) {
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case '%':
    case 0x7F:
      return true;
    default:
      return c < 0x20;
  }
}

// OR with 0x20 folds the case, so "XN--" matches too. Labels with this prefix go through libidn2
// although they are ASCII.
bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

struct FreeIdn {
  void operator()(char* p) const { idn2_free(p); }
};

// UTS 46 ToASCII without the STD3 rules, the hyphen rules and the DNS length
// checks, as the URL standard asks. Plain ASCII labels only need lower case;
// the others go through libidn2 one by one, so that its stricter IDNA2008
// checks never refuse a neighbouring ASCII label. It still refuses some
// international labels that browsers take (symbols such as emoji, ASCII
// punctuation or a hyphen at either end beside non-ASCII letters): those
// names fail to parse rather than parse differently.
std::optional<std::string> domain_to_ascii(std::string domain) {
  // Forbidden ASCII stays what it is through the mapping, so it can be
  // refused up front; a NUL must never reach libidn2, which would stop there.
  for (unsigned char c : domain)
    if (forbidden_domain_code_point(c)) return std::nullopt;
  // The other full stops map to "."; splitting after them keeps more labels
  // plain ASCII.
  for (std::string_view stop : {"\u3002", "\uFF0E", "\uFF61"})
    for (std::size_t at; (at = domain.find(stop)) != std::string::npos;) domain.replace(at, stop.size(), ".");
  std::string result;
  bool first = true;
  for (auto label : split_dots(domain)) {
    // Dots are put back between all labels, empty ones included, so "Example.com." keeps its last
    // dot and gives "example.com.".
    if (!first) result += '.';
    first = false;
    bool ascii = true;
    for (unsigned char c : label) ascii = ascii && c < 0x80;
    if (ascii && !starts_with_ace_prefix(label)) {
      result += ascii_lowercase(label);
      continue;
    }
    std::string input(label);
    char* raw = nullptr;
    int rc = idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NONTRANSITIONAL);
    // Takes ownership before the status is looked at, so the string is freed on the error path as
    // well.
    std::unique_ptr<char, FreeIdn> output(raw);
    if (rc != IDN2_OK || !output) return std::nullopt;
    result += output.get();
  }
  if (result.empty()) return std::nullopt;
  // The check is repeated because the mapping can bring in ASCII that the input did not hold: UTS
  // 46 maps the full-width solidus U+FF0F to "/".
  for (unsigned char c : result)
    if (forbidden_domain_code_point(c)) return std::nullopt;
  return result;
}

struct ParsedHost {
  std::string text;
  Url::HostKind kind;
};

std::optional<ParsedHost> parse_host(std::u32string_view input) {
  if (!input.empty() && input.front() == '[') {
    // A host that opens with "[" is an IPv6 address or an error; it does not fall back to a name.
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return ParsedHost{serialize_ipv6(*address), Url::HostKind::ipv6};
  }
  // Decoding comes before the domain checks, so "%41.com" becomes "a.com" and an escaped "/" is
  // found and refused like a plain one.
  std::string decoded = percent_decode(to_utf8(input));
  // A name that is not UTF-8 once decoded holds U+FFFD, which no name may.
  auto code_points = decode_utf8(decoded);
  for (char32_t c : code_points)
    if (c == replacement_character) return std::nullopt;
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return std::nullopt;
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return ParsedHost{*v4, Url::HostKind::ipv4};
  }
  return ParsedHost{*ascii, Url::HostKind::domain};
}

// ---- paths ---------------------------------------------------------------

bool single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
// The escaped forms must be matched too, because percent_encode() leaves a "%2e" from the input as
// it is in the segment.
bool double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// Cuts control characters and spaces off both ends, then drops tabs and line breaks everywhere, so
// a URL broken across lines is joined again. From here on positions count code points of the
// cleaned text, not bytes of the raw one.
std::u32string preprocess(std::string_view input) {
  std::u32string text = decode_utf8(input);
  std::size_t begin = 0, end = text.size();
  while (begin < end && text[begin] <= 0x20) ++begin;
  while (end > begin && text[end - 1] <= 0x20) --end;
  std::u32string out;
  for (std::size_t i = begin; i < end; ++i)
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out.push_back(text[i]);
  return out;
}

// parse_url() passes through these from top to bottom and skips port, query or fragment when they
// are absent; no state leads back to an earlier one.
enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  path_start,
  path,
  query,
  fragment,
};

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// A default-made Url has neither port nor scheme and gives 0.
std::uint16_t Url::effective_port() const { return port ? *port : default_port(scheme).value_or(0); }

std::string Url::hostname() const {
  // Relies on the brackets that serialize_ipv6() puts around the address.
  if (host_kind == HostKind::ipv6) return host.substr(1, host.size() - 2);
  return host;
}

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, UrlError> parse_url(std::string_view raw) {
  const std::u32string input = preprocess(raw);
  const auto invalid = std::unexpected(UrlError::invalid);

  Url url;
  State state = State::scheme_start;
  std::u32string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  std::vector<std::string> segments;
  std::string segment;
  std::u32string query;
  // The buffer holds the whole host once a ":" or the end of the authority
  // is seen.
  auto take_host = [&] {
    // No host may be empty, not even before a port. On success the buffer is emptied, as the port
    // state collects its digits there.
    if (buffer.empty()) return false;
    auto host = parse_host(buffer);
    if (!host) return false;
    url.host = std::move(host->text);
    url.host_kind = host->kind;
    buffer.clear();
    return true;
  };

  // One step past the end, where the state machine sees the end of input.
  for (std::size_t pointer = 0; pointer <= input.size(); ++pointer) {
    const char32_t c = pointer < input.size() ? input[pointer] : eof;
    auto remaining_starts_with = [&](char32_t next) {
      return pointer + 1 < input.size() && input[pointer + 1] == next;
    };
    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer.push_back(lower_letter(c));
          state = State::scheme;
        } else {
          return invalid;  // a relative reference, and there is no base
        }
        break;

      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(lower_letter(c));
        } else if (c == ':') {
          url.scheme = to_utf8(buffer);
          buffer.clear();
          if (!is_special(url.scheme)) return std::unexpected(UrlError::unsupported_scheme);
          state = State::special_authority_slashes;
        } else {
          return invalid;
        }
        break;

      case State::special_authority_slashes:
        // The loop's own ++pointer follows each case. Stepping back by one therefore hands the
        // same character to the next state, and stepping forward skips the second slash.
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts_with('/'))
          ++pointer;
        else
          --pointer;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer;
        }
        break;

      case State::authority:
        if (c == '@') {
          // Another "@" shows that the previous one belonged to the user info, so it is put back
          // in escaped form: "a@b@host" gives the user name "a%40b".
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            // Only the first ":" separates user name and password. The flag outlives this loop, so
            // later colons, even after another "@", belong to the password and are escaped as %3A.
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, cp, EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == eof || c == '/' || c == '?' || c == '#' || c == '\\') {
          if (at_sign_seen && buffer.empty()) return invalid;
          // Goes back to just after the last "@", or to the start of the authority if there was
          // none, and reads that stretch again as the host. The buffer holds one entry for each
          // character read since then, so its size is the distance; the extra 1 cancels the loop's
          // ++pointer.
          pointer -= buffer.size() + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::host:
        // Within brackets ":" is part of the IPv6 address: in "[::1]:8080" only the one after "]"
        // ends the host.
        if (c == ':' && !inside_brackets) {
          if (!take_host()) return invalid;
          state = State::port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || c == '\\') {
          // Lets path_start see the same delimiter, or the end, again.
          --pointer;
          if (!take_host()) return invalid;
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == eof || c == '/' || c == '?' || c == '#' || c == '\\') {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              // Checked after each digit, so a long run of digits cannot overflow: the largest
              // value reached is 65535 * 10 + 9.
              if (port > 65535) return invalid;
            }
            if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --pointer;
        } else {
          return invalid;
        }
        break;

      case State::path_start:
        state = State::path;
        if (c != '/' && c != '\\') --pointer;
        break;

      case State::path:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const bool slash = c == '/' || c == '\\';
          // ".." drops the segment before it, or nothing at the root. When no slash follows a dot
          // segment, an empty segment is added to keep the final "/": "/a/b/.." leaves "a" and "",
          // written as "/a/".
          if (double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (!slash) segments.emplace_back();
          } else if (single_dot(segment)) {
            if (!slash) segments.emplace_back();
          } else {
            segments.push_back(segment);
          }
          segment.clear();
          if (c == '?') {
            // Setting an empty string here keeps a lone "?" apart from no query at all.
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          percent_encode(segment, c, EncodeSet::path);
        }
        break;

      case State::query:
        if (c == '#' || c == eof) {
          // All four accepted schemes use the special set, so a single quote becomes %27.
          for (char32_t cp : query) percent_encode(*url.query, cp, EncodeSet::special_query);
          query.clear();
          if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          query.push_back(c);
        }
        break;

      case State::fragment:
        // Only the end of input ends a fragment; a further "#" or "?" is kept as it is.
        if (c != eof) percent_encode(*url.fragment, c, EncodeSet::fragment);
        break;
    }
  }

  // Input that ends inside the scheme (no ":") is no URL.
  if (url.scheme.empty() || url.host.empty()) return invalid;
  // The path state leaves at least one segment, possibly empty, when it ends, so the path gets its
  // leading "/".
  for (const auto& s : segments) url.path += "/" + s;
  return url;
}

}  // namespace torvane
