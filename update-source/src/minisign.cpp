/*
 * Reads minisign key and signature texts and checks signatures with libsodium. Both parsers split
 * the text with lines, decode with base64 and cut a fixed layout: two algorithm letters, eight
 * key-number bytes, then the key or signature. verify works on the parsed structures. The trusted
 * comment is covered by the global signature, so a result of signed_version should be relied on
 * only after verify has succeeded for that signature.
 */
#include <torvane_update_source/minisign.hpp>

#include <sodium.h>

#include <cstring>

namespace torvane_update_source::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

std::uint64_t little_endian(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool ready() {
  // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure. The static
  // keeps the first outcome for the life of the process.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

// The views point into text, so the caller must keep its buffer alive. "a\r\nb" gives "a" and "b",
// but a "\r" on a last piece without "\n" stays.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) {
      out.push_back(text);
      break;
    }
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    text.remove_prefix(end + 1);
  }
  return out;
}

std::optional<std::string> base64(std::string_view text) {
  if (!ready()) return std::nullopt;
  // Four characters make at most three bytes; the extra 3 cover an incomplete final group.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports where it stopped and does not fail on leftover
  // characters, hence the comparison with the end of the text. The null ignore list means blanks
  // are not skipped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<PublicKey> parse_public_key(std::string_view text) {
  const auto l = lines(text);
  if (l.size() != 2 || !l[0].starts_with(untrusted_prefix)) return std::nullopt;
  auto raw = base64(l[1]);
  // 42 bytes are 2 algorithm letters, 8 of key number and 32 of key.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  PublicKey key;
  const auto* b = reinterpret_cast<const unsigned char*>(raw->data());
  key.key_id = little_endian(b + 2);
  std::memcpy(key.key.data(), b + 10, 32);
  return key;
}

std::optional<Signature> parse_signature(std::string_view text) {
  const auto l = lines(text);
  if (l.size() != 4 || !l[0].starts_with(untrusted_prefix) || !l[2].starts_with(trusted_prefix)) return std::nullopt;
  auto raw = base64(l[1]);
  auto global = base64(l[3]);
  // 74 bytes are 2 letters, 8 of key number and 64 of signature. The global line carries a bare
  // 64-byte signature without that header.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return std::nullopt;
  Signature sig;
  if (raw->compare(0, 2, "ED") == 0)
    sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0)
    return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(raw->data());
  sig.key_id = little_endian(b + 2);
  std::memcpy(sig.signature.data(), b + 10, 64);
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  sig.trusted_comment = std::string(l[2].substr(trusted_prefix.size()));
  return sig;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (!ready()) return std::unexpected("libsodium unavailable");
  // The key number is just a label; this gives a clearer error early, and the signature checks
  // below decide.
  if (sig.key_id != key.key_id) return std::unexpected("signature made with another key");
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int bad;
  if (sig.prehashed) {
    // The maximum size is 64 bytes, the BLAKE2b-512 form. The length is part of the hash's
    // parameters, so a shorter output would not be a prefix of this one.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    bad = crypto_sign_verify_detached(sig.signature.data(), bytes, data.size(), key.key.data());
  }
  if (bad) return std::unexpected("signature does not match the data");
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, which is why parse_signature strips the prefix.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()))
    return std::unexpected("trusted comment signature does not match");
  return {};
}

// "timestamp:1 version:1.2.3" gives "1.2.3". A second version field makes the answer ambiguous and
// yields nothing, even if both agree. The result is a view into comment.
std::optional<std::string_view> signed_version(std::string_view comment) {
  std::optional<std::string_view> found;
  std::size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    // After trailing blanks i equals the size; the search then finds nothing, the field is empty
    // and the loop ends.
    auto end = comment.find_first_of(" \t", i);
    if (end == std::string_view::npos) end = comment.size();
    auto field = comment.substr(i, end - i);
    if (field.starts_with("version:")) {
      if (found) return std::nullopt;
      found = field.substr(8);
    }
    i = end;
  }
  return found;
}

}  // namespace torvane_update_source::minisign
