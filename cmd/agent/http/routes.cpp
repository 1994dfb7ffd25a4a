/*
 * Answers the agent's HTTP API: it sends a downloaded file, reports the download folder together
 * with the agent's state, queues a download and asks for a refresh. The handlers are bound to
 * their paths at registration and share one Agent, whose lock is held while a download is queued
 * or the state is encoded. The folder itself is read before that lock is taken. Serving and
 * listing apply the same path check, so a listed path is one that the file route does not reject
 * as malformed.
 */
#include "routes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "content.hpp"
#include "torvane/ascii.hpp"

namespace agent {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> media_types{{
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".mp3", "audio/mpeg"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
}};

std::string_view last_element(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Looks only at the last path element, so the dot in "a.b/clip" does not count as an extension.
// Case is ignored: "x/Clip.MP4" gives ".mp4" and then "video/mp4". An empty result means unknown,
// which the caller turns into a download.
std::string_view media_type(std::string_view path) {
  std::string_view name = last_element(path);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string extension = torvane::ascii_lowercase(name.substr(dot));
  for (auto [known, type] : media_types)
    if (extension == known) return type;
  return {};
}

http::Response serve(Agent& agent, const http::Request& request) {
  const std::string path = http::query_value(request.target, "path").value_or("");
  if (!valid(path)) return http::error(404, "404 page not found");
  // No link is followed and a FIFO cannot hold the open up.
  auto fd = agent.root().open_read(path);
  if (!fd) return http::error(404, "404 page not found");
  struct stat info;
  // The check runs on the open descriptor rather than on the path, so the size and time used below
  // belong to the very file that is sent. Folders, devices and FIFOs get the same 404 as a missing
  // file.
  if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) return http::error(404, "404 page not found");
  ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) & ~O_NONBLOCK);

  http::Response response;
  std::string_view type = media_type(path);
  // The mere presence of "save" in the query forces a download, whatever its value. Unknown types
  // go the same way, so a browser does not try to display them.
  if (type.empty() || http::query_value(request.target, "save")) {
    response.headers.set("Content-Disposition", content::attachment(last_element(path)));
    type = "application/octet-stream";
  }
  response.headers.set("Content-Type", std::string(type));
  response.headers.set("Content-Security-Policy", "default-src 'none'; sandbox");
  // The descriptor's ownership moves to a shared OpenFile, because the body is read after this
  // function has returned and `fd` is gone.
  auto file = std::make_shared<const http::OpenFile>(fd->release());
  return content::serve(request, std::move(response), std::move(file), static_cast<std::uint64_t>(info.st_size),
                        info.st_mtime);
}

http::Response handle_refresh(Agent& agent) {
  agent.refresh();
  return {};
}

http::Response handle_download(Agent& agent, const http::Request& request) {
  const std::string path = http::query_value(request.target, "path").value_or("");
  // Held from the lookup through the enqueue, since `file` points into data that the agent owns.
  auto lock = agent.lock();
  const File* file = agent.cloud_file(path);
  if (file != nullptr && agent.enqueue(file->Path, file->Size)) return {};
  return http::error(409, "文件不存在、已下载或队列已满");
}

http::Response handle_state(Agent& agent) {
  // The disk walk comes before the lock, so a slow disk does not hold up the downloads.
  auto local = list_local(agent.root());
  if (!local) return http::error(500, "无法读取下载目录");
  http::Response response;
  response.headers.set("Content-Type", "application/json");
  std::string body;
  {
    // Encoded under the lock, written after it: a slow reader must not stall
    // the downloads.
    auto lock = agent.lock();
    body = agent.encode_state(*local);
  }
  response.body.emplace_back(std::move(body));
  return response;
}

// Appends to `out` as it goes, so after a false return `out` holds a partial list, which
// `list_local` discards. `prefix` is the path from the root: "a" and the name "b.mp4" give
// "a/b.mp4".
bool walk(int dir_fd, const std::string& prefix, std::vector<File>& out) {
  // A fresh open of the folder, so that walks never share a read position.
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the stream owns `fd` and closedir closes it; only on failure must it be closed by
  // hand.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; a cleared errno tells the two apart.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  bool read_ok = errno == 0;
  if (!read_ok) {
    ::closedir(dir);
    return false;
  }
  std::ranges::sort(names);
  for (const auto& name : names) {
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    struct stat info;
    // An entry that vanished since it was read is skipped. Links are not followed, and being
    // neither folder nor regular file they drop out below.
    if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      // With O_NOFOLLOW, a folder replaced by a link after the check above fails to open, which
      // fails the whole walk.
      int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      bool ok = sub >= 0 && walk(sub, path, out);
      if (sub >= 0) ::close(sub);
      if (!ok) {
        ::closedir(dir);
        return false;
      }
      continue;
    }
    if (S_ISREG(info.st_mode) && valid(path)) out.push_back(File{std::move(path), info.st_size});
  }
  ::closedir(dir);
  return true;
}

}  // namespace

std::expected<std::vector<File>, int> list_local(const Root& root) {
  std::vector<File> out;
  if (!walk(root.fd(), "", out)) return std::unexpected(errno ? errno : EIO);
  return out;
}

void add_routes(http::Service& service, Agent& agent) {
  // The handlers keep a reference to `agent`, so it must outlive their use by `service`.
  service.add("GET", "/api/file", [&agent](const http::Request& r) { return serve(agent, r); });
  service.add("POST", "/api/refresh", [&agent](const http::Request&) { return handle_refresh(agent); });
  service.add("POST", "/api/download", [&agent](const http::Request& r) { return handle_download(agent, r); });
  service.add("GET", "/api/state", [&agent](const http::Request&) { return handle_state(agent); });
}

}  // namespace agent
