#pragma once
// minisign public keys and signature files (libsodium underneath).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane_update_source::minisign {

struct PublicKey {
  std::uint64_t key_id = 0;
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the data
  std::uint64_t key_id = 0;
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// The text lines of a file: "\n" ends a line, a "\r" before it is dropped,
// a last piece without "\n" is a line, nothing after a final "\n" is none.
std::vector<std::string_view> lines(std::string_view text);
// Strict standard Base64 (padding where due, no stray bits, no blanks).
std::optional<std::string> base64(std::string_view text);

// A public-key file: comment line, key line ("Ed", key number, key).
std::optional<PublicKey> parse_public_key(std::string_view text);
// A signature file: comment line, signature line ("Ed" or "ED", key number,
// signature), trusted-comment line, global signature line.
std::optional<Signature> parse_signature(std::string_view text);

// Checks `data` against the signature: key numbers agree, the signature over
// the data (or its BLAKE2b-512 hash) and the global signature over the
// signature and the trusted comment both hold.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data);

// The value of the one blank-separated "version:" field of a trusted
// comment; nothing when there is none or more than one.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

}  // namespace torvane_update_source::minisign
