// shortcuts.json: what the reader accepts, the writer writes back the same.
#include "check.hpp"
#include "shortcut_rules/shortcut_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto rules = shortcut_rules::read_rules({reinterpret_cast<const char*>(data), size});
  if (!rules) return 0;
  auto again = shortcut_rules::read_rules(shortcut_rules::write_rules(*rules));
  FUZZ_CHECK(again.has_value() && *again == *rules);
  (void)shortcut_rules::validate(*rules);
  return 0;
}
