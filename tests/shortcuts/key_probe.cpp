// A window that writes every key event it receives to a log file, one line
// each ("down Shift_L", "up s"). Ends when its standard input closes.
//   key_probe NAME LOG
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  FILE* log = std::fopen(argv[2], "w");
  if (log == nullptr) return 1;
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 300, 200, 0, 0, 0xFFFFFF);
  XStoreName(display, window, argv[1]);
  XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
  XMapWindow(display, window);
  XFlush(display);
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
      std::fprintf(log, "%s %s\n", event.type == KeyPress ? "down" : "up", name ? name : "?");
      std::fflush(log);
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
    poll(fds, 2, -1);
    char byte;
    if ((fds[1].revents & (POLLIN | POLLHUP)) && read(0, &byte, 1) <= 0) return 0;
  }
}
