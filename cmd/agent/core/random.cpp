#include "random.hpp"

#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

namespace agent::random {
namespace {

std::vector<unsigned char> bytes(std::size_t count) {
  std::vector<unsigned char> out(count);
  // Without randomness no part file name or boundary can be trusted.
  if (RAND_bytes(out.data(), static_cast<int>(count)) != 1) std::abort();
  return out;
}

}  // namespace

std::string base32(std::size_t length) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  out.reserve(length);
  // 256 is a multiple of 32, so the low five bits of a byte are uniform.
  for (unsigned char b : bytes(length)) out.push_back(alphabet[b & 31]);
  return out;
}

std::string hex(std::size_t length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length);
  for (unsigned char b : bytes(length)) out.push_back(digits[b & 15]);
  return out;
}

}  // namespace agent::random
