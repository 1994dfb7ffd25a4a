#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace network {

// The user's proxy address in its one accepted shape: "http://" + host + ":" +
// port, where the host is a name of ASCII labels, a dotted IPv4 address or a
// bracketed IPv6 address. Surrounding white space, one lower-case "http://"
// and one trailing "/" are dropped; the host keeps its case; the port loses a
// "+" and leading zeros. Anything else fails with the one text that asks for
// host and port.
std::expected<std::string, std::string> normalize(std::string_view address);

inline constexpr const char* address_error = "请填写 HTTP 代理主机和端口，例如 127.0.0.1:7890";

}  // namespace network
