/*
 * Finds an asset by scanning for its exact key and unpacks its Brotli stream in memory.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace shell {

const app_config::Asset* find_asset(std::span<const app_config::Asset> table, std::string_view path) {
  for (const auto& asset : table)
    if (asset.key == path) return &asset;
  return nullptr;
}

std::optional<std::string> decompress(const app_config::Asset& asset) {
  std::string plain(asset.plain_size, '\0');
  size_t size = plain.size();
  auto* out = reinterpret_cast<uint8_t*>(plain.data());
  // A stream longer than plain_size fails for lack of room; a shorter one is caught by comparing
  // size.
  if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size, out) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.plain_size)
    return std::nullopt;
  return plain;
}

}  // namespace shell
