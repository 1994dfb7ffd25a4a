#pragma once
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "eventually.hpp"

namespace fixture {

// A fresh folder per test, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvane-device-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The fixture agent's record, line by line: "key …", "NAME=value" or
// "NAME unset", "SigIgn: …", "fds …" and so on.
struct Record {
  std::map<std::string, std::string> lines;
  std::string get(const std::string& first_word) const {
    auto it = lines.find(first_word);
    return it == lines.end() ? "<missing>" : it->second;
  }
  // The value of an environment variable, or nullopt when it was unset.
  std::optional<std::string> env(const std::string& name) const {
    auto it = lines.find(name);
    if (it == lines.end() || it->second == " unset") return std::nullopt;
    return it->second.substr(1);
  }
};

inline Record wait_for_record(const std::filesystem::path& path) {
  torvane_test::eventually([&] { return std::filesystem::exists(path); });
  Record record;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    const auto cut = line.find_first_of(" =:");
    if (cut == std::string::npos) continue;
    record.lines[line.substr(0, cut)] = line.substr(cut);
  }
  return record;
}

// SIGPIPE is signal 13: bit 12 of the masks in /proc/<pid>/status.
inline bool mask_has_sigpipe(const std::string& mask_line) {
  const auto hex = mask_line.substr(mask_line.find_last_of(" \t") + 1);
  return (std::stoull(hex, nullptr, 16) >> 12) & 1;
}

}  // namespace fixture
