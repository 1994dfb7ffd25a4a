#pragma once
// Text from the cryptographic random source.

#include <cstddef>
#include <string>

namespace agent::random {

// `length` characters of the standard base32 alphabet (A-Z, 2-7), five random
// bits each.
std::string base32(std::size_t length);

// `length` lower-case hexadecimal digits.
std::string hex(std::size_t length);

}  // namespace agent::random
