// Range and conditional header parsing: whatever the headers, the answer is
// one of the statuses file serving may give, never reaches past the file,
// and its Content-Range agrees with the bytes it sends. Dates read back to
// the time they were written from.
#include <charconv>

#include "check.hpp"
#include "content.hpp"

namespace {

constexpr std::uint64_t file_size = 1000;
constexpr std::time_t modified = 1700000000;

std::uint64_t number(std::string_view text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  FUZZ_CHECK(ec == std::errc() && end == text.data() + text.size());
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace agent;
  auto fields = lines({reinterpret_cast<const char*>(data), size});
  static const char* names[] = {"Range", "If-Range", "If-Modified-Since", "If-Unmodified-Since"};
  http::Request request;
  request.method = fields.size() > 4 && fields[4] == "HEAD" ? "HEAD" : "GET";
  for (std::size_t i = 0; i < fields.size() && i < 4; ++i)
    if (!fields[i].empty()) request.headers.add(names[i], std::string(fields[i]));

  if (auto when = content::parse_http_date(fields.front()); when && *when >= 0 && *when < 253402300800)
    FUZZ_CHECK(content::parse_http_date(content::http_date(*when)) == when);

  http::Response start;
  start.headers.set("Content-Type", "application/octet-stream");
  auto file = std::make_shared<const http::OpenFile>(-1);
  auto response = content::serve(request, std::move(start), file, file_size, modified);
  int s = response.status;
  FUZZ_CHECK(s == 200 || s == 206 || s == 304 || s == 412 || s == 416);

  std::uint64_t sent = 0;
  for (const auto& piece : response.body) {
    if (auto* slice = std::get_if<http::FileSlice>(&piece)) {
      FUZZ_CHECK(slice->length > 0 && slice->offset < file_size && slice->length <= file_size - slice->offset);
      sent += slice->length;
    }
  }
  if (s == 200) FUZZ_CHECK(sent == file_size);
  auto range = response.headers.get("Content-Range");
  if (s == 206 && range) {  // a single range: the header names exactly the bytes sent
    FUZZ_CHECK(range->starts_with("bytes ") && range->ends_with("/1000"));
    std::string_view span = range->substr(6, range->size() - 11);
    std::size_t dash = span.find('-');
    FUZZ_CHECK(dash != std::string_view::npos);
    std::uint64_t first = number(span.substr(0, dash)), last = number(span.substr(dash + 1));
    FUZZ_CHECK(first <= last && last < file_size && sent == last - first + 1);
  }
  if (s == 416) FUZZ_CHECK(sent == 0);
  return 0;
}
