// The key line on standard input: the first line is the key, whatever follows
// is drained; a key is taken only when the line is whole and valid.
#include <fcntl.h>
#include <unistd.h>

#include <future>

#include "check.hpp"
#include "sidecar.hpp"
#include "torvane/device_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // within one pipe buffer, so the write never blocks
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return 0;
  FUZZ_CHECK(::write(ends[1], data, size) == static_cast<ssize_t>(size));
  ::close(ends[1]);
  std::promise<void> drained;
  auto key = agent::sidecar::read_key(ends[0], [&drained] { drained.set_value(); });
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t line_end = input.find('\n');
  bool whole = line_end != std::string_view::npos && line_end < 1025;
  if (key) {
    drained.get_future().wait();
    FUZZ_CHECK(whole && *key == input.substr(0, line_end));
    FUZZ_CHECK(torvane::valid_device_key(*key));
  } else {
    FUZZ_CHECK(!whole || !torvane::valid_device_key(input.substr(0, line_end)));
  }
  ::close(ends[0]);
  return 0;
}
