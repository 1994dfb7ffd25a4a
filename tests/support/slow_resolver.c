// Loaded with LD_PRELOAD: a resolver that takes its time. Names ending in
// ".slow.test" are answered "try again" only after TORVANE_TEST_SLOW_LOOKUP_MS
// (25 s when unset), as an unresponsive DNS server answers; every other
// name goes to the system's resolver.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  static const char suffix[] = ".slow.test";
  size_t length = node ? strlen(node) : 0;
  if (length >= sizeof suffix - 1 && strcmp(node + length - (sizeof suffix - 1), suffix) == 0) {
    const char* text = getenv("TORVANE_TEST_SLOW_LOOKUP_MS");
    long ms = text && *text ? strtol(text, NULL, 10) : 25000;
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
    return EAI_AGAIN;
  }
  int (*real)(const char*, const char*, const struct addrinfo*, struct addrinfo**) =
      (int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**))dlsym(RTLD_NEXT, "getaddrinfo");
  return real(node, service, hints, res);
}
