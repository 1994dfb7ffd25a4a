/*
 * Mirrors a remote's file list through periodic `rclone lsjson` runs and fetches queued files one
 * at a time with `rclone cat`. scan_loop() calls scan(), which replaces the listing and may
 * enqueue() files from the auto folder; worker() pops the queue and calls download(), which
 * streams into a part file and links it to its final name when complete. Listing, queue and tasks
 * share `mutex_`, while the refresh signal has `loop_mutex_`. Changes are posted through
 * changed(), and encode_state() renders the state for readers.
 */
#include "agent.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "listing.hpp"
#include "log.hpp"
#include "process.hpp"
#include "random.hpp"
#include "timing.hpp"
#include "torvane/json_text.hpp"

namespace agent {
namespace {

constexpr std::string_view part_prefix = ".torvane-part-";
constexpr std::size_t part_random_length = 26;  // 130 bits
// Small enough that a chunk is still in the cache when it is written out;
// whole-pipe chunks and splicing both measured slower.
constexpr std::size_t copy_chunk = 256 * 1024;

std::string system_error(std::string_view op, std::string_view name, int error) {
  std::string out(op);
  out += ' ';
  out += name;
  out += ": ";
  out += std::strerror(error);
  return out;
}

// "pikpak:" takes the path directly; "pikpak:Drive/" or "pikpak:Drive" gets
// exactly one slash before it.
std::string source_of(std::string_view remote, std::string_view path) {
  std::string source(remote);
  // For path "a/b.mkv", "pikpak:Drive//" loses both slashes and gives "pikpak:Drive/a/b.mkv",
  // while "pikpak:" gives "pikpak:a/b.mkv".
  if (source.empty() || source.back() != ':') {
    while (!source.empty() && source.back() == '/') source.pop_back();
    source += '/';
  }
  source += path;
  return source;
}

void append_file(std::string& out, const File& file) {
  out += "{\"Path\":";
  torvane::append_json_string(out, file.Path, torvane::JsonEscape::html_safe);
  out += ",\"Size\":";
  out += std::to_string(file.Size);
  out += '}';
}

#ifdef TORVANE_TEST_BUILD
// Lets tests see the scan loop start and fall quiet, so they can show that a
// listing did not happen without waiting for one.
void report_scan(std::string_view line) {
  static const char* const path = std::getenv("TORVANE_TEST_SCAN_REPORT");
  if (path == nullptr) return;
  torvane::Fd out(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!out) return;
  const std::string text = std::string(line) + '\n';
  [[maybe_unused]] const auto written = ::write(out.get(), text.data(), text.size());
}
#else
void report_scan(std::string_view) {}
#endif

}  // namespace

Agent::Agent(Root root, std::string remote, std::string auto_folder, Context& base)
    : root_(std::move(root)), remote_(std::move(remote)), auto_(std::move(auto_folder)), base_(base) {}

void Agent::start() {
  {
    std::lock_guard lock(loop_mutex_);
    // Test and set happen under one lock, so simultaneous first calls still start a single pair of
    // threads.
    if (std::exchange(started_, true)) return;
  }
  report_scan("started");
  // Both threads are detached and use `this` without end, so the agent must live as long as the
  // process.
  std::thread([this] { worker(); }).detach();
  std::thread([this] { scan_loop(); }).detach();
}

void Agent::refresh() {
  {
    std::lock_guard lock(loop_mutex_);
    refresh_pending_ = true;
  }
  loop_wake_.notify_all();
}

void Agent::exit(int status) { end_process(base_, status, false); }

void Agent::fatal(std::string_view message) {
  log(message);
  exit(1);
}

const File* Agent::cloud_file(const std::string& path) const {
  // The pointer leads into `cloud_`, which scan() clears, so it is good only while the caller
  // holds the lock.
  auto it = cloud_.find(path);
  return it == cloud_.end() ? nullptr : &it->second;
}

// A finished or failed task doesn't block a new request, so a failed file can be queued again.
bool Agent::enqueue(std::string_view path_view, std::int64_t size) {
  std::string path(path_view);
  if (auto it = tasks_.find(path);
      it != tasks_.end() && (it->second->Status == waiting || it->second->Status == fetching))
    return true;
  // Only ENOENT lets the file through; any other lstat error refuses it just as an existing entry
  // does.
  auto present = root_.lstat(path);
  if (present || present.error() != ENOENT) return false;
  if (queue_.size() >= queue_capacity) return false;
  queue_.push_back(File{path, size});
  queue_ready_.notify_one();
  // A new Task rather than a reset one: download() compares `Done` with the size, so the count has
  // to start at 0.
  tasks_[path] = std::make_shared<Task>(Task{File{path, size}, std::string(waiting), 0});
  changed();
  return true;
}

void Agent::scan() {
  // Runs without the lock, so a slow listing doesn't hold up readers of the state. The "--" keeps
  // a remote that starts with a dash from being read as an option.
  auto output = process::capture(
      base_, {"rclone", "lsjson", "--recursive", "--files-only", "--no-modtime", "--no-mimetype", "--", remote_},
      timing::listing_limit());
  std::optional<std::vector<File>> entries;
  if (output) entries = listing::parse(*output);
  {
    std::lock_guard lock(mutex_);
    if (!entries) {
      // The previous listing stays in place after a failure; only the warning changes.
      warning_ = listing_warning;
    } else {
      warning_.clear();
      cloud_.clear();
      const std::string prefix = auto_ + "/";
      for (auto& entry : *entries) {
        if (!valid(entry.Path)) continue;
        // The slash in the prefix makes "Auto" match "Auto/x" but not "Autos/x". The result is
        // ignored: a file turned away by a full queue gets another try at the next listing.
        if (!auto_.empty() && entry.Path.starts_with(prefix)) enqueue(entry.Path, entry.Size);
        // Copied first, because the entry, path included, is moved into the map.
        std::string key = entry.Path;
        cloud_.insert_or_assign(std::move(key), std::move(entry));
      }
    }
  }
  changed();
}

void Agent::scan_loop() {
  using clock = std::chrono::steady_clock;
  const auto period = timing::scan_period();
  // With a 10 s period, a listing that runs from 10 s to 35 s finds its 20 s tick overdue, starts
  // another at once and sets the next tick to 40 s.
  auto next_tick = clock::now() + period;
  for (;;) {
    scan();
    std::unique_lock lock(loop_mutex_);
    if (!refresh_pending_) report_scan("waiting");
    // A refresh that arrived during scan() is still pending here, so the wait returns at once and
    // a new listing follows.
    loop_wake_.wait_until(lock, next_tick, [this] { return refresh_pending_; });
    if (refresh_pending_) {
      refresh_pending_ = false;
      // `next_tick` is left alone, so an early listing doesn't shift the regular ones.
      continue;
    }
    // Ticks keep their rhythm; ticks missed during a long listing collapse
    // into the one taken now.
    const auto now = clock::now();
    while (next_tick <= now) next_tick += period;
  }
}

void Agent::worker() {
  for (;;) {
    File file;
    std::shared_ptr<Task> task;
    {
      std::unique_lock lock(mutex_);
      queue_ready_.wait(lock, [this] { return !queue_.empty(); });
      file = std::move(queue_.front());
      queue_.pop_front();
      task = tasks_[file.Path];
      if (!task) task = tasks_[file.Path] = std::make_shared<Task>(Task{file, std::string(waiting), 0});
      task->Status = fetching;
    }
    changed();
    // Runs without the lock; progress() takes it briefly for each chunk.
    auto result = download(file.Path, file.Size, task);
    if (!result) log(result.error());
    {
      std::lock_guard lock(mutex_);
      task->Status = result ? finished : failed;
    }
    changed();
  }
}

void Agent::progress(Task& task, std::int64_t count) {
  {
    std::lock_guard lock(mutex_);
    task.Done += count;
  }
  changed();
}

std::expected<void, std::string> Agent::download(const std::string& path, std::int64_t size,
                                                 const std::shared_ptr<Task>& task) {
  if (base_.cancelled()) return std::unexpected(std::string("context canceled"));
  const std::size_t slash = path.rfind('/');
  // "a/b/c.mkv" splits into "a/b" and "c.mkv"; a path without a slash has an empty folder.
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

  if (auto made = root_.make_dirs(folder); !made) return std::unexpected(system_error("mkdir", folder, made.error()));
  auto dir = root_.open_dir(folder);
  if (!dir) return std::unexpected(system_error("open", folder.empty() ? "." : folder, dir.error()));

  // The work guard lets an ending process wait for the part file's removal.
  auto work = base_.enter();
  const std::string part = std::string(part_prefix) + random::base32(part_random_length);
  // O_EXCL makes a name clash an error instead of writing into an existing file, and the open
  // directory anchors the name even if the folder is renamed meanwhile.
  torvane::Fd out(::openat(dir->get(), part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return std::unexpected(system_error("open", part, errno));

  // Runs on every return from here on. After a successful link only the part name goes, as the
  // data keeps its final name. It is declared after `work`, so the part file is removed before the
  // work count drops.
  struct Cleanup {
    int dir;
    const std::string& part;
    torvane::Fd& out;
    ~Cleanup() {
      out.reset();
      ::unlinkat(dir, part.c_str(), 0);
    }
  } cleanup{dir->get(), part, out};

  auto spawned = process::Child::spawn({"rclone", "cat", "--retries", "1", "--", source_of(remote_, path)});
  if (!spawned) return std::unexpected(spawned.error());
  process::Child& child = **spawned;
  // Declared after the child, so it is unhooked before the child is destroyed and a cancel can't
  // reach a dead object. If the scope is already cancelled, the kill happens right here.
  auto registration = base_.hook([&child] { child.kill(); });

  // The copier: each chunk is counted as it lands in the part file.
  std::string write_error;
  auto buffer = std::make_unique_for_overwrite<char[]>(copy_chunk);
  for (;;) {
    ssize_t n = ::read(child.output(), buffer.get(), copy_chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      write_error = system_error("read", "|0", errno);
      break;
    }
    if (n == 0) break;
    ssize_t written = 0;
    // write() may take only part of a chunk, so the rest is offered again from where it stopped.
    while (written < n) {
      ssize_t w = ::write(out.get(), buffer.get() + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        write_error = system_error("write", part, errno);
        break;
      }
      written += w;
    }
    // Comes before the error check, so bytes that landed ahead of a failed write are still
    // counted.
    if (written > 0) progress(*task, written);
    if (!write_error.empty()) break;
  }
  // Nobody reads the pipe any more, so the child is killed rather than left to notice that before
  // wait() can return.
  if (!write_error.empty()) child.kill();
  child.close_output();
  auto exited = child.wait();
  // Reported ahead of the exit status, which after the kill would only reflect the kill.
  if (!write_error.empty()) return std::unexpected(write_error);
  if (!exited) return std::unexpected(exited.error());

  // Closed explicitly because some file systems report write errors only at close; the file must
  // not get its final name after one.
  if (out.close() != 0) return std::unexpected(system_error("close", part, errno));
  // A listed size of 1000 with 900 bytes received fails here; a negative size means unknown and
  // skips the test.
  if (size >= 0 && size != task->Done) return std::unexpected(std::string("unexpected EOF"));
  // Unlike a rename, link fails if the name exists, so a file that appeared during the fetch is
  // never replaced.
  if (::linkat(dir->get(), part.c_str(), dir->get(), name.c_str(), 0) != 0)
    return std::unexpected("link " + part + " " + path + ": " + std::strerror(errno));
  return {};
}

std::string Agent::encode_state(const std::vector<File>& local) const {
  std::string out;
  // Only an estimate to save reallocations; longer names still fit because the string grows.
  out.reserve(256 + 64 * (cloud_.size() + local.size() + tasks_.size()));
  out += "{\"auto\":";
  torvane::append_json_string(out, auto_, torvane::JsonEscape::html_safe);
  out += ",\"cloud\":{";
  bool first = true;
  // The map iterates in key order, so equal listings encode alike.
  for (const auto& [path, file] : cloud_) {
    if (!std::exchange(first, false)) out += ',';
    torvane::append_json_string(out, path, torvane::JsonEscape::html_safe);
    out += ':';
    append_file(out, file);
  }
  out += "},\"local\":[";
  first = true;
  for (const auto& file : local) {
    if (!std::exchange(first, false)) out += ',';
    append_file(out, file);
  }
  out += "],\"tasks\":{";
  first = true;
  for (const auto& [path, task] : tasks_) {
    if (!std::exchange(first, false)) out += ',';
    torvane::append_json_string(out, path, torvane::JsonEscape::html_safe);
    out += ":{\"Path\":";
    torvane::append_json_string(out, task->file.Path, torvane::JsonEscape::html_safe);
    out += ",\"Size\":";
    out += std::to_string(task->file.Size);
    out += ",\"Status\":";
    torvane::append_json_string(out, task->Status, torvane::JsonEscape::html_safe);
    out += ",\"Done\":";
    out += std::to_string(task->Done);
    out += '}';
  }
  out += "},\"warning\":";
  torvane::append_json_string(out, warning_, torvane::JsonEscape::html_safe);
  out += "}\n";
  return out;
}

}  // namespace agent
