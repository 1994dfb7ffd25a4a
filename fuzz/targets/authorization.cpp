// The key check: whatever the Authorization fields hold, only the first one
// being exactly "Bearer " and the key lets a request through.
#include "check.hpp"
#include "http_api.hpp"

namespace {
const std::string key = "k3Y-for.fuzz_0123456789ABCDEFGHIJKL";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static agent::http::Service service = [] {
    agent::http::Service s(key);
    s.add("GET", "/api/state", [](const agent::http::Request&) { return agent::http::Response{}; });
    return s;
  }();
  auto fields = lines({reinterpret_cast<const char*>(data), size});
  agent::http::Request request;
  request.method = "GET";
  request.target = std::string(fields.front());
  for (std::size_t i = 1; i < fields.size(); ++i) request.headers.add("Authorization", std::string(fields[i]));
  auto response = service.handle(request);
  bool keyed = fields.size() > 1 && fields[1] == "Bearer " + key;
  if (!keyed)
    FUZZ_CHECK(response.status == 401);
  else
    FUZZ_CHECK(response.status != 401);
  return 0;
}
