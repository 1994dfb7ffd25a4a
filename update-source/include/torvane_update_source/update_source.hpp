#pragma once
// Where updates come from: the user's saved choice (update-source.json), its
// validation into a Feed, every address derived from a Feed, and the check of
// a fetched release manifest. Plain functions over plain values; the only
// state is the build's updater configuration, parsed once on first use.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "torvane/settings_file.hpp"

namespace torvane_update_source {

// Fixed error texts; callers hand them on unchanged.
using Error = std::string_view;

struct Feed;

struct Source {
  struct Official {
    bool operator==(const Official&) const = default;
  };
  // Stored as the user entered them: not trimmed, not normalised.
  struct Custom {
    std::string server;
    std::string pubkey;
    bool operator==(const Custom&) const = default;
  };
  struct Disabled {
    bool operator==(const Disabled&) const = default;
  };

  std::variant<Official, Custom, Disabled> value;

  bool operator==(const Source&) const = default;

  // Compact JSON tagged by "mode"; Custom writes mode, server, pubkey.
  std::string serialize() const;
  // The strict reader: the object form (mode anywhere, no other or repeated
  // key) or the array form [mode, fields...], then only white space. The
  // error is the JSON reader's own text.
  static std::expected<Source, std::string> parse(std::string_view json);

  // A missing file is the official source.
  static std::expected<Source, Error> load(const std::filesystem::path& path);
  // Replaces the file atomically through update-source.tmp beside it; what
  // took place, for the caller's log.
  std::expected<torvane::Replaced, Error> save(const std::filesystem::path& path) const;
  // Nothing when updates are disabled.
  std::expected<std::optional<Feed>, Error> resolve(bool fenwold) const;
};

// A validated update source; only Source::resolve makes one.
struct Feed {
  std::string origin;  // "https://" host [":" port], no trailing "/"
  std::string pubkey;  // trimmed Base64 key text
  std::uint64_t key_id = 0;
  bool fenwold = false;

  std::string manifest() const;
  std::string package(std::string_view version) const;
  std::string installer() const;
  std::string socket() const;
  std::string authority() const;

  // `manifest_json` is the manifest's JSON text; text that does not parse
  // counts as a manifest without any member.
  std::expected<void, Error> validate_manifest(std::string_view manifest_json) const;

  bool operator==(const Feed&) const = default;
};

// Strict standard Base64 whose bytes are UTF-8.
std::optional<std::string> decode(std::string_view text);
// The key number on the second line of a minisign key or signature file.
std::optional<std::uint64_t> key_id(std::string_view text);
// The updater section of the embedded configuration as JSON text ("null"
// when absent).
std::string official();
// Whether this build serves the edition channel.
bool fenwold();

// Error texts.
inline constexpr Error read_failed = "无法读取更新配置，请重新选择来源";
inline constexpr Error corrupt = "更新配置损坏，请重新选择来源";
inline constexpr Error save_failed = "无法保存更新来源，原配置未更改";
inline constexpr Error incomplete = "发行配置不完整";
inline constexpr Error no_official = "此发行版未设置官方更新源";
inline constexpr Error server_error = "请填写 HTTPS 服务根地址，不含账号、路径或参数";
inline constexpr Error key_error = "请填写发行者提供的 minisign .pub 公钥";
inline constexpr Error manifest_mismatch = "清单版本或安装包地址与所选渠道不符";
inline constexpr Error manifest_unsigned = "清单缺少更新签名";
inline constexpr Error manifest_bad_signature = "清单签名格式无效";
inline constexpr Error manifest_other_key = "公钥与清单签名的密钥标识不一致";

}  // namespace torvane_update_source
