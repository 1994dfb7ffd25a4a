#pragma once
// The one rule both programs' TLS clients hold a server to: a certificate
// for the exact host name or address dialled. A name is also sent as the
// server name; an address is not, as TLS forbids addresses there.

#include <string>

struct ssl_st;

namespace torvane {

// True when `host` is an IPv4 or IPv6 address rather than a name.
bool is_ip(const std::string& host);

// Makes the handshake of `tls` fail unless the server's certificate names
// `host` (no partial wildcards such as "f*.example.com"). False when OpenSSL
// refuses the name or address.
bool expect_peer(ssl_st* tls, const std::string& host);

}  // namespace torvane
