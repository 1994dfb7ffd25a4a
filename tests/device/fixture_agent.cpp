// Stands in for the device agent where a test must see what the launcher
// hands over: it writes its environment, key line, signal state and open
// descriptors to the file named by TORVANE_FIXTURE_RECORD, then behaves as
// TORVANE_FIXTURE_MODE says:
//   (unset)  wait for the end of standard input, then exit 0 after a while
//   exit     exit 0 right after the record
//   close    exit 0 at once, without reading or recording anything
//   hold     ignore the end of standard input and never exit by itself
#include <dirent.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string env_line(const char* name) {
  const char* value = std::getenv(name);
  return std::string(name) + (value ? "=" + std::string(value) : " unset");
}

std::string status_field(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return line;
  return field + ": ?";
}

std::string open_descriptors() {
  std::string list;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return "?";
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
    list += std::string(e->d_name) + " ";
  }
  closedir(dir);
  return list;
}

std::string link_of(const char* path) {
  char buffer[4096];
  const ssize_t n = readlink(path, buffer, sizeof buffer - 1);
  return n < 0 ? "?" : std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

int main() {
  const char* record_path = std::getenv("TORVANE_FIXTURE_RECORD");
  const std::string mode = std::getenv("TORVANE_FIXTURE_MODE") ? std::getenv("TORVANE_FIXTURE_MODE") : "";
  if (mode == "close") return 0;
  std::string key;
  const bool got_line = static_cast<bool>(std::getline(std::cin, key));

  std::ostringstream out;
  out << "key " << (got_line ? key : std::string("<none>")) << "\n";
  for (const char* name : {"TORVANE_SIDECAR", "TORVANE_PAIR", "SERVER_URL", "DOWNLOAD_DIR", "REMOTE", "AUTO_FOLDER",
                           "AGENT_KEY", "TORVANE_SERVER_PROXY", "TORVANE_FIXTURE_INHERITED"})
    out << env_line(name) << "\n";
  out << status_field("SigIgn") << "\n" << status_field("SigBlk") << "\n";
  out << "fds " << open_descriptors() << "\n";
  out << "stdout " << link_of("/proc/self/fd/1") << "\n";
  out << "stderr " << link_of("/proc/self/fd/2") << "\n";
  out << "session_leader " << (getsid(0) == getpid() ? "yes" : "no") << "\n";
  if (record_path) {
    const std::string temp = std::string(record_path) + ".tmp";
    std::ofstream(temp) << out.str();
    std::rename(temp.c_str(), record_path);
  }

  if (mode == "exit") return 0;
  if (mode == "hold")
    for (;;) pause();
  std::string rest;
  while (std::getline(std::cin, rest)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  return 0;
}
