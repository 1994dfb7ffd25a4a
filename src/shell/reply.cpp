// Answers to pages: the JSON envelopes that the bridge carries back, and the
// Reply that sends exactly one of them.
#include "shell/impl.hpp"

namespace shell {

// `json` goes in unquoted, so it must already be one valid JSON value: "3" gives {"ok":3}, while
// an empty text would give broken JSON.
std::string envelope_ok(std::string_view json) { return "{\"ok\":" + std::string(json) + "}"; }
std::string envelope_error(std::string_view text) { return "{\"error\":" + json_quote(text) + "}"; }
std::string envelope_failure(std::string_view kind, std::string_view message) {
  return "{\"failure\":{\"kind\":" + json_quote(kind) + ",\"message\":" + json_quote(message) + "}}";
}

struct Reply::State {
  std::function<void(std::string)> deliver;
  bool answered = false;
  // Runs when the last owner lets go, so a command that drops its Reply unanswered still yields a
  // "dropped" failure.
  ~State() {
    if (!answered && deliver) deliver(envelope_failure("dropped", "the command ended without an answer"));
  }
};

Reply::Reply(std::function<void(std::string envelope)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

Reply::~Reply() = default;

void Reply::send(std::string envelope) {
  if (!state_) return;
  // Emptying state_ makes a second send on this Reply return at the check above. The flag is set
  // before delivery, so the destructor adds no second envelope.
  auto state = std::move(state_);
  state->answered = true;
  if (state->deliver) state->deliver(std::move(envelope));
}

void Reply::ok(std::string json) { send(envelope_ok(json)); }
void Reply::error(std::string text) { send(envelope_error(text)); }
void Reply::failure(std::string kind, std::string message) { send(envelope_failure(kind, message)); }

}  // namespace shell
