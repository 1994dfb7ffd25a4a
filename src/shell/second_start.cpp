// The running instance's side of a later start: hand-overs are read off the
// main loop by the single-instance facility, then handled on it.
#include "shell/impl.hpp"

#include <unistd.h>

namespace shell {

void App::Impl::handle_second_start(const Handover& handover) {
  if (second_instance) second_instance(*self, handover.args, handover.cwd);
}

void App::Impl::watch_instance_socket() {
  instance.serve([this](Handover handover, int connection) {
    bool posted = self->post([this, connection, h = std::move(handover)] {
      handle_second_start(h);
      SingleInstance::acknowledge(connection);
    });
    if (!posted) ::close(connection);
  });
}

}  // namespace shell
