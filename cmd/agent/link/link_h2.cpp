/*
 * Serves an http::Service over one HTTP/2 session run by nghttp2, with bytes handed in and out by
 * the caller. Received bytes drive callbacks that collect a request per stream; once the peer ends
 * its side, a handler thread computes the response, which is posted back to the session's thread
 * and submitted there. Producing output then fills DATA frames from stored pieces or from an
 * open-ended stream that can pause and be resumed. The session and the stream table belong to that
 * one thread; handler threads reach them through the post hook only.
 */
#include "link_h2.hpp"

#include <nghttp2/nghttp2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "http_api.hpp"
#include "link_timing.hpp"
#include "torvane/ascii.hpp"

namespace agent::link {

Bytes::Bytes(std::size_t capacity)
    : data_(capacity ? std::make_unique_for_overwrite<char[]>(capacity) : nullptr), capacity_(capacity) {}

// Returns room for `n` more bytes, uninitialized, for the caller to fill. The pointer holds only
// until the next growth, which moves the data. Growth at least doubles: with capacity 100 and 90
// bytes used, asking for 20 allocates 200.
char* Bytes::extend(std::size_t n) {
  if (size_ + n > capacity_) {
    std::size_t grown = std::max(capacity_ * 2, size_ + n);
    auto bigger = std::make_unique_for_overwrite<char[]>(grown);
    if (size_) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = grown;
  }
  char* at = data_.get() + size_;
  size_ += n;
  return at;
}

void Bytes::append(const void* bytes, std::size_t n) {
  // With `n` zero, `bytes` may be null, so memcpy is not called.
  if (n) std::memcpy(extend(n), bytes, n);
}

namespace {

constexpr std::size_t request_body_limit = 64 * 1024;
constexpr std::size_t read_ahead = 256 * 1024;

// Fields that belong to one HTTP/1.1 connection and are forbidden in HTTP/2.
bool connection_specific(std::string_view name) {
  return name == "connection" || name == "keep-alive" || name == "proxy-connection" || name == "transfer-encoding" ||
         name == "upgrade";
}

bool has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// Reads exactly `n` bytes at `offset`; false when the file ends early or fails.
bool read_at(int fd, char* dst, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    // pread takes its offset as an argument, so streams that share one open file do not disturb
    // each other's position.
    ssize_t got = ::pread(fd, dst, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dst += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace

struct H2Server::Impl {
  struct Stream {
    std::int32_t id = 0;
    http::Request request;
    std::size_t header_list = 0;  // counted as SETTINGS_MAX_HEADER_LIST_SIZE counts
    bool refused = false;         // answered without running a handler
    bool closed = false;          // nghttp2 is done with the stream
    bool handling = false;        // a handler thread is running for it
    // The response body, as pieces...
    std::vector<http::Piece> pieces;
    // Runs ahead of `copy_piece` and `copy_offset`: it drops when nghttp2 is promised a frame's
    // bytes, they advance when the bytes are really copied.
    std::uint64_t unread = 0;  // bytes not yet handed to a DATA frame
    std::size_t copy_piece = 0;
    std::uint64_t copy_offset = 0;
    // ...or as a stream of unknown length.
    std::unique_ptr<http::Stream> body;
    bool body_ended = false;
    bool deferred = false;
    // File bytes read ahead of the frames: one read serves many DATA frames
    // when the peer keeps frames small.
    Bytes ahead;
    // Identifies the buffered file by address. The pieces hold the file for as long as the stream
    // lives, so the address cannot come to mean another file.
    const http::OpenFile* ahead_file = nullptr;
    std::uint64_t ahead_offset = 0;
  };

  const http::Service& service;
  Hooks hooks;
  nghttp2_session* session = nullptr;
  std::map<std::int32_t, std::unique_ptr<Stream>> streams;
  std::map<std::uint64_t, std::thread> handlers;
  std::uint64_t next_handler = 0;
  // Set only while `produce` runs; the send callbacks write through it.
  Bytes* out = nullptr;
  std::size_t limit = 0;

  Impl(const http::Service& s, Hooks h) : service(s), hooks(std::move(h)) {}

  static Impl& self(void* user) { return *static_cast<Impl*>(user); }

  Stream* find(std::int32_t id) {
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second.get();
  }

  void forget(std::int32_t id) {
    auto it = streams.find(id);
    if (it == streams.end()) return;
    Stream& s = *it->second;
    // A body that has not reported its end must be told that nobody will pull again.
    if (s.body && !s.body_ended) s.body->close();
    streams.erase(it);
  }

  // ---- receiving ----

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& me = self(user);
    auto s = std::make_unique<Stream>();
    s->id = frame->hd.stream_id;
    me.streams[s->id] = std::move(s);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    // Trailers arrive in a HEADERS frame of another category and are not added to the request.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Stream* s = self(user).find(frame->hd.stream_id);
    if (!s) return 0;
    // The block still has to be decoded to the end, or the compression state
    // shared with later requests would be lost; its fields are not kept.
    s->header_list += namelen + valuelen + 32;
    // Beyond this larger bound decoding stops altogether: the callback failure is fatal to the
    // session and makes `receive` return false.
    if (s->header_list > max_header_block_decoded) return NGHTTP2_ERR_CALLBACK_FAILURE;
    if (s->header_list > max_header_list) {
      // Fields gathered so far are released, and `on_frame_recv` answers 431 once the block is
      // complete.
      s->request = {};
      return 0;
    }
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method")
      s->request.method = std::move(v);
    else if (n == ":path")
      s->request.target = std::move(v);
    else if (!n.starts_with(':'))
      s->request.headers.add(std::string(n), std::move(v));
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
    Stream* s = self(user).find(id);
    // Body bytes past 64 KiB are discarded, so a stream's memory stays bounded; the handler sees
    // the first 65536 bytes.
    if (s && s->request.body.size() < request_body_limit) {
      std::size_t take = std::min(len, request_body_limit - s->request.body.size());
      s->request.body.append(reinterpret_cast<const char*>(data), take);
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& me = self(user);
    switch (frame->hd.type) {
      case NGHTTP2_PING:
        if (frame->hd.flags & NGHTTP2_FLAG_ACK) me.hooks.ping_acknowledged();
        break;
      case NGHTTP2_HEADERS:
      case NGHTTP2_DATA: {
        Stream* s = me.find(frame->hd.stream_id);
        // A refused stream may still deliver DATA frames; without this check its end would start a
        // handler.
        if (!s || s->handling || s->refused) break;
        if (s->header_list > max_header_list) {
          s->refused = true;
          me.answer(s->id, false, http::error(431, "request header fields too large"));
        } else if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
          me.dispatch(*s);
        }
        break;
      }
      default:
        break;
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
    auto& me = self(user);
    Stream* s = me.find(id);
    if (!s) return 0;
    s->closed = true;
    // While a handler runs the entry stays, marked closed. `answer` then finds it, closes the
    // response's stream and erases it; had it been erased here, `answer` would return without that
    // close.
    if (!s->handling) me.forget(id);
    return 0;
  }

  // Each request runs on a thread of its own; its answer comes back to the
  // session's thread through `post`.
  void dispatch(Stream& s) {
    s.handling = true;
    std::uint64_t ticket = next_handler++;
    // The thread gets the stream's id and its moved request but no pointer to the stream, as the
    // handler may still be running when the peer cancels.
    handlers.emplace(ticket, std::thread([this, ticket, id = s.id, request = std::move(s.request)] {
                       auto response = std::make_shared<http::Response>();
                       try {
                         *response = service.handle(request);
                       } catch (...) {
                         *response = http::error(500, "internal error");
                       }
                       bool head = request.method == "HEAD";
                       // The thread's last act, so the join inside the posted function waits only
                       // briefly. The ticket finds the thread even if the stream has gone by then.
                       hooks.post([this, ticket, id, head, response] {
                         if (auto it = handlers.find(ticket); it != handlers.end()) {
                           it->second.join();
                           handlers.erase(it);
                         }
                         answer(id, head, std::move(*response));
                       });
                     }));
  }

  // ---- answering ----

  void answer(std::int32_t id, bool head, http::Response response) {
    Stream* s = find(id);
    if (!s) return;
    s->handling = false;
    if (s->closed) {
      if (response.stream) response.stream->close();
      forget(id);
      return;
    }
    std::vector<std::string> text;  // keeps the lower-cased names alive
    text.reserve(2 * 64);
    std::vector<nghttp2_nv> nva;
    auto add = [&](std::string name, std::string value) {
      text.push_back(std::move(name));
      text.push_back(std::move(value));
    };
    add(":status", std::to_string(response.status));
    for (const auto& h : response.headers) {
      std::string name = torvane::ascii_lowercase(h.name);
      // HTTP/2 requires lower-case names. A length set by the handler is dropped too, as the one
      // computed below always fits the body.
      if (!connection_specific(name) && name != "content-length") add(std::move(name), h.value);
    }
    bool bodyless = has_no_body(response.status);
    bool streamed = response.stream != nullptr;
    std::uint64_t size = streamed ? 0 : response.body_size();
    // Also sent for HEAD, where it states the size of a body that is not sent. Streams have no
    // known size and get no length.
    if (!bodyless && !streamed) add("content-length", std::to_string(size));
    // The views are taken only once `text` is complete: a growing vector moves its strings, and
    // short ones keep their characters inside the object.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
      nva.push_back({reinterpret_cast<uint8_t*>(text[i].data()), reinterpret_cast<uint8_t*>(text[i + 1].data()),
                     text[i].size(), text[i + 1].size(), NGHTTP2_NV_FLAG_NONE});
    }

    nghttp2_data_provider provider{};
    // Entries are held by unique_ptr, so this address stays valid when the map changes.
    provider.source.ptr = s;
    bool with_body = !head && !bodyless && (streamed || size > 0);
    if (with_body && streamed) {
      s->body = std::move(response.stream);
      provider.read_callback = read_stream;
    } else if (with_body) {
      s->pieces = std::move(response.body);
      s->unread = size;
      provider.read_callback = read_pieces;
    } else if (response.stream) {
      response.stream->close();
    }
    int rv = nghttp2_submit_response(session, id, nva.data(), nva.size(), with_body ? &provider : nullptr);
    // If the response cannot be submitted, the stream is reset so that the peer does not wait for
    // an answer.
    if (rv != 0) nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    hooks.output_ready();
  }

  // Only promises a length; the NO_COPY flag makes nghttp2 call `send_data` for the bytes. The end
  // flag goes with the last ones: 40000 bytes in frames of 16384 give 16384, 16384 and 7232, the
  // third marked as the end.
  static ssize_t read_pieces(nghttp2_session*, int32_t, uint8_t*, size_t length, uint32_t* flags,
                             nghttp2_data_source* source, void*) {
    auto* s = static_cast<Stream*>(source->ptr);
    std::uint64_t n = std::min<std::uint64_t>(length, s->unread);
    s->unread -= n;
    *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
    if (s->unread == 0) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  // Copies the next `n` body bytes of the pieces; false when a file slice
  // cannot be read.
  static bool copy_pieces(Stream& s, char* dst, std::size_t n) {
    while (n > 0 && s.copy_piece < s.pieces.size()) {
      const http::Piece& piece = s.pieces[s.copy_piece];
      std::uint64_t piece_size = std::holds_alternative<std::string>(piece) ? std::get<std::string>(piece).size()
                                                                            : std::get<http::FileSlice>(piece).length;
      // A copy stops at the end of a piece, and the loop goes on with the next, so one frame can
      // span several pieces. An empty piece is passed over in one turn.
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, piece_size - s.copy_offset));
      if (const auto* bytes = std::get_if<std::string>(&piece)) {
        std::memcpy(dst, bytes->data() + s.copy_offset, take);
      } else {
        const auto& slice = std::get<http::FileSlice>(piece);
        if (!copy_file(s, slice, s.copy_offset, dst, take)) return false;
      }
      dst += take;
      n -= take;
      s.copy_offset += take;
      if (s.copy_offset == piece_size) {
        ++s.copy_piece;
        s.copy_offset = 0;
      }
    }
    return n == 0;
  }

  // Copies `n` bytes at `at` within the slice, through the read-ahead buffer.
  static bool copy_file(Stream& s, const http::FileSlice& slice, std::uint64_t at, char* dst, std::size_t n) {
    std::uint64_t offset = slice.offset + at;
    // The wanted range must lie wholly inside the buffer; a partial overlap is read anew.
    bool cached =
        s.ahead_file == slice.file.get() && offset >= s.ahead_offset && offset + n <= s.ahead_offset + s.ahead.size();
    if (!cached) {
      // Reads up to 256 KiB but not past the slice, and never less than `n`. With frames of 16
      // KiB, one read serves 16 of them.
      std::size_t want =
          static_cast<std::size_t>(std::max<std::uint64_t>(n, std::min<std::uint64_t>(read_ahead, slice.length - at)));
      s.ahead.clear();
      // Cleared before the read, so a failed one does not leave half-filled bytes that look
      // cached.
      s.ahead_file = nullptr;
      if (!read_at(slice.file->fd(), s.ahead.extend(want), want, offset)) return false;
      s.ahead_file = slice.file.get();
      s.ahead_offset = offset;
    }
    std::memcpy(dst, s.ahead.data() + (offset - s.ahead_offset), n);
    return true;
  }

  static ssize_t read_stream(nghttp2_session*, int32_t id, uint8_t* buf, size_t length, uint32_t* flags,
                             nghttp2_data_source* source, void* user) {
    auto& me = self(user);
    auto* s = static_cast<Stream*>(source->ptr);
    // May be called from the body's own thread, so it only posts. The stream is looked up again by
    // id on the session's thread, as it may have closed by then.
    auto resume = [post = me.hooks.post, impl = &me, id] { post([impl, id] { impl->resume(id); }); };
    auto pull = s->body->pull(std::span<char>(reinterpret_cast<char*>(buf), length), resume);
    switch (pull.status) {
      case http::Stream::Status::data:
        return static_cast<ssize_t>(pull.size);
      case http::Stream::Status::wait:
        // nghttp2 will not ask this stream for data again until `resume` tells it to.
        s->deferred = true;
        return NGHTTP2_ERR_DEFERRED;
      case http::Stream::Status::end:
        break;
    }
    // Keeps `forget` and the destructor from closing a body that has already ended.
    s->body_ended = true;
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    return 0;
  }

  void resume(std::int32_t id) {
    Stream* s = find(id);
    // A late or repeated resume finds the stream gone or no longer deferred and does nothing.
    if (!s || s->closed || !s->deferred) return;
    s->deferred = false;
    nghttp2_session_resume_data(session, id);
    hooks.output_ready();
  }

  // ---- sending ----

  static ssize_t send(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
    auto& me = self(user);
    // The limit is tested before appending, so the output may pass it by what one call adds.
    // WOULDBLOCK leaves the frame queued for the next `produce`.
    if (me.out->size() >= me.limit) return NGHTTP2_ERR_WOULDBLOCK;
    me.out->append(data, length);
    return static_cast<ssize_t>(length);
  }

  static int send_data(nghttp2_session* session, nghttp2_frame* frame, const uint8_t* header, size_t length,
                       nghttp2_data_source* source, void* user) {
    auto& me = self(user);
    // Must come before anything is appended, since nghttp2 calls again for the same frame after
    // WOULDBLOCK.
    if (me.out->size() >= me.limit) return NGHTTP2_ERR_WOULDBLOCK;
    auto* s = static_cast<Stream*>(source->ptr);
    me.out->append(header, 9);
    std::size_t pad = frame->data.padlen;
    // `padlen` counts the length byte itself: a value of 4 writes the byte 3, the data and then
    // three zeros.
    if (pad > 0) *me.out->extend(1) = static_cast<char>(pad - 1);
    // Has to be filled before the next `extend`, which may move the buffer.
    char* dst = me.out->extend(length);
    if (!copy_pieces(*s, dst, length)) {
      // The frame is on its way already: send zeros and cancel the stream, so
      // the peer never takes them for the file's content.
      std::memset(dst, 0, length);
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_INTERNAL_ERROR);
    }
    if (pad > 1) std::memset(me.out->extend(pad - 1), 0, pad - 1);
    return 0;
  }

