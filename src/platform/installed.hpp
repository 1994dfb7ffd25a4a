#pragma once
// The program as the per-user package installs it: versions/VERSION/ under
// one folder, a link "current" to the version in use, and the install lock
// ".lock" that a package holds from its checks to its end.
#include <string>
#include <vector>

namespace platform {

// A start (from the menu, a link) while a package installs would run the
// version being replaced, become the running instance, and keep the user on
// it. So an installed program that finds the install lock held waits for
// the install to end (timing.hpp), then becomes the version "current" names
// when that is another one: it executes that version's program with the
// same arguments and does not return. A program that is not installed, or
// an install that outlasts the wait, goes on as it is.
void start_the_version_in_use(const std::vector<std::string>& args);

}  // namespace platform
