// proxy.json: what the reader accepts, the writer writes back the same.
#include "check.hpp"
#include "proxy/proxy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto proxy = proxy::from_json({reinterpret_cast<const char*>(data), size});
  if (!proxy) return 0;
  FUZZ_CHECK(!proxy->recovery);
  auto again = proxy::from_json(proxy::to_json(*proxy));
  FUZZ_CHECK(again.has_value() && *again == *proxy);
  return 0;
}
