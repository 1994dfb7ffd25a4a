#pragma once
// The agent's state: the cloud listing, the download folder, the tasks and the
// queue, under one lock; the scan loop and the single download worker.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "changes.hpp"
#include "context.hpp"
#include "root.hpp"

namespace agent {

struct File {
  std::string Path;
  std::int64_t Size = 0;  // negative when the listing gives no size
};

inline constexpr std::string_view waiting = "等待中";
inline constexpr std::string_view fetching = "下载中";
inline constexpr std::string_view finished = "完成";
inline constexpr std::string_view failed = "失败";

struct Task {
  File file;
  std::string Status;
  std::int64_t Done = 0;
};

inline constexpr std::string_view connecting_warning = "正在连接网盘…";
inline constexpr std::string_view listing_warning = "无法读取网盘，请检查 Windows 上的 rclone 配置";

// Whether a slash-separated path may be listed, fetched or served.
bool valid(std::string_view path);

class Agent {
 public:
  // `base` is the parent of every rclone command; cancelling it kills them.
  Agent(Root root, std::string remote, std::string auto_folder, Context& base);
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Starts the worker and the scan loop on the first call; later calls do
  // nothing. Safe from any thread.
  void start();

  // The change notification that an events feed waits on.
  Changes& changes() { return changes_; }
  void changed() { changes_.post(); }

  // Asks for an early listing; a request while one is pending changes nothing.
  void refresh();

  // Ends the process: cancels the rclone commands, gives a running fetch up to
  // the shutdown grace to remove its part file and exits with `status`.
  [[noreturn]] void exit(int status);
  // One log line, then `exit(1)`.
  [[noreturn]] void fatal(std::string_view message);

  // Everything below takes or expects the one lock.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

  // With the lock held: queues the file unless it is waiting or fetching
  // already (true, nothing changes), present in the download folder, or the
  // queue is full (false).
  bool enqueue(std::string_view path, std::int64_t size);

  // With the lock held: the cloud entry of `path`, if listed.
  const File* cloud_file(const std::string& path) const;

  // With the lock held: the state as the exact JSON the interface serves.
  std::string encode_state(const std::vector<File>& local) const;

  const Root& root() const { return root_; }

  // One listing (takes the lock itself).
  void scan();

 private:
  void scan_loop();
  void worker();
  std::expected<void, std::string> download(const std::string& path, std::int64_t size,
                                            const std::shared_ptr<Task>& task);
  // Adds fetched bytes to the task's count and tells the listeners.
  void progress(Task& task, std::int64_t count);

  std::mutex mutex_;
  Root root_;
  std::string remote_;
  std::string auto_;
  std::map<std::string, File> cloud_;
  std::map<std::string, std::shared_ptr<Task>> tasks_;
  std::deque<File> queue_;  // at most `queue_capacity` entries, under the lock
  std::condition_variable queue_ready_;
  std::string warning_{connecting_warning};
  Changes changes_;
  Context& base_;

  std::mutex loop_mutex_;  // guards the refresh signal and the start guard
  std::condition_variable loop_wake_;
  bool refresh_pending_ = false;
  bool started_ = false;
};

inline constexpr std::size_t queue_capacity = 1000;

}  // namespace agent
