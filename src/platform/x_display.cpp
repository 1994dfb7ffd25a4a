#include "platform/x_display.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {
namespace {

// Set once an opening was given up: the display is deaf for this run (the
// abandoned opening still waits on its own thread), and every later wait
// for it would only add to the start's time.
std::atomic<bool> deaf{false};

}  // namespace

// The opening runs on a thread of its own; one that is given up closes its
// connection if the answer ever comes, else it waits with the display.
_XDisplay* open_x_display(std::chrono::milliseconds bound) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0' || deaf.load()) return nullptr;
  struct Opening {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool given_up = false;
    Display* display = nullptr;
  };
  auto opening = std::make_shared<Opening>();
  try {
    std::thread([opening] {
      Display* display = XOpenDisplay(nullptr);
      std::lock_guard lock(opening->mutex);
      if (opening->given_up) {
        if (display != nullptr) XCloseDisplay(display);
        return;
      }
      opening->display = display;
      opening->finished = true;
      opening->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  std::unique_lock lock(opening->mutex);
  if (!opening->done.wait_for(lock, bound, [&] { return opening->finished; })) {
    opening->given_up = true;
    deaf.store(true);
    return nullptr;
  }
  return opening->display;
}

bool x_display_answers(std::chrono::milliseconds bound) {
  Display* display = open_x_display(bound);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

}  // namespace platform
