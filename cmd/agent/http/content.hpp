#pragma once
// Serving one open file over HTTP: byte ranges (single and multipart),
// conditional requests on the modification time, Content-Length.

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http_api.hpp"

namespace agent::content {

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t time);
// Any of the three date forms HTTP allows; nullopt when it is none of them.
std::optional<std::time_t> parse_http_date(std::string_view text);

// "attachment" with the parameter "filename", written as MIME parameters are:
// a token as is, printable text quoted, anything else in the RFC 2231 form.
std::string attachment(std::string_view filename);

// Answers `request` with the file. `response` carries the headers set so far
// (Content-Type among them); `modified` 0 means unknown.
http::Response serve(const http::Request& request, http::Response response, std::shared_ptr<const http::OpenFile> file,
                     std::uint64_t size, std::time_t modified);

}  // namespace agent::content