  static ssize_t read_length(nghttp2_session*, uint8_t, int32_t, int32_t session_window, int32_t stream_window,
                             uint32_t max_frame, void*) {
    // Takes the smallest of both flow-control windows, the peer's frame limit and our own message
    // size; nghttp2 does not accept a length below 1.
    std::int64_t n =
        std::min<std::int64_t>({session_window, stream_window, max_frame, static_cast<std::int64_t>(message_size)});
    return static_cast<ssize_t>(std::max<std::int64_t>(n, 1));
  }
};

H2Server::H2Server(const http::Service& service, Hooks hooks)
    : impl_(std::make_unique<Impl>(service, std::move(hooks))) {
  nghttp2_session_callbacks* cb = nullptr;
  nghttp2_session_callbacks_new(&cb);
  nghttp2_session_callbacks_set_send_callback(cb, Impl::send);
  nghttp2_session_callbacks_set_send_data_callback(cb, Impl::send_data);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cb, Impl::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cb, Impl::on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, Impl::on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cb, Impl::on_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, Impl::on_stream_close);
  nghttp2_session_callbacks_set_data_source_read_length_callback(cb, Impl::read_length);
  // A header block as large as the announced limit allows, in frames of the
  // default size, must not count as a CONTINUATION flood.
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  nghttp2_option_set_max_continuations(option, max_header_continuations);
  // The session keeps the raw Impl pointer and passes it to the callbacks, so Impl must not move;
  // it sits behind a unique_ptr. Callbacks and options are copied and can be freed right after.
  nghttp2_session_server_new2(&impl_->session, cb, impl_.get(), option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(cb);

  nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, max_concurrent_streams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(receive_window)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, max_header_list},
  };
  nghttp2_submit_settings(impl_->session, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  // The setting above covers the windows of single streams. The connection's window, stream 0, can
  // only be raised separately.
  nghttp2_session_set_local_window_size(impl_->session, NGHTTP2_FLAG_NONE, 0, receive_window);
}

