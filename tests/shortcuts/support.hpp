/*
 * Gives the service tests a scripted confirmation callback, throwaway folders, whole-file reads
 * and writes, and a future around the asynchronous save. A test passes Box::confirm() to the
 * service, starts a save and steers it from its own thread: an answer may come before or after its
 * question, since both sides meet in queues under one mutex. The callback holds a pointer to its
 * Box, so the Box must outlive every call to it.
 */
#pragma once
// Helpers shared by the shortcut service tests.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>

#include "shortcuts/shortcuts.hpp"

namespace test {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp writes the final name over the X characters in place, so it needs a mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "shortcuts-test-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// Stands in for the modal box: each question waits for the test's answer
// (or takes one given in advance) and is recorded.
class Box {
 public:
  shortcuts::Confirm confirm() {
    return [this](std::string_view title, std::string_view text) {
      std::unique_lock lock(mutex_);
      shown_.emplace_back(std::string(title), std::string(text));
      // Announced before the wait for an answer, so wait_shown() can return while the box is still
      // open.
      changed_.notify_all();
      // Waiting releases the mutex; otherwise answer() could not get in to end the wait.
      changed_.wait(lock, [&] { return !answers_.empty(); });
      bool yes = answers_.front();
      answers_.pop_front();
      changed_.notify_all();
      return yes;
    };
  }
  void answer(bool yes) {
    std::lock_guard lock(mutex_);
    answers_.push_back(yes);
    changed_.notify_all();
  }
  // Waits until `count` questions have been asked in all.
  bool wait_shown(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
  }
  std::size_t shown() {
    std::lock_guard lock(mutex_);
    return shown_.size();
  }
  std::pair<std::string, std::string> last() {
    std::lock_guard lock(mutex_);
    // Needs at least one recorded question, so wait_shown() or a finished save comes first.
    return shown_.back();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<bool> answers_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

inline std::future<shortcuts::Result> save(shortcuts::Shortcuts& state, std::vector<shortcut_rules::Rule> rules) {
  // A promise cannot be copied; sharing it lets the callback be copied and outlive this call.
  auto promise = std::make_shared<std::promise<shortcuts::Result>>();
  auto future = promise->get_future();
  shortcuts::save_shortcuts(state, std::move(rules),
                            [promise](shortcuts::Result result) { promise->set_value(std::move(result)); });
  return future;
}

inline shortcuts::Result finished(std::future<shortcuts::Result>& pending) {
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return std::unexpected("no answer within 10 s");
  // get() empties the future, so each save can be finished only once.
  return pending.get();
}

inline std::filesystem::path temporary_of(const std::filesystem::path& file) {
  return file.parent_path() / ("shortcuts." + std::to_string(getpid()) + ".tmp");
}

inline const std::string taken = " 已被占用或被系统保留，请更换原快捷键";
inline const std::string no_display = "无法连接 X 显示，按键重映射不可用";
inline const std::string cancelled = "已取消，原配置保持不变";
inline const std::string busy = "已有待确认的设置";
inline const std::string not_saved = "无法保存本机快捷键配置";

}  // namespace test
