/*
 * Builds key pairs and writes them, and signatures made with them, in the minisign text layout. A
 * TestKey draws its pair and a separate random key number once, in its constructor; the file
 * builders then read those fields, so the number in a public file matches the one in its
 * signatures. b64 encodes the inner lines and, in pubkey, the whole file once more.
 */
#pragma once
// minisign files made in the test with libsodium: a fresh key per call.
#include <sodium.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace update_source_test {

inline std::string b64(std::string_view bytes) {
  // The size macro counts the closing NUL that libsodium writes: ten bytes need 17 here and leave
  // a 16-character string after the resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string id_bytes;  // 8 bytes, little-endian key number

  TestKey() {
    // A repeated sodium_init returns 1, so only a negative result is a failure and a test can make
    // several keys.
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    crypto_sign_keypair(pk, sk);
    id_bytes.resize(8);
    randombytes_buf(id_bytes.data(), 8);
  }
  std::uint64_t id() const {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(id_bytes[i]);
    return v;
  }
  // The public-key file; `eol` ends each line.
  std::string public_file(std::string_view comment = "minisign public key", std::string_view eol = "\n") const {
    return "untrusted comment: " + std::string(comment) + std::string(eol) +
           b64("Ed" + id_bytes + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + std::string(eol);
  }
  std::string pubkey() const { return b64(public_file()); }

  // A signature file over `data`, prehashed ("ED") or legacy ("Ed").
  std::string sign(std::string_view data, std::string_view trusted, bool prehashed = true) const {
    unsigned char sig[crypto_sign_BYTES];
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    }
    std::string sig_bytes(reinterpret_cast<const char*>(sig), sizeof sig);
    // The second signature covers the raw first signature followed by the trusted text without its
    // label, which ties the two together. It is made over the plain bytes for both kinds.
    std::string global_msg = sig_bytes + std::string(trusted);
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(),
                         sk);
    return "untrusted comment: signature from minisign secret key\n" +
           b64((prehashed ? "ED" : "Ed") + id_bytes + sig_bytes) + "\ntrusted comment: " + std::string(trusted) + "\n" +
           b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
  }
};

}  // namespace update_source_test
