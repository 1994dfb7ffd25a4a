#pragma once
// "GET /internal/events": one line "state" per change notification, at most
// one line per pacing interval, so the space server knows when to read the
// state again.

#include "http_api.hpp"

namespace agent {
class Changes;
}

namespace agent::link {

// The handler; every open feed takes notifications from the one `changes`,
// so each notification reaches one feed only.
http::Response events(Changes& changes);

}  // namespace agent::link
