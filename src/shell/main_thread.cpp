// Hand-off between threads: work for the main thread is queued on the GTK
// loop; command tasks and blocking work go to the async runtime's pools.
#include "shell/impl.hpp"

#include <future>

namespace shell {

bool App::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

bool App::post(std::function<void()> work) {
  if (!impl_->loop_alive) return false;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      give(std::make_unique<std::function<void()>>(std::move(work))), drop<std::function<void()>>);
  return true;
}

bool App::run_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return true;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  if (!post([&] {
        work();
        done.set_value();
      }))
    return false;
  finished.wait();
  return true;
}

void App::spawn(std::function<void()> task) { impl_->workers.spawn(std::move(task)); }
void App::spawn_blocking(std::function<void()> task) { impl_->blocking.spawn(std::move(task)); }

}  // namespace shell
