// The listing decoder: whatever rclone prints, an accepted listing written
// back as JSON reads back to the same entries.
#include <nlohmann/json.hpp>

#include "check.hpp"
#include "listing.hpp"
#include "torvane/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto files = agent::listing::parse({reinterpret_cast<const char*>(data), size});
  if (!files) return 0;
  nlohmann::json again = nlohmann::json::array();
  for (const auto& f : *files) again.push_back({{"Path", f.Path}, {"Size", f.Size}});
  auto back = agent::listing::parse(again.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  FUZZ_CHECK(back && back->size() == files->size());
  for (std::size_t i = 0; i < files->size(); ++i) {
    FUZZ_CHECK((*back)[i].Size == (*files)[i].Size);
    if (torvane::valid_utf8((*files)[i].Path)) FUZZ_CHECK((*back)[i].Path == (*files)[i].Path);
  }
  return 0;
}
