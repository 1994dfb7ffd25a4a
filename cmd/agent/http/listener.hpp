#pragma once
// The local listener: the HTTP interface over plain HTTP/1.1 on one address.

#include <string>

#include "http_api.hpp"

namespace agent::listener {

// Listens on `address` ("host:port") and serves `service` until listening
// fails; returns the error's text.
std::string serve(const std::string& address, const http::Service& service);

}  // namespace agent::listener