H2Server::~H2Server() {
  // Bodies are closed first, then the handlers are joined, because their threads use `service` and
  // the hooks inside Impl. The session goes last.
  for (auto& [id, s] : impl_->streams)
    if (s->body && !s->body_ended) s->body->close();
  for (auto& [ticket, thread] : impl_->handlers) thread.join();
  impl_->streams.clear();
  nghttp2_session_del(impl_->session);
}

bool H2Server::receive(std::span<const char> bytes) {
  // Takes in all the bytes, running the receiving callbacks before it returns. A negative result
  // is fatal to the connection.
  ssize_t rv = nghttp2_session_mem_recv(impl_->session, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return rv >= 0;
}

bool H2Server::produce(Bytes& out, std::size_t limit) {
  impl_->out = &out;
  impl_->limit = limit;
  // Returns 0 also when the limit stopped it, so success does not mean that the queue is empty.
  int rv = nghttp2_session_send(impl_->session);
  impl_->out = nullptr;
  return rv == 0;
}

bool H2Server::alive() const {
  // False once nghttp2 neither expects nor has anything to send, for instance after the session
  // was terminated.
  return nghttp2_session_want_read(impl_->session) || nghttp2_session_want_write(impl_->session);
}

// Only queues the frame: it leaves with the next `produce`, and the peer's reply arrives through
// `ping_acknowledged`.
void H2Server::ping() { nghttp2_submit_ping(impl_->session, NGHTTP2_FLAG_NONE, nullptr); }

}  // namespace agent::link
