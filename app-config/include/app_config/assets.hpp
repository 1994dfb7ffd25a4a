#pragma once
#include <cstddef>
#include <span>
#include <string_view>

namespace app_config {

// One file of the built page, stored as a complete brotli stream.
struct Asset {
  std::string_view key;           // the exact path served, beginning with "/"
  std::string_view content_type;  // e.g. "text/javascript; charset=utf-8"
  std::span<const unsigned char> brotli;
  std::size_t plain_size;
};

// The asset table generated from the built page at build time, in key order.
std::span<const Asset> asset_table();

}  // namespace app_config
