#pragma once
// Pieces both agent benchmarks use: timing, child programs, ports, files.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start);

// Starts `argv` (found on PATH) with no input and both outputs into `log`.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log);

// A loopback port that was free a moment ago.
int free_port();

// `size` bytes of fast pseudo-random data, so nothing compresses or dedups.
void make_file(const std::filesystem::path& path, std::uint64_t size);

void print_rate(const char* what, std::uint64_t bytes, double secs);

}  // namespace bench
