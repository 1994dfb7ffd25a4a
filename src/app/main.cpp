#include "app/run.hpp"

#include <csignal>

int main(int argc, char** argv) {
  // A closed pipe to a child must not end the program; children get the
  // default disposition back when they start.
  std::signal(SIGPIPE, SIG_IGN);
  app::run({argv, argv + argc});
}
