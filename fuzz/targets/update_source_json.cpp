// update-source.json: what the reader accepts, the writer writes back the same.
#include "check.hpp"
#include "torvane_update_source/update_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using torvane_update_source::Source;
  auto source = Source::parse({reinterpret_cast<const char*>(data), size});
  if (!source) return 0;
  auto again = Source::parse(source->serialize());
  FUZZ_CHECK(again.has_value() && *again == *source);
  return 0;
}
