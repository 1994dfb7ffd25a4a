/*
 * Turns a request for an open file into a full, partial, unchanged or refused response. serve()
 * settles the preconditions first, then lets parse_ranges() turn the Range header into start and
 * length pairs, and builds a body of file slices, with text between them when there are several.
 * The file has no entity tag, so its modification time is the one validator, and a time of 0 means
 * that it is unknown. attachment() separately builds a header value that carries a download name.
 */
#include "content.hpp"

#include <strings.h>
#include <charconv>
#include <cstring>
#include <vector>

#include "random.hpp"
#include "torvane/ascii.hpp"

namespace agent::content {
namespace {

// strchr() also finds the terminating NUL, hence the extra test for it.
bool tspecial(char c) { return std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr && c != '\0'; }

bool token_char(unsigned char c) { return c > 0x20 && c < 0x7F && !tspecial(static_cast<char>(c)); }

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!token_char(c)) return false;
  return true;
}

std::optional<std::int64_t> parse_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars() would accept a minus sign, so digits are demanded first. A number too large for
  // 64 signed bits ends as nullopt below.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Range {
  std::uint64_t start;
  std::uint64_t length;
};

// serve() goes on after `none` and `ignore`, and the latter leaves no ranges, so the whole file is
// sent. The other two become a 416.
enum class RangeError { none, ignore, invalid, unsatisfiable };

