#include "app/run.hpp"

#include "app/dispatch.hpp"
#include "device/device.hpp"
#include "platform/data_folder.hpp"
#include "platform/installed.hpp"
#include "platform/process.hpp"
#include "proxy/proxy.hpp"
#include "shell/shell.hpp"
#include "shortcuts/shortcuts.hpp"
#include "updates/updates.hpp"
#include "workspace/workspace.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>

namespace app {
namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// The context is assembled on a thread with a large stack, as its builder
// may need one; nothing else runs until it is done.
app_config::Context build_context() {
  struct Job {
    std::optional<app_config::Context> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, context_stack_size) == 0 &&
                 pthread_create(
                     &thread, &attr,
                     [](void* p) -> void* {
                       auto* job = static_cast<Job*>(p);
                       try {
                         job->context = app_config::build_context(app_config::asset_table());
                       } catch (...) {
                         std::fputs("the generated application context panicked during its creation\n", stderr);
                         std::fflush(stderr);
                         ::_exit(101);
                       }
                       return nullptr;
                     },
                     &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) shell::fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

void on_second_start(shell::App& app, const std::vector<std::string>& args, const std::string&) {
  app.deliver_links(args);
  if (app.has_window("main")) {
    (void)app.unminimize("main");
    (void)app.focus("main");
  }
}

void on_run_event(shell::App& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::window_destroyed) return;
  // The agent may take seconds to end (or be killed), and a stop holds the
  // Device lock that long: never on the window thread. The window's agent
  // is the one started before it went, not one paired since for a new
  // window of the same space.
  if (event.label.starts_with(workspace::label_prefix))
    app.spawn_blocking([device = app.require<device::Device>(), label = event.label,
                        gone = std::chrono::steady_clock::now()] { device::stop(*device, label, gone); });
  if (event.label == "main") app.exit(0);
}

std::expected<void, std::string> setup(shell::App& app) {
  updates::start(app, app.require<proxy::Network>()->proxy, app.require<updates::Notice>());
  auto state =
      shortcuts::start([&app](std::string_view title, std::string_view text) { return app.ask_yes_no(title, text); });
  if (!state) return std::unexpected(state.error());
  app.manage(std::move(*state));
  return {};
}

}  // namespace

void run(std::vector<std::string> args) {
  platform::start_the_version_in_use(args);
  // Held until the process ends: run() never returns.
  const auto own_folder = platform::hold_own_folder();
  auto context = build_context();
  shell::App app(std::move(context), std::move(args));
  app.single_instance(on_second_start);
  app.deep_link();

  auto startup = proxy::load();
  if (!startup) shell::fatal(startup.error());
  if (auto* main = app.window_config("main")) {
    const auto& proxy = startup->main_window;
    if (proxy.proxy_url) main->proxy_url = proxy.proxy_url->href();
    if (proxy.browser_arguments) main->additional_browser_args = proxy.browser_arguments;
  }
  app.manage(std::make_shared<proxy::Network>(std::move(startup->network)));
  app.manage(std::make_shared<device::Device>());
  updates::with_notice(app, [&app] {
    if (auto device = app.state<device::Device>()) device::stop(*device);
  });
  if (auto folder = platform::data_folder()) app.data_folder(*folder);

  app.invoke_handler([](shell::App& a, shell::Call& call) { return dispatch(commands(), a, call); });
  app.setup(setup);
  if (auto built = app.build(); !built) shell::fatal(built.error());
  app.run(on_run_event);
}

}  // namespace app
