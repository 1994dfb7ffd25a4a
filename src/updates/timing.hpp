#pragma once
// Every time limit of the updater, in one place.
#include <chrono>

namespace updates::timing {

using namespace std::chrono_literals;

inline constexpr auto check_interval = 1800s;    // the update timer
inline constexpr auto manifest_request = 15s;    // the whole manifest request
inline constexpr auto package_request = 1800s;   // the whole package request
inline constexpr auto connect = 10s;             // TCP, proxy tunnel and TLS
inline constexpr auto no_data = 45s;             // longest wait for data

}  // namespace updates::timing