// The byte ranges of a "Range" value for a representation of `size` bytes.
RangeError parse_ranges(std::string_view value, std::uint64_t size, std::vector<Range>& out) {
  // Units other than bytes are not understood, so such a header is ignored.
  std::size_t eq = value.find('=');
  if (eq == std::string_view::npos) return RangeError::invalid;
  std::string_view unit = torvane::trim_http_space(value.substr(0, eq));
  // The length is compared first because the view has no terminator and strncasecmp() may read
  // five bytes.
  if (unit.size() != 5 || strncasecmp(unit.data(), "bytes", 5) != 0) return RangeError::ignore;
  value.remove_prefix(eq + 1);
  bool skipped = false;
  while (true) {
    std::size_t comma = value.find(',');
    std::string_view spec = torvane::trim_http_space(value.substr(0, comma));
    if (!spec.empty()) {
      std::size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return RangeError::invalid;
      std::string_view first = torvane::trim_http_space(spec.substr(0, dash));
      std::string_view last = torvane::trim_http_space(spec.substr(dash + 1));
      if (first.empty()) {
        auto suffix = parse_count(last);
        if (!suffix) return RangeError::invalid;
        // "-500" on 1200 bytes gives start 700 and length 500; "-5000" is cut to the size and
        // gives the whole file from 0.
        auto length = std::min<std::uint64_t>(static_cast<std::uint64_t>(*suffix), size);
        if (length == 0)
          skipped = true;  // nothing to send from an empty suffix
        else
          out.push_back({size - length, length});
      } else {
        auto start = parse_count(first);
        if (!start) return RangeError::invalid;
        std::optional<std::int64_t> end;
        if (!last.empty()) {
          end = parse_count(last);
          if (!end || *end < *start) return RangeError::invalid;
        }
        // With an empty file this holds for any start, which also keeps `size - 1` below from
        // wrapping around.
        if (static_cast<std::uint64_t>(*start) >= size) {
          skipped = true;
        } else {
          // The end is inclusive, hence the one added to the length: "1000-5000" on 1200 bytes
          // stops at 1199 and gives 200 bytes.
          std::uint64_t stop = end ? std::min<std::uint64_t>(static_cast<std::uint64_t>(*end), size - 1) : size - 1;
          out.push_back({static_cast<std::uint64_t>(*start), stop - static_cast<std::uint64_t>(*start) + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  // A range past the end is dropped as long as another one can be served; it counts only when
  // nothing is left.
  if (out.empty()) return skipped ? RangeError::unsatisfiable : RangeError::invalid;
  return RangeError::none;
}

std::string content_range(const Range& range, std::uint64_t size) {
  // The last position is inclusive, so start 700 and length 500 of 1200 read "bytes
  // 700-1199/1200". A length of 0 would break this, and parse_ranges() stores none.
  return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) + "/" +
         std::to_string(size);
}

// A list of entity tags or "*"; with no tag of its own the file matches only
// "*".
bool matches_any(std::string_view value) { return torvane::trim_http_space(value) == "*"; }

}  // namespace

std::string http_date(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[40];
  std::size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(text, n);
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  std::string copy(text);
  // The three date forms of HTTP are tried in turn. Text left over after a match rejects that
  // form, and timegm() reads the fields as UTC whatever the local zone.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm utc{};
    const char* rest = strptime(copy.c_str(), format, &utc);
    if (rest != nullptr && *rest == '\0') return timegm(&utc);
  }
  return std::nullopt;
}

std::string attachment(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "attachment; filename";
  bool plain = true;
  for (unsigned char c : name)
    if ((c < 0x20 || c > 0x7E) && c != '\t') plain = false;
  if (!plain) {
    // The extended form carries UTF-8 as percent escapes, byte by byte: an e with an acute accent,
    // bytes C3 A9, becomes "%C3%A9".
    out += "*=utf-8''";
    for (unsigned char c : name) {
      if (c <= ' ' || c >= 0x7F || c == '*' || c == '\'' || c == '%' || tspecial(static_cast<char>(c))) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }
  out += '=';
  // "report.pdf" is a token and goes in bare; "my file.pdf" holds a space and is quoted.
  if (is_token(name)) return out + std::string(name);
  out += '"';
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

http::Response serve(const http::Request& request, http::Response response, std::shared_ptr<const http::OpenFile> file,
                     std::uint64_t size, std::time_t modified) {
  const bool read_method = request.method == "GET" || request.method == "HEAD";
  const auto& in = request.headers;
  if (modified != 0) response.headers.set("Last-Modified", http_date(modified));

  // Preconditions, in the order HTTP evaluates them.
  bool failed = false;
  if (auto if_match = in.get("If-Match")) {
    // Any value but "*" ends in 412, and the mere presence of this header puts If-Unmodified-Since
    // out of play.
    failed = !matches_any(*if_match);
  } else if (auto since = in.get("If-Unmodified-Since"); since && modified != 0) {
    if (auto when = parse_http_date(*since); when && modified > *when) failed = true;
  }
  if (failed) {
    response.status = 412;
    response.body.clear();
    return response;
  }
  bool not_modified = false;
  // A list of tags matches nothing here, yet it still keeps If-Modified-Since from being looked
  // at.
  if (auto if_none = in.get("If-None-Match")) {
    if (matches_any(*if_none)) {
      if (!read_method) {
        response.status = 412;
        response.body.clear();
        return response;
      }
      not_modified = true;
    }
  } else if (auto since = in.get("If-Modified-Since"); since && read_method && modified != 0) {
    if (auto when = parse_http_date(*since); when && modified <= *when) not_modified = true;
  }
  if (not_modified) {
    response.status = 304;
    response.headers.erase("Content-Type");
    response.body.clear();
    return response;
  }

  response.headers.set("Accept-Ranges", "bytes");
  std::vector<Range> ranges;
  auto range = in.get("Range");
  if (range && read_method) {
    // A validator that does not match the current file asks for all of it.
    if (auto if_range = in.get("If-Range")) {
      std::string_view tag = torvane::trim_http_space(*if_range);
      bool current = false;
      // A quote or "W/" starts an entity tag, which cannot match. A date has to equal the file's
      // time exactly; a later one does not count as current.
      if (!tag.starts_with('"') && !tag.starts_with("W/") && modified != 0)
        if (auto when = parse_http_date(tag)) current = *when == modified;
      if (!current) range.reset();
    }
  }
  if (range && read_method) {
    switch (parse_ranges(*range, size, ranges)) {
      case RangeError::none:
      case RangeError::ignore:
        break;
      case RangeError::invalid:
      case RangeError::unsatisfiable: {
        // The refusal is a fresh response, so headers already set on `response` are lost unless
        // they are copied here.
        auto refusal = http::error(416, "invalid range: failed to overlap");
        for (std::string_view keep : {"Content-Security-Policy", "Last-Modified", "Accept-Ranges"})
          if (auto v = response.headers.get(keep)) refusal.headers.set(std::string(keep), std::string(*v));
        refusal.headers.set("Content-Range", "bytes */" + std::to_string(size));
        return refusal;
      }
    }
    // Ranges that add up to more than the file are served as the whole file.
    std::uint64_t total = 0;
    for (const auto& r : ranges) total += r.length;
    // "0-,0-" on 100 bytes adds up to 200 and is answered with the plain file, which bounds what
    // overlapping ranges can cost. A sum equal to the size stays in parts.
    if (total > size) ranges.clear();
  }

  response.body.clear();
  if (ranges.empty()) {
    response.status = 200;
    // An empty file gets a 200 with no slice at all.
    if (size > 0) response.body.emplace_back(http::FileSlice{std::move(file), 0, size});
    return response;
  }
  response.status = 206;
  if (ranges.size() == 1) {
    response.headers.set("Content-Range", content_range(ranges[0], size));
    response.body.emplace_back(http::FileSlice{std::move(file), ranges[0].start, ranges[0].length});
    return response;
  }
  // Thirty hex digits hold 120 random bits, so a clash with the file's bytes is not checked for.
  const std::string boundary = random::hex(30);
  // Copied now because the header is replaced below; the file's own type moves into the head of
  // each part.
  const std::string type(response.headers.get("Content-Type").value_or(""));
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    // The line break before a later boundary belongs to the boundary and not to the data of the
    // part before it.
    std::string head = i == 0 ? "--" : "\r\n--";
    head += boundary;
    head += "\r\nContent-Range: " + content_range(ranges[i], size);
    if (!type.empty()) head += "\r\nContent-Type: " + type;
    head += "\r\n\r\n";
    response.body.emplace_back(std::move(head));
    // `file` is copied and not moved, since the slices of the later parts need it as well.
    response.body.emplace_back(http::FileSlice{file, ranges[i].start, ranges[i].length});
  }
  response.body.emplace_back("\r\n--" + boundary + "--\r\n");
  response.headers.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  return response;
}

}  // namespace agent::content
